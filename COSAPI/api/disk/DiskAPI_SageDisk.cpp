/*
 * Disk API of the Sage-controller fingerprint disk: locking and the Sage
 * partition table.
 */
#include "api/disk/DiskAPI_SageDisk.h"

namespace {
// Every unlock mode maps to unlock[0] (area 1, op 0x01). The block has no trailer and there is no
// pause.
const DiskLockProfile kSageLock = {{{1, 0x01}, {0, 0}}, true, false, 0};
const uint8_t kSageTableCdb[16] = {0x3C, 0x04, 0x02, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
}  // namespace

DiskAPI_SageDisk::DiskAPI_SageDisk(BaseAPIEx_Sage *sender) : DiskLockAPI<BaseAPIEx_Sage>(sender, kSageLock) {}

DiskAPI_SageDisk::~DiskAPI_SageDisk() {}

uint32_t DiskAPI_SageDisk::getSectorSize(void *, _deviceContext *, uint64_t *)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

// Native overload: readTable checks count before the read, and the answer is parsed into Sage
// records; null records give the count only.
uint32_t DiskAPI_SageDisk::getPartitionInfo(void *devHandle, _deviceContext *ctx, _SageUSBDevLunInfo *luns,
                                            uint64_t *count)
{
    CmdSet_Meriva response;
    uint32_t rc = readTable(devHandle, ctx, kSageTableCdb, count, &response);
    return rc != COSAPI_RET_OK ? rc : DiskAnswer_SagePartitionTable(response.inData, response.inLen, luns, count);
}

uint32_t DiskAPI_SageDisk::getAllPartitionInfo(void *devHandle, _deviceContext *ctx, _SageUSBDevLunInfoAll *all)
{
    // A null record with valid objects is refused here; otherwise an object failure is left for
    // the call below to report.
    if (checkObjects() == COSAPI_RET_OK && all == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // The count passed in is the record capacity of all->luns, and all->count is set only when the
    // parser answered OK or BUFFER_TOO_SMALL.
    uint64_t count = SAGE_LUN_CAPACITY;
    uint32_t rc = getPartitionInfo(devHandle, ctx, all != nullptr ? all->luns : nullptr, &count);
    if (rc == COSAPI_RET_OK || rc == COSAPI_RET_BUFFER_TOO_SMALL)
        all->count = count;
    return rc;
}

uint32_t DiskAPI_SageDisk::getPartitionInfo(void *devHandle, _deviceContext *ctx, _COSAPI_LunInfo *luns,
                                            uint64_t *count)
{
    uint32_t rc = checkObjects();
    if (rc == COSAPI_RET_OK && count == nullptr)
        rc = COSAPI_RET_ARGUMENTBAD;
    if (rc != COSAPI_RET_OK)
        return rc;
    // The null cast selects the Sage overload, which reports the count alone.
    if (luns == nullptr)
        return getPartitionInfo(devHandle, ctx, (_SageUSBDevLunInfo *)nullptr, count);
    _SageUSBDevLunInfoAll all = {};
    rc = getAllPartitionInfo(devHandle, ctx, &all);
    if (rc != COSAPI_RET_OK)
        return rc;
    // Example: the caller offers 2 records and the disk holds 3, so *count becomes 3,
    // BUFFER_TOO_SMALL is returned and luns is left untouched. When the disk holds more than four
    // records, the error from getAllPartitionInfo comes back instead, with *count unchanged.
    if (*count < all.count) {
        *count = all.count;
        return COSAPI_RET_BUFFER_TOO_SMALL;
    }
    // Each Sage record is converted into the common form by DiskAnswer_SageLun.
    for (uint64_t i = 0; i < all.count; ++i)
        DiskAnswer_SageLun(&all.luns[i], &luns[i]);
    *count = all.count;
    return COSAPI_RET_OK;
}
