/*
 * Bluetooth sender: each command runs through the base class's exchange with the
 * CmdProtocal_Bluetooth framer made in the constructor and deleted in the destructor; the split
 * output and input steps are refused.
 */
#include "BaseAPIEx_Bluetooth.h"

#include "COSAPI.h"

BaseAPIEx_Bluetooth::BaseAPIEx_Bluetooth() : protocal(new CmdProtocal_Bluetooth()), sessionCrypt(nullptr) {}

BaseAPIEx_Bluetooth::~BaseAPIEx_Bluetooth() {
    delete protocal;
    protocal = nullptr;
}

uint32_t BaseAPIEx_Bluetooth::sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                     CmdControlParam *, ProtocalParam *param, CmdSet *request, CmdSet *response) {
    // The control parameter is not used; the caller's crypt, not sessionCrypt, goes to the
    // exchange.
    return exchange(protocal, devHandle, ctx, crypt, param, request, response);
}

uint32_t BaseAPIEx_Bluetooth::sendOutput(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *, ProtocalParam *,
                                    CmdSet *) {
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_Bluetooth::sendInput(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *, ProtocalParam *,
                                   CmdSet *) {
    return COSAPI_RET_NOT_SUPPORTED;
}
