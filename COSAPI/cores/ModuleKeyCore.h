/*
 * Core of the USB fingerprint module key (COS type 16): the USB key sender,
 * the key's fingerprint API and its device management.
 */
#ifndef COSAPI_MODULEKEYCORE_H
#define COSAPI_MODULEKEYCORE_H

#include "cores/FPModuleFamilyCore.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "api/device/DevAPI_ModuleKey.h"
#include "api/fingerprint/FPAPI_ModuleKey.h"

class FPModuleCore : public FPModuleFamilyCore<BaseAPIEx_USBKey, DevAPI_ModuleKey, FPAPI_ModuleKey> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
