/*
 * Disk command: command byte and data. The answer is a status byte; the
 * framer also overwrites cmd with the command byte the disk echoes.
 */
#ifndef COSAPI_CMDSET_MERIVA_H
#define COSAPI_CMDSET_MERIVA_H

#include "protocol/CmdSet.h"
#include "protocol/CmdSet_Data.h"

class CmdSet_Meriva : public CmdSet, public CmdSet_CmdDataFields {
public:
    CmdSet_Meriva();
    ~CmdSet_Meriva() override;

    uint8_t status = 0;
};

#endif
