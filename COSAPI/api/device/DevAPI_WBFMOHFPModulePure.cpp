/*
 * Passes the WBF key sender to the pass-through fingerprint-module base.
 */
#include "api/device/DevAPI_WBFMOHFPModulePure.h"

DevAPI_WBFMOHFPModulePure::DevAPI_WBFMOHFPModulePure(BaseAPIEx_WBFKey *sender) : FPModulePureDevAPI(sender) {}

DevAPI_WBFMOHFPModulePure::~DevAPI_WBFMOHFPModulePure() = default;
