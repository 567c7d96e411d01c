/*
 * Device management of the secure disk: challenge-response authentication,
 * production operations and the serial number.
 */
#include "api/device/DevAPI_SafeDisk.h"

#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "common/COSCommon.h"
#include "CommUtil.h"
#include "api/shared/DiskAnswer.h"
#include "api/device/DiskProduction.h"

namespace {

// Read and write commands for the serial-number sector; each 16-byte CDB is zero after its first
// two bytes.
const uint8_t kSerialReadCdb[16] = {0x3C, 0x03};
const uint8_t kSerialWriteCdb[16] = {0x3B, 0x04};
// The serial's length travels in block byte 0, which limits it to 255.
const uint64_t kMaxSerial = 255;
// Start of the sector's last four bytes, where the block trailer goes.
const uint64_t kTrailerAt = DISK_SECTOR_SIZE - 4;

/* Default level keys of the disk (levels 0 and 1). */
const uint8_t kDefaultLevelKeys[2][32] = {
    {0x6B, 0x1E, 0x93, 0x4C, 0xD2, 0x07, 0xA8, 0x5F, 0x31, 0xC6, 0x7A, 0x0D, 0xE4, 0x59, 0xB2, 0x18,
     0x8F, 0x26, 0x4D, 0xF0, 0x13, 0x9A, 0x65, 0xCE, 0x72, 0x0B, 0xD9, 0x44, 0xA1, 0x3E, 0x87, 0x5C},
    {0xC3, 0x58, 0x2F, 0x96, 0x0A, 0xE1, 0x74, 0x3B, 0xBD, 0x62, 0x19, 0xF8, 0x45, 0x8C, 0x27, 0xD0,
     0x5E, 0xA3, 0x0F, 0x71, 0xCA, 0x36, 0x9B, 0xE2, 0x14, 0x6D, 0xB8, 0x03, 0x7F, 0x4A, 0xD5, 0x29},
};

/* The key of a level: the environment's value when set, else the default. */
uint32_t levelKey(uint64_t level, uint8_t key[32])
{
    // Only levels 0 and 1 have keys; a higher level fails before the environment is read.
    if (level > 1)
        return COSAPI_RET_ARGUMENTBAD;
    // The environment is read on every call, so a change applies at the next authentication.
    const char *text = getenv(level == 0 ? SAFEDISK_LEVEL0_KEY_ENV : SAFEDISK_LEVEL1_KEY_ENV);
    if (text == nullptr) {
        memcpy(key, kDefaultLevelKeys[level], 32);
        return COSAPI_RET_OK;
    }
    uint8_t parsed[32];
    uint64_t parsedLen = sizeof parsed;
    // The text must be exactly 64 characters and parse to exactly 32 bytes; anything else is
    // ARGUMENTBAD.
    if (strlen(text) != 64 || CommUtil_String2Hex(text, parsed, &parsedLen) != 0 || parsedLen != 32)
        return COSAPI_RET_ARGUMENTBAD;
    memcpy(key, parsed, 32);
    // The parsed copy is wiped here; wiping key is left to the caller.
    OPENSSL_cleanse(parsed, sizeof parsed);
    return COSAPI_RET_OK;
}

}  // namespace

// DEVINFO_SERIAL_NUMBER is the one bit given to the production base as served.
DevAPI_SafeDisk::DevAPI_SafeDisk(BaseAPIEx_SafeDisk *sender)
    : DiskProductionDevAPI<DiskDevBase<BaseAPIEx_SafeDisk>>(sender, DEVINFO_SERIAL_NUMBER)
{}

DevAPI_SafeDisk::~DevAPI_SafeDisk() {}

uint32_t DevAPI_SafeDisk::getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *,
                                        _COSAPI_DevInfo *info)
{
    uint32_t rc = checkInfoRequest(infoMask, info);
    // When the check fails or the serial bit is absent, rc is returned as it is and no sector is
    // read.
    if (rc != COSAPI_RET_OK || (infoMask & DEVINFO_SERIAL_NUMBER) == 0)
        return rc;
    CmdSet_Meriva response;
    // One whole sector is read; DiskAnswer_SafeSerial parses it into serialNumber.
    rc = Disk_RawRead(baseAPI, devHandle, ctx, kSerialReadCdb, DISK_SECTOR_SIZE, false, nullptr, &response);
    if (rc != COSAPI_RET_OK)
        return rc;
    return DiskAnswer_SafeSerial(response.inData, response.inLen, info->serialNumber);
}

uint32_t DevAPI_SafeDisk::initdevice(void *devHandle, _deviceContext *ctx)
{
    // Every connection authenticates at level 1, and any failure fails the connection with that
    // code.
    return externalAuth(devHandle, ctx, 1);
}

uint32_t DevAPI_SafeDisk::externalAuth(void *devHandle, _deviceContext *ctx, uint64_t level)
{
    // Objects are checked before the transaction is taken.
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    /* The disk checks the block against the challenge it handed out last:
     * another connection's challenge between the two would have it refuse
     * this one's block. */
    DeviceTransaction transaction(devHandle);
    // If the device cannot be held, its code is returned and no challenge is asked for.
    if (!transaction.held())
        return transaction.code();
    // Exactly SAFEDISK_AUTH_PART bytes, the only challenge length generateAuthData accepts.
    uint8_t challenge[SAFEDISK_AUTH_PART];
    uint64_t challengeLen = sizeof challenge;
    rc = getChallenge(devHandle, ctx, challenge, &challengeLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    uint8_t block[2 * SAFEDISK_AUTH_PART];
    uint64_t blockLen = sizeof block;
    // A level above 1 or a malformed environment key fails here, and nothing is sent.
    rc = generateAuthData(level, challenge, sizeof challenge, block, &blockLen);
    if (rc == COSAPI_RET_OK)
        rc = innerExternalAuth(devHandle, ctx, level, block, blockLen);
    // The block is wiped whatever rc is, sent or not.
    OPENSSL_cleanse(block, sizeof block);
    return rc;
}

uint32_t DevAPI_SafeDisk::externalAuth(void *devHandle, _deviceContext *ctx, uint64_t level, const uint8_t *, uint64_t)
{
    // The caller's data and length are ignored; the block is computed here as in the level-only
    // entry.
    return externalAuth(devHandle, ctx, level);
}

uint32_t DevAPI_SafeDisk::innerExternalAuth(void *devHandle, _deviceContext *ctx, uint64_t level, const uint8_t *data,
                                            uint64_t len)
{
    return sendAuthBlock(devHandle, ctx, level, data, len);
}

uint32_t DevAPI_SafeDisk::generateAuthData(uint64_t level, const uint8_t *challenge, uint64_t challengeLen,
                                           uint8_t *out, uint64_t *outLen)
{
    // A challenge of any length but 32 is ARGUMENTBAD; it is never truncated.
    if (challenge == nullptr || challengeLen != SAFEDISK_AUTH_PART || out == nullptr || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // 64 output bytes are needed, and this is checked before any random bytes are drawn.
    if (*outLen < 2 * SAFEDISK_AUTH_PART)
        return COSAPI_RET_BUFFER_TOO_SMALL;
    uint8_t r[SAFEDISK_AUTH_PART];
    // R comes from OpenSSL's generator; a failure there is CRYPTO_FAIL.
    if (RAND_bytes(r, sizeof r) != 1)
        return COSAPI_RET_CRYPTO_FAIL;
    uint8_t x[SAFEDISK_AUTH_PART];
    for (uint64_t i = 0; i < SAFEDISK_AUTH_PART; ++i)
        x[i] = r[i] ^ challenge[i];
    uint8_t key[32];
    // A failing key lookup skips the cipher but still reaches the cleanup below.
    uint32_t rc = levelKey(level, key);
    uint8_t c[SAFEDISK_AUTH_PART];
    uint64_t cLen = sizeof c;
    if (rc == COSAPI_RET_OK)
        rc = COSCommon_CommUtilRetConvert(CommUtil_aes256_ecb(key, x, sizeof x, c, &cLen, 0, 1));
    // Any output length other than 32 counts as CRYPTO_FAIL.
    if (rc == COSAPI_RET_OK && cLen != sizeof c)
        rc = COSAPI_RET_CRYPTO_FAIL;
    // out and outLen are written only on success; on failure they keep what the caller put there.
    if (rc == COSAPI_RET_OK) {
        memcpy(out, r, sizeof r);
        memcpy(out + SAFEDISK_AUTH_PART, c, sizeof c);
        *outLen = 2 * SAFEDISK_AUTH_PART;
    }
    // key and x are wiped on every path.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(x, sizeof x);
    return rc;
}

uint32_t DevAPI_SafeDisk::writeSN(void *devHandle, _deviceContext *ctx, const uint8_t *sn, uint64_t snLen)
{
    uint32_t rc = checkCall(sn);
    // The length is checked only after checkCall succeeds, so checkCall's code comes first.
    if (rc == COSAPI_RET_OK && snLen > kMaxSerial)
        rc = COSAPI_RET_ARGUMENTBAD;
    if (rc != COSAPI_RET_OK)
        return rc;
    uint8_t block[DISK_SECTOR_SIZE] = {0};
    // Example: serial "AB" gives byte 0 = 2, then 'A' and 'B' in bytes 1-2, and zeros up to the
    // trailer.
    block[0] = (uint8_t)snLen;
    if (snLen > 0)
        memcpy(block + 1, sn, snLen);
    memcpy(block + kTrailerAt, kDiskBlockTrailer, sizeof kDiskBlockTrailer);
    // The whole sector goes out with the serial-write CDB.
    return Disk_RawWrite(baseAPI, devHandle, ctx, kSerialWriteCdb, block, sizeof block, false);
}
