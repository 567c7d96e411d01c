/*
 * Disk API of the typed fingerprint disks: their lock profiles and the type
 * 2 disk's partition-table write.
 */
#include "api/disk/DiskAPI_FPDiskBase.h"

namespace {
// Lock profile: unlock mode 1 queries area 2 and writes op 0x01, while mode 2 (area 0) is refused.
// The block carries the trailer and is followed by a 512 ms pause.
const DiskLockProfile kBaseLock = {{{2, 0x01}, {0, 0}}, false, true, 512};
// Type 3 differs only in its unlock modes: mode 1 writes op 0x00 to area 2, and mode 2 writes op
// 0x01 to area 3.
const DiskLockProfile kType3Lock = {{{2, 0x00}, {3, 0x01}}, false, true, 512};
const uint8_t kTableWriteCdb[16] = {0x3B, 0x08};
// Table layout: an 8-byte head whose last byte holds the count, then 24-byte records. Twenty
// records end at byte 488, before the 4-byte trailer at 508.
const uint64_t kTableHead = 8;
const uint64_t kLunRecord = 24;

// Little-endian, low byte first: 0x0102 over 4 bytes is stored as 02 01 00 00.
void putLE(uint8_t *at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = (uint8_t)(value >> (8 * i));
}
}  // namespace

DiskAPI_FPDiskBase::DiskAPI_FPDiskBase(BaseAPIEx_SageTS *sender) : DiskLockAPI<BaseAPIEx_SageTS>(sender, kBaseLock) {}

DiskAPI_FPDiskBase::DiskAPI_FPDiskBase(BaseAPIEx_SageTS *sender, const DiskLockProfile &profile)
    : DiskLockAPI<BaseAPIEx_SageTS>(sender, profile)
{}

DiskAPI_FPDiskBase::~DiskAPI_FPDiskBase() {}

DiskAPI_FPDiskType3::DiskAPI_FPDiskType3(BaseAPIEx_SageTS *sender) : DiskAPI_FPDiskBase(sender, kType3Lock) {}

uint32_t DiskAPI_FPDiskType2::setPartitionInfo(void *devHandle, _deviceContext *ctx, const _COSAPI_LunInfo *luns,
                                               uint64_t count)
{
    // Checks run in order (objects, arguments, record limit), so the first failure is the one
    // reported and nothing is sent.
    uint32_t rc = checkObjects();
    if (rc == COSAPI_RET_OK && (luns == nullptr || count == 0))
        rc = COSAPI_RET_ARGUMENTBAD;
    if (rc == COSAPI_RET_OK && count > FPDISK_MAX_WRITTEN_LUNS)
        rc = COSAPI_RET_IN_DATA_INVALID;
    if (rc != COSAPI_RET_OK)
        return rc;
    uint8_t block[DISK_SECTOR_SIZE] = {0};
    block[7] = (uint8_t)count;
    for (uint64_t i = 0; i < count; ++i) {
        // Record i starts at 8 + 24 × i; for example, record 2 starts at byte 56.
        uint8_t *r = block + kTableHead + i * kLunRecord;
        putLE(r, luns[i].lunIndex, 4);
        putLE(r + 4, luns[i].lunAttribute, 4);
        putLE(r + 8, luns[i].startSector, 8);
        putLE(r + 16, luns[i].sectorCount, 8);
    }
    memcpy(block + DISK_SECTOR_SIZE - 4, kDiskBlockTrailer, sizeof kDiskBlockTrailer);
    return Disk_RawWrite(baseAPI, devHandle, ctx, kTableWriteCdb, block, sizeof block, true);
}
