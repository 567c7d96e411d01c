/*
 * Constructs the hex-text binary-command kind and tags it with its dispatch name.
 */
#include "protocol/CmdSet_QWDBinCmd.h"

CmdSet_QWDBinCmd::CmdSet_QWDBinCmd() : CmdSet(CMDSET_NAME_QWDBINCMD) {}

CmdSet_QWDBinCmd::~CmdSet_QWDBinCmd() {}
