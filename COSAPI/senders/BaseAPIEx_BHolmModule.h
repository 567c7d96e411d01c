/*
 * Sender of the fingerprint module behind USB mass storage: every command
 * is a write exchange (command block and module frame as data-out) followed
 * by a read exchange (command block, answer as data-in).
 */
#ifndef COSAPI_BASEAPIEX_BHOLMMODULE_H
#define COSAPI_BASEAPIEX_BHOLMMODULE_H

#include "senders/BaseAPIEx_Framed.h"
#include "protocol/CmdProtocal_BHolmModule.h"

/* Bytes read for an answer unless the caller asks for another count. */
#define BHOLM_DEFAULT_ANSWER_LENGTH 1000u

class BaseAPIEx_BHolmModule : public BaseAPIEx_Framed<CmdProtocal_BHolmModule> {
public:
    ~BaseAPIEx_BHolmModule() override;

    /* sendOutput, then sendInput when the write succeeded. param: a
     * ProtocalParam_BHolmModule or null (defaults); it is never changed. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);
    uint32_t sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                        ProtocalParam *param, CmdSet *request);
    /* An explicit answer length above the 102400-byte receive buffer is
     * ARGUMENTBAD. */
    uint32_t sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                       ProtocalParam *param, CmdSet *response);

    CmdCryptParam cryptParam;
    CmdCryptParam *sessionCrypt = nullptr;
};

#endif
