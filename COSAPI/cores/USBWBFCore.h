/*
 * Core of the WBF fingerprint key (COS type 25): the WBF sender, the key's
 * fingerprint API and its device management.
 */
#ifndef COSAPI_USBWBFCORE_H
#define COSAPI_USBWBFCORE_H

#include "cores/FPModuleFamilyCore.h"
#include "senders/BaseAPIEx_WBFKey.h"
#include "api/device/DevAPI_WBFKey.h"
#include "api/fingerprint/FPAPI_WBFKey.h"

class USBWBFCore : public FPModuleFamilyCore<BaseAPIEx_WBFKey, DevAPI_WBFKey, FPAPI_WBFKey> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
