/*
 * Device management of the SKF smart key (COS type 9): raw commands in the
 * smart keys' HID reports. Device information is not offered; every other
 * operation keeps the DevAPI default.
 */
#ifndef COSAPI_DEVAPI_SKFKEY_H
#define COSAPI_DEVAPI_SKFKEY_H

#include "senders/BaseAPIEx_USBKey.h"
#include "api/device/KeyDevAPI.h"

class DevAPI_SKFKey : public KeyDevAPI<BaseAPIEx_USBKey, ProtocalParam_USBSKFKey, 0> {
public:
    explicit DevAPI_SKFKey(BaseAPIEx_USBKey *sender);
    ~DevAPI_SKFKey() override;

    /* NOT_SUPPORTED for every mask, 0 included. */
    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;
    /* The caller's bytes as one message; the answer comes back unread. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen, uint8_t *resp,
                         uint64_t *respLen) override;
};

#endif
