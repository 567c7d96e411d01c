#include "senders/BaseAPIEx_SerialFPModule.h"

#include "COSAPI.h"
#include "common/COSCommon.h"
#include "CommUtil.h"
#include "CallDeadline.h"
#include "SerialComm.h"

#include <string.h>

#include <algorithm>
#include <climits>

BaseAPIEx_SerialFPModule::BaseAPIEx_SerialFPModule() : sessionCrypt(nullptr), feature(nullptr) {}

/* Out of line: the class's type information and virtual table live in the
   library. */
BaseAPIEx_SerialFPModule::~BaseAPIEx_SerialFPModule() = default;

/* Reads exactly count bytes into at; fewer than asked is a malformed answer. */
static uint32_t readExactly(void *devHandle, _deviceContext *context, uint8_t *at, uint64_t count)
{
    uint64_t got = count;
    int32_t io = DeviceIo_SendCmd_Ex(devHandle, context, nullptr, 0, at, &got);
    if (io != DEVIO_RET_OK)
        return COSCommon_DeviceIoRetConvert(io);
    if (got != count)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    return COSAPI_RET_OK;
}

/* The budget the caller gave a read, or the transport's own default for a
 * short one (also for a caller's time-out of zero, which is none). */
static int64_t ownBudgetMs(const _deviceContext *context)
{
    if (BaseAPIEx::serialCallerTimeout(context))
        return (int64_t)std::min<uint64_t>(context->timeoutMs, INT32_MAX);
    return BaseAPIEx_SerialFPModule::kDefaultSyncBudgetMs;
}

/* The search for the sync bytes and the wait for a quiet line get no more
 * than a read's own budget, nor more than the call bound has left. */
static int64_t readBudgetMs(const _deviceContext *context)
{
    return (int64_t)CallDeadline::capMs((uint64_t)ownBudgetMs(context));
}

int64_t SerialLineDebt::handedUntilMs() const
{
    const int64_t handOver = writtenAtMs + BaseAPIEx_SerialFPModule::kHandOverMs;
    return answerOwed ? std::min(owedUntilMs, handOver) : handOver;
}

bool SerialLineDebt::owes(int64_t nowMs) const
{
    return (answerOwed || lineDirty) && handedUntilMs() - nowMs > 0;
}

namespace {

/* One budget over the reads of a search or of a wait for a quiet line, on
 * the serial line's clock. As in the transport's receive, the deadline ends
 * the waiting for bytes, not the taking of bytes that are there: a host that
 * did not run for a while (a loaded machine) finds its clock past the
 * deadline, although what the device sent meanwhile came within the budget.
 * Past the deadline the line is therefore looked at once more, with the
 * shortest wait a read has; then no read is left. */
class ReadDeadline {
public:
    explicit ReadDeadline(int64_t budgetMs) : deadline_(SerialComm_Inner_Now() + budgetMs) {}

    bool passed() const { return deadline_ - SerialComm_Inner_Now() <= 0; }
    /* The time-out of the next read into *timeoutMs: what is left of the
     * budget, at most cap, or past the deadline the look. False when no
     * read is left. */
    bool next(uint64_t cap, uint64_t *timeoutMs)
    {
        if (looked_)
            return false;
        const int64_t left = deadline_ - SerialComm_Inner_Now();
        if (left > 0) {
            *timeoutMs = std::min<uint64_t>(cap, (uint64_t)left);
            return true;
        }
        looked_ = true;
        *timeoutMs = BaseAPIEx_SerialFPModule::kLookMs;
        return true;
    }
    /* The last read given was the look past the deadline. */
    bool looked() const { return looked_; }

private:
    const int64_t deadline_;
    bool looked_ = false;
};

}  // namespace

uint32_t BaseAPIEx_SerialFPModule::discardInput(void *devHandle, const _deviceContext *ctx)
{
    _deviceContext context;
    makeTransferContext(ctx, DEVCTX_RECEIVE_ONLY, &context);
    context.timeoutValid = 1;
    ReadDeadline deadline(readBudgetMs(ctx));
    /* A read that finds nothing ends the discarding, except right after
     * bytes were taken: a short wait can run out between two clock ticks
     * while a byte is there, so one more read makes sure the line is quiet. */
    uint8_t byte = 0;
    bool took = false;
    unsigned quiet = 0;
    for (uint64_t n = 0; n < kMaxSkippedBytes; ++n) {
        /* Out of time, a line that the last read found quiet counts as
         * quiet; otherwise it is looked at once more. A line that still
         * brings bytes then fails the command, which a command written now
         * would find its answer among. */
        if (quiet > 0 && deadline.passed())
            return COSAPI_RET_OK;
        if (!deadline.next(kDiscardWaitMs, &context.timeoutMs))
            return COSAPI_RET_COMMUNICATE_FAIL;
        const uint32_t rv = readExactly(devHandle, &context, &byte, 1);
        if (rv == COSAPI_RET_OK) {
            if (deadline.looked())
                return COSAPI_RET_COMMUNICATE_FAIL;
            took = true;
            quiet = 0;
            continue;
        }
        if (rv != COSAPI_RET_DEV_TIMEOUT)
            return rv;
        if (!took || ++quiet >= 2 || deadline.looked())
            return COSAPI_RET_OK;
    }
    return COSAPI_RET_COMMUNICATE_FAIL;
}

uint32_t BaseAPIEx_SerialFPModule::clearLine(void *devHandle, const _deviceContext *ctx, SerialLineDebt &debt)
{
    /* What waits on the host now goes at once, with the line's reset. A line
     * that cannot be reset keeps it for the reads below, or for the search
     * for the sync bytes, which skips it. */
    DeviceIo_Reset_Ex(devHandle, nullptr, nullptr, nullptr);
    /* After an exchange that read its whole answer nothing more of it is on
     * its way: a stray byte or a message the module sent unasked was all
     * there is, and the command costs no wait. After any other, the rest of
     * a late or broken answer may still be coming: the line is read until it
     * falls quiet. */
    if (!debt.lineDirty)
        return COSAPI_RET_OK;
    return discardInput(devHandle, ctx);
}

uint32_t BaseAPIEx_SerialFPModule::settleOwedAnswer(void *devHandle, const _deviceContext *ctx, const Line &line)
{
    SerialLineDebt &debt = line.debt;
    if (!debt.answerOwed)
        return COSAPI_RET_OK;
    /* An opening of the port since the cut command was written found input
     * on the line and dropped it: the answer may have been among it, and
     * what may follow it goes with the wait for a quiet line. */
    if (line.droppedInput != debt.droppedInputAtWrite) {
        debt.answerOwed = false;
        debt.lineDirty = true;
        return COSAPI_RET_OK;
    }
    /* A connection opened after the cut command's connection was closed
     * awaits the answer only as long as it is handed on. */
    int64_t until = debt.owedUntilMs;
    if (line.connection && debt.writer && line.connection->openedAfterTheCloseOf(*debt.writer))
        until = debt.handedUntilMs();
    const int64_t left = until - SerialComm_Inner_Now();
    if (left <= 0) {
        /* The module had the whole time its answer is awaited: it does not
         * answer any more. */
        debt.answerOwed = false;
        return COSAPI_RET_OK;
    }
    _deviceContext context;
    makeTransferContext(ctx, DEVCTX_RECEIVE_ONLY, &context);
    context.timeoutValid = 1;
    context.timeoutMs = (uint64_t)left;
    bool skipped = false;
    bool begun = false;
    const uint32_t rv = readFrame(devHandle, &context, receiveBuffer(), &skipped, &begun);
    /* Nothing came while the answer was still due: the call bound passed
     * first. Nothing is written, and the answer stays owed. */
    if (rv == COSAPI_RET_DEV_TIMEOUT && !begun && CallDeadline::active() && until - SerialComm_Inner_Now() > 0)
        return COSAPI_RET_DEV_TIMEOUT;
    /* The owed answer came and is dropped (a line that brought it whole and
     * alone holds nothing more of it), or the line brought something else,
     * whose rest goes with the wait for a quiet line; or its time ran out
     * and the line stays as the cut exchange left it. */
    debt.answerOwed = false;
    if (rv != COSAPI_RET_DEV_TIMEOUT || begun || skipped)
        debt.lineDirty = rv != COSAPI_RET_OK || skipped;
    if (CallDeadline::passed())
        return COSAPI_RET_DEV_TIMEOUT;
    if (rv == COSAPI_RET_COMMUNICATE_FAIL || rv == COSAPI_RET_HOST_MEMORY)
        return rv;
    return COSAPI_RET_OK;
}

template <class Step>
uint32_t BaseAPIEx_SerialFPModule::onLine(void *devHandle, Step step)
{
    const SerialPortHold hold(devHandle);
    if (hold.code() != DEVIO_RET_OK)
        return COSCommon_DeviceIoRetConvert(hold.code());
    DeviceRecord *record = hold.link().record;
    if (record == nullptr) {
        const Line line{ownLine, nullptr, 0};
        return step(line);
    }
    const Line line{record->part<SerialLineDebt>(), hold.link().connection,
                    record->part<SerialPortOpenings>().droppedInput};
    return step(line);
}

uint32_t BaseAPIEx_SerialFPModule::sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                              CmdControlParam *, ProtocalParam *param, CmdSet *request)
{
    return onLine(devHandle,
                  [&](const Line &line) { return writeCommand(devHandle, ctx, crypt, param, request, line); });
}

uint32_t BaseAPIEx_SerialFPModule::sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                             CmdControlParam *, ProtocalParam *param, CmdSet *response)
{
    return onLine(devHandle,
                  [&](const Line &line) { return readAnswer(devHandle, ctx, crypt, param, response, line.debt); });
}

uint32_t BaseAPIEx_SerialFPModule::writeCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                                ProtocalParam *param, CmdSet *request, const Line &line)
{
    if (protocal == nullptr || request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    /* A request the framer refuses touches nothing on the line. */
    uint64_t frameLen = 0;
    uint32_t rv = protocal->wrapCmd(crypt, param, request, nullptr, &frameLen);
    if (rv != COSAPI_RET_OK)
        return rv;
    /* A call past its bound writes nothing more (its repeats included). */
    if (CallDeadline::passed())
        return COSAPI_RET_DEV_TIMEOUT;
    /* The answer of a command whose exchange was cut short may still be on
     * its way: it is awaited and dropped before this command is written. */
    rv = settleOwedAnswer(devHandle, ctx, line);
    if (rv != COSAPI_RET_OK)
        return rv;
    /* Whatever waits on the line now (a late answer to a command that timed
     * out, the rest of a broken one, noise) cannot be the answer to this
     * command: it goes before the command is written. */
    rv = clearLine(devHandle, ctx, line.debt);
    if (rv != COSAPI_RET_OK)
        return rv;
    /* Until its answer has been read whole, the line may hold some of it. */
    line.debt.lineDirty = true;
    line.debt.writtenAtMs = SerialComm_Inner_Now();
    line.debt.writer = line.connection;
    line.debt.droppedInputAtWrite = line.droppedInput;
    return sendOnly(protocal, devHandle, ctx, crypt, param, request);
}

uint32_t BaseAPIEx_SerialFPModule::readSyncBytes(void *devHandle, const _deviceContext *context, uint8_t *window,
                                                 uint64_t syncLen, bool *skipped)
{
    const int64_t budget = readBudgetMs(context);
    ReadDeadline deadline(budget);
    _deviceContext step = *context;
    step.timeoutValid = 1;
    step.timeoutMs = (uint64_t)budget; /* a context without a time-out gets the default, not zero */

    /* A line that brings nothing at all is silent (the read's own failure);
     * one that brings bytes but no sync bytes within the budget brought no
     * frame: RECEIVE_DATA_INVALID, as a frame with a broken start. */
    uint32_t rv = readExactly(devHandle, &step, window, syncLen);
    for (uint64_t skip = 0; rv == COSAPI_RET_OK && protocal->checkSyncBytes(window, syncLen) != COSAPI_RET_OK; ++skip) {
        /* Not the start of a frame: drop the first byte and read one more,
         * within what is left of the budget (past it, the one look). */
        *skipped = true;
        if (skip >= kMaxSkippedBytes || !deadline.next((uint64_t)budget, &step.timeoutMs))
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        memmove(window, window + 1, syncLen - 1);
        rv = readExactly(devHandle, &step, window + syncLen - 1, 1);
        if (rv == COSAPI_RET_DEV_TIMEOUT)
            return COSAPI_RET_RECEIVE_DATA_INVALID;
    }
    return rv;
}

uint32_t BaseAPIEx_SerialFPModule::readFrame(void *devHandle, const _deviceContext *ctx, uint8_t *frame, bool *skipped,
                                             bool *begun)
{
    if (frame == nullptr)
        return COSAPI_RET_HOST_MEMORY;

    _deviceContext context;
    makeSerialTransferContext(ctx, DEVCTX_RECEIVE_ONLY, &context);

    uint64_t syncLen = 0;
    uint32_t rv = protocal->getSyncByteLen(&syncLen);
    if (rv != COSAPI_RET_OK)
        return rv;
    if (syncLen == 0 || syncLen > MODULE_FRAME_HEADER_LEN)
        return COSAPI_RET_ARGUMENTBAD;

    /* Sync bytes, then the rest of the header, then payload and CRC. */
    rv = readSyncBytes(devHandle, &context, frame, syncLen, skipped);
    if (rv != COSAPI_RET_OK)
        return rv;
    *begun = true;
    rv = readExactly(devHandle, &context, frame + syncLen, MODULE_FRAME_HEADER_LEN - syncLen);
    if (rv != COSAPI_RET_OK)
        return rv;
    const uint64_t rest = (((uint64_t)frame[6] << 8) | frame[7]) + 2;
    return readExactly(devHandle, &context, frame + MODULE_FRAME_HEADER_LEN, rest);
}

uint32_t BaseAPIEx_SerialFPModule::readAnswer(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                              ProtocalParam *param, CmdSet *response, SerialLineDebt &debt)
{
    if (protocal == nullptr || response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    bool skipped = false;
    bool begun = false;
    uint8_t *frame = receiveBuffer();
    uint32_t rv = readFrame(devHandle, ctx, frame, &skipped, &begun);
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
        rv = readFrame(devHandle, ctx, frame, &skipped, &begun);
    }
    if (rv == COSAPI_RET_OK) {
        const uint64_t length = MODULE_FRAME_HEADER_LEN + (((uint64_t)frame[6] << 8) | frame[7]) + 2;
        rv = protocal->unwrapCmd(crypt, param, frame, length, response);
    }
    /* A read that failed, or that met other bytes before its frame, may
     * leave bytes on the line: the next command waits for it to fall quiet. */
    debt.lineDirty = rv != COSAPI_RET_OK || skipped;
    /* Cut short before any of its answer came, the exchange leaves that
     * answer owed: the next command waits for it first. A caller's time-out
     * says how long the caller waits, not how long the module takes (a
     * caller out of time cuts it short), so the answer is owed for as long
     * as an exchange without a time-out of the caller's waits
     * (kDefaultSyncBudgetMs), or the exchange's own time-out when that is
     * longer, since the command was written. A module that takes longer
     * counts as not answering. */
    if (rv == COSAPI_RET_DEV_TIMEOUT && !begun) {
        debt.answerOwed = true;
        debt.owedUntilMs = debt.writtenAtMs + std::max(ownBudgetMs(ctx), kDefaultSyncBudgetMs);
    }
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
    return onLine(devHandle, [&](const Line &line) {
        uint32_t rv = writeCommand(devHandle, ctx, crypt, param, request, line);
        if (rv != COSAPI_RET_OK)
            return rv;
        CommUtil_Sleep(5);
        rv = readAnswer(devHandle, ctx, crypt, param, response, line.debt);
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
