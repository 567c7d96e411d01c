/*
 * Disk API of the block-encrypting card disk: sub-operations of the
 * block-disk transport.
 */
#include "api/disk/DiskAPI_CCoreBlockDisk.h"

#include <string.h>

// The sector size is fixed at 512 here and only used to size transfers; the sender is borrowed and
// must outlive this object.
DiskAPI_CCoreBlockDisk::DiskAPI_CCoreBlockDisk(BaseAPIEx_CCoreCryptStore *sender) : sectorSize(512), baseAPI(sender) {}

DiskAPI_CCoreBlockDisk::~DiskAPI_CCoreBlockDisk() {}

// The caller's context is copied into a zeroed local block, so the caller's context is never
// changed; a null ctx gives an all-zero block. The sub-operation and its parameter block travel
// inside that copy, which is why every buffer argument of sendCommand is null.
uint32_t DiskAPI_CCoreBlockDisk::request(void *devHandle, const _deviceContext *ctx, uint32_t subOperation, void *param)
{
    _deviceContext block;
    memset(&block, 0, sizeof block);
    if (ctx != nullptr)
        block = *ctx;
    block.subOperation = subOperation;
    block.param = param;
    return baseAPI->sendCommand(devHandle, &block, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Shared check of both transfers: it needs the sender and a buffer whenever sectors are asked for.
// It turns the count into bytes, refusing a product past 64 bits. Example: 8 sectors give 4096
// bytes; a null buffer with 0 sectors passes with 0 bytes.
uint32_t DiskAPI_CCoreBlockDisk::transferBlock(uint64_t sectorCount, const void *data, uint64_t *bytes) const
{
    if (baseAPI == nullptr)
        return COSAPI_RET_BASEAPI_INVALID;
    if ((data == nullptr && sectorCount != 0) || sectorCount > UINT64_MAX / sectorSize)
        return COSAPI_RET_ARGUMENTBAD;
    *bytes = sectorCount * sectorSize;
    return COSAPI_RET_OK;
}

uint32_t DiskAPI_CCoreBlockDisk::readBlockData(void *devHandle, _deviceContext *ctx, uint64_t startSector, uint8_t *out,
                                               uint64_t sectorCount)
{
    // byteCount starts at 0 and is filled by transferBlock; no request is sent when that check
    // fails.
    _device_paramter_read_sd param = {startSector, out, 0};
    uint32_t rc = transferBlock(sectorCount, out, &param.byteCount);
    return rc != COSAPI_RET_OK ? rc : request(devHandle, ctx, DEVCTX_OP_READ, &param);
}

uint32_t DiskAPI_CCoreBlockDisk::writeBlockData(void *devHandle, _deviceContext *ctx, uint64_t startSector,
                                                const uint8_t *data, uint64_t sectorCount)
{
    _device_paramter_write_sd param = {startSector, const_cast<uint8_t *>(data), 0};
    uint32_t rc = transferBlock(sectorCount, data, &param.byteCount);
    return rc != COSAPI_RET_OK ? rc : request(devHandle, ctx, DEVCTX_OP_WRITE, &param);
}

uint32_t DiskAPI_CCoreBlockDisk::getSectorSize(void *devHandle, _deviceContext *ctx, uint64_t *size)
{
    if (baseAPI == nullptr)
        return COSAPI_RET_BASEAPI_INVALID;
    if (size == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // The parameter block starts zeroed, and *size is written only on success, so a failed request
    // leaves the caller's value as it was.
    _device_paramter_getsize_sd param = {0};
    uint32_t rc = request(devHandle, ctx, DEVCTX_OP_GET_SIZE, &param);
    if (rc == COSAPI_RET_OK)
        *size = param.sectorSize;
    return rc;
}

// Answered without touching the sender, so it is NOT_SUPPORTED even when the sender is missing.
uint32_t DiskAPI_CCoreBlockDisk::lockDisk(void *, _deviceContext *, uint64_t)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t DiskAPI_CCoreBlockDisk::unlockDisk(void *, _deviceContext *, uint64_t)
{
    return COSAPI_RET_NOT_SUPPORTED;
}
