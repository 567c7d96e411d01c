/*
 * Device management of the match-on-chip modules on the WBF interface.
 */
#ifndef COSAPI_DEVAPI_WBFMOCFPMODULE_H
#define COSAPI_DEVAPI_WBFMOCFPMODULE_H

#include "api/device/DevAPI_WBFMOCFPModulePure.h"
#include "api/device/FPModuleDevAPI.h"

class DevAPI_WBFMOCFPModule : public FPModuleDevAPI<DevAPI_WBFMOCFPModulePure, BaseAPIEx_WBFKey> {
public:
    explicit DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey *sender);
    ~DevAPI_WBFMOCFPModule() override;

    static const FPModuleTraits kTraits;
};

#endif
