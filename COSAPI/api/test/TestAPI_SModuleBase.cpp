/*
 * Runs each module self-test as one request and answer. command builds the request from a code and
 * optional data, clears the response's inbound data, hands both to the family's exchange, and maps
 * the answer status to a library code. The tests differ only in the byte they send and in what
 * they do with the answer.
 */
#include "api/test/TestAPI_SModuleBase.h"

#include <new>

// The allocation is nothrow, so a failure leaves recvParser null instead of throwing; every test
// then returns COSAPI_RET_RECVPARSER_INVALID.
TestAPI_SModuleBase::TestAPI_SModuleBase() : recvParser(new (std::nothrow) RecvParser_SModule()) {}

TestAPI_SModuleBase::~TestAPI_SModuleBase()
{
    delete recvParser;
}

uint32_t TestAPI_SModuleBase::command(void *devHandle, _deviceContext *ctx, uint8_t code, const uint8_t *data,
                                      uint64_t dataLen, CmdSet_SModule *response)
{
    if (!hasSender())
        return COSAPI_RET_BASEAPI_INVALID;
    if (recvParser == nullptr)
        return COSAPI_RET_RECVPARSER_INVALID;
    CmdSet_SModule request;
    uint32_t rv = request.compose(code, data, dataLen);
    if (rv != COSAPI_RET_OK)
        return rv;
    rv = response->resetInData();
    if (rv != COSAPI_RET_OK)
        return rv;
    // A failure in the exchange is returned as it is, and the answer status is not read.
    rv = exchange(devHandle, ctx, &request, response);
    if (rv != COSAPI_RET_OK)
        return rv;
    // The exchange can succeed and this can still fail, when the module's status rejects the code.
    return RecvParser_SModule::answer2COSRet(code, response->status);
}

uint32_t TestAPI_SModuleBase::testSM4(void *devHandle, _deviceContext *ctx, uint8_t encrypt)
{
    // Any non-zero flag picks 0x01, so encrypt = 5 sends 0x01; only 0 sends 0x02.
    const uint8_t which = encrypt != 0 ? 0x01 : 0x02;
    CmdSet_SModule response;
    return command(devHandle, ctx, SMODULE_FP_CMD_SELFTEST, &which, 1, &response);
}

uint32_t TestAPI_SModuleBase::testSM2(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len)
{
    if (!hasSender())
        return COSAPI_RET_BASEAPI_INVALID;
    if (recvParser == nullptr)
        return COSAPI_RET_RECVPARSER_INVALID;
    // This is checked after the sender and the parser, so their errors come before a null len.
    if (len == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    const uint8_t which = 0x00;
    CmdSet_SModule response;
    uint32_t rv = command(devHandle, ctx, SMODULE_FP_CMD_SELFTEST, &which, 1, &response);
    if (rv != COSAPI_RET_OK)
        return rv;
    // With no answer data, a length of 0 is passed to the copy instead of inLen.
    return SModuleFP_CopyAnswer(response.inData, response.inData != nullptr ? response.inLen : 0, out, len);
}

uint32_t TestAPI_SModuleBase::checkDeviceValid(void *devHandle, _deviceContext *ctx)
{
    if (!hasSender())
        return COSAPI_RET_BASEAPI_INVALID;
    if (recvParser == nullptr)
        return COSAPI_RET_RECVPARSER_INVALID;
    // When the command is not offered, the result is success and nothing is sent.
    if (!checkValidOffered())
        return COSAPI_RET_OK;
    CmdSet_SModule response;
    return command(devHandle, ctx, SMODULE_FP_CMD_CHECK_VALID, nullptr, 0, &response);
}
