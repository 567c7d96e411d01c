/*
 * Sends a disk command as two separate halves with no retry. Each half checks its arguments, then
 * hands off to the base's sendOnly or receiveAndUnwrap with no crypt parameter.
 */
#include "senders/BaseAPIEx_SimpleDisk.h"

#include "COSAPI.h"

/* Out of line: the class's type information and virtual table live in the
   library. */
BaseAPIEx_SimpleDisk::~BaseAPIEx_SimpleDisk() = default;

uint32_t BaseAPIEx_SimpleDisk::sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *, CmdControlParam *,
                                          ProtocalParam_SimpleDisk *param, CmdSet *request)
{
    if (protocal == nullptr || param == nullptr || request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // The caller's crypt is ignored: the request goes out unencrypted.
    return sendOnly(protocal, devHandle, ctx, nullptr, param, request);
}

uint32_t BaseAPIEx_SimpleDisk::sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *, CmdControlParam *,
                                         ProtocalParam_SimpleDisk *param, CmdSet *response)
{
    if (protocal == nullptr || param == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // The expected answer length comes from param->answerLength rather than from the response set.
    return receiveAndUnwrap(protocal, devHandle, ctx, nullptr, param, response, param->answerLength);
}

uint32_t BaseAPIEx_SimpleDisk::sendCommand(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *,
                                           ProtocalParam_SimpleDisk *, CmdSet *, CmdSet *)
{
    // Always NOT_SUPPORTED, without looking at any argument.
    return COSAPI_RET_NOT_SUPPORTED;
}
