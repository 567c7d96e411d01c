/*
 * Core of the serial fingerprint-module loader (COS type 32): the serial
 * module sender and the loader's device management.
 */
#ifndef COSAPI_SERIALFPLOADERCORE_H
#define COSAPI_SERIALFPLOADERCORE_H

#include "FPModuleFamilyCore.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "DevAPI_SerialFPLoader.h"

class SerialFPLoaderCore : public FPModuleFamilyCore<BaseAPIEx_SerialFPModule, DevAPI_SerialFPLoader> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
