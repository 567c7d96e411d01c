/*
 * Serial match-on-host variant: no template capability, and exchanges go through SModuleFP_Send
 * with no receive parser.
 */
#include "api/fingerprint/FPAPI_SerialMOHFPModule.h"

FPAPI_SerialMOHFPModule::FPAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule *sender)
    : FPAPI_SModuleBase(CAP_CALIBRATE | CAP_IMAGES), baseAPI(sender)
{}

FPAPI_SerialMOHFPModule::~FPAPI_SerialMOHFPModule() {}

uint32_t FPAPI_SerialMOHFPModule::exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request,
                                           CmdSet_SModule *response, Purpose)
{
    // The purpose argument is ignored, so every exchange takes the same send path.
    return SModuleFP_Send(baseAPI, nullptr, devHandle, ctx, baseAPI->sessionCrypt, request, response);
}
