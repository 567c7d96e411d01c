/*
 * Test-firmware fingerprint disk: back to the boot loader.
 */
#include "api/loaders/DevAPI_FPDiskTestCOS.h"

#include "api/loaders/DiskLoaderCommand.h"

// The connection's sender is kept, but the loader command goes through a disk-loader sender this
// object creates and owns.
DevAPI_FPDiskTestCOS::DevAPI_FPDiskTestCOS(BaseAPIEx_SageTS *sender)
    : baseAPI(sender), simpleDisk(new BaseAPIEx_SimpleDisk())
{}

DevAPI_FPDiskTestCOS::~DevAPI_FPDiskTestCOS() {}

uint32_t DevAPI_FPDiskTestCOS::getSupportedDevInfo(uint32_t *infoMask)
{
    if (infoMask == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    *infoMask = 0;
    return COSAPI_RET_OK;
}

uint32_t DevAPI_FPDiskTestCOS::getDeviceInfo(void *, _deviceContext *, uint32_t, FPAPI *, _COSAPI_DevInfo *)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t DevAPI_FPDiskTestCOS::clearCOS(void *devHandle, _deviceContext *ctx)
{
    // Nothing is erased here: the start command makes the disk run its boot loader.
    return DiskLoaderCommand::start(simpleDisk.get(), devHandle, ctx, DiskLoaderCommand::kStartLoader);
}
