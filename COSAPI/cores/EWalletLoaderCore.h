/*
 * Core of the HID firmware loaders (COS types 31, 35, 38): the USB key
 * sender and the loader's device management.
 */
#ifndef COSAPI_EWALLETLOADERCORE_H
#define COSAPI_EWALLETLOADERCORE_H

#include "cores/FPModuleFamilyCore.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "api/loaders/DevAPI_EWalletLoader.h"

class EWalletLoaderCore : public FPModuleFamilyCore<BaseAPIEx_USBKey, DevAPI_EWalletLoader> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
