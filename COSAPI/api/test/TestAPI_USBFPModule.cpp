/*
 * Binds the shared module self-tests to a USB key sender. The sender's feature record decides
 * whether the validity command goes out, and each exchange passes 0 in the slot after the sender.
 */
#include "api/test/TestAPI_USBFPModule.h"

#include "api/feature/COSFeature_FPModule.h"

TestAPI_USBFPModule::TestAPI_USBFPModule(BaseAPIEx_USBKey *sender) : baseAPI(sender) {}

TestAPI_USBFPModule::~TestAPI_USBFPModule() {}

bool TestAPI_USBFPModule::checkValidOffered() const
{
    return COSFeature_FPModule::checkValid(baseAPI->feature);
}

uint32_t TestAPI_USBFPModule::exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request,
                                       CmdSet_SModule *response)
{
    return SModuleFP_Send(baseAPI, 0, devHandle, ctx, baseAPI->sessionCrypt, request, response);
}
