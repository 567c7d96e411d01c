/*
 * Core of the pass-through serial fingerprint module (COS type 47): the serial
 * module sender and raw module frames only.
 */
#ifndef COSAPI_SERIALFPMODULEPURECORE_H
#define COSAPI_SERIALFPMODULEPURECORE_H

#include "FPModuleFamilyCore.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "DevAPI_SerialMOCFPModulePure.h"

class SerialFPModulePureCore
    : public FPModuleFamilyCore<BaseAPIEx_SerialFPModule,
                              DevAPI_SerialMOCFPModulePure> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
