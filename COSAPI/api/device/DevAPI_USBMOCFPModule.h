/*
 * Device management of the USB HID match-on-chip fingerprint modules.
 */
#ifndef COSAPI_DEVAPI_USBMOCFPMODULE_H
#define COSAPI_DEVAPI_USBMOCFPMODULE_H

#include "api/device/DevAPI_USBMOCFPModulePure.h"
#include "api/device/FPModuleDevAPI.h"

class DevAPI_USBMOCFPModule : public FPModuleDevAPI<DevAPI_USBMOCFPModulePure, BaseAPIEx_USBKey> {
public:
    explicit DevAPI_USBMOCFPModule(BaseAPIEx_USBKey *sender);
    ~DevAPI_USBMOCFPModule() override;

    static const FPModuleTraits kTraits;
};

#endif
