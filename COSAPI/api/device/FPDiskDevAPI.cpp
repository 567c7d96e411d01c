/*
 * Device management of the fingerprint disks: link, device information and
 * the production operations, steered by the disk's profile.
 */
#include "api/device/FPDiskDevAPI.h"

namespace {
// Command block of the raw read that answers with version and serial number together; the bytes
// after the three given are zero.
const uint8_t kVersionSerialCdb[16] = {0x3C, 0x05, 0x01};
/* Payload of the PIN-state query of the device information. */
const uint8_t kPINStateQuery = 0x0A;
}  // namespace

// The base class takes the profile's info mask and verify query, and profile_ holds a copy of the
// profile, so the caller's record need not outlive the object.
FPDiskDevAPI::FPDiskDevAPI(BaseAPIEx_SageTS *sender, const FPDiskProfile &profile)
    : DiskProductionDevAPI<DiskDevAPI<BaseAPIEx_SageTS>>(sender, profile.infoMask, profile.query),
      simpleDisk(new BaseAPIEx_SimpleDisk()), profile_(profile)
{}

FPDiskDevAPI::~FPDiskDevAPI() {}

uint32_t FPDiskDevAPI::getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                                     _COSAPI_DevInfo *info)
{
    // Each later step runs only while rc is still OK, so the first failing step's code is returned
    // and the fields after it are left as they were.
    uint32_t rc = putUserStates(devHandle, ctx, infoMask, fpApi, info, &kPINStateQuery, 1);
    if (rc == COSAPI_RET_OK && (infoMask & (DEVINFO_COS_VERSION | DEVINFO_SERIAL_NUMBER))) {
        /* One read serves both fields. */
        CmdSet_Meriva response;
        // One sector-sized read, after which a field not asked for is passed as null, so the
        // answer reader fills only the requested ones.
        rc = Disk_RawRead(baseAPI, devHandle, ctx, kVersionSerialCdb, DISK_SECTOR_SIZE, false, nullptr, &response);
        if (rc == COSAPI_RET_OK)
            rc = DiskAnswer_VersionSerialBlock(response.inData, response.inLen,
                                               (infoMask & DEVINFO_COS_VERSION) ? info->cosVersion : nullptr,
                                               (infoMask & DEVINFO_SERIAL_NUMBER) ? info->serialNumber : nullptr);
    }
    if (rc == COSAPI_RET_OK && (infoMask & DEVINFO_LOCK_STATE1))
        rc = putLockState(devHandle, ctx, profile_.lockArea1, &info->lockState1);
    if (rc == COSAPI_RET_OK && (infoMask & DEVINFO_LOCK_STATE2))
        rc = putLockState(devHandle, ctx, profile_.lockArea2, &info->lockState2);
    if (rc == COSAPI_RET_OK && (infoMask & DEVINFO_INFO_TEXT))
        rc = readInfoText(devHandle, ctx, [info](const uint8_t *text, uint64_t len) {
            return DiskAnswer_InfoText(text, len, info->infoText);
        });
    if (rc == COSAPI_RET_OK && (infoMask & DEVINFO_INFO_DATA))
        rc = putInfoData(devHandle, ctx, info->infoData, sizeof info->infoData);
    return rc;
}

uint32_t FPDiskDevAPI::initdevice(void *devHandle, _deviceContext *ctx)
{
    uint32_t rc = connectThirdParty(devHandle, ctx);
    if (rc != COSAPI_RET_OK)
        return rc;
    // Reached only when the link opened; a failed link returns at once without the pause.
    Disk_Pause(profile_.linkPauseMs);
    return COSAPI_RET_OK;
}

uint32_t FPDiskDevAPI::externalAuth(void *devHandle, _deviceContext *ctx, uint64_t keyIndex, const uint8_t *data,
                                    uint64_t len)
{
    return sendAuthBlock(devHandle, ctx, keyIndex, data, len);
}
