/*
 * Constructs the card-reader kind with every field cleared; compose stores the caller's pointers.
 */
#include "protocol/CmdSet_Reader.h"

#include "COSAPI.h"

CmdSet_Reader::CmdSet_Reader() : CmdSet(CMDSET_NAME_READER), ins(0), p1(0), p2(0), data(nullptr), dataLen(0), sw(0) {}

CmdSet_Reader::~CmdSet_Reader() {}

uint32_t CmdSet_Reader::compose(uint8_t newIns, uint8_t newP1, uint8_t newP2, const uint8_t *newData,
                                uint64_t newDataLen)
{
    // Data and length must be both given or both absent, so a command without data passes null and
    // 0.
    if ((newData == nullptr) != (newDataLen == 0))
        return COSAPI_RET_ARGUMENTBAD;
    ins = newIns;
    p1 = newP1;
    p2 = newP2;
    data = newData;
    dataLen = newDataLen;
    return COSAPI_RET_OK;
}
