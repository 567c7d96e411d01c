/*
 * Match-on-chip API over the WBF key sender. It claims templates, calibration and images, and its
 * verify-list permission follows the sender's feature. Each exchange is one SModuleFP_Send call
 * with the session crypt, and the purpose is ignored.
 */
#include "api/fingerprint/FPAPI_WBFMOCFPModule.h"

#include "api/feature/COSFeature_FPModule.h"

FPAPI_WBFMOCFPModule::FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey *sender)
    : FPAPI_SModuleBase(CAP_TEMPLATES | CAP_CALIBRATE | CAP_IMAGES), baseAPI(sender)
{}

FPAPI_WBFMOCFPModule::~FPAPI_WBFMOCFPModule() {}

bool FPAPI_WBFMOCFPModule::verifyListAllowed() const
{
    return COSFeature_FPModule::verifyList(baseAPI->feature);
}

uint32_t FPAPI_WBFMOCFPModule::exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request,
                                        CmdSet_SModule *response, Purpose)
{
    return SModuleFP_Send(baseAPI, devHandle, ctx, baseAPI->sessionCrypt, request, response);
}
