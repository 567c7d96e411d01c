/*
 * Fingerprint API of the match-on-chip module on the WBF transport: one
 * send-and-receive call per command, no repeats.
 */
#ifndef COSAPI_FPAPI_WBFMOCFPMODULE_H
#define COSAPI_FPAPI_WBFMOCFPMODULE_H

#include "api/fingerprint/FPAPI_SModuleBase.h"

class FPAPI_WBFMOCFPModule : public FPAPI_SModuleBase {
public:
    explicit FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey *sender);
    ~FPAPI_WBFMOCFPModule() override;

    BaseAPIEx_WBFKey *baseAPI;

protected:
    bool hasSender() const override { return baseAPI != nullptr; }
    uint64_t commandDataRoom() const override { return SModuleFP_DataRoom(baseAPI); }
    bool verifyListAllowed() const override;
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request, CmdSet_SModule *response,
                      Purpose purpose) override;
};

#endif
