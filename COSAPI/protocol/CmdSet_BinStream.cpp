/*
 * Constructs the raw byte-stream kind and tags it with its dispatch name.
 */
#include "protocol/CmdSet_BinStream.h"

CmdSet_BinStream::CmdSet_BinStream() : CmdSet(CMDSET_NAME_BINSTREAM) {}

CmdSet_BinStream::~CmdSet_BinStream() {}
