#include "protocol/CmdProtocal_SerialFPModule.h"

#include "COSAPI.h"

CmdProtocal_SerialFPModule::CmdProtocal_SerialFPModule() {}

CmdProtocal_SerialFPModule::~CmdProtocal_SerialFPModule() {}

uint32_t CmdProtocal_SerialFPModule::getSyncByteLen(uint64_t *outLen)
{
    if (outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    *outLen = 2;
    return COSAPI_RET_OK;
}

uint32_t CmdProtocal_SerialFPModule::checkSyncBytes(const uint8_t *data, uint64_t len)
{
    if (data == nullptr || len < 2 || data[0] != 0xEF || data[1] != 0x01)
        return COSAPI_RET_ARGUMENTBAD;
    return COSAPI_RET_OK;
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                                             uint64_t *outLen)
{
    if (request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    uint32_t rv = COSAPI_RET_OK;
    if (wrapModuleKind(crypt, param, request, out, outLen, &rv))
        return rv;
    return COSAPI_RET_CMDSET_UNSUPPORTED;
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data,
                                               uint64_t len, CmdSet *response)
{
    if (response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    uint32_t rv = COSAPI_RET_OK;
    if (unwrapModuleKind(crypt, param, data, len, response, &rv))
        return rv;
    return COSAPI_RET_CMDSET_UNSUPPORTED;
}
