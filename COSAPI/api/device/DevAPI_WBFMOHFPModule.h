/*
 * Device management of the match-on-host modules on the WBF interface: no
 * format, a fixed press count and the module's 16-bit information word.
 */
#ifndef COSAPI_DEVAPI_WBFMOHFPMODULE_H
#define COSAPI_DEVAPI_WBFMOHFPMODULE_H

#include "api/device/DevAPI_WBFMOHFPModulePure.h"
#include "api/device/FPModuleDevAPI.h"

class DevAPI_WBFMOHFPModule : public FPModuleDevAPI<DevAPI_WBFMOHFPModulePure, BaseAPIEx_WBFKey> {
public:
    explicit DevAPI_WBFMOHFPModule(BaseAPIEx_WBFKey *sender);
    ~DevAPI_WBFMOHFPModule() override;

    static const FPModuleTraits kTraits;
};

#endif
