/*
 * Core of the fingerprint module behind USB mass storage (COS type 33) over
 * the mass-storage module sender.
 */
#ifndef COSAPI_MASSBHOLMR562CORE_H
#define COSAPI_MASSBHOLMR562CORE_H

#include "cores/FPModuleFamilyCore.h"
#include "senders/BaseAPIEx_BHolmModule.h"
#include "api/device/DevAPI_BHolmModule.h"
#include "api/fingerprint/FPAPI_BHolmModule.h"
#include "api/test/TestAPI_BHolmModule.h"
#include "api/device/DevAPI_BHolmModulePure.h"

class MassBHolmR562Core
    : public FPModuleFamilyCore<BaseAPIEx_BHolmModule, DevAPI_BHolmModule, FPAPI_BHolmModule, TestAPI_BHolmModule> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

/* Core of the pass-through fingerprint module behind USB mass storage (COS
 * type 46): the mass-storage module sender and raw module frames only.
 */
class MassBHolmR562PureCore : public FPModuleFamilyCore<BaseAPIEx_BHolmModule, DevAPI_BHolmModulePure> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
