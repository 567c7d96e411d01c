/*
 * Fingerprint API of the match-on-chip module behind USB mass storage. It
 * has no feature record: verification by list is always offered. The state
 * polls repeat while the module asks for the command again (up to 10 more
 * times); an enrollment keeps its slot even when the command fails. No
 * calibration and no sensor images.
 */
#ifndef COSAPI_FPAPI_BHOLMMODULE_H
#define COSAPI_FPAPI_BHOLMMODULE_H

#include "api/fingerprint/FPAPI_SModuleBase.h"

class FPAPI_BHolmModule : public FPAPI_SModuleBase {
public:
    explicit FPAPI_BHolmModule(BaseAPIEx_BHolmModule *sender);
    ~FPAPI_BHolmModule() override;

    BaseAPIEx_BHolmModule *baseAPI;

protected:
    bool hasSender() const override { return baseAPI != nullptr; }
    uint64_t commandDataRoom() const override { return SModuleFP_DataRoom(baseAPI); }
    bool verifyListAllowed() const override { return true; }
    bool keepSlotOfFailedEnroll() const override { return true; }
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request, CmdSet_SModule *response,
                      Purpose purpose) override;
};

#endif
