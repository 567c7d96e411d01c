/*
 * Fingerprint-module command: command byte and data. The answer is the
 * module's confirmation code (status) and its data.
 */
#ifndef COSAPI_CMDSET_SMODULE_H
#define COSAPI_CMDSET_SMODULE_H

#include "protocol/CmdSet.h"
#include "protocol/CmdSet_Data.h"

class CmdSet_SModule : public CmdSet, public CmdSet_CmdDataFields {
public:
    CmdSet_SModule();
    ~CmdSet_SModule() override;

    uint8_t status = 0;
};

#endif
