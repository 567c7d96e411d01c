/*
 * Constructs the loader text-command kind and tags it with its dispatch name.
 */
#include "protocol/CmdSet_QWDTextCmd.h"

CmdSet_QWDTextCmd::CmdSet_QWDTextCmd() : CmdSet(CMDSET_NAME_QWDTEXTCMD) {}

CmdSet_QWDTextCmd::~CmdSet_QWDTextCmd() {}
