/*
 * Core of the pass-through fingerprint module behind USB mass storage (COS
 * type 46): the mass-storage module sender and raw module frames only.
 */
#ifndef COSAPI_MASSBHOLMR562PURECORE_H
#define COSAPI_MASSBHOLMR562PURECORE_H

#include "FPModuleFamilyCore.h"
#include "BaseAPIEx_BHolmModule.h"
#include "DevAPI_BHolmModulePure.h"

class MassBHolmR562PureCore : public FPModuleFamilyCore<BaseAPIEx_BHolmModule, DevAPI_BHolmModulePure> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
