/* Fingerprint API of the match-on-chip module on a serial line; every
 * exchange goes through the sender's repeating form. */
#ifndef COSAPI_FPAPI_SERIALMOCFPMODULE_H
#define COSAPI_FPAPI_SERIALMOCFPMODULE_H

#include "senders/BaseAPIEx_SerialFPModule.h"
#include "api/fingerprint/FPAPI_SModuleBase.h"

/* Serial line; exchanges through the sender's repeating form. */
class FPAPI_SerialMOCFPModule : public FPAPI_SModuleBase {
public:
    explicit FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule *sender);
    ~FPAPI_SerialMOCFPModule() override;

    BaseAPIEx_SerialFPModule *baseAPI;

protected:
    bool hasSender() const override { return baseAPI != nullptr; }
    uint64_t commandDataRoom() const override { return SModuleFP_DataRoom(baseAPI); }
    bool verifyListAllowed() const override;
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request, CmdSet_SModule *response,
                      Purpose purpose) override;
};

#endif
