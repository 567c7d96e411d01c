/*
 * Pass-through device management of the serial match-on-chip modules; raw
 * frames go through the serial sender without resends.
 */
#ifndef COSAPI_DEVAPI_SERIALMOCFPMODULEPURE_H
#define COSAPI_DEVAPI_SERIALMOCFPMODULEPURE_H

#include "senders/BaseAPIEx_SerialFPModule.h"
#include "api/device/FPModulePureDevAPI.h"
#include "protocol/ProtocalParam.h"

class DevAPI_SerialMOCFPModulePure : public FPModulePureDevAPI<BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule> {
public:
    explicit DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule *sender);
    ~DevAPI_SerialMOCFPModulePure() override;
};

#endif
