/*
 * Device management of the serial match-on-host modules: as the serial
 * match-on-chip modules, without format and key import, with a fixed press
 * count.
 */
#ifndef COSAPI_DEVAPI_SERIALMOHFPMODULE_H
#define COSAPI_DEVAPI_SERIALMOHFPMODULE_H

#include "api/device/DevAPI_SerialMOHFPModulePure.h"
#include "api/device/FPModuleDevAPI.h"

class DevAPI_SerialMOHFPModule : public FPModuleDevAPI<DevAPI_SerialMOHFPModulePure, BaseAPIEx_SerialFPModule> {
public:
    explicit DevAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule *sender);
    ~DevAPI_SerialMOHFPModule() override;

    static const FPModuleTraits kTraits;
};

#endif
