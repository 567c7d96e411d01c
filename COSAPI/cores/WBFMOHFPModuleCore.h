/*
 * Core of the match-on-host fingerprint modules on the WBF interface.
 */
#ifndef COSAPI_WBFMOHFPMODULECORE_H
#define COSAPI_WBFMOHFPMODULECORE_H

#include "FPModuleFamilyCore.h"
#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOHFPModule.h"
#include "FPAPI_WBFMOHFPModule.h"
#include "TestAPI_WBFFPModule.h"

class WBFMOHFPModuleCore
    : public FPModuleFamilyCore<BaseAPIEx_WBFKey,
                              DevAPI_WBFMOHFPModule,
                              FPAPI_WBFMOHFPModule,
                              TestAPI_WBFFPModule> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
