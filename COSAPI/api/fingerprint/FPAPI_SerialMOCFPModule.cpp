/*
 * Fingerprint API of a match-on-chip module on a serial sender. It claims templates, calibration
 * and images, takes its verify-list permission from the sender's feature, and hands every exchange
 * to SModuleFP_Send, whatever its purpose.
 */
#include "api/fingerprint/FPAPI_SerialMOCFPModule.h"

#include "api/feature/COSFeature_FPModule.h"

/* ---- Serial match-on-chip module ---------------------------------------------- */

FPAPI_SerialMOCFPModule::FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule *sender)
    : FPAPI_SModuleBase(CAP_TEMPLATES | CAP_CALIBRATE | CAP_IMAGES), baseAPI(sender)
{}

FPAPI_SerialMOCFPModule::~FPAPI_SerialMOCFPModule() {}

bool FPAPI_SerialMOCFPModule::verifyListAllowed() const
{
    return COSFeature_FPModule::verifyList(baseAPI->feature);
}

uint32_t FPAPI_SerialMOCFPModule::exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request,
                                           CmdSet_SModule *response, Purpose)
{
    // The receive parser is passed here, whereas the serial match-on-host variant passes null; the
    // session crypt comes from the sender.
    return SModuleFP_Send(baseAPI, recvParser, devHandle, ctx, baseAPI->sessionCrypt, request, response);
}
