#include "protocol/CmdProtocal_USBKey.h"

#include <string.h>

#include "COSAPI.h"

CmdProtocal_USBKey::CmdProtocal_USBKey() {}

CmdProtocal_USBKey::~CmdProtocal_USBKey() {}

uint32_t CmdProtocal_USBKey::wrapCmd_Reader(CmdCryptParam *, ProtocalParam *, CmdSet_Reader *request, uint8_t *out,
                                            uint64_t *outLen)
{
    if (request == nullptr || (request->dataLen > 0 && request->data == nullptr) || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    /* Lc is one byte: longer data is refused rather than sent truncated. */
    if (request->dataLen > 0xFF)
        return COSAPI_RET_ARGUMENTBAD;
    uint8_t message[5 + 0xFF];
    message[0] = 0x80;
    message[1] = request->ins;
    message[2] = request->p1;
    message[3] = request->p2;
    message[4] = (uint8_t)request->dataLen;
    if (request->dataLen > 0)
        memcpy(message + 5, request->data, request->dataLen);
    return putOutput(message, 5 + request->dataLen, out, outLen);
}

uint32_t CmdProtocal_USBKey::unwrapCmd_Reader(CmdCryptParam *, ProtocalParam *, const uint8_t *data, uint64_t len,
                                              CmdSet_Reader *response)
{
    return unwrapStatusWord(data, len, response, response != nullptr ? &response->sw : nullptr);
}

uint32_t CmdProtocal_USBKey::wrapCmd(CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *out,
                                     uint64_t *outLen)
{
    if (request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    uint32_t rv = COSAPI_RET_OK;
    if (wrapApduKind(crypt, param, request, out, outLen, &rv) ||
        wrapModuleKind(crypt, param, request, out, outLen, &rv))
        return rv;
    if (request->getName() == CMDSET_NAME_READER)
        return wrapCmd_Reader(crypt, param, dynamic_cast<CmdSet_Reader *>(request), out, outLen);
    return COSAPI_RET_CMDSET_UNSUPPORTED;
}

uint32_t CmdProtocal_USBKey::unwrapCmd(CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data, uint64_t len,
                                       CmdSet *response)
{
    if (response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    uint32_t rv = COSAPI_RET_OK;
    if (unwrapApduKind(crypt, param, data, len, response, &rv) ||
        unwrapModuleKind(crypt, param, data, len, response, &rv))
        return rv;
    if (response->getName() == CMDSET_NAME_READER)
        return unwrapCmd_Reader(crypt, param, data, len, dynamic_cast<CmdSet_Reader *>(response));
    return COSAPI_RET_CMDSET_UNSUPPORTED;
}
