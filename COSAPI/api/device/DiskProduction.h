/*
 * Production operations that the secure disk and the fingerprint disks
 * share, as raw buffer commands through either disk sender: the challenge,
 * the external-authentication block, activation, the ISO area, and the
 * switch to the loader.
 */
#ifndef COSAPI_DISKPRODUCTION_H
#define COSAPI_DISKPRODUCTION_H

#include <string.h>

#include <vector>

#include "api/device/DevAPI.h"
#include "api/shared/DiskCommand.h"

/* Sectors of one ISO write: the command block travels in the same
 * 102400-byte buffer as the data. */
#define DISK_MAX_WRITE_SECTORS 199u
/* Where the challenge starts in the challenge answer. */
#define DISK_CHALLENGE_OFFSET 32u

namespace diskprod {

const uint8_t kChallengeCdb[16] = {0x3C, 0x06, 0x01};
const uint8_t kActivateCdb[16] = {0x3B, 0x06};
const uint8_t kLoaderCdb[16] = {0x3B, 0x01};
const char kLoaderText[] = "BOOTROM";

/* `*len` challenge bytes from byte 32 of the 512-byte answer (in clear);
 * an answer too short for them is RECEIVE_DATA_INVALID. */
template <class Sender>
uint32_t getChallenge(Sender *sender, void *devHandle, _deviceContext *ctx, uint8_t *challenge, uint64_t *len)
{
    if (challenge == nullptr || len == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_Meriva response;
    uint32_t rc = Disk_ReadBlock(sender, devHandle, ctx, kChallengeCdb, false, DISK_CHALLENGE_OFFSET, &response);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (*len > response.inLen - DISK_CHALLENGE_OFFSET)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    memcpy(challenge, response.inData + DISK_CHALLENGE_OFFSET, *len);
    return COSAPI_RET_OK;
}

/* Fewer than 512 bytes, zero-padded to one block under the channel key. */
template <class Sender>
uint32_t sendPaddedBlock(Sender *sender, void *devHandle, _deviceContext *ctx, const uint8_t *cdb, const uint8_t *data,
                         uint64_t len)
{
    if (data == nullptr || len >= DISK_SECTOR_SIZE)
        return COSAPI_RET_ARGUMENTBAD;
    return Disk_WriteBlock(sender, devHandle, ctx, cdb, data, len, true);
}

/* The external-authentication block at a key level (its low byte). */
template <class Sender>
uint32_t externalAuthBlock(Sender *sender, void *devHandle, _deviceContext *ctx, uint64_t level, const uint8_t *data,
                           uint64_t len)
{
    uint8_t cdb[16] = {0x3B, 0x07, 0x01, (uint8_t)level};
    return sendPaddedBlock(sender, devHandle, ctx, cdb, data, len);
}

template <class Sender>
uint32_t activate(Sender *sender, void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t len)
{
    return sendPaddedBlock(sender, devHandle, ctx, kActivateCdb, data, len);
}

template <class Sender>
uint32_t switchToLoader(Sender *sender, void *devHandle, _deviceContext *ctx)
{
    return Disk_WriteBlock(sender, devHandle, ctx, kLoaderCdb, (const uint8_t *)kLoaderText, sizeof kLoaderText - 1,
                           true);
}

/* First sector and sector count of an ISO transfer: the byte offset must
 * start a sector, and both must fit their 32-bit fields. */
inline uint32_t isoSectors(uint64_t byteOffset, uint64_t len, uint64_t maxSectors, uint32_t *first, uint32_t *count)
{
    if (byteOffset % DISK_SECTOR_SIZE != 0 || byteOffset / DISK_SECTOR_SIZE > UINT32_MAX)
        return COSAPI_RET_ARGUMENTBAD;
    const uint64_t sectors = len / DISK_SECTOR_SIZE + (len % DISK_SECTOR_SIZE != 0);
    if (sectors > maxSectors)
        return COSAPI_RET_BUFFER_TOO_SMALL;
    *first = (uint32_t)(byteOffset / DISK_SECTOR_SIZE);
    *count = (uint32_t)sectors;
    return COSAPI_RET_OK;
}

/* The caller's bytes zero-padded to whole sectors, in clear. */
template <class Sender>
uint32_t writeISO(Sender *sender, void *devHandle, _deviceContext *ctx, uint64_t byteOffset, const uint8_t *data,
                  uint64_t len)
{
    if (data == nullptr || len == 0)
        return COSAPI_RET_ARGUMENTBAD;
    uint32_t first = 0, count = 0;
    uint32_t rc = isoSectors(byteOffset, len, DISK_MAX_WRITE_SECTORS, &first, &count);
    if (rc != COSAPI_RET_OK)
        return rc;
    std::vector<uint8_t> block((uint64_t)count * DISK_SECTOR_SIZE, 0);
    memcpy(block.data(), data, len);
    uint8_t cdb[16];
    Disk_SectorCdb(cdb, 0x3B, 0x05, 0x00, first, count);
    return Disk_RawWrite(sender, devHandle, ctx, cdb, block.data(), block.size(), false);
}

/* Whole sectors read in clear; at most `*len` of the bytes that arrived are
 * copied, and *len becomes the number copied when fewer arrived. */
template <class Sender>
uint32_t readISO(Sender *sender, void *devHandle, _deviceContext *ctx, uint64_t byteOffset, uint8_t *out, uint64_t *len)
{
    if (len == nullptr || *len == 0)
        return COSAPI_RET_ARGUMENTBAD;
    uint32_t first = 0, count = 0;
    uint32_t rc = isoSectors(byteOffset, *len, DISK_MAX_READ_SECTORS, &first, &count);
    if (rc == COSAPI_RET_BUFFER_TOO_SMALL)
        rc = COSAPI_RET_ARGUMENTBAD;
    if (rc != COSAPI_RET_OK)
        return rc;
    uint8_t cdb[16];
    Disk_SectorCdb(cdb, 0x3C, 0x02, 0x00, first, count);
    CmdSet_Meriva response;
    rc = Disk_RawRead(sender, devHandle, ctx, cdb, (uint64_t)count * DISK_SECTOR_SIZE, false, nullptr, &response);
    if (rc != COSAPI_RET_OK || out == nullptr)
        return rc;
    const uint64_t n = response.inLen < *len ? response.inLen : *len;
    memcpy(out, response.inData, n);
    *len = n;
    return COSAPI_RET_OK;
}

}  // namespace diskprod

/* The production operations as device-management slots, over a base that
 * holds the sender and the opening checks (a DiskDevBase). */
template <class Base>
class DiskProductionDevAPI : public Base {
public:
    using Base::Base;

    /* Switches the disk to its loader. */
    uint32_t clearCOS(void *devHandle, _deviceContext *ctx) override { return switchToLoader(devHandle, ctx); }
    uint32_t getChallenge(void *devHandle, _deviceContext *ctx, uint8_t *challenge, uint64_t *len) override
    {
        uint32_t rc = this->checkObjects();
        return rc != COSAPI_RET_OK ? rc : diskprod::getChallenge(this->baseAPI, devHandle, ctx, challenge, len);
    }
    uint32_t activate(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t len) override
    {
        uint32_t rc = this->checkObjects();
        return rc != COSAPI_RET_OK ? rc : diskprod::activate(this->baseAPI, devHandle, ctx, data, len);
    }
    uint32_t writeISO(void *devHandle, _deviceContext *ctx, uint64_t byteOffset, const uint8_t *data,
                      uint64_t len) override
    {
        uint32_t rc = this->checkObjects();
        return rc != COSAPI_RET_OK ? rc : diskprod::writeISO(this->baseAPI, devHandle, ctx, byteOffset, data, len);
    }
    uint32_t readISO(void *devHandle, _deviceContext *ctx, uint64_t byteOffset, uint8_t *out, uint64_t *len) override
    {
        uint32_t rc = this->checkObjects();
        return rc != COSAPI_RET_OK ? rc : diskprod::readISO(this->baseAPI, devHandle, ctx, byteOffset, out, len);
    }

    uint32_t switchToLoader(void *devHandle, _deviceContext *ctx)
    {
        uint32_t rc = this->checkObjects();
        return rc != COSAPI_RET_OK ? rc : diskprod::switchToLoader(this->baseAPI, devHandle, ctx);
    }

protected:
    /* Authentication data (under 512 bytes) as the external-authentication
       block of a key level. */
    uint32_t sendAuthBlock(void *devHandle, _deviceContext *ctx, uint64_t level, const uint8_t *data, uint64_t len)
    {
        uint32_t rc = this->checkObjects();
        return rc != COSAPI_RET_OK ? rc : diskprod::externalAuthBlock(this->baseAPI, devHandle, ctx, level, data, len);
    }
};

#endif
