/*
 * Disk API of the secure disk (COS types 19, 50): 512-byte sectors read and
 * written in clear behind the disk's protected first 0x80000 sectors, and
 * the 24-byte partition table.
 */
#ifndef COSAPI_DISKAPI_SAFEDISK_H
#define COSAPI_DISKAPI_SAFEDISK_H

#include "senders/BaseAPIEx_SafeDisk.h"
#include "api/disk/DiskAPI.h"
#include "api/shared/DiskObject.h"

/* Sectors before the caller's sector 0. */
#define SAFEDISK_BLOCK_OFFSET 0x80000u

class DiskAPI_SafeDisk : public DiskAPI, public DiskObject<BaseAPIEx_SafeDisk> {
public:
    explicit DiskAPI_SafeDisk(BaseAPIEx_SafeDisk *sender);
    ~DiskAPI_SafeDisk() override;

    /* At most 200 sectors; a range that does not fit the disk's 32-bit
       addresses is refused, so no transfer reaches the protected sectors.
       out null reads and discards; fewer bytes than asked are
       RECEIVE_DATA_INVALID with out untouched. */
    uint32_t readBlockData(void *devHandle, _deviceContext *ctx, uint64_t startSector, uint8_t *out,
                           uint64_t sectorCount) override;
    /* At most 199 sectors (BUFFER_TOO_SMALL beyond), same address rule. */
    uint32_t writeBlockData(void *devHandle, _deviceContext *ctx, uint64_t startSector, const uint8_t *data,
                            uint64_t sectorCount) override;
    uint32_t getSectorSize(void *devHandle, _deviceContext *ctx, uint64_t *sectorSize) override;
    uint32_t lockDisk(void *devHandle, _deviceContext *ctx, uint64_t lockMode) override;
    uint32_t unlockDisk(void *devHandle, _deviceContext *ctx, uint64_t unlockMode) override;
    uint32_t getPartitionInfo(void *devHandle, _deviceContext *ctx, _COSAPI_LunInfo *luns, uint64_t *count) override;

    uint64_t blockOffset; /* SAFEDISK_BLOCK_OFFSET */
    uint64_t sectorSize;  /* 512 */

private:
    /* Checks of a transfer of at most maxSectors (tooMany beyond) and its
       command block: LBA = startSector + blockOffset. */
    uint32_t prepare(uint8_t b0, uint8_t b1, uint64_t startSector, uint64_t sectorCount, uint64_t maxSectors,
                     uint32_t tooMany, uint8_t cdb[16]) const;
};

#endif
