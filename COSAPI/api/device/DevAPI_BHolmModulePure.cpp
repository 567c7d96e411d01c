/*
 * Constructs the pass-through module API over the given sender.
 */
#include "api/device/DevAPI_BHolmModulePure.h"

DevAPI_BHolmModulePure::DevAPI_BHolmModulePure(BaseAPIEx_BHolmModule *sender) : FPModulePureDevAPI(sender) {}

DevAPI_BHolmModulePure::~DevAPI_BHolmModulePure() = default;
