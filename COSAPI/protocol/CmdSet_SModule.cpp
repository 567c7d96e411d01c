/*
 * Constructs the fingerprint-module kind and tags it with its dispatch name.
 */
#include "protocol/CmdSet_SModule.h"

CmdSet_SModule::CmdSet_SModule() : CmdSet(CMDSET_NAME_SMODULE) {}

CmdSet_SModule::~CmdSet_SModule() {}
