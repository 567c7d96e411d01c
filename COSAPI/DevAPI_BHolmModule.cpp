#include "DevAPI_BHolmModule.h"

/* mask, serial, match-on-host, feature record, key import */
const FPModuleTraits DevAPI_BHolmModule::kTraits = {FPMODULE_INFO_MASK_MOC, false, false, false, true};

DevAPI_BHolmModule::DevAPI_BHolmModule(BaseAPIEx_BHolmModule *sender) : FPModuleDevAPI(sender, kTraits) {}

DevAPI_BHolmModule::~DevAPI_BHolmModule() = default;
