/*
 * Builds each RUV request as one byte giving the command block length, then the block, then the
 * data, and stores answers unchanged. crypt and param are never read.
 */
#include "protocol/CmdProtocal_SimpleDisk.h"

#include <string.h>

#include <new>
#include <vector>

#include "COSAPI.h"

using F = CmdProtocal_SimpleDisk;
/* The kinds this framer handles, in the order their names are compared. */
constexpr CmdProtocal::Kind kKinds[] = {
    CmdProtocal::kind<F::wrapCmd_RUV, F::unwrapCmd_RUV>(CMDSET_NAME_RUV),
};

CMDPROTOCAL_DISPATCH(CmdProtocal_SimpleDisk, kKinds)

uint32_t CmdProtocal_SimpleDisk::wrapCmd_RUV(CmdCryptParam *, ProtocalParam *, CmdSet_RUV *request, uint8_t *out,
                                             uint64_t *outLen)
{
    // Data bytes without a pointer are refused, while a pointer with dataLen 0 just means no data.
    if (request == nullptr || (request->dataLen != 0 && request->data == nullptr) || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // Parameters count only when both pointer and length are set. They switch to the 16-byte
    // block, which holds at most 14 of them.
    bool withParams = request->params != nullptr && request->paramsLen != 0;
    if (withParams && request->paramsLen > RUV_MAX_PARAMS)
        return COSAPI_RET_DATA_LEN_ERROR;
    bool withData = request->data != nullptr && request->dataLen != 0;
    uint64_t blockLen = withParams ? RUV_LONG_BLOCK : RUV_SHORT_BLOCK;
    uint64_t dataLen = withData ? request->dataLen : 0;

    std::vector<uint8_t> env;
    try {
        env.assign(1 + blockLen + dataLen, 0);
    } catch (const std::bad_alloc &) {
        return COSAPI_RET_HOST_MEMORY;
    }
    // Example: cmd 0x21 with three parameters and four data bytes gives 21 bytes: 10, FC 21, the
    // parameters, eleven zeros, then the data. Without parameters the data starts at offset 3.
    env[0] = (uint8_t)blockLen;
    env[1] = RUV_OPCODE;
    env[2] = request->cmd;
    if (withParams)
        memcpy(env.data() + 3, request->params, request->paramsLen);
    if (withData)
        memcpy(env.data() + 1 + blockLen, request->data, dataLen);
    return putOutput(env.data(), env.size(), out, outLen);
}

uint32_t CmdProtocal_SimpleDisk::unwrapCmd_RUV(CmdCryptParam *, ProtocalParam *, const uint8_t *data, uint64_t len,
                                               CmdSet_RUV *response)
{
    if (data == nullptr || response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return putAnswer(response, data, len);
}
