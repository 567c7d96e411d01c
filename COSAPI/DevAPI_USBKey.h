/*
 * Device management of the USB keys without a command family of their own
 * in the library (home key, USB keyboard): raw commands over the HID sender
 * only. Device information is not offered; every other operation keeps the
 * DevAPI default.
 */
#ifndef COSAPI_DEVAPI_USBKEY_H
#define COSAPI_DEVAPI_USBKEY_H

#include "DevAPI.h"
#include "BaseAPIEx_USBKey.h"

class DevAPI_USBKey : public DevAPI {
public:
    explicit DevAPI_USBKey(BaseAPIEx_USBKey *sender);
    ~DevAPI_USBKey() override;

    /* Mask 0. */
    uint32_t getSupportedDevInfo(uint32_t *infoMask) override;
    /* NOT_SUPPORTED for every mask. */
    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;
    /* The caller's bytes as one message; the answer comes back unread (no
       status word is looked at). */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen, uint8_t *resp,
                         uint64_t *respLen) override;

    BaseAPIEx_USBKey *baseAPI; /* the connection's sender, not owned */
};

#endif
