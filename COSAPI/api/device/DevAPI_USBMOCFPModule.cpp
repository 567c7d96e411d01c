/*
 * Gives the USB match-on-chip module its traits: not serial, match on chip, key import, and a
 * loader switch of the Answered kind.
 */
#include "api/device/DevAPI_USBMOCFPModule.h"

/* mask, serial, match-on-host, key import, loader switch */
const FPModuleTraits DevAPI_USBMOCFPModule::kTraits = {FPMODULE_INFO_MASK_MOC, false, false, true,
                                                       FPModuleLoaderSwitch::Answered};

DevAPI_USBMOCFPModule::DevAPI_USBMOCFPModule(BaseAPIEx_USBKey *sender) : FPModuleDevAPI(sender, kTraits) {}

DevAPI_USBMOCFPModule::~DevAPI_USBMOCFPModule() = default;
