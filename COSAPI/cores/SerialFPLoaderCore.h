/*
 * Core of the serial fingerprint-module loader (COS type 32): the serial
 * module sender and the loader's device management.
 */
#ifndef COSAPI_SERIALFPLOADERCORE_H
#define COSAPI_SERIALFPLOADERCORE_H

#include "cores/FPModuleFamilyCore.h"
#include "senders/BaseAPIEx_SerialFPModule.h"
#include "api/loaders/DevAPI_SerialFPLoader.h"

class SerialFPLoaderCore : public FPModuleFamilyCore<BaseAPIEx_SerialFPModule, DevAPI_SerialFPLoader> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
