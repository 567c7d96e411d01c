/*
 * Device-management interface: the default initialisation (nothing to do)
 * and the default uninitialisation (close the channel).
 */
#include "api/device/DevAPI.h"
#include "common/COSCommon.h"

DevAPI::~DevAPI() = default;

uint32_t DevAPI::initdevice(void *, _deviceContext *)
{
    return COSAPI_RET_OK;
}

// Any failure of the close keeps its device-I/O meaning through COSCommon_DeviceIoRetConvert; only
// DEVIO_RET_OK maps straight to OK.
uint32_t DevAPI::uninitdevice(void *devHandle, _deviceContext *ctx)
{
    int32_t rc = DeviceIo_DisConnect_Ex(devHandle, ctx);
    return rc == DEVIO_RET_OK ? COSAPI_RET_OK : COSCommon_DeviceIoRetConvert(rc);
}

uint32_t DevAPI::checkInfoMask(uint32_t infoMask, const _COSAPI_DevInfo *info)
{
    if (info == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    uint32_t supported = 0;
    uint32_t rc = getSupportedDevInfo(&supported);
    if (rc != COSAPI_RET_OK)
        return rc;
    // Example: supported 0x3 and infoMask 0x5 leave bit 0x4 outside the supported set, so the
    // answer is NOT_SUPPORTED.
    return (infoMask & ~supported) != 0 ? COSAPI_RET_NOT_SUPPORTED : COSAPI_RET_OK;
}
