/*
 * Stores the caller's data pointers for the plain-data kinds without copying them. A rejected call
 * returns before any field changes.
 */
#include "protocol/CmdSet_Data.h"

#include "COSAPI.h"

uint32_t CmdSet_DataFields::compose(const uint8_t *newData, uint64_t newDataLen)
{
    if (newDataLen > 0 && newData == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    data = newData;
    dataLen = newDataLen;
    return COSAPI_RET_OK;
}

uint32_t CmdSet_CmdDataFields::compose(uint8_t newCmd, const uint8_t *newData, uint64_t newDataLen)
{
    // Data and length must be both present or both absent; null with 0 is the only empty form.
    if ((newData == nullptr) != (newDataLen == 0))
        return COSAPI_RET_ARGUMENTBAD;
    cmd = newCmd;
    data = newData;
    dataLen = newDataLen;
    return COSAPI_RET_OK;
}
