/*
 * Pass-through device management of the USB HID fingerprint modules.
 */
#ifndef COSAPI_DEVAPI_USBMOCFPMODULEPURE_H
#define COSAPI_DEVAPI_USBMOCFPMODULEPURE_H

#include "senders/BaseAPIEx_USBKey.h"
#include "api/device/FPModulePureDevAPI.h"
#include "protocol/ProtocalParam.h"

class DevAPI_USBMOCFPModulePure : public FPModulePureDevAPI<BaseAPIEx_USBKey, ProtocalParam_USBKey> {
public:
    explicit DevAPI_USBMOCFPModulePure(BaseAPIEx_USBKey *sender);
    ~DevAPI_USBMOCFPModulePure() override;
};

#endif
