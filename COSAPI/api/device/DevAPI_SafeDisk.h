/*
 * Device management of the secure disk (COS types 19, 50): challenge and
 * response at every connection (external authentication at level 1), the
 * disk's production operations (authentication at a chosen level,
 * activation, serial number, ISO area, switch to the loader) and the serial
 * number as device information. Every exchange is a raw buffer command.
 *
 * The two level keys are constants of the disk; the environment variables
 * COSAPI_SAFEDISK_LEVEL0_KEY and COSAPI_SAFEDISK_LEVEL1_KEY, when set,
 * replace them (exactly 64 hexadecimal digits; a set but malformed value
 * fails the authentication with ARGUMENTBAD, it never falls back).
 */
#ifndef COSAPI_DEVAPI_SAFEDISK_H
#define COSAPI_DEVAPI_SAFEDISK_H

#include "senders/BaseAPIEx_SafeDisk.h"
#include "api/device/DiskDevAPI.h"
#include "api/device/DiskProduction.h"

#define SAFEDISK_LEVEL0_KEY_ENV "COSAPI_SAFEDISK_LEVEL0_KEY"
#define SAFEDISK_LEVEL1_KEY_ENV "COSAPI_SAFEDISK_LEVEL1_KEY"
/* Length of the challenge, of the host's random R and of C. */
#define SAFEDISK_AUTH_PART 32u

/* Serves DEVINFO_SERIAL_NUMBER. */
class DevAPI_SafeDisk : public DiskProductionDevAPI<DiskDevBase<BaseAPIEx_SafeDisk>> {
public:
    explicit DevAPI_SafeDisk(BaseAPIEx_SafeDisk *sender);
    ~DevAPI_SafeDisk() override;

    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;
    /* External authentication at level 1. */
    uint32_t initdevice(void *devHandle, _deviceContext *ctx) override;
    /* Challenge, the authentication block R | C for the level, sent. */
    uint32_t externalAuth(void *devHandle, _deviceContext *ctx, uint64_t level) override;
    /* The fingerprint disks' entry: this disk computes its block itself and
       reads only the level; the data are not used. */
    uint32_t externalAuth(void *devHandle, _deviceContext *ctx, uint64_t level, const uint8_t *authData,
                          uint64_t authDataLen) override;
    /* Serial numbers of at most 255 bytes (the length travels in one byte). */
    uint32_t writeSN(void *devHandle, _deviceContext *ctx, const uint8_t *sn, uint64_t snLen) override;

    /* Data under 512 bytes, zero-padded, as the authentication block of a
       level (its low byte). */
    uint32_t innerExternalAuth(void *devHandle, _deviceContext *ctx, uint64_t level, const uint8_t *data, uint64_t len);
    /* R | C with R 32 fresh random bytes and C = AES-256-ECB(level key,
       R xor challenge); levels 0 and 1. No I/O. */
    static uint32_t generateAuthData(uint64_t level, const uint8_t *challenge, uint64_t challengeLen, uint8_t *out,
                                     uint64_t *outLen);
};

#endif
