/*
 * Core of the fingerprint disk running its test firmware (COS type 26): the
 * fingerprint-disk sender and a device management that only goes back to
 * the loader.
 */
#ifndef COSAPI_FPDISKTESTCOSCORE_H
#define COSAPI_FPDISKTESTCOSCORE_H

#include "cores/FPModuleFamilyCore.h"
#include "senders/BaseAPIEx_SageTS.h"
#include "api/loaders/DevAPI_FPDiskTestCOS.h"

class FPDiskTestCOSCore : public FPModuleFamilyCore<BaseAPIEx_SageTS, DevAPI_FPDiskTestCOS> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
