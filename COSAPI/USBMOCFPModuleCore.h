/*
 * Cores of the USB HID match-on-chip fingerprint modules: the full family and
 * the pass-through family (COS type 45), both over the USB key sender.
 */
#ifndef COSAPI_USBMOCFPMODULECORE_H
#define COSAPI_USBMOCFPMODULECORE_H

#include "FPModuleFamilyCore.h"
#include "BaseAPIEx_USBKey.h"
#include "DevAPI_USBMOCFPModule.h"
#include "DevAPI_USBMOCFPModulePure.h"
#include "FPAPI_USBMOCFPModule.h"
#include "TestAPI_USBFPModule.h"

class USBMOCFPModuleCore
    : public FPModuleFamilyCore<BaseAPIEx_USBKey,
                              DevAPI_USBMOCFPModule,
                              FPAPI_USBMOCFPModule,
                              TestAPI_USBFPModule> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

class USBFPModulePureCore : public FPModuleFamilyCore<BaseAPIEx_USBKey, DevAPI_USBMOCFPModulePure> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
