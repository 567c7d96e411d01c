/*
 * Gives the serial match-on-host module its traits: the same information mask and loader switch as
 * the match-on-chip one, match on host, no key import.
 */
#include "api/device/DevAPI_SerialMOHFPModule.h"

/* mask, serial, match-on-host, key import, loader switch */
const FPModuleTraits DevAPI_SerialMOHFPModule::kTraits = {FPMODULE_INFO_MASK_MOC, true, true, false,
                                                          FPModuleLoaderSwitch::WrittenInChannel};

DevAPI_SerialMOHFPModule::DevAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule *sender) : FPModuleDevAPI(sender, kTraits)
{}

DevAPI_SerialMOHFPModule::~DevAPI_SerialMOHFPModule() = default;
