/*
 * The rule of the serial senders' exchanges on a serial line: an owed answer
 * awaited and dropped, a dirty line read until it falls quiet, before each
 * command; what each exchange leaves on the port's record after its read.
 */
#include "senders/SerialLine.h"

#include <algorithm>
#include <climits>

#include "COSAPI.h"
#include "CallDeadline.h"
#include "common/COSCommon.h"
#include "senders/BaseAPIEx.h"
#include "senders/OwedAnswerWait.h"

int64_t SerialLineDebt::handedUntilMs() const
{
    const int64_t handOver = writtenAtMs + SerialLine::kHandOverMs;
    return owedAnswer != nullptr ? std::min(owedUntilMs, handOver) : handOver;
}

bool SerialLineDebt::owes(int64_t nowMs) const
{
    return (owedAnswer != nullptr || lineDirty) && handedUntilMs() - nowMs > 0;
}

SerialReadDeadline::SerialReadDeadline(int64_t budgetMs) : deadline_(SerialComm_Inner_Now() + budgetMs) {}

bool SerialReadDeadline::passed() const
{
    return deadline_ - SerialComm_Inner_Now() <= 0;
}

bool SerialReadDeadline::next(uint64_t cap, uint64_t *timeoutMs)
{
    if (looked_)
        return false;
    const int64_t left = deadline_ - SerialComm_Inner_Now();
    if (left > 0) {
        *timeoutMs = std::min<uint64_t>(cap, (uint64_t)left);
        return true;
    }
    looked_ = true;
    *timeoutMs = SerialLine::kLookMs;
    return true;
}

uint32_t SerialLine::holdFailure(int32_t code)
{
    return COSCommon_DeviceIoRetConvert(code);
}

uint32_t SerialLine::readExactly(void *devHandle, _deviceContext *context, uint8_t *at, uint64_t count)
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
    return SerialLine::kDefaultSyncBudgetMs;
}

int64_t SerialLine::readBudgetMs(const _deviceContext *context)
{
    return (int64_t)CallDeadline::capMs((uint64_t)ownBudgetMs(context));
}

uint32_t SerialLine::discardInput(void *devHandle, const _deviceContext *ctx)
{
    _deviceContext context;
    BaseAPIEx::makeTransferContext(ctx, DEVCTX_RECEIVE_ONLY, &context);
    context.timeoutValid = 1;
    SerialReadDeadline deadline(readBudgetMs(ctx));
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

uint32_t SerialLine::clearLine(void *devHandle, const _deviceContext *ctx) const
{
    /* What waits on the host now goes at once, with the line's reset. A line
     * that cannot be reset keeps it for the reads below, or for the search
     * for the start of the answer, which skips it where the answer has a
     * start to search for. */
    DeviceIo_Reset_Ex(devHandle, nullptr, nullptr, nullptr);
    /* After an exchange that read its whole answer nothing more of it is on
     * its way: a stray byte or a message the device sent unasked was all
     * there is, and the command costs no wait. After any other, the rest of
     * a late or broken answer may still be coming: the line is read until it
     * falls quiet. */
    if (!debt.lineDirty)
        return COSAPI_RET_OK;
    return discardInput(devHandle, ctx);
}

uint32_t SerialLine::settleOwedAnswer(void *devHandle, const _deviceContext *ctx, uint8_t *scratch) const
{
    if (debt.owedAnswer == nullptr)
        return COSAPI_RET_OK;
    /* An opening of the port since the cut command was written found input
     * on the line and dropped it: the answer may have been among it, and
     * what may follow it goes with the wait for a quiet line. */
    if (droppedInput != debt.droppedInputAtWrite) {
        debt.owedAnswer = nullptr;
        debt.lineDirty = true;
        return COSAPI_RET_OK;
    }
    /* A connection opened after the cut command's connection was closed
     * awaits the answer only as long as it is handed on. */
    int64_t until = debt.owedUntilMs;
    if (connection && debt.writer && connection->openedAfterTheCloseOf(*debt.writer))
        until = debt.handedUntilMs();
    /* Within the call's own time-out and bound, and no longer than the
     * answer is owed. */
    const OwedAnswerWait wait(until, BaseAPIEx::serialCallerTimeout(ctx) ? ctx->timeoutMs : 0);
    if (wait.windowPassed()) {
        /* The device had the whole time its answer is awaited: it does not
         * answer any more. */
        debt.owedAnswer = nullptr;
        return COSAPI_RET_OK;
    }
    _deviceContext context;
    BaseAPIEx::makeTransferContext(ctx, DEVCTX_RECEIVE_ONLY, &context);
    context.timeoutValid = 1;
    context.timeoutMs = wait.ms();
    bool skipped = false;
    bool begun = false;
    const uint32_t rv = debt.owedAnswer(devHandle, &context, scratch, &skipped, &begun);
    /* Nothing came while the answer was still due: the call's time-out or
     * its bound ended the wait first. Nothing is written, and the answer
     * stays owed to the next exchange. */
    if (rv == COSAPI_RET_DEV_TIMEOUT && !begun && wait.endedBeforeTheWindow())
        return COSAPI_RET_DEV_TIMEOUT;
    /* The owed answer came and is dropped (a line that brought it whole and
     * alone holds nothing more of it), or the line brought something else,
     * whose rest goes with the wait for a quiet line; or its time ran out
     * and the line stays as the cut exchange left it. */
    debt.owedAnswer = nullptr;
    if (rv != COSAPI_RET_DEV_TIMEOUT || begun || skipped)
        debt.lineDirty = rv != COSAPI_RET_OK || skipped;
    if (CallDeadline::passed())
        return COSAPI_RET_DEV_TIMEOUT;
    if (rv == COSAPI_RET_COMMUNICATE_FAIL || rv == COSAPI_RET_HOST_MEMORY)
        return rv;
    return COSAPI_RET_OK;
}

uint32_t SerialLine::writeCommand(BaseAPIEx &sender, CmdProtocal *framer, void *devHandle, const _deviceContext *ctx,
                                  CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *scratch) const
{
    if (framer == nullptr || request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    /* A request the framer refuses touches nothing on the line. */
    uint64_t frameLen = 0;
    uint32_t rv = framer->wrapCmd(crypt, param, request, nullptr, &frameLen);
    if (rv != COSAPI_RET_OK)
        return rv;
    /* A call past its bound writes nothing more (its repeats included). */
    if (CallDeadline::passed())
        return COSAPI_RET_DEV_TIMEOUT;
    /* The answer of a command whose exchange was cut short may still be on
     * its way: it is awaited and dropped before this command is written. */
    rv = settleOwedAnswer(devHandle, ctx, scratch);
    if (rv != COSAPI_RET_OK)
        return rv;
    /* Whatever waits on the line now (a late answer to a command that timed
     * out, the rest of a broken one, noise) cannot be the answer to this
     * command: it goes before the command is written. */
    rv = clearLine(devHandle, ctx);
    if (rv != COSAPI_RET_OK)
        return rv;
    /* Until its answer has been read whole, the line may hold some of it. */
    debt.lineDirty = true;
    debt.writtenAtMs = SerialComm_Inner_Now();
    debt.writer = connection;
    debt.droppedInputAtWrite = droppedInput;
    return sender.sendOnly(framer, devHandle, ctx, crypt, param, request);
}

void SerialLine::answerRead(const _deviceContext *ctx, uint32_t rv, bool skipped, bool begun,
                            SerialAnswerReader reader) const
{
    /* A read that failed, or that met other bytes before its answer, may
     * leave bytes on the line: the next command waits for it to fall quiet. */
    debt.lineDirty = rv != COSAPI_RET_OK || skipped;
    /* Cut short before any of its answer came, the exchange leaves that
     * answer owed: the next command waits for it first. A caller's time-out
     * says how long the caller waits, not how long the device takes (a
     * caller out of time cuts it short), so the answer is owed for as long
     * as an exchange without a time-out of the caller's waits
     * (kDefaultSyncBudgetMs), or the exchange's own time-out when that is
     * longer, since the command was written. A device that takes longer
     * counts as not answering. */
    if (rv == COSAPI_RET_DEV_TIMEOUT && !begun) {
        debt.owedAnswer = reader;
        debt.owedUntilMs = debt.writtenAtMs + std::max(ownBudgetMs(ctx), kDefaultSyncBudgetMs);
    }
}
