/*
 * Passes the serial sender to the pass-through fingerprint-module base, with no traits record.
 */
#include "api/device/DevAPI_SerialMOCFPModulePure.h"

DevAPI_SerialMOCFPModulePure::DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule *sender)
    : FPModulePureDevAPI(sender)
{}

DevAPI_SerialMOCFPModulePure::~DevAPI_SerialMOCFPModulePure() = default;
