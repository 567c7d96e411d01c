/*
 * Sender of the WBF family: the framed command and its answer move in one
 * transport exchange (vendor bulk or HID), the caller's transfer block
 * passed through unchanged.
 */
#ifndef COSAPI_BASEAPIEX_WBFKEY_H
#define COSAPI_BASEAPIEX_WBFKEY_H

#include "BaseAPIEx.h"
#include "CmdProtocal_WBFKey.h"

class BaseAPIEx_WBFKey : public BaseAPIEx {
public:
    BaseAPIEx_WBFKey();
    ~BaseAPIEx_WBFKey() override;

    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);
    /* NOT_SUPPORTED: the exchange is one transport call. */
    uint32_t sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                        ProtocalParam *param, CmdSet *request);
    uint32_t sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                       ProtocalParam *param, CmdSet *response);

    CmdProtocal_WBFKey *protocal;
    CmdCryptParam *sessionCrypt;
    CmdCryptParam cryptParam;
    COSFeature_FPModule *feature; /* the module's feature record; not owned, never read here */
};

#endif
