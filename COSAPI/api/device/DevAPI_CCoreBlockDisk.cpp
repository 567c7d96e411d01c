/*
 * Device management of the block-encrypting card disk: the empty
 * device-information query.
 */
#include "api/device/DevAPI_CCoreBlockDisk.h"

// Stores only the sender; getDeviceInfo checks it on each call.
DevAPI_CCoreBlockDisk::DevAPI_CCoreBlockDisk(BaseAPIEx_CCoreCryptStore *sender) : baseAPI(sender) {}

DevAPI_CCoreBlockDisk::~DevAPI_CCoreBlockDisk() {}

uint32_t DevAPI_CCoreBlockDisk::getSupportedDevInfo(uint32_t *infoMask)
{
    // A null mask pointer is refused before anything is written.
    if (infoMask == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    *infoMask = 0;
    return COSAPI_RET_OK;
}

// Handle, context and fingerprint API are ignored, so this never sends anything.
uint32_t DevAPI_CCoreBlockDisk::getDeviceInfo(void *, _deviceContext *, uint32_t infoMask, FPAPI *,
                                              _COSAPI_DevInfo *info)
{
    // A null sender fails first, even for a mask of 0.
    if (baseAPI == nullptr)
        return COSAPI_RET_BASEAPI_INVALID;
    // What is accepted is decided by the base's checkInfoMask.
    return checkInfoMask(infoMask, info);
}
