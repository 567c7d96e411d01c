/*
 * Pass-through device management of the match-on-host modules on the WBF interface.
 */
#ifndef COSAPI_DEVAPI_WBFMOHFPMODULEPURE_H
#define COSAPI_DEVAPI_WBFMOHFPMODULEPURE_H

#include "senders/BaseAPIEx_WBFKey.h"
#include "protocol/CmdProtocal_WBFKey.h"
#include "api/device/FPModulePureDevAPI.h"
#include "protocol/ProtocalParam.h"

class DevAPI_WBFMOHFPModulePure : public FPModulePureDevAPI<BaseAPIEx_WBFKey, ProtocalParam_WBFKey> {
public:
    explicit DevAPI_WBFMOHFPModulePure(BaseAPIEx_WBFKey *sender);
    ~DevAPI_WBFMOHFPModulePure() override;
};

#endif
