/*
 * Sender for the CCore family: a command is one exchange through the CmdProtocal_CCore framer this
 * object owns and deletes with itself; sendOutput and sendInput only return NOT_SUPPORTED.
 */
#include "BaseAPIEx_CCore.h"

#include "COSAPI.h"

// sessionCrypt starts null and no method shown here sets it.
BaseAPIEx_CCore::BaseAPIEx_CCore() : protocal(new CmdProtocal_CCore()), sessionCrypt(nullptr) {}

BaseAPIEx_CCore::~BaseAPIEx_CCore() {
    delete protocal;
    protocal = nullptr;
}

uint32_t BaseAPIEx_CCore::sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                                      ProtocalParam *param, CmdSet *request, CmdSet *response) {
    // The control parameter is dropped; ctx, crypt and param go to the exchange as given.
    return exchange(protocal, devHandle, ctx, crypt, param, request, response);
}

uint32_t BaseAPIEx_CCore::sendOutput(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *, ProtocalParam *,
                                     CmdSet *) {
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCore::sendInput(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *, ProtocalParam *,
                                    CmdSet *) {
    return COSAPI_RET_NOT_SUPPORTED;
}
