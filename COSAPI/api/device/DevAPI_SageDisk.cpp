/*
 * Device management of the Sage-controller fingerprint disk: platform
 * authentication and the disk link, device information, formatting.
 */
#include "api/device/DevAPI_SageDisk.h"

#include <string.h>

#include <openssl/crypto.h>

#include "CommUtil.h"

namespace {

const uint8_t kRandomCdb[16] = {0x3C, 0x06, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
const uint8_t kPlatformCdb[16] = {0x3B, 0x07, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
const uint8_t kDiskInfoCdb[16] = {0x3C, 0x05, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};

/* Where the random bytes sit in the random answer. */
const uint64_t kRandomOffset = 2;
/* Bytes of the disk-information answer that are read. */
const uint64_t kDiskInfoNeeded = 48;

/* Platform-authentication block: the platform flag (18 characters) in bytes
 * 0-31, the vendor string's length plus one in byte 32, the vendor string
 * (10 characters) and its NUL from byte 33. Both are constants of the
 * disks' host platform. */
const char kPlatformFlag[] = "TQRN-LINUX-ARM64-H";
const char kPlatformVendor[] = "TESSARINE1";
static_assert(sizeof kPlatformFlag - 1 == 18, "platform flag is 18 characters");
static_assert(sizeof kPlatformVendor - 1 == 10, "vendor string is 10 characters");

}  // namespace

DevAPI_SageDisk::DevAPI_SageDisk(BaseAPIEx_Sage *sender)
    : DiskDevAPI<BaseAPIEx_Sage>(sender, SAGEDISK_DEVINFO_MASK, {0x01, 0x00})
{}

DevAPI_SageDisk::~DevAPI_SageDisk() {}

uint32_t DevAPI_SageDisk::getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                                        _COSAPI_DevInfo *info)
{
    uint32_t rc = putUserStates(devHandle, ctx, infoMask, fpApi, info, nullptr, 0);
    if (rc == COSAPI_RET_OK && (infoMask & DEVINFO_COS_VERSION))
        rc = readInfoText(devHandle, ctx, [info](const uint8_t *text, uint64_t len) {
            return DiskAnswer_VersionText(text, len, info->cosVersion);
        });
    if (rc == COSAPI_RET_OK && (infoMask & DEVINFO_SERIAL_NUMBER))
        rc = putInfoData(devHandle, ctx, info->serialNumber, sizeof info->serialNumber);
    return rc;
}

uint32_t DevAPI_SageDisk::initdevice(void *devHandle, _deviceContext *ctx)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    /* The disk keys the platform block with the random it handed out last,
     * and opens the link only to a platform it has accepted: another
     * connection's random or platform block between these three exchanges
     * would have the disk refuse this one's. */
    DeviceTransaction transaction(devHandle);
    if (!transaction.held())
        return transaction.code();
    uint8_t key[SAGEDISK_RANDOM_LEN];
    uint64_t keyLen = sizeof key;
    rc = genRandom(devHandle, ctx, key, &keyLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    CommUtil_ReverseData(key, sizeof key);
    rc = devAuth(devHandle, ctx, key, sizeof key);
    OPENSSL_cleanse(key, sizeof key);
    if (rc != COSAPI_RET_OK)
        return COSAPI_RET_DEV_AUTH_FAIL;
    return connectThirdParty(devHandle, ctx);
}

uint32_t DevAPI_SageDisk::genRandom(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len)
{
    uint32_t rc = checkCall(len);
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_Meriva response;
    rc = Disk_ReadBlock(baseAPI, devHandle, ctx, kRandomCdb, false, kRandomOffset + SAGEDISK_RANDOM_LEN, &response);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (out != nullptr) {
        if (*len < SAGEDISK_RANDOM_LEN)
            return COSAPI_RET_BUFFER_TOO_SMALL;
        memcpy(out, response.inData + kRandomOffset, SAGEDISK_RANDOM_LEN);
    }
    *len = SAGEDISK_RANDOM_LEN;
    return COSAPI_RET_OK;
}

uint32_t DevAPI_SageDisk::devAuth(void *devHandle, _deviceContext *ctx, const uint8_t *key, uint64_t keyLen)
{
    uint32_t rc = checkObjects();
    if (rc == COSAPI_RET_OK && (key == nullptr || keyLen != SAGEDISK_RANDOM_LEN))
        rc = COSAPI_RET_ARGUMENTBAD;
    if (rc != COSAPI_RET_OK)
        return rc;
    uint8_t block[DISK_SECTOR_SIZE] = {0};
    memcpy(block, kPlatformFlag, sizeof kPlatformFlag - 1);
    block[32] = (uint8_t)sizeof kPlatformVendor; /* the string's length plus one */
    memcpy(block + 33, kPlatformVendor, sizeof kPlatformVendor);
    CmdCryptParam crypt;
    rc = crypt.setSymmKey(CMD_CRYPT_ALG_AES256, CMD_CRYPT_MODE_DEFAULT, key, keyLen, nullptr, 0);
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_Meriva request;
    request.compose(0x00, block, sizeof block);
    ProtocalParam_Sage param;
    Disk_SetRawParam(param, kPlatformCdb, 0);
    rc = baseAPI->sendOutput(devHandle, ctx, &crypt, nullptr, &param, &request);
    return rc;
}

uint32_t DevAPI_SageDisk::getDiskInfo(void *devHandle, _deviceContext *ctx, _Sage_DiskInfo *info)
{
    uint32_t rc = checkCall(info);
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_Meriva response;
    rc = Disk_ReadBlock(baseAPI, devHandle, ctx, kDiskInfoCdb, true, kDiskInfoNeeded, &response);
    if (rc != COSAPI_RET_OK)
        return rc;
    const uint8_t *a = response.inData;
    info->firstWord = (uint16_t)(a[0] | a[1] << 8);
    info->secondWord = (uint16_t)(a[2] | a[3] << 8);
    memset(info->firstText, 0, sizeof info->firstText);
    memcpy(info->firstText, a + 4, 8);
    memset(info->secondText, 0, sizeof info->secondText);
    memcpy(info->secondText, a + 12, 16);
    memset(info->thirdText, 0, sizeof info->thirdText);
    memcpy(info->thirdText, a + 28, 20);
    return COSAPI_RET_OK;
}
