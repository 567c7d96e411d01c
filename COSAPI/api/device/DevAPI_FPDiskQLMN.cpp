/*
 * Device management of the customer fingerprint disk: its profile.
 */
#include "api/device/DevAPI_FPDiskQLMN.h"

namespace {
// Full bit set, 512 ms pause, payloads A1/A0, lock areas 1 and 2.
const FPDiskProfile kQLMNProfile = {FPDISK_DEVINFO_MASK_FULL, 512, {0xA1, 0xA0}, 1, 2};
}

DevAPI_FPDiskQLMN::DevAPI_FPDiskQLMN(BaseAPIEx_SageTS *sender) : FPDiskDevAPI(sender, kQLMNProfile) {}

DevAPI_FPDiskQLMN::~DevAPI_FPDiskQLMN() {}

uint32_t DevAPI_FPDiskQLMN::initdevice(void *devHandle, _deviceContext *ctx)
{
    // A failing handshake returns its code, and the base initdevice is never called.
    uint32_t rc = handshake(devHandle, ctx);
    return rc != COSAPI_RET_OK ? rc : FPDiskDevAPI::initdevice(devHandle, ctx);
}

uint32_t DevAPI_FPDiskQLMN::handshake(void *, _deviceContext *)
{
    return checkObjects();
}
