/*
 * Device management of the serial match-on-chip modules, with the line
 * calibration, firmware erasure, serial number and baud-rate operations.
 * Every exchange goes through the resending form of the serial sender.
 */
#ifndef COSAPI_DEVAPI_SERIALMOCFPMODULE_H
#define COSAPI_DEVAPI_SERIALMOCFPMODULE_H

#include "api/device/DevAPI_SerialMOCFPModulePure.h"
#include "api/device/FPModuleDevAPI.h"

class DevAPI_SerialMOCFPModule : public FPModuleDevAPI<DevAPI_SerialMOCFPModulePure, BaseAPIEx_SerialFPModule> {
public:
    explicit DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule *sender);
    ~DevAPI_SerialMOCFPModule() override;

    static const FPModuleTraits kTraits;
};

#endif
