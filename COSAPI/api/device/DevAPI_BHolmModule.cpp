/*
 * Builds the module's device API on the shared fingerprint-module template, which gets the sender
 * and the one static traits record defined here.
 */
#include "api/device/DevAPI_BHolmModule.h"

/* mask, serial, match-on-host, key import, loader switch */
const FPModuleTraits DevAPI_BHolmModule::kTraits = {FPMODULE_INFO_MASK_MOC, false, false, true,
                                                    FPModuleLoaderSwitch::WrittenPlain};

// The sender and kTraits go to the template unchanged; this class adds no state.
DevAPI_BHolmModule::DevAPI_BHolmModule(BaseAPIEx_BHolmModule *sender) : FPModuleDevAPI(sender, kTraits) {}

DevAPI_BHolmModule::~DevAPI_BHolmModule() = default;
