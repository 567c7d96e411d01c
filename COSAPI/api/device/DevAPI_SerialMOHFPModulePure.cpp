/*
 * Passes the serial sender to the pass-through fingerprint-module base, with no traits record.
 */
#include "api/device/DevAPI_SerialMOHFPModulePure.h"

DevAPI_SerialMOHFPModulePure::DevAPI_SerialMOHFPModulePure(BaseAPIEx_SerialFPModule *sender)
    : FPModulePureDevAPI(sender)
{}

DevAPI_SerialMOHFPModulePure::~DevAPI_SerialMOHFPModulePure() = default;
