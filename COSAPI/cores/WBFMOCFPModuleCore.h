/*
 * Core of the match-on-chip fingerprint module on the WBF interface (COS
 * type 56).
 */
#ifndef COSAPI_WBFMOCFPMODULECORE_H
#define COSAPI_WBFMOCFPMODULECORE_H

#include "FPModuleFamilyCore.h"
#include "BaseAPIEx_WBFKey.h"
#include "DevAPI_WBFMOCFPModule.h"
#include "FPAPI_WBFMOCFPModule.h"
#include "TestAPI_WBFFPModule.h"

class WBFMOCFPModuleCore
    : public FPModuleFamilyCore<BaseAPIEx_WBFKey,
                              DevAPI_WBFMOCFPModule,
                              FPAPI_WBFMOCFPModule,
                              TestAPI_WBFFPModule> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
