/*
 * Passes the USB key sender to the pass-through fingerprint-module base.
 */
#include "api/device/DevAPI_USBMOCFPModulePure.h"

DevAPI_USBMOCFPModulePure::DevAPI_USBMOCFPModulePure(BaseAPIEx_USBKey *sender) : FPModulePureDevAPI(sender) {}

DevAPI_USBMOCFPModulePure::~DevAPI_USBMOCFPModulePure() = default;
