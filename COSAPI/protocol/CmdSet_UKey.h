/*
 * Short APDU command (ISO 7816-4): Lc and Le as one byte each.
 */
#ifndef COSAPI_CMDSET_UKEY_H
#define COSAPI_CMDSET_UKEY_H

#include "protocol/CmdSet.h"
#include "protocol/CmdSet_Apdu.h"

class CmdSet_UKey : public CmdSet, public CmdSet_ApduFields {
public:
    CmdSet_UKey();
    ~CmdSet_UKey() override;

    /* Writes the command APDU into out (rules at CmdSet_ApduFields). */
    uint32_t serialize(uint8_t *out, uint64_t *outLen);
};

#endif
