#include "senders/BaseAPIEx_SerialFPModule.h"

#include "COSAPI.h"
#include "CommUtil.h"

#include <string.h>

BaseAPIEx_SerialFPModule::BaseAPIEx_SerialFPModule() : sessionCrypt(nullptr), feature(nullptr) {}

/* Out of line: the class's type information and virtual table live in the
   library. */
BaseAPIEx_SerialFPModule::~BaseAPIEx_SerialFPModule() = default;

uint32_t BaseAPIEx_SerialFPModule::sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                              CmdControlParam *, ProtocalParam *param, CmdSet *request)
{
    return SerialLine::run(devHandle, ownLine, [&](const SerialLine &line) {
        return line.writeCommand(*this, protocal, devHandle, ctx, crypt, param, request, receiveBuffer());
    });
}

uint32_t BaseAPIEx_SerialFPModule::sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                             CmdControlParam *, ProtocalParam *param, CmdSet *response)
{
    return SerialLine::run(devHandle, ownLine, [&](const SerialLine &line) {
        return readAnswer(devHandle, ctx, crypt, param, response, line);
    });
}

uint32_t BaseAPIEx_SerialFPModule::readSyncBytes(CmdProtocal *framer, void *devHandle, const _deviceContext *context,
                                                 uint8_t *window, uint64_t syncLen, bool *skipped)
{
    const int64_t budget = SerialLine::readBudgetMs(context);
    SerialReadDeadline deadline(budget);
    _deviceContext step = *context;
    step.timeoutValid = 1;
    step.timeoutMs = (uint64_t)budget; /* a context without a time-out gets the default, not zero */

    /* A line that brings nothing at all is silent (the read's own failure);
     * one that brings bytes but no sync bytes within the budget brought no
     * frame: RECEIVE_DATA_INVALID, as a frame with a broken start. */
    uint32_t rv = SerialLine::readExactly(devHandle, &step, window, syncLen);
    for (uint64_t skip = 0; rv == COSAPI_RET_OK && framer->checkSyncBytes(window, syncLen) != COSAPI_RET_OK; ++skip) {
        /* Not the start of a frame: drop the first byte and read one more,
         * within what is left of the budget (past it, the one look). */
        *skipped = true;
        if (skip >= kMaxSkippedBytes || !deadline.next((uint64_t)budget, &step.timeoutMs))
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        memmove(window, window + 1, syncLen - 1);
        rv = SerialLine::readExactly(devHandle, &step, window + syncLen - 1, 1);
        if (rv == COSAPI_RET_DEV_TIMEOUT)
            return COSAPI_RET_RECEIVE_DATA_INVALID;
    }
    return rv;
}

uint32_t BaseAPIEx_SerialFPModule::readFrame(CmdProtocal *framer, void *devHandle, const _deviceContext *ctx,
                                             uint8_t *frame, bool *skipped, bool *begun)
{
    if (frame == nullptr)
        return COSAPI_RET_HOST_MEMORY;

    _deviceContext context;
    makeSerialTransferContext(ctx, DEVCTX_RECEIVE_ONLY, &context);

    uint64_t syncLen = 0;
    uint32_t rv = framer->getSyncByteLen(&syncLen);
    if (rv != COSAPI_RET_OK)
        return rv;
    if (syncLen == 0 || syncLen > MODULE_FRAME_HEADER_LEN)
        return COSAPI_RET_ARGUMENTBAD;

    /* Sync bytes, then the rest of the header, then payload and CRC. */
    rv = readSyncBytes(framer, devHandle, &context, frame, syncLen, skipped);
    if (rv != COSAPI_RET_OK)
        return rv;
    *begun = true;
    rv = SerialLine::readExactly(devHandle, &context, frame + syncLen, MODULE_FRAME_HEADER_LEN - syncLen);
    if (rv != COSAPI_RET_OK)
        return rv;
    const uint64_t rest = (((uint64_t)frame[6] << 8) | frame[7]) + 2;
    return SerialLine::readExactly(devHandle, &context, frame + MODULE_FRAME_HEADER_LEN, rest);
}

uint32_t BaseAPIEx_SerialFPModule::readOwedFrame(void *devHandle, const _deviceContext *ctx, uint8_t *frame,
                                                 bool *skipped, bool *begun)
{
    /* The framer holds no state: one serves every settlement. */
    static CmdProtocal_SerialFPModule framer;
    return readFrame(&framer, devHandle, ctx, frame, skipped, begun);
}

uint32_t BaseAPIEx_SerialFPModule::readAnswer(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                              ProtocalParam *param, CmdSet *response, const SerialLine &line)
{
    if (protocal == nullptr || response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    bool skipped = false;
    bool begun = false;
    uint8_t *frame = receiveBuffer();
    uint32_t rv = readFrame(protocal, devHandle, ctx, frame, &skipped, &begun);
    /* A late answer in the channel, which came after the time it is handed
     * on (kHandOverMs), goes as bytes before a frame do; this command's own
     * answer has not begun yet. */
    for (unsigned late = 0;
         rv == COSAPI_RET_OK && CmdProtocal::lateAnswerInTheChannel(crypt, frame, MODULE_FRAME_HEADER_LEN, response);
         ++late) {
        skipped = true;
        if (late == CmdProtocal::kMaxLateAnswersSkipped) {
            rv = COSAPI_RET_RECEIVE_DATA_INVALID;
            break;
        }
        begun = false;
        rv = readFrame(protocal, devHandle, ctx, frame, &skipped, &begun);
    }
    if (rv == COSAPI_RET_OK) {
        const uint64_t length = MODULE_FRAME_HEADER_LEN + (((uint64_t)frame[6] << 8) | frame[7]) + 2;
        rv = protocal->unwrapCmd(crypt, param, frame, length, response);
    }
    line.answerRead(ctx, rv, skipped, begun, readOwedFrame);
    return rv;
}

uint32_t BaseAPIEx_SerialFPModule::sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                               CmdControlParam *control, ProtocalParam *param, CmdSet *request,
                                               CmdSet *response)
{
    if (response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    /* The command and its answer are one exchange under the port's Hold: no
     * other connection's command comes between them, nor between the answer
     * and the module's short rest after it. */
    return SerialLine::run(devHandle, ownLine, [&](const SerialLine &line) {
        uint32_t rv = line.writeCommand(*this, protocal, devHandle, ctx, crypt, param, request, receiveBuffer());
        if (rv != COSAPI_RET_OK)
            return rv;
        CommUtil_Sleep(5);
        rv = readAnswer(devHandle, ctx, crypt, param, response, line);
        if (rv != COSAPI_RET_OK)
            return rv;
        CommUtil_Sleep(5);
        return (uint32_t)COSAPI_RET_OK;
    });
}

uint32_t BaseAPIEx_SerialFPModule::sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                               CmdControlParam *control, ProtocalParam *param, CmdSet *request,
                                               CmdSet *response, RecvParser_SModule *parser)
{
    if (parser == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    auto *moduleResponse = dynamic_cast<CmdSet_SModule *>(response);
    /* Each unwrap overwrites the response's inLen with the answer's length;
     * a repeat gets the receive capacity the caller gave, or a short first
     * answer (a resend request) would make the real answer too big. */
    const uint64_t capacity = response != nullptr ? response->inLen : 0;
    unsigned cryptoRepeats = 0;
    unsigned resendRepeats = 0;
    for (;;) {
        if (response != nullptr)
            response->inLen = capacity;
        uint32_t rv = sendCommand(devHandle, ctx, crypt, control, param, request, response);
        if (rv == COSAPI_RET_CRYPTO_FAIL && cryptoRepeats < kMaxCryptoRepeats) {
            cryptoRepeats++;
            continue;
        }
        if (rv != COSAPI_RET_OK)
            return rv;
        if (moduleResponse != nullptr &&
            RecvParser_SModule::receiveData2COSRet(moduleResponse->status) == COSAPI_RET_DEV_NEED_RESEND &&
            resendRepeats < kMaxResendRepeats) {
            resendRepeats++;
            continue;
        }
        return COSAPI_RET_OK;
    }
}
