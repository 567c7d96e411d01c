/*
 * Device management of a fingerprint disk running its test firmware: the
 * only operation sends the disk back to its boot loader.
 */
#ifndef COSAPI_DEVAPI_FPDISKTESTCOS_H
#define COSAPI_DEVAPI_FPDISKTESTCOS_H

#include <memory>

#include "senders/BaseAPIEx_SageTS.h"
#include "senders/BaseAPIEx_SimpleDisk.h"
#include "api/device/DevAPI.h"

class DevAPI_FPDiskTestCOS : public DevAPI {
public:
    explicit DevAPI_FPDiskTestCOS(BaseAPIEx_SageTS *sender);
    ~DevAPI_FPDiskTestCOS() override;

    /* Mask 0. */
    uint32_t getSupportedDevInfo(uint32_t *infoMask) override;
    /* NOT_SUPPORTED for every mask. */
    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;
    /* Starts the boot loader through the object's own disk-loader sender. */
    uint32_t clearCOS(void *devHandle, _deviceContext *ctx) override;

    BaseAPIEx_SageTS *baseAPI;                        /* the connection's sender, not owned, not used */
    std::unique_ptr<BaseAPIEx_SimpleDisk> simpleDisk; /* owned */
};

#endif
