/*
 * Binds the shared module self-tests to a WBF key sender. Its feature record decides whether the
 * validity command is sent, and each request goes out under the sender's session encryption.
 */
#include "api/test/TestAPI_WBFFPModule.h"

#include "api/feature/COSFeature_FPModule.h"

TestAPI_WBFFPModule::TestAPI_WBFFPModule(BaseAPIEx_WBFKey *sender) : baseAPI(sender) {}

TestAPI_WBFFPModule::~TestAPI_WBFFPModule() {}

bool TestAPI_WBFFPModule::checkValidOffered() const
{
    return COSFeature_FPModule::checkValid(baseAPI->feature);
}

uint32_t TestAPI_WBFFPModule::exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request,
                                       CmdSet_SModule *response)
{
    return SModuleFP_Send(baseAPI, devHandle, ctx, baseAPI->sessionCrypt, request, response);
}
