/*
 * Core of the serial match-on-chip fingerprint module (COS type 20) over the
 * serial module sender.
 */
#ifndef COSAPI_SERIALMOCFPMODULECORE_H
#define COSAPI_SERIALMOCFPMODULECORE_H

#include "cores/FPModuleFamilyCore.h"
#include "senders/BaseAPIEx_SerialFPModule.h"
#include "api/device/DevAPI_SerialMOCFPModule.h"
#include "api/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "api/test/TestAPI_SerialFPModule.h"
#include "api/device/DevAPI_SerialMOCFPModulePure.h"

class SerialMOCFPModuleCore : public FPModuleFamilyCore<BaseAPIEx_SerialFPModule, DevAPI_SerialMOCFPModule,
                                                        FPAPI_SerialMOCFPModule, TestAPI_SerialFPModule> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

/* Core of the pass-through serial fingerprint module (COS type 47): the serial
 * module sender and raw module frames only.
 */
class SerialFPModulePureCore : public FPModuleFamilyCore<BaseAPIEx_SerialFPModule, DevAPI_SerialMOCFPModulePure> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
