#include "senders/BaseAPIEx_BHolmModule.h"

#include "COSAPI.h"

namespace {
ProtocalParam_BHolmModule workingRecord(ProtocalParam *param, uint8_t direction)
{
    ProtocalParam_BHolmModule rec;
    ProtocalParam_BHolmModule *given = dynamic_cast<ProtocalParam_BHolmModule *>(param);
    if (given != nullptr)
        rec = *given;
    rec.direction = direction;
    return rec;
}
}  // namespace

/* Out of line: the class's type information and virtual table live in the
   library. */
BaseAPIEx_BHolmModule::~BaseAPIEx_BHolmModule() = default;

uint32_t BaseAPIEx_BHolmModule::sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                            CmdControlParam *control, ProtocalParam *param, CmdSet *request,
                                            CmdSet *response)
{
    uint32_t rc = sendOutput(devHandle, ctx, crypt, control, param, request);
    if (rc != COSAPI_RET_OK)
        return rc;
    return sendInput(devHandle, ctx, crypt, control, param, response);
}

uint32_t BaseAPIEx_BHolmModule::sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                           CmdControlParam *, ProtocalParam *param, CmdSet *request)
{
    if (protocal == nullptr || request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    ProtocalParam_BHolmModule rec = workingRecord(param, 1);
    return sendOnly(protocal, devHandle, ctx, crypt, &rec, request);
}

uint32_t BaseAPIEx_BHolmModule::sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                                          ProtocalParam *param, CmdSet *response)
{
    if (protocal == nullptr || response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    ProtocalParam_BHolmModule rec = workingRecord(param, 0);
    uint64_t capacity = rec.explicitAnswerLength ? rec.answerLength : BHOLM_DEFAULT_ANSWER_LENGTH;
    /* The answer lands in the receive buffer of 102400 bytes. */
    return receiveAndUnwrap(protocal, devHandle, ctx, crypt, &rec, response, capacity);
}
