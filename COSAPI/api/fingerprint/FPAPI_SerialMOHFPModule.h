/*
 * Fingerprint API of the match-on-host module on a serial line: it only
 * delivers sensor images, calibrates and aborts; matching is the host's.
 * Exchanges are the sender's plain form (no repeats on undecryptable
 * answers or resend requests).
 */
#ifndef COSAPI_FPAPI_SERIALMOHFPMODULE_H
#define COSAPI_FPAPI_SERIALMOHFPMODULE_H

#include "api/fingerprint/FPAPI_SModuleBase.h"

class FPAPI_SerialMOHFPModule : public FPAPI_SModuleBase {
public:
    explicit FPAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule *sender);
    ~FPAPI_SerialMOHFPModule() override;

    BaseAPIEx_SerialFPModule *baseAPI;

protected:
    bool hasSender() const override { return baseAPI != nullptr; }
    uint64_t commandDataRoom() const override { return SModuleFP_DataRoom(baseAPI); }
    bool verifyListAllowed() const override { return false; }
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request, CmdSet_SModule *response,
                      Purpose purpose) override;
};

#endif
