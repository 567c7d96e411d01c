/*
 * Core of the match-on-chip fingerprint module on the WBF interface (COS
 * type 56).
 */
#ifndef COSAPI_WBFMOCFPMODULECORE_H
#define COSAPI_WBFMOCFPMODULECORE_H

#include "cores/FPModuleFamilyCore.h"
#include "senders/BaseAPIEx_WBFKey.h"
#include "api/device/DevAPI_WBFMOCFPModule.h"
#include "api/fingerprint/FPAPI_WBFMOCFPModule.h"
#include "api/test/TestAPI_WBFFPModule.h"

class WBFMOCFPModuleCore
    : public FPModuleFamilyCore<BaseAPIEx_WBFKey, DevAPI_WBFMOCFPModule, FPAPI_WBFMOCFPModule, TestAPI_WBFFPModule> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
