/*
 * Constructs the caller-built module-frame kind and tags it with its dispatch name.
 */
#include "protocol/CmdSet_SModuleBin.h"

CmdSet_SModuleBin::CmdSet_SModuleBin() : CmdSet(CMDSET_NAME_SMODULEBIN) {}

CmdSet_SModuleBin::~CmdSet_SModuleBin() {}
