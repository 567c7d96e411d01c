/*
 * Device management of the USB fingerprint module key: version and serial
 * number over plain extended APDUs. Every other operation keeps the DevAPI
 * default.
 */
#ifndef COSAPI_DEVAPI_MODULEKEY_H
#define COSAPI_DEVAPI_MODULEKEY_H

#include "senders/BaseAPIEx_USBKey.h"
#include "api/device/KeyDevAPI.h"

/* Serves DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION. */
class DevAPI_ModuleKey
    : public KeyDevAPI<BaseAPIEx_USBKey, ProtocalParam_USBKey, DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION> {
public:
    explicit DevAPI_ModuleKey(BaseAPIEx_USBKey *sender);
    ~DevAPI_ModuleKey() override;

    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;
};

#endif
