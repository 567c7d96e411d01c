/*
 * Gives the SKF key a device API that refuses all device information and sends raw commands
 * through the shared key helper with the SKF HID protocol parameters.
 */
#include "api/device/DevAPI_SKFKey.h"

#include "api/shared/KeyApdu.h"

DevAPI_SKFKey::DevAPI_SKFKey(BaseAPIEx_USBKey *sender) : KeyDevAPI(sender) {}

DevAPI_SKFKey::~DevAPI_SKFKey() {}

uint32_t DevAPI_SKFKey::getDeviceInfo(void *, _deviceContext *, uint32_t, FPAPI *, _COSAPI_DevInfo *)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t DevAPI_SKFKey::sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen,
                                    uint8_t *resp, uint64_t *respLen)
{
    return KeyRaw_SendCommand<ProtocalParam_USBSKFKey>(baseAPI, devHandle, ctx, cmd, cmdLen, resp, respLen);
}
