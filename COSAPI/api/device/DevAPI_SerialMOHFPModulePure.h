/*
 * Pass-through device management of the serial match-on-host modules; raw
 * frames go through the serial sender without resends.
 */
#ifndef COSAPI_DEVAPI_SERIALMOHFPMODULEPURE_H
#define COSAPI_DEVAPI_SERIALMOHFPMODULEPURE_H

#include "senders/BaseAPIEx_SerialFPModule.h"
#include "api/device/FPModulePureDevAPI.h"
#include "protocol/ProtocalParam.h"

class DevAPI_SerialMOHFPModulePure : public FPModulePureDevAPI<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule> {
public:
    explicit DevAPI_SerialMOHFPModulePure(BaseAPIEx_SerialFPModule *sender);
    ~DevAPI_SerialMOHFPModulePure() override;
};

#endif
