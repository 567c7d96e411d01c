#include "DevAPI_SerialMOHFPModule.h"

/* mask, serial, match-on-host, feature record, key import */
const FPModuleTraits DevAPI_SerialMOHFPModule::kTraits = {FPMODULE_INFO_MASK_MOC, true, true, true, false};

DevAPI_SerialMOHFPModule::DevAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule *sender) : FPModuleDevAPI(sender, kTraits) {}

DevAPI_SerialMOHFPModule::~DevAPI_SerialMOHFPModule() = default;
