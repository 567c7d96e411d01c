/*
 * Device management of the Sage-controller fingerprint disk (COS types 13,
 * 14, 15). At connection it authenticates the host platform with a block
 * enciphered under a key the disk hands out, then opens the disk link; at
 * disconnection it closes the link. It also serves PIN and fingerprint
 * state, firmware version and serial number, and formats the disk.
 */
#ifndef COSAPI_DEVAPI_SAGEDISK_H
#define COSAPI_DEVAPI_SAGEDISK_H

#include "senders/BaseAPIEx_Sage.h"
#include "api/device/DiskDevAPI.h"

/* The disk-information record of the Sage controller (51 bytes). */
#pragma pack(push, 1)
typedef struct _Sage_DiskInfo {
    uint16_t firstWord;
    uint16_t secondWord;
    char firstText[9];
    char secondText[17];
    char thirdText[21];
} _Sage_DiskInfo;
#pragma pack(pop)

/* Serves DEVINFO_PIN_STATE | DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION |
 * DEVINFO_FP_STATE. */
#define SAGEDISK_DEVINFO_MASK 0x419u
/* Random bytes the disk hands out, and the platform key made of them. */
#define SAGEDISK_RANDOM_LEN 32u

class DevAPI_SageDisk : public DiskDevAPI<BaseAPIEx_Sage> {
public:
    explicit DevAPI_SageDisk(BaseAPIEx_Sage *sender);
    ~DevAPI_SageDisk() override;

    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;
    /* Random read, platform authentication under the byte-reversed random
       bytes (any failure of it is DEV_AUTH_FAIL), link open. */
    uint32_t initdevice(void *devHandle, _deviceContext *ctx) override;

    /* 32 random bytes of the disk (bytes 2-33 of its answer); out null
       stores only the length. */
    uint32_t genRandom(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len);
    /* The platform-authentication block under a 32-byte AES-256 key. */
    uint32_t devAuth(void *devHandle, _deviceContext *ctx, const uint8_t *key, uint64_t keyLen);
    /* The disk-information block (deciphered with the channel key). */
    uint32_t getDiskInfo(void *devHandle, _deviceContext *ctx, _Sage_DiskInfo *info);
};

#endif
