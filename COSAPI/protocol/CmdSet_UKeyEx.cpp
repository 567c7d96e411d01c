/*
 * Extended APDU kind; serialize writes two-byte lengths, high byte first.
 */
#include "protocol/CmdSet_UKeyEx.h"

CmdSet_UKeyEx::CmdSet_UKeyEx() : CmdSet(CMDSET_NAME_UKEYEX) {}

CmdSet_UKeyEx::~CmdSet_UKeyEx() {}

uint32_t CmdSet_UKeyEx::serialize(uint8_t *out, uint64_t *outLen)
{
    return serializeAs(CMDSET_APDU_EXTENDED_BE, out, outLen);
}
