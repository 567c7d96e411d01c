/*
 * Pass-through device management of the fingerprint module behind USB mass
 * storage; answers are read at the default length.
 */
#ifndef COSAPI_DEVAPI_BHOLMMODULEPURE_H
#define COSAPI_DEVAPI_BHOLMMODULEPURE_H

#include "senders/BaseAPIEx_BHolmModule.h"
#include "protocol/CmdProtocal_BHolmModule.h"
#include "api/device/FPModulePureDevAPI.h"
#include "protocol/ProtocalParam.h"

class DevAPI_BHolmModulePure : public FPModulePureDevAPI<BaseAPIEx_BHolmModule, ProtocalParam_BHolmModule> {
public:
    explicit DevAPI_BHolmModulePure(BaseAPIEx_BHolmModule *sender);
    ~DevAPI_BHolmModulePure() override;
};

#endif
