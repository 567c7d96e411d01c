/*
 * What the disk APIs of the Sage disk and the fingerprint disks share: the
 * connection's sender, the response-parser object, locking and unlocking of
 * the protected areas (a lock-state query, then the lock block unless the
 * area already is in the asked state), the partition table in its 24-byte
 * form and the fixed sector size. These disks move no sectors.
 *
 * Which area a lock and each unlock mode address, and the block they write,
 * is the disk's DiskLockProfile.
 */
#ifndef COSAPI_DISKLOCKAPI_H
#define COSAPI_DISKLOCKAPI_H

#include <string.h>

#include "api/disk/DiskAPI.h"
#include "api/shared/DiskAnswer.h"
#include "api/shared/DiskCommand.h"
#include "api/shared/DiskObject.h"
#include "common/DeviceTransaction.h"

/* An unlock mode: the area queried and the operation byte written. */
struct DiskUnlockStep {
    uint8_t area; /* 0: the mode is refused */
    uint8_t op;
};

struct DiskLockProfile {
    DiskUnlockStep unlock[2]; /* modes 1 and 2 */
    bool anyUnlockMode;       /* every mode is unlock[0] */
    bool trailer;             /* the block ends with the disks' trailer */
    uint32_t pauseMs;         /* pause after a lock or unlock block */
};

/* The area a lock queries and the operation byte of a lock. */
#define DISK_LOCK_AREA 1u
#define DISK_LOCK_OP   0x02u

template <class Sender>
class DiskLockAPI : public DiskAPI, public DiskObject<Sender> {
public:
    DiskLockAPI(Sender *sender, const DiskLockProfile &profile) : DiskObject<Sender>(sender), profile_(profile) {}
    ~DiskLockAPI() override {}
    using DiskObject<Sender>::baseAPI;

    uint32_t readBlockData(void *, _deviceContext *, uint64_t, uint8_t *, uint64_t) override
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    uint32_t writeBlockData(void *, _deviceContext *, uint64_t, const uint8_t *, uint64_t) override
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* 512 without any exchange. */
    uint32_t getSectorSize(void *, _deviceContext *, uint64_t *sectorSize) override
    {
        uint32_t rc = checkCall(sectorSize);
        if (rc == COSAPI_RET_OK)
            *sectorSize = DISK_SECTOR_SIZE;
        return rc;
    }

    /* Locks area 1 unless it already is locked. */
    uint32_t lockDisk(void *devHandle, _deviceContext *ctx, uint64_t) override
    {
        uint32_t rc = checkObjects();
        return rc != COSAPI_RET_OK ? rc : lockStep(devHandle, ctx, DISK_LOCK_AREA, DISK_LOCK_OP, 1);
    }

    /* Unlocks the area of the mode unless it already is unlocked. */
    uint32_t unlockDisk(void *devHandle, _deviceContext *ctx, uint64_t unlockMode) override
    {
        uint32_t rc = checkObjects();
        if (rc != COSAPI_RET_OK)
            return rc;
        DiskUnlockStep step = {0, 0};
        if (profile_.anyUnlockMode)
            step = profile_.unlock[0];
        else if (unlockMode == 1 || unlockMode == 2)
            step = profile_.unlock[unlockMode - 1];
        if (step.area == 0)
            return COSAPI_RET_ARGUMENTBAD;
        return lockStep(devHandle, ctx, step.area, step.op, 0);
    }

    /* The 24-byte form, deciphered with the channel key. */
    uint32_t getPartitionInfo(void *devHandle, _deviceContext *ctx, _COSAPI_LunInfo *luns, uint64_t *count) override
    {
        static const uint8_t cdb[16] = {0x3C, 0x04, 0x02};
        CmdSet_Meriva response;
        uint32_t rc = readTable(devHandle, ctx, cdb, count, &response);
        return rc != COSAPI_RET_OK ? rc : DiskAnswer_PartitionTable(response.inData, response.inLen, luns, count);
    }

protected:
    using DiskObject<Sender>::checkObjects;
    using DiskObject<Sender>::checkCall;

    /* checkCall(count), then the table block. */
    uint32_t readTable(void *devHandle, _deviceContext *ctx, const uint8_t *cdb, const uint64_t *count,
                       CmdSet_Meriva *response)
    {
        uint32_t rc = checkCall(count);
        return rc != COSAPI_RET_OK ? rc : Disk_ReadTable(baseAPI, devHandle, ctx, cdb, response);
    }

    /* Query the area; when it is not yet in the wanted state (1 locked, 0
       unlocked) write the lock block FE op and pause. The query decides the
       write: both, and the disk's pause after it, are one transaction. */
    uint32_t lockStep(void *devHandle, _deviceContext *ctx, uint8_t area, uint8_t op, int wanted)
    {
        DeviceTransaction transaction(devHandle);
        if (!transaction.held())
            return transaction.code();
        int state = -1;
        uint32_t rc = Disk_QueryLock(baseAPI, devHandle, ctx, area, &state);
        if (rc != COSAPI_RET_OK)
            return rc;
        if (state == wanted)
            return wanted ? COSAPI_RET_DISK_ALREADY_LOCKED : COSAPI_RET_DISK_ALREADY_UNLOCKED;
        static const uint8_t cdb[16] = {0x3B, 0x09, 0x03, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
        uint8_t block[DISK_SECTOR_SIZE] = {0xFE, op};
        if (profile_.trailer)
            memcpy(block + DISK_SECTOR_SIZE - 4, kDiskBlockTrailer, sizeof kDiskBlockTrailer);
        rc = Disk_RawWrite(baseAPI, devHandle, ctx, cdb, block, sizeof block, true);
        if (rc != COSAPI_RET_OK)
            return rc;
        if (profile_.pauseMs != 0)
            Disk_Pause(profile_.pauseMs);
        return COSAPI_RET_OK;
    }

    DiskLockProfile profile_;
};

#endif
