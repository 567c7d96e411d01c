/*
 * Disk API of the secure disk: sector transfers and the partition table.
 */
#include "api/disk/DiskAPI_SafeDisk.h"

#include <string.h>

#include "api/shared/DiskAnswer.h"
#include "api/shared/DiskCommand.h"
#include "api/device/DiskProduction.h"

namespace {
// Command block of the partition-table read; its unlisted bytes are zero.
const uint8_t kTableCdb[16] = {0x3C, 0x04, 0x02};
const uint64_t kAddressSpace = 0x100000000ull; /* the disk's 32-bit sector addresses */
}  // namespace

DiskAPI_SafeDisk::DiskAPI_SafeDisk(BaseAPIEx_SafeDisk *sender)
    : DiskObject<BaseAPIEx_SafeDisk>(sender), blockOffset(SAFEDISK_BLOCK_OFFSET), sectorSize(DISK_SECTOR_SIZE)
{}

DiskAPI_SafeDisk::~DiskAPI_SafeDisk() {}

// Shared front of both transfers: objects first, then the caller-chosen error for too many
// sectors, then the address range, and only then the command block. Example: sector 0 with 8
// sectors gives LBA 0x80000 and count 8.
uint32_t DiskAPI_SafeDisk::prepare(uint8_t b0, uint8_t b1, uint64_t startSector, uint64_t sectorCount,
                                   uint64_t maxSectors, uint32_t tooMany, uint8_t cdb[16]) const
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (sectorCount > maxSectors)
        return tooMany;
    /* In 64 bits: a range that runs past the 32-bit address space would
       wrap onto the protected sectors at its start. */
    if (startSector >= kAddressSpace || startSector + blockOffset + sectorCount > kAddressSpace)
        return COSAPI_RET_ARGUMENTBAD;
    // The casts lose nothing, because the range check has bounded both values below 2^32.
    Disk_SectorCdb(cdb, b0, b1, 0x05, (uint32_t)(startSector + blockOffset), (uint32_t)sectorCount);
    return COSAPI_RET_OK;
}

uint32_t DiskAPI_SafeDisk::readBlockData(void *devHandle, _deviceContext *ctx, uint64_t startSector, uint8_t *out,
                                         uint64_t sectorCount)
{
    uint8_t cdb[16];
    // Reads past their limit are ARGUMENTBAD, unlike writes, which answer BUFFER_TOO_SMALL.
    uint32_t rc = prepare(0x3C, 0x02, startSector, sectorCount, DISK_MAX_READ_SECTORS, COSAPI_RET_ARGUMENTBAD, cdb);
    if (rc != COSAPI_RET_OK)
        return rc;
    // This cannot overflow, since prepare has capped the count at the read limit.
    const uint64_t bytes = sectorCount * sectorSize;
    CmdControlParam control;
    // The exchange keeps polling while the device reports busy.
    control.pollWhileBusy = 1;
    CmdSet_Meriva response;
    rc = Disk_RawRead(baseAPI, devHandle, ctx, cdb, bytes, false, &control, &response);
    if (rc != COSAPI_RET_OK)
        return rc;
    // An answer longer than asked is accepted, and only the first bytes are copied.
    if (response.inLen < bytes)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    if (out != nullptr && bytes > 0)
        memcpy(out, response.inData, bytes);
    return COSAPI_RET_OK;
}

uint32_t DiskAPI_SafeDisk::writeBlockData(void *devHandle, _deviceContext *ctx, uint64_t startSector,
                                          const uint8_t *data, uint64_t sectorCount)
{
    uint8_t cdb[16];
    uint32_t rc =
        prepare(0x3B, 0x05, startSector, sectorCount, DISK_MAX_WRITE_SECTORS, COSAPI_RET_BUFFER_TOO_SMALL, cdb);
    // Data and count must agree: null data is accepted only with 0 sectors, and a buffer with 0
    // sectors is refused as well. Errors from prepare take precedence over this one.
    if (rc == COSAPI_RET_OK && (data == nullptr) != (sectorCount == 0))
        rc = COSAPI_RET_ARGUMENTBAD;
    if (rc != COSAPI_RET_OK)
        return rc;
    return Disk_RawWrite(baseAPI, devHandle, ctx, cdb, data, sectorCount * sectorSize, false);
}

// This disk has no sector-size, lock or unlock exchange, so these operations answer without any
// check.
uint32_t DiskAPI_SafeDisk::getSectorSize(void *, _deviceContext *, uint64_t *)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t DiskAPI_SafeDisk::lockDisk(void *, _deviceContext *, uint64_t)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t DiskAPI_SafeDisk::unlockDisk(void *, _deviceContext *, uint64_t)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t DiskAPI_SafeDisk::getPartitionInfo(void *devHandle, _deviceContext *ctx, _COSAPI_LunInfo *luns,
                                            uint64_t *count)
{
    // A failed check returns before any table read is sent.
    uint32_t rc = checkCall(count);
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_Meriva response;
    rc = Disk_ReadTable(baseAPI, devHandle, ctx, kTableCdb, &response);
    return rc != COSAPI_RET_OK ? rc : DiskAnswer_PartitionTable(response.inData, response.inLen, luns, count);
}
