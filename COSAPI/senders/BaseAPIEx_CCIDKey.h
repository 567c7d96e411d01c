/*
 * Sender of the production-control keys: one locked exchange of the CCID
 * transport per command. Without a caller's transfer block the exchange
 * runs as send-and-receive with the transport's own time-out.
 */
#ifndef COSAPI_BASEAPIEX_CCIDKEY_H
#define COSAPI_BASEAPIEX_CCIDKEY_H

#include "senders/BaseAPIEx.h"
#include "protocol/CmdProtocal_CCIDKey.h"

class BaseAPIEx_CCIDKey : public BaseAPIEx {
public:
    BaseAPIEx_CCIDKey();
    ~BaseAPIEx_CCIDKey() override;

    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);
    /* NOT_SUPPORTED: the exchange is one transport call. */
    uint32_t sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                        ProtocalParam *param, CmdSet *request);
    uint32_t sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                       ProtocalParam *param, CmdSet *response);

    /* Send and receive in one transfer, no time-out of its own, no extended
     * GET RESPONSE, serial settings cleared; param and the LUN fields are
     * left alone. */
    static uint32_t init_devctx(_deviceContext *block);

    CmdProtocal_CCIDKey *protocal;
    CmdCryptParam *sessionCrypt; /* not used by this family */
    CmdCryptParam cryptParam;    /* not used by this family */
};

#endif
