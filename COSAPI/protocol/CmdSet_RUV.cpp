/*
 * Constructs the vendor disk-command kind with all fields cleared; compose stores the caller's
 * pointers as given.
 */
#include "protocol/CmdSet_RUV.h"

#include "COSAPI.h"

CmdSet_RUV::CmdSet_RUV() : CmdSet(CMDSET_NAME_RUV), cmd(0), params(nullptr), paramsLen(0), data(nullptr), dataLen(0) {}

CmdSet_RUV::~CmdSet_RUV() {}

uint32_t CmdSet_RUV::compose(uint8_t newCmd, const uint8_t *newParams, uint64_t newParamsLen, const uint8_t *newData,
                             uint64_t newDataLen)
{
    // Only data is checked here; the command byte and params are taken as they are.
    if (newDataLen > 0 && newData == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    cmd = newCmd;
    params = newParams;
    paramsLen = newParamsLen;
    data = newData;
    dataLen = newDataLen;
    return COSAPI_RET_OK;
}
