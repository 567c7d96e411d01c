/*
 * Secure-disk interface of a connection: sector access, locking and
 * partitions. The five block and lock operations have no default; the
 * partition operations answer COSAPI_RET_NOT_SUPPORTED unless overridden.
 */
#ifndef COSAPI_DISKAPI_H
#define COSAPI_DISKAPI_H

#include <stdint.h>
#include "COSAPI.h"

class DiskAPI {
public:
    virtual ~DiskAPI();

    virtual uint32_t readBlockData(void *devHandle, _deviceContext *ctx, uint64_t startSector, uint8_t *out,
                                   uint64_t sectorCount) = 0;
    virtual uint32_t writeBlockData(void *devHandle, _deviceContext *ctx, uint64_t startSector, const uint8_t *data,
                                    uint64_t sectorCount) = 0;
    virtual uint32_t getSectorSize(void *devHandle, _deviceContext *ctx, uint64_t *sectorSize) = 0;
    virtual uint32_t lockDisk(void *devHandle, _deviceContext *ctx, uint64_t lockMode) = 0;
    virtual uint32_t unlockDisk(void *devHandle, _deviceContext *ctx, uint64_t unlockMode) = 0;
    virtual uint32_t getPartitionInfo(void *devHandle, _deviceContext *ctx, _COSAPI_LunInfo *luns, uint64_t *count)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t setPartitionInfo(void *devHandle, _deviceContext *ctx, const _COSAPI_LunInfo *luns, uint64_t count)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
};

#endif
