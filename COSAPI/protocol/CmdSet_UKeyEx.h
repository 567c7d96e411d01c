/*
 * Extended APDU command: a 00 byte after the header, then Lc and Le as two
 * bytes, high byte first.
 */
#ifndef COSAPI_CMDSET_UKEYEX_H
#define COSAPI_CMDSET_UKEYEX_H

#include "protocol/CmdSet.h"
#include "protocol/CmdSet_Apdu.h"

class CmdSet_UKeyEx : public CmdSet, public CmdSet_ApduFields {
public:
    CmdSet_UKeyEx();
    ~CmdSet_UKeyEx() override;

    /* Writes the command APDU into out (rules at CmdSet_ApduFields). */
    virtual uint32_t serialize(uint8_t *out, uint64_t *outLen);
};

#endif
