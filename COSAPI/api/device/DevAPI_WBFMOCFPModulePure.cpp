/*
 * Passes the WBF key sender to the pass-through fingerprint-module base.
 */
#include "api/device/DevAPI_WBFMOCFPModulePure.h"

DevAPI_WBFMOCFPModulePure::DevAPI_WBFMOCFPModulePure(BaseAPIEx_WBFKey *sender) : FPModulePureDevAPI(sender) {}

DevAPI_WBFMOCFPModulePure::~DevAPI_WBFMOCFPModulePure() = default;
