/*
 * Core of the serial match-on-chip fingerprint module (COS type 20) over the
 * serial module sender.
 */
#ifndef COSAPI_SERIALMOCFPMODULECORE_H
#define COSAPI_SERIALMOCFPMODULECORE_H

#include "FPModuleFamilyCore.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "DevAPI_SerialMOCFPModule.h"
#include "FPAPI_SerialMOCFPModule.h"
#include "TestAPI_SerialFPModule.h"

class SerialMOCFPModuleCore
    : public FPModuleFamilyCore<BaseAPIEx_SerialFPModule,
                              DevAPI_SerialMOCFPModule,
                              FPAPI_SerialMOCFPModule,
                              TestAPI_SerialFPModule> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
