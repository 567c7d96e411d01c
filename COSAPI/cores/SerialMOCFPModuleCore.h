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
#include "DevAPI_SerialMOCFPModulePure.h"

class SerialMOCFPModuleCore
    : public FPModuleFamilyCore<BaseAPIEx_SerialFPModule,
                              DevAPI_SerialMOCFPModule,
                              FPAPI_SerialMOCFPModule,
                              TestAPI_SerialFPModule> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

/* Core of the pass-through serial fingerprint module (COS type 47): the serial
 * module sender and raw module frames only.
 */
class SerialFPModulePureCore
    : public FPModuleFamilyCore<BaseAPIEx_SerialFPModule,
                              DevAPI_SerialMOCFPModulePure> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
