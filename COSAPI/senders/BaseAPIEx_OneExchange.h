/*
 * A sender whose framed command and answer move in one transport exchange
 * (BaseAPIEx::exchange), the caller's transfer block passed through
 * unchanged. The halves of a split exchange are not offered.
 */
#ifndef COSAPI_BASEAPIEX_ONEEXCHANGE_H
#define COSAPI_BASEAPIEX_ONEEXCHANGE_H

#include "senders/BaseAPIEx_Framed.h"
#include "COSAPI.h"

template <class Protocal>
class BaseAPIEx_OneExchange : public BaseAPIEx_Framed<Protocal> {
public:
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                         ProtocalParam *param, CmdSet *request, CmdSet *response)
    {
        return BaseAPIEx::exchange(this->protocal, devHandle, ctx, crypt, param, request, response);
    }
    /* NOT_SUPPORTED: the exchange is one transport call. */
    uint32_t sendOutput(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *, ProtocalParam *, CmdSet *)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    uint32_t sendInput(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *, ProtocalParam *, CmdSet *)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }

    CmdCryptParam *sessionCrypt = nullptr;
    CmdCryptParam cryptParam;
};

#endif
