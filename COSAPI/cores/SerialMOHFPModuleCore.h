/*
 * Core of the serial match-on-host fingerprint module (COS type 52).
 */
#ifndef COSAPI_SERIALMOHFPMODULECORE_H
#define COSAPI_SERIALMOHFPMODULECORE_H

#include "FPModuleFamilyCore.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "DevAPI_SerialMOHFPModule.h"
#include "FPAPI_SerialMOHFPModule.h"
#include "TestAPI_SerialFPModule.h"

class SerialMOHFPModuleCore
    : public FPModuleFamilyCore<BaseAPIEx_SerialFPModule,
                              DevAPI_SerialMOHFPModule,
                              FPAPI_SerialMOHFPModule,
                              TestAPI_SerialFPModule> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
