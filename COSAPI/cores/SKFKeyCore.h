/*
 * Core of the SKF smart key (COS type 9): the USB key sender, shared by the
 * key's fingerprint, device-management and smart-key APIs.
 */
#ifndef COSAPI_SKFKEYCORE_H
#define COSAPI_SKFKEYCORE_H

#include "senders/BaseAPIEx_USBKey.h"
#include "api/device/DevAPI_SKFKey.h"
#include "api/fingerprint/FPAPI_SKFKey.h"
#include "cores/FPModuleFamilyCore.h"
#include "api/skf/SKFAPI_SKFKey.h"

class SKFCore : public FPModuleFamilyCore<BaseAPIEx_USBKey, DevAPI_SKFKey, FPAPI_SKFKey> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
    uint32_t getSKFAPI(SKFAPI **out) override { return makeAPI<SKFAPI_SKFKey, BaseAPIEx_USBKey>(out); }
};

#endif
