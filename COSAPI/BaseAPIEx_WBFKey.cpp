/*
 * WBF sender: one exchange per command through the CmdProtocal_WBFKey framer it owns; the split
 * output and input steps return NOT_SUPPORTED.
 */
#include "BaseAPIEx_WBFKey.h"

#include "COSAPI.h"

BaseAPIEx_WBFKey::BaseAPIEx_WBFKey() : protocal(new CmdProtocal_WBFKey()), sessionCrypt(nullptr), feature(nullptr) {}

// Only the framer is deleted; feature and sessionCrypt are not freed here.
BaseAPIEx_WBFKey::~BaseAPIEx_WBFKey() {
    delete protocal;
    protocal = nullptr;
}

uint32_t BaseAPIEx_WBFKey::sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                     CmdControlParam *, ProtocalParam *param, CmdSet *request, CmdSet *response) {
    // The control parameter is dropped; crypt is the caller's, not sessionCrypt.
    return exchange(protocal, devHandle, ctx, crypt, param, request, response);
}

uint32_t BaseAPIEx_WBFKey::sendOutput(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *, ProtocalParam *,
                                    CmdSet *) {
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_WBFKey::sendInput(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *, ProtocalParam *,
                                   CmdSet *) {
    return COSAPI_RET_NOT_SUPPORTED;
}
