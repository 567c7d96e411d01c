/*
 * Core of the serial match-on-host fingerprint module (COS type 52).
 */
#ifndef COSAPI_SERIALMOHFPMODULECORE_H
#define COSAPI_SERIALMOHFPMODULECORE_H

#include "cores/FPModuleFamilyCore.h"
#include "senders/BaseAPIEx_SerialFPModule.h"
#include "api/device/DevAPI_SerialMOHFPModule.h"
#include "api/fingerprint/FPAPI_SerialMOHFPModule.h"
#include "api/test/TestAPI_SerialFPModule.h"

/* Fills every slot of FPModuleFamilyCore, so the device-management, fingerprint and self-test
   objects share the connection's one serial module sender; getFPAPIOver builds only over that
   sender class or a derived one. */
class SerialMOHFPModuleCore : public FPModuleFamilyCore<BaseAPIEx_SerialFPModule, DevAPI_SerialMOHFPModule,
                                                        FPAPI_SerialMOHFPModule, TestAPI_SerialFPModule> {
public:
    using FPModuleFamilyCore::FPModuleFamilyCore;
};

#endif
