/*
 * Disk API of the customer fingerprint disk (COS type 17): sector size 512,
 * lock (area 1) and unlock modes 1 (area 1) and 2 (area 2) with the block
 * trailer and a 512 ms pause, the 24-byte partition table.
 */
#ifndef COSAPI_DISKAPI_FPDISKQLMN_H
#define COSAPI_DISKAPI_FPDISKQLMN_H

#include "senders/BaseAPIEx_Sage.h"
#include "api/disk/DiskLockAPI.h"

class DiskAPI_FPDiskQLMN : public DiskLockAPI<BaseAPIEx_Sage> {
public:
    /* The connection's fingerprint-disk sender, taken as its Sage base. */
    explicit DiskAPI_FPDiskQLMN(BaseAPIEx_Sage *sender);
    ~DiskAPI_FPDiskQLMN() override;
};

#endif
