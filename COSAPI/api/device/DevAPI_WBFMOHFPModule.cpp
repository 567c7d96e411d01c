/*
 * Gives the WBF match-on-host module its own information mask, match on host with key import, not
 * serial, and an Answered loader switch.
 */
#include "api/device/DevAPI_WBFMOHFPModule.h"

/* mask, serial, match-on-host, key import, loader switch */
const FPModuleTraits DevAPI_WBFMOHFPModule::kTraits = {FPMODULE_INFO_MASK_WBF_MOH, false, true, true,
                                                       FPModuleLoaderSwitch::Answered};

DevAPI_WBFMOHFPModule::DevAPI_WBFMOHFPModule(BaseAPIEx_WBFKey *sender) : FPModuleDevAPI(sender, kTraits) {}

DevAPI_WBFMOHFPModule::~DevAPI_WBFMOHFPModule() = default;
