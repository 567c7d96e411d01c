/*
 * Core of the pass-through USB HID fingerprint module (COS type 45): the USB
 * key sender and raw module frames only.
 */
#ifndef COSAPI_USBFPMODULEPURECORE_H
#define COSAPI_USBFPMODULEPURECORE_H

#include "FPModuleFamilyCore.h"
#include "BaseAPIEx_USBKey.h"
#include "DevAPI_USBMOCFPModulePure.h"

class USBFPModulePureCore : public FPModuleFamilyCore<BaseAPIEx_USBKey, DevAPI_USBMOCFPModulePure> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
