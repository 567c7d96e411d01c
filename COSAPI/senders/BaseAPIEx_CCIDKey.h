/*
 * Sender of the production-control keys: one locked exchange of the CCID
 * transport per command. Without a caller's transfer block the exchange
 * runs as send-and-receive with the transport's own time-out.
 */
#ifndef COSAPI_BASEAPIEX_CCIDKEY_H
#define COSAPI_BASEAPIEX_CCIDKEY_H

#include "senders/BaseAPIEx_OneExchange.h"
#include "protocol/CmdProtocal_CCIDKey.h"

class BaseAPIEx_CCIDKey : public BaseAPIEx_OneCall<CmdProtocal_CCIDKey> {
public:
    ~BaseAPIEx_CCIDKey() override;

    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);

    /* Send and receive in one transfer, no time-out of its own, no extended
     * GET RESPONSE, serial settings cleared; param and the LUN fields are
     * left alone. */
    static uint32_t init_devctx(_deviceContext *block);

    CmdCryptParam *sessionCrypt = nullptr; /* not used by this family */
    CmdCryptParam cryptParam;              /* not used by this family */
};

#endif
