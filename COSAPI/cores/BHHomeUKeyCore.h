/*
 * Core of the BHHome USB key (COS type 40): the USB key sender, the module
 * fingerprint API and the pass-through device management.
 */
#ifndef COSAPI_BHHOMEUKEYCORE_H
#define COSAPI_BHHOMEUKEYCORE_H

#include "cores/FPModuleFamilyCore.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "api/device/DevAPI_USBKey.h"
#include "api/fingerprint/FPAPI_USBMOCFPModule.h"

class BHHomeUKeyCore : public FPModuleFamilyCore<BaseAPIEx_USBKey, DevAPI_USBKey, FPAPI_USBMOCFPModule> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
