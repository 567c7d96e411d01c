/*
 * Gives the shared module self-tests their exchange for the mass-storage family, over the sender
 * it is built with and that sender's session encryption.
 */
#include "api/test/TestAPI_BHolmModule.h"

TestAPI_BHolmModule::TestAPI_BHolmModule(BaseAPIEx_BHolmModule *sender) : baseAPI(sender) {}

TestAPI_BHolmModule::~TestAPI_BHolmModule() {}

uint32_t TestAPI_BHolmModule::exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request,
                                       CmdSet_SModule *response)
{
    // The sender's session encryption is passed on every request.
    return SModuleFP_Send(baseAPI, devHandle, ctx, baseAPI->sessionCrypt, request, response);
}
