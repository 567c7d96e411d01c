/*
 * Binds the serial match-on-chip module to the fingerprint-module device logic shared by these
 * classes, with its sender and a static traits record: serial, key import, loader switch written
 * in channel.
 */
#include "api/device/DevAPI_SerialMOCFPModule.h"

/* mask, serial, match-on-host, key import, loader switch */
const FPModuleTraits DevAPI_SerialMOCFPModule::kTraits = {FPMODULE_INFO_MASK_MOC, true, false, true,
                                                          FPModuleLoaderSwitch::WrittenInChannel};

DevAPI_SerialMOCFPModule::DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule *sender) : FPModuleDevAPI(sender, kTraits)
{}

DevAPI_SerialMOCFPModule::~DevAPI_SerialMOCFPModule() = default;
