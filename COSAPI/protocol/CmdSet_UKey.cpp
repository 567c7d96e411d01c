/*
 * Short-form APDU kind; serialize writes one-byte length fields.
 */
#include "protocol/CmdSet_UKey.h"

CmdSet_UKey::CmdSet_UKey() : CmdSet(CMDSET_NAME_UKEY) {}

CmdSet_UKey::~CmdSet_UKey() {}

uint32_t CmdSet_UKey::serialize(uint8_t *out, uint64_t *outLen)
{
    return serializeAs(CMDSET_APDU_SHORT, out, outLen);
}
