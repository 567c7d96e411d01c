/*
 * Device management of the TF-card key (COS types 39 and 43): raw commands
 * passed through unread; no device-information bit is served. Every other
 * operation keeps the DevAPI default.
 */
#ifndef COSAPI_DEVAPI_CCORETF_H
#define COSAPI_DEVAPI_CCORETF_H

#include "senders/BaseAPIEx_CCore.h"
#include "api/device/KeyDevAPI.h"

class DevAPI_CCoreTF : public KeyDevAPI<BaseAPIEx_CCore, ProtocalParam_CCore, 0> {
public:
    explicit DevAPI_CCoreTF(BaseAPIEx_CCore *sender);
    ~DevAPI_CCoreTF() override;

    /* A mask of 0 answers 0 without I/O; any bit NOT_SUPPORTED. */
    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;
    /* The caller's bytes unchanged; the whole answer, status word included,
       comes back unread. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen, uint8_t *resp,
                         uint64_t *respLen) override;
};

#endif
