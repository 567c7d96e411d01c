/*
 * Serves the TF-card key's device API. Device information is checked only against the template's
 * empty bit set, and raw commands go through the shared key helper.
 */
#include "api/device/DevAPI_CCoreTF.h"

#include "api/shared/KeyApdu.h"

DevAPI_CCoreTF::DevAPI_CCoreTF(BaseAPIEx_CCore *sender) : KeyDevAPI(sender) {}

DevAPI_CCoreTF::~DevAPI_CCoreTF() {}

// Handle, context and fingerprint API are unused; the check alone decides.
uint32_t DevAPI_CCoreTF::getDeviceInfo(void *, _deviceContext *, uint32_t infoMask, FPAPI *, _COSAPI_DevInfo *info)
{
    return checkInfoRequest(infoMask, info);
}

uint32_t DevAPI_CCoreTF::sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen,
                                     uint8_t *resp, uint64_t *respLen)
{
    // The helper gets the CCore protocol parameters, the same type the template is built on.
    return KeyRaw_SendCommand<ProtocalParam_CCore>(baseAPI, devHandle, ctx, cmd, cmdLen, resp, respLen);
}
