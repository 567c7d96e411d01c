/*
 * Device management of the multi-slot card reader: its firmware version,
 * which the reader does not report (always 00 00 00 00), and its feature
 * record. Everything else keeps the DevAPI default.
 */
#ifndef COSAPI_DEVAPI_USBMULTICARD_H
#define COSAPI_DEVAPI_USBMULTICARD_H

#include <memory>

#include "senders/BaseAPIEx_USBKey.h"
#include "api/feature/COSFeature_USBMultiCard.h"
#include "api/device/KeyDevAPI.h"

class DevAPI_USBMultiCard : public KeyDevAPI<BaseAPIEx_USBKey, ProtocalParam_USBKey, DEVINFO_COS_VERSION> {
public:
    explicit DevAPI_USBMultiCard(BaseAPIEx_USBKey *sender);
    ~DevAPI_USBMultiCard() override;

    /* DEVINFO_COS_VERSION: cosVersion set to zeros, without an exchange. */
    uint32_t getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *fpApi,
                           _COSAPI_DevInfo *info) override;

    std::unique_ptr<COSFeature_USBMultiCard> feature; /* owned */
};

#endif
