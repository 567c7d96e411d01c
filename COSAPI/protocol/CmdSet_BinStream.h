/*
 * Raw byte stream, sent and received as it is. No answer field.
 */
#ifndef COSAPI_CMDSET_BINSTREAM_H
#define COSAPI_CMDSET_BINSTREAM_H

#include "protocol/CmdSet.h"
#include "protocol/CmdSet_Data.h"

class CmdSet_BinStream : public CmdSet, public CmdSet_DataFields {
public:
    CmdSet_BinStream();
    ~CmdSet_BinStream() override;
};

#endif
