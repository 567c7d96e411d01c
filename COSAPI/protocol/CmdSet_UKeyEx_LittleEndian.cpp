/*
 * Extended APDU kind; serialize writes two-byte lengths low byte first, so Lc 0x0102 goes out as
 * 02 01.
 */
#include "protocol/CmdSet_UKeyEx_LittleEndian.h"

CmdSet_UKeyEx_LittleEndian::CmdSet_UKeyEx_LittleEndian() : CmdSet(CMDSET_NAME_UKEYEX_LITTLEENDIAN) {}

CmdSet_UKeyEx_LittleEndian::~CmdSet_UKeyEx_LittleEndian() {}

uint32_t CmdSet_UKeyEx_LittleEndian::serialize(uint8_t *out, uint64_t *outLen)
{
    return serializeAs(CMDSET_APDU_EXTENDED_LE, out, outLen);
}
