/*
 * Match-on-chip API over a USB key sender. Its exchanges differ only in the timeout that each
 * call's purpose selects.
 */
#include "api/fingerprint/FPAPI_USBMOCFPModule.h"

#include "api/feature/COSFeature_FPModule.h"

FPAPI_USBMOCFPModule::FPAPI_USBMOCFPModule(BaseAPIEx_USBKey *sender)
    : FPAPI_SModuleBase(CAP_TEMPLATES | CAP_CALIBRATE | CAP_IMAGES), baseAPI(sender)
{}

FPAPI_USBMOCFPModule::~FPAPI_USBMOCFPModule() {}

bool FPAPI_USBMOCFPModule::verifyListAllowed() const
{
    return COSFeature_FPModule::verifyList(baseAPI->feature);
}

uint32_t FPAPI_USBMOCFPModule::exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request,
                                        CmdSet_SModule *response, Purpose purpose)
{
    // Any purpose other than the verification poll or the abort passes 0. For example,
    // PURPOSE_VERIFY_POLL passes 900 and PURPOSE_ABORT passes 100.
    uint64_t timeoutMs = 0;
    if (purpose == PURPOSE_VERIFY_POLL)
        timeoutMs = USBMOC_VERIFY_POLL_TIMEOUT_MS;
    else if (purpose == PURPOSE_ABORT)
        timeoutMs = USBMOC_ABORT_TIMEOUT_MS;
    return SModuleFP_Send(baseAPI, timeoutMs, devHandle, ctx, baseAPI->sessionCrypt, request, response);
}
