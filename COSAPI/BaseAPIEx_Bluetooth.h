/*
 * Sender of the Bluetooth keyboard: one transport exchange per command,
 * the caller's transfer block passed through unchanged.
 */
#ifndef COSAPI_BASEAPIEX_BLUETOOTH_H
#define COSAPI_BASEAPIEX_BLUETOOTH_H

#include "BaseAPIEx.h"
#include "CmdProtocal_Bluetooth.h"

class BaseAPIEx_Bluetooth : public BaseAPIEx {
public:
    BaseAPIEx_Bluetooth();
    ~BaseAPIEx_Bluetooth() override;

    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);
    /* NOT_SUPPORTED: the exchange is one transport call. */
    uint32_t sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                        ProtocalParam *param, CmdSet *request);
    uint32_t sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                       ProtocalParam *param, CmdSet *response);

    CmdProtocal_Bluetooth *protocal;
    CmdCryptParam *sessionCrypt;
    CmdCryptParam cryptParam;
};

#endif
