/*
 * Device management of the fingerprint module behind USB mass storage. It
 * keeps no feature record: the channel is always offered, so a session key
 * is always sent to the module.
 */
#ifndef COSAPI_DEVAPI_BHOLMMODULE_H
#define COSAPI_DEVAPI_BHOLMMODULE_H

#include "api/device/DevAPI_BHolmModulePure.h"
#include "api/device/FPModuleDevAPI.h"

class DevAPI_BHolmModule : public FPModuleDevAPI<DevAPI_BHolmModulePure, BaseAPIEx_BHolmModule> {
public:
    explicit DevAPI_BHolmModule(BaseAPIEx_BHolmModule *sender);
    ~DevAPI_BHolmModule() override;

    static const FPModuleTraits kTraits;
};

#endif
