/*
 * Module frame assembled by the caller, without its CRC. The answer is the
 * whole received frame without its CRC. No answer field.
 */
#ifndef COSAPI_CMDSET_SMODULEBIN_H
#define COSAPI_CMDSET_SMODULEBIN_H

#include "protocol/CmdSet.h"
#include "protocol/CmdSet_Data.h"

class CmdSet_SModuleBin : public CmdSet, public CmdSet_DataFields {
public:
    CmdSet_SModuleBin();
    ~CmdSet_SModuleBin() override;
};

#endif
