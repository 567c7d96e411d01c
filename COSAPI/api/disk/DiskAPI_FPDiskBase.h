/*
 * Disk API of the typed fingerprint disks (COS types 22, 29, 30): sector
 * size 512, lock (area 1) and unlock with the block trailer and a 512 ms
 * pause, the 24-byte partition table. The type classes live in the files of
 * their base: type 2 also writes the partition table, type 3 has unlock
 * modes of its own.
 */
#ifndef COSAPI_DISKAPI_FPDISKBASE_H
#define COSAPI_DISKAPI_FPDISKBASE_H

#include "senders/BaseAPIEx_SageTS.h"
#include "api/disk/DiskLockAPI.h"

/* Records of a written partition table: the table must fit 508 bytes. */
#define FPDISK_MAX_WRITTEN_LUNS 20u

class DiskAPI_FPDiskBase : public DiskLockAPI<BaseAPIEx_SageTS> {
public:
    explicit DiskAPI_FPDiskBase(BaseAPIEx_SageTS *sender);
    ~DiskAPI_FPDiskBase() override;

protected:
    DiskAPI_FPDiskBase(BaseAPIEx_SageTS *sender, const DiskLockProfile &profile);
};

class DiskAPI_FPDiskType1 : public DiskAPI_FPDiskBase {
public:
    using DiskAPI_FPDiskBase::DiskAPI_FPDiskBase;
};

class DiskAPI_FPDiskType2 : public DiskAPI_FPDiskBase {
public:
    using DiskAPI_FPDiskBase::DiskAPI_FPDiskBase;

    /* The 24-byte form with the block trailer, under the channel key; more
       than 20 records is IN_DATA_INVALID without any exchange. */
    uint32_t setPartitionInfo(void *devHandle, _deviceContext *ctx, const _COSAPI_LunInfo *luns,
                              uint64_t count) override;
};

class DiskAPI_FPDiskType3 : public DiskAPI_FPDiskBase {
public:
    explicit DiskAPI_FPDiskType3(BaseAPIEx_SageTS *sender);
};

#endif
