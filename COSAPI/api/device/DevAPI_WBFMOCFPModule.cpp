/*
 * Gives the WBF match-on-chip module the same traits as the USB one: not serial, match on chip,
 * key import, Answered loader switch.
 */
#include "api/device/DevAPI_WBFMOCFPModule.h"

/* mask, serial, match-on-host, key import, loader switch */
const FPModuleTraits DevAPI_WBFMOCFPModule::kTraits = {FPMODULE_INFO_MASK_MOC, false, false, true,
                                                       FPModuleLoaderSwitch::Answered};

DevAPI_WBFMOCFPModule::DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey *sender) : FPModuleDevAPI(sender, kTraits) {}

DevAPI_WBFMOCFPModule::~DevAPI_WBFMOCFPModule() = default;
