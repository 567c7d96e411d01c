/*
 * Binary command that travels as hexadecimal text to the serial loader. The
 * answer carries a status word.
 */
#ifndef COSAPI_CMDSET_QWDBINCMD_H
#define COSAPI_CMDSET_QWDBINCMD_H

#include "protocol/CmdSet.h"
#include "protocol/CmdSet_Data.h"

class CmdSet_QWDBinCmd : public CmdSet, public CmdSet_DataFields {
public:
    CmdSet_QWDBinCmd();
    ~CmdSet_QWDBinCmd() override;

    uint16_t sw = 0;
};

#endif
