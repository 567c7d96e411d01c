/*
 * Core of the fingerprint disk's boot loader (COS type 23): the disk-loader
 * sender and the loader's device management.
 */
#ifndef COSAPI_FPDISKLOADERCORE_H
#define COSAPI_FPDISKLOADERCORE_H

#include "cores/FPModuleFamilyCore.h"
#include "senders/BaseAPIEx_SimpleDisk.h"
#include "api/loaders/DevAPI_FPDiskLoader.h"

class FPDiskLoaderCore : public FPModuleFamilyCore<BaseAPIEx_SimpleDisk, DevAPI_FPDiskLoader> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
