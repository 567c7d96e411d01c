/*
 * Binds the shared module self-tests to a serial module's sender. The sender's feature record
 * decides whether the validity command is sent, and each exchange also passes this object's answer
 * parser.
 */
#include "api/test/TestAPI_SerialFPModule.h"

#include "api/feature/COSFeature_FPModule.h"

TestAPI_SerialFPModule::TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule *sender) : baseAPI(sender) {}

TestAPI_SerialFPModule::~TestAPI_SerialFPModule() {}

bool TestAPI_SerialFPModule::checkValidOffered() const
{
    return COSFeature_FPModule::checkValid(baseAPI->feature);
}

uint32_t TestAPI_SerialFPModule::exchange(void *devHandle, _deviceContext *ctx, CmdSet_SModule *request,
                                          CmdSet_SModule *response)
{
    return SModuleFP_Send(baseAPI, recvParser, devHandle, ctx, baseAPI->sessionCrypt, request, response);
}
