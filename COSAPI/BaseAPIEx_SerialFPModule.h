/*
 * Sender of the fingerprint modules on a serial line. It writes one frame,
 * then reads the answer frame in three reads: the sync bytes, the rest of
 * the header, and the payload with its CRC. The overload with a parser
 * repeats an exchange whose answer did not decrypt (up to 3 times) or that
 * the module asks to be sent again (confirmation code 0xFF, up to 10 times).
 */
#ifndef COSAPI_BASEAPIEX_SERIALFPMODULE_H
#define COSAPI_BASEAPIEX_SERIALFPMODULE_H

#include "BaseAPIEx.h"
#include "CmdProtocal_SerialFPModule.h"
#include "RecvParser_SModule.h"

class BaseAPIEx_SerialFPModule : public BaseAPIEx {
public:
    BaseAPIEx_SerialFPModule();
    ~BaseAPIEx_SerialFPModule() override;

    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response, RecvParser_SModule *parser);
    uint32_t sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                        ProtocalParam *param, CmdSet *request);
    uint32_t sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                       ProtocalParam *param, CmdSet *response);

    static const unsigned kMaxCryptoRepeats = 3;
    static const unsigned kMaxResendRepeats = 10;

    CmdProtocal_SerialFPModule *protocal;
    CmdCryptParam cryptParam;
    CmdCryptParam *sessionCrypt;
    COSFeature_FPModule *feature;
};

#endif
