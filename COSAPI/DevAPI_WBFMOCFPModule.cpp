#include "DevAPI_WBFMOCFPModule.h"

/* mask, serial, match-on-host, feature record, key import */
const FPModuleTraits DevAPI_WBFMOCFPModule::kTraits = {FPMODULE_INFO_MASK_MOC, false, false, true, true};

DevAPI_WBFMOCFPModule::DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey *sender) : FPModuleDevAPI(sender, kTraits) {}

DevAPI_WBFMOCFPModule::~DevAPI_WBFMOCFPModule() = default;
