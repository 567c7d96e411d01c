/*
 * Match-on-host variant over the WBF key sender: calibration and images without templates, verify
 * lists never allowed, and every exchange the same SModuleFP_Send call.
 */
#include "api/fingerprint/FPAPI_WBFMOHFPModule.h"

FPAPI_WBFMOHFPModule::FPAPI_WBFMOHFPModule(BaseAPIEx_WBFKey *sender)
    : FPAPI_SModuleBase(CAP_CALIBRATE | CAP_IMAGES), baseAPI(sender)
{}

FPAPI_WBFMOHFPModule::~FPAPI_WBFMOHFPModule() {}

uint32_t FPAPI_WBFMOHFPModule::exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request,
                                        CmdSet_SModule *response, Purpose)
{
    return SModuleFP_Send(baseAPI, devHandle, ctx, baseAPI->sessionCrypt, request, response);
}
