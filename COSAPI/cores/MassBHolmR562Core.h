/*
 * Core of the fingerprint module behind USB mass storage (COS type 33) over
 * the mass-storage module sender.
 */
#ifndef COSAPI_MASSBHOLMR562CORE_H
#define COSAPI_MASSBHOLMR562CORE_H

#include "FPModuleFamilyCore.h"
#include "BaseAPIEx_BHolmModule.h"
#include "DevAPI_BHolmModule.h"
#include "FPAPI_BHolmModule.h"
#include "TestAPI_BHolmModule.h"
#include "DevAPI_BHolmModulePure.h"

class MassBHolmR562Core
    : public FPModuleFamilyCore<BaseAPIEx_BHolmModule,
                              DevAPI_BHolmModule,
                              FPAPI_BHolmModule,
                              TestAPI_BHolmModule> {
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
