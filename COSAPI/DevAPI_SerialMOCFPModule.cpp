#include "DevAPI_SerialMOCFPModule.h"

/* mask, serial, match-on-host, feature record, key import */
const FPModuleTraits DevAPI_SerialMOCFPModule::kTraits = {FPMODULE_INFO_MASK_MOC, true, false, true, true};

DevAPI_SerialMOCFPModule::DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule *sender) : FPModuleDevAPI(sender, kTraits) {}

DevAPI_SerialMOCFPModule::~DevAPI_SerialMOCFPModule() = default;
