/*
 * Pass-through device management of the match-on-chip modules on the WBF interface.
 */
#ifndef COSAPI_DEVAPI_WBFMOCFPMODULEPURE_H
#define COSAPI_DEVAPI_WBFMOCFPMODULEPURE_H

#include "senders/BaseAPIEx_WBFKey.h"
#include "protocol/CmdProtocal_WBFKey.h"
#include "api/device/FPModulePureDevAPI.h"
#include "protocol/ProtocalParam.h"

class DevAPI_WBFMOCFPModulePure : public FPModulePureDevAPI<BaseAPIEx_WBFKey, ProtocalParam_WBFKey> {
public:
    explicit DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey *sender);
    ~DevAPI_WBFMOCFPModulePure() override;
};

#endif
