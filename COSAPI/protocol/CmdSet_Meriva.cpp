/*
 * Constructs the disk-command kind and tags it with its dispatch name.
 */
#include "protocol/CmdSet_Meriva.h"

CmdSet_Meriva::CmdSet_Meriva() : CmdSet(CMDSET_NAME_MERIVA) {}

CmdSet_Meriva::~CmdSet_Meriva() {}
