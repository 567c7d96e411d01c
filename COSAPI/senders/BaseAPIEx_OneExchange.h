/*
 * Senders whose exchange is one call of their own, and among them those
 * whose framed command and answer move in one transport exchange
 * (BaseAPIEx::exchange), the caller's transfer block passed through
 * unchanged. The halves of a split exchange are not offered.
 */
#ifndef COSAPI_BASEAPIEX_ONEEXCHANGE_H
#define COSAPI_BASEAPIEX_ONEEXCHANGE_H

#include "senders/BaseAPIEx_Framed.h"
#include "COSAPI.h"

/* A sender that owns its framer and offers sendCommand only: the halves
 * answer NOT_SUPPORTED. */
template <class Protocal>
class BaseAPIEx_OneCall : public BaseAPIEx_Framed<Protocal> {
public:
    using BaseAPIEx_Framed<Protocal>::BaseAPIEx_Framed;

    /* NOT_SUPPORTED: the exchange is one call. */
    uint32_t sendOutput(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *, ProtocalParam *, CmdSet *)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    uint32_t sendInput(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *, ProtocalParam *, CmdSet *)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
};

/* The one-call sender that is nothing but its framer and the exchange. */
template <class Protocal>
class BaseAPIEx_OneExchange : public BaseAPIEx_OneCall<Protocal> {
public:
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                         ProtocalParam *param, CmdSet *request, CmdSet *response)
    {
        return BaseAPIEx::exchange(this->protocal, devHandle, ctx, crypt, param, request, response);
    }

    CmdCryptParam *sessionCrypt = nullptr;
    CmdCryptParam cryptParam;
};

#endif
