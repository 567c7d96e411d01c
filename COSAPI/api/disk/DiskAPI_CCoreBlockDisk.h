/*
 * Disk API of the block-encrypting card disk (COS type 44): each transfer is
 * one request of the block-disk transport, described entirely in a private
 * copy of the caller's transfer block (sub-operation and parameter block).
 */
#ifndef COSAPI_DISKAPI_CCOREBLOCKDISK_H
#define COSAPI_DISKAPI_CCOREBLOCKDISK_H

#include "senders/BaseAPIEx_CCoreCryptStore.h"
#include "api/disk/DiskAPI.h"

class DiskAPI_CCoreBlockDisk : public DiskAPI {
public:
    explicit DiskAPI_CCoreBlockDisk(BaseAPIEx_CCoreCryptStore *sender);
    ~DiskAPI_CCoreBlockDisk() override;
    DiskAPI_CCoreBlockDisk(const DiskAPI_CCoreBlockDisk &) = delete;
    DiskAPI_CCoreBlockDisk &operator=(const DiskAPI_CCoreBlockDisk &) = delete;

    /* The transport reads sectorCount x 512 bytes into out from startSector;
       a missing buffer, or a byte count beyond 64 bits, is ARGUMENTBAD. */
    uint32_t readBlockData(void *devHandle, _deviceContext *ctx, uint64_t startSector, uint8_t *out,
                           uint64_t sectorCount) override;
    uint32_t writeBlockData(void *devHandle, _deviceContext *ctx, uint64_t startSector, const uint8_t *data,
                            uint64_t sectorCount) override;
    /* The size value the transport stores. */
    uint32_t getSectorSize(void *devHandle, _deviceContext *ctx, uint64_t *sectorSize) override;
    uint32_t lockDisk(void *devHandle, _deviceContext *ctx, uint64_t lockMode) override;
    uint32_t unlockDisk(void *devHandle, _deviceContext *ctx, uint64_t unlockMode) override;

    uint64_t sectorSize;                /* 512 */
    BaseAPIEx_CCoreCryptStore *baseAPI; /* the connection's sender, not owned */

private:
    uint32_t request(void *devHandle, const _deviceContext *ctx, uint32_t subOperation, void *param);
    uint32_t transferBlock(uint64_t sectorCount, const void *data, uint64_t *bytes) const;
};

#endif
