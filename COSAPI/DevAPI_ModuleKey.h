/*
 * Device management of the USB fingerprint module key: version and serial
 * number over plain extended APDUs. Every other operation keeps the DevAPI
 * default.
 */
#ifndef COSAPI_DEVAPI_MODULEKEY_H
#define COSAPI_DEVAPI_MODULEKEY_H

#include "DevAPI.h"
#include "BaseAPIEx_USBKey.h"
#include "RecvParser_SKF.h"

class DevAPI_ModuleKey : public DevAPI {
public:
    explicit DevAPI_ModuleKey(BaseAPIEx_USBKey *sender);
    ~DevAPI_ModuleKey() override;

    /* DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION. */
    uint32_t getSupportedDevInfo(uint32_t *infoMask) override;
    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;

    BaseAPIEx_USBKey *baseAPI; /* the connection's sender, not owned */
    RecvParser_SKF *recvParser;
};

#endif
