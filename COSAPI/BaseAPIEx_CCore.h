/*
 * Sender of the TF-card security module: one transport exchange per
 * command (BaseAPIEx::exchange), the caller's transfer block passed through
 * unchanged.
 */
#ifndef COSAPI_BASEAPIEX_CCORE_H
#define COSAPI_BASEAPIEX_CCORE_H

#include "BaseAPIEx.h"
#include "CmdProtocal_CCore.h"

class BaseAPIEx_CCore : public BaseAPIEx {
public:
    BaseAPIEx_CCore();
    ~BaseAPIEx_CCore() override;

    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);
    /* NOT_SUPPORTED: the exchange is one transport call. */
    uint32_t sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                        ProtocalParam *param, CmdSet *request);
    uint32_t sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                       ProtocalParam *param, CmdSet *response);

    CmdProtocal_CCore *protocal;
    CmdCryptParam *sessionCrypt;
    CmdCryptParam cryptParam;
};

#endif
