/*
 * Core of the BHHome USB HID fingerprint module (COS type 7): the USB key
 * sender and the module's device management.
 */
#ifndef COSAPI_BHHOMECORE_H
#define COSAPI_BHHOMECORE_H

#include "cores/FPModuleFamilyCore.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "api/device/DevAPI_USBMOCFPModule.h"
#include "api/fingerprint/FPAPI_USBMOCFPModule.h"

class BHHomeCore : public FPModuleFamilyCore<BaseAPIEx_USBKey, DevAPI_USBMOCFPModule, FPAPI_USBMOCFPModule> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
