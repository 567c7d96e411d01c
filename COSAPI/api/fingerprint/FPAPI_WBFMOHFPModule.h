/*
 * Fingerprint API of the match-on-host modules on the WBF transport: sensor
 * images, calibration and abort only.
 */
#ifndef COSAPI_FPAPI_WBFMOHFPMODULE_H
#define COSAPI_FPAPI_WBFMOHFPMODULE_H

#include "api/fingerprint/FPAPI_SModuleBase.h"

class FPAPI_WBFMOHFPModule : public FPAPI_SModuleBase {
public:
    explicit FPAPI_WBFMOHFPModule(BaseAPIEx_WBFKey *sender);
    ~FPAPI_WBFMOHFPModule() override;

    BaseAPIEx_WBFKey *baseAPI;

protected:
    bool hasSender() const override { return baseAPI != nullptr; }
    uint64_t commandDataRoom() const override { return SModuleFP_DataRoom(baseAPI); }
    bool verifyListAllowed() const override { return false; }
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request, CmdSet_SModule *response,
                      Purpose purpose) override;
};

#endif
