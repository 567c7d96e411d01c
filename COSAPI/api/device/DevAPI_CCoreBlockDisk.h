/*
 * Device management of the block-encrypting card disk (COS type 44): an
 * empty device-information query; every other operation keeps the DevAPI
 * default.
 */
#ifndef COSAPI_DEVAPI_CCOREBLOCKDISK_H
#define COSAPI_DEVAPI_CCOREBLOCKDISK_H

#include "senders/BaseAPIEx_CCoreCryptStore.h"
#include "api/device/DevAPI.h"

class DevAPI_CCoreBlockDisk : public DevAPI {
public:
    explicit DevAPI_CCoreBlockDisk(BaseAPIEx_CCoreCryptStore *sender);
    ~DevAPI_CCoreBlockDisk() override;

    /* No bits. */
    uint32_t getSupportedDevInfo(uint32_t *infoMask) override;
    /* A mask of 0 is served without writing anything; any bit is
       NOT_SUPPORTED. */
    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;

    BaseAPIEx_CCoreCryptStore *baseAPI; /* the connection's sender, not owned */
};

#endif
