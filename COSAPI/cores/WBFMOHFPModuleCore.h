/*
 * Core of the match-on-host fingerprint modules on the WBF interface.
 */
#ifndef COSAPI_WBFMOHFPMODULECORE_H
#define COSAPI_WBFMOHFPMODULECORE_H

#include "cores/FPModuleFamilyCore.h"
#include "senders/BaseAPIEx_WBFKey.h"
#include "api/device/DevAPI_WBFMOHFPModule.h"
#include "api/fingerprint/FPAPI_WBFMOHFPModule.h"
#include "api/test/TestAPI_WBFFPModule.h"

/* All three COS types get the WBF key sender with the match-on-host device, fingerprint and
   self-test classes; getFPAPIOver accepts only a BaseAPIEx_WBFKey sender or a derived one. */
class WBFMOHFPModuleCore
    : public FPModuleFamilyCore<BaseAPIEx_WBFKey, DevAPI_WBFMOHFPModule, FPAPI_WBFMOHFPModule, TestAPI_WBFFPModule> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
