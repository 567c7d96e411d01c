/*
 * Text command line of the serial loader. The answer carries a status word.
 */
#ifndef COSAPI_CMDSET_QWDTEXTCMD_H
#define COSAPI_CMDSET_QWDTEXTCMD_H

#include "protocol/CmdSet.h"
#include "protocol/CmdSet_Data.h"

class CmdSet_QWDTextCmd : public CmdSet, public CmdSet_DataFields {
public:
    CmdSet_QWDTextCmd();
    ~CmdSet_QWDTextCmd() override;

    uint16_t sw = 0;
};

#endif
