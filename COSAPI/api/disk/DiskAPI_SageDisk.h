/*
 * Disk API of the Sage-controller fingerprint disk (COS types 13, 14, 15):
 * lock and unlock of area 1 without block trailer or pause, and the
 * partition table in the controller's own form (28-byte big-endian records,
 * at most four partitions).
 */
#ifndef COSAPI_DISKAPI_SAGEDISK_H
#define COSAPI_DISKAPI_SAGEDISK_H

#include "senders/BaseAPIEx_Sage.h"
#include "api/disk/DiskLockAPI.h"

class DiskAPI_SageDisk : public DiskLockAPI<BaseAPIEx_Sage> {
public:
    explicit DiskAPI_SageDisk(BaseAPIEx_Sage *sender);
    ~DiskAPI_SageDisk() override;

    /* The Sage disk does not tell its sector size. */
    uint32_t getSectorSize(void *devHandle, _deviceContext *ctx, uint64_t *sectorSize) override;
    /* Partitions of the Sage form: validity 0x1E (no index), the attribute
       when it is exactly one attribute bit, 512-byte sectors. */
    uint32_t getPartitionInfo(void *devHandle, _deviceContext *ctx, _COSAPI_LunInfo *luns, uint64_t *count) override;
    /* The Sage records themselves (records null: the count only). */
    uint32_t getPartitionInfo(void *devHandle, _deviceContext *ctx, _SageUSBDevLunInfo *luns, uint64_t *count);
    /* Up to four Sage records; more on the disk is BUFFER_TOO_SMALL with the
       needed count in all->count. */
    uint32_t getAllPartitionInfo(void *devHandle, _deviceContext *ctx, _SageUSBDevLunInfoAll *all);
};

#endif
