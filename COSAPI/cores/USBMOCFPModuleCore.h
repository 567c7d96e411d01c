/*
 * Core of the USB HID match-on-chip fingerprint modules (COS types 24, 36,
 * 48, 51, 53, 58) over the USB key sender.
 */
#ifndef COSAPI_USBMOCFPMODULECORE_H
#define COSAPI_USBMOCFPMODULECORE_H

#include "cores/FPModuleFamilyCore.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "api/device/DevAPI_USBMOCFPModule.h"
#include "api/fingerprint/FPAPI_USBMOCFPModule.h"
#include "api/test/TestAPI_USBFPModule.h"
#include "api/device/DevAPI_USBMOCFPModulePure.h"

class USBMOCFPModuleCore
    : public FPModuleFamilyCore<BaseAPIEx_USBKey, DevAPI_USBMOCFPModule, FPAPI_USBMOCFPModule, TestAPI_USBFPModule> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

/* Core of the pass-through USB HID fingerprint module (COS type 45): the USB
 * key sender and raw module frames only.
 */
class USBFPModulePureCore : public FPModuleFamilyCore<BaseAPIEx_USBKey, DevAPI_USBMOCFPModulePure> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
