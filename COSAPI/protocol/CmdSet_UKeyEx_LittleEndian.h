/*
 * Extended APDU command with Lc and Le as two bytes, low byte first. The
 * status word is still held with the first received byte high.
 */
#ifndef COSAPI_CMDSET_UKEYEX_LITTLEENDIAN_H
#define COSAPI_CMDSET_UKEYEX_LITTLEENDIAN_H

#include "protocol/CmdSet.h"
#include "protocol/CmdSet_Apdu.h"

class CmdSet_UKeyEx_LittleEndian : public CmdSet, public CmdSet_ApduFields {
public:
    CmdSet_UKeyEx_LittleEndian();
    ~CmdSet_UKeyEx_LittleEndian() override;

    /* Writes the command APDU into out (rules at CmdSet_ApduFields). */
    virtual uint32_t serialize(uint8_t *out, uint64_t *outLen);
};

#endif
