/*
 * Generic USB-key device management: the device-info queries report nothing, and sendCommand hands
 * the caller's bytes through a borrowed sender to KeyRaw_SendCommand with the USB key's protocol
 * parameters.
 */
#include "DevAPI_USBKey.h"

#include "KeyApdu.h"


DevAPI_USBKey::DevAPI_USBKey(BaseAPIEx_USBKey *sender) : baseAPI(sender) {}

DevAPI_USBKey::~DevAPI_USBKey() {}

uint32_t DevAPI_USBKey::getSupportedDevInfo(uint32_t *infoMask)
{
    if (infoMask == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    *infoMask = 0;
    return COSAPI_RET_OK;
}

uint32_t DevAPI_USBKey::getDeviceInfo(void *, _deviceContext *, uint32_t, FPAPI *, _COSAPI_DevInfo *)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t DevAPI_USBKey::sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen,
                                    uint8_t *resp, uint64_t *respLen)
{
    return KeyRaw_SendCommand<ProtocalParam_USBKey>(baseAPI, devHandle, ctx, cmd, cmdLen, resp, respLen);
}
