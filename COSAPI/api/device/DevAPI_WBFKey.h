/*
 * Device management of the WBF key: version, serial number and enrollment
 * count, the switch to the firmware loader, and raw commands in the WBF
 * envelope. Every other operation keeps the DevAPI default.
 */
#ifndef COSAPI_DEVAPI_WBFKEY_H
#define COSAPI_DEVAPI_WBFKEY_H

#include "senders/BaseAPIEx_WBFKey.h"
#include "api/device/KeyDevAPI.h"

/* Length of the payload of the switch-to-loader command. */
#define WBFKEY_LOADER_BLOCK_LEN 128u
/* Finger presses of one enrollment on this key. */
#define WBFKEY_MAX_ENROLL_COUNT 16

/* The payload of the switch-to-loader command. */
extern const uint8_t WBFKey_LoaderBlock[WBFKEY_LOADER_BLOCK_LEN];

/* Serves DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION | DEVINFO_MAX_ENROLL_COUNT. */
class DevAPI_WBFKey : public KeyDevAPI<BaseAPIEx_WBFKey, ProtocalParam_WBFKey,
                                       DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION | DEVINFO_MAX_ENROLL_COUNT> {
public:
    explicit DevAPI_WBFKey(BaseAPIEx_WBFKey *sender);
    ~DevAPI_WBFKey() override;

    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;
    /* Reads none of its arguments: switches the key to its loader. */
    uint32_t updateCOS(void *devHandle, _deviceContext *ctx, const uint8_t *image, uint64_t imageLen,
                       COSAPI_PROGRESS_CALLBACK progress, void *user) override;
    /* The caller's bytes as a raw stream in the envelope; the answer comes
       back unread. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen, uint8_t *resp,
                         uint64_t *respLen) override;

    /* FE EC 00 00 with the loader block; the code of the status word. */
    uint32_t toLoader(void *devHandle, _deviceContext *ctx);
};

#endif
