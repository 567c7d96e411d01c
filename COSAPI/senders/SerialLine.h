/*
 * What the exchanges of the serial senders (module frames, the loader's text
 * lines) leave on a serial line, kept on the port's record, and the rule that
 * every exchange on the line keeps with it, whichever sender makes it.
 *
 * A serial line keeps what nobody read: a late answer, the rest of a broken
 * one, noise. Before a command is written, what waits on the line is dropped
 * at once (the line's reset); after an exchange that failed, timed out, met
 * bytes before its answer or was never read (a command sent alone), the line
 * is also read until it falls quiet, within the budget of a read, for what
 * may still be on its way. Budgets run on the serial line's clock and end the
 * waiting for bytes, not the taking of bytes that came in time: a host that
 * did not run for a while and finds its clock past the deadline looks at the
 * line once more.
 *
 * An exchange cut short before any of its answer came (its read timed out, a
 * call bound that the caller opened passed) leaves the device's answer in
 * flight; a line holds no sign of whose answer a frame or a line is, so the
 * next command first awaits that answer (a whole one, of the kind the cut
 * exchange awaited: a module frame or a text line, whichever sender meets it)
 * and drops it. The answer is owed up to kDefaultSyncBudgetMs (or the cut
 * exchange's own longer time-out) after the cut command was written; the
 * call that meets it waits for it no longer than its own time-out and its
 * call bound (OwedAnswerWait.h, as on HID): a wait that ends first leaves the
 * answer owed to the next exchange, and the call answers DEV_TIMEOUT with
 * nothing written. Once a call bound has passed, no command is written and
 * the call answers DEV_TIMEOUT.
 *
 * What an exchange leaves on the line is the port's, not the connection's: it
 * is kept in the port's DeviceRecord (the same device node, by whichever
 * path), and every exchange (the settling of what is owed, the line's
 * clearing, the command and its answer; a write or a read made alone) runs
 * under the record's Hold. Two connections of the process to one port
 * therefore never interleave their exchanges, and whichever of them next
 * writes a command settles what any of them left owed. A connection closed
 * while it owes leaves the debt on the record: a connection opened after that
 * close awaits the owed answer up to kHandOverMs after the cut command was
 * written at most; one that was open already awaits it as the cut connection
 * would have. An owed answer that may have come before a later opening of the
 * port (which drops what the line holds) is not awaited; the line is read
 * until it falls quiet instead.
 */
#ifndef COSAPI_SERIALLINE_H
#define COSAPI_SERIALLINE_H

#include <stdint.h>

#include <memory>

#include "DeviceIo.h"
#include "SerialComm.h"
#include "protocol/CmdCryptParam.h"
#include "protocol/CmdSet.h"
#include "protocol/ProtocalParam.h"

class BaseAPIEx;
class CmdProtocal;

/* Reads one whole answer off the line into buffer (CMDSET_BUFFER_SIZE bytes;
 * null is HOST_MEMORY): a module frame, a text line. *skipped is set when
 * bytes before it were dropped, *begun once its first bytes came. A read's
 * failure; DEV_TIMEOUT when nothing (or not the rest) came in a read's time. */
using SerialAnswerReader = uint32_t (*)(void *devHandle, const _deviceContext *ctx, uint8_t *buffer, bool *skipped,
                                        bool *begun);

/* What the last exchanges on a serial line left on it: the part of the port's
 * record that the serial senders keep, on the serial line's clock. */
class SerialLineDebt : public DeviceRecord::Part {
public:
    /* The line may hold bytes of an earlier exchange: a command was written
     * and its answer not read whole, or a read failed, timed out or met other
     * bytes before its answer. The next command then waits for a quiet line. */
    bool lineDirty = false;
    /* The last exchange was cut short before any of its answer came (its
     * read timed out): the device may still answer it until owedUntilMs, and
     * the next command awaits that answer first, read by owedAnswer (the cut
     * exchange's own kind of answer). Null: nothing is owed. */
    SerialAnswerReader owedAnswer = nullptr;
    int64_t owedUntilMs = 0;
    /* When the last command was written, by which connection (null on a
     * line without a record), and the port's count of openings that dropped
     * input then. */
    int64_t writtenAtMs = 0;
    std::shared_ptr<const SerialConnection> writer;
    uint64_t droppedInputAtWrite = 0;

    /* With no connection left to the port: until when the next connection
     * takes the debt on. */
    int64_t handedUntilMs() const;
    bool owes(int64_t nowMs) const override;
};

/* One budget over the reads of a search or of a wait for a quiet line, on
 * the serial line's clock. As in the transport's receive, the deadline ends
 * the waiting for bytes, not the taking of bytes that are there: a host that
 * did not run for a while (a loaded machine) finds its clock past the
 * deadline, although what the device sent meanwhile came within the budget.
 * Past the deadline the line is therefore looked at once more, with the
 * shortest wait a read has; then no read is left. */
class SerialReadDeadline {
public:
    explicit SerialReadDeadline(int64_t budgetMs);

    bool passed() const;
    /* The time-out of the next read into *timeoutMs: what is left of the
     * budget, at most cap, or past the deadline the look. False when no
     * read is left. */
    bool next(uint64_t cap, uint64_t *timeoutMs);
    /* The last read given was the look past the deadline. */
    bool looked() const { return looked_; }

private:
    const int64_t deadline_;
    bool looked_ = false;
};

/* A step on a serial line: what it owes (the port record's part under its
 * Hold, or the connection's own when its line has no port record), the
 * connection as the record knows it, and the port's openings that dropped
 * input so far. */
class SerialLine {
public:
    SerialLineDebt &debt;
    std::shared_ptr<const SerialConnection> connection;
    uint64_t droppedInput;

    /* How long a read of the wait for a quiet line waits for a byte before
     * the line counts as quiet, and how many bytes that wait (or a search
     * for the start of an answer) takes at most in one go. */
    static constexpr uint64_t kDiscardWaitMs = 2;
    static constexpr uint64_t kMaxSkippedBytes = 102400;
    /* Budget of a read whose caller set no time-out (a search for the start
     * of an answer, the wait for a quiet line): what the serial transport
     * gives a short read. */
    static constexpr int64_t kDefaultSyncBudgetMs = 5000;
    /* The time-out of the one read made once such a budget has run out: a
     * look at the line, with the shortest wait the serial transport gives a
     * read (a time-out of zero reads nothing). */
    static constexpr uint64_t kLookMs = 1;
    /* How long after its command a new connection still awaits the answer
     * that a closed connection left owed on the same port: longer than a
     * device takes for any command in the ordinary course (the slowest, a
     * signature or the line calibration, take a few hundred milliseconds).
     * A device that has not answered by then is taken to have dropped it, as
     * a caller who closes the connection to a device that went silent and
     * opens another takes it: such a device is heard again as soon as it
     * answers again, not only once the whole time an answer is owed has
     * passed. */
    static constexpr int64_t kHandOverMs = 500;

    /* Runs step(line) on the connection's line, under the port record's Hold
     * when it has one (own otherwise): the Hold's failure (DEV_TIMEOUT when a
     * call bound passed while another connection's exchange held the port)
     * writes and reads nothing. */
    template <class Step>
    static uint32_t run(void *devHandle, SerialLineDebt &own, Step step)
    {
        const SerialPortHold hold(devHandle);
        if (hold.code() != DEVIO_RET_OK)
            return holdFailure(hold.code());
        DeviceRecord *record = hold.link().record;
        if (record == nullptr)
            return step(SerialLine{own, nullptr, 0});
        return step(SerialLine{record->part<SerialLineDebt>(), hold.link().connection,
                               record->part<SerialPortOpenings>().droppedInput});
    }

    /* The writing half of an exchange: a request the framer refuses touches
     * nothing on the line; a call past its bound writes nothing more
     * (DEV_TIMEOUT); the owed answer of a cut exchange is awaited and dropped
     * and the line cleared (into scratch, the sender's receive buffer); then
     * the command goes out with sender's sendOnly. */
    uint32_t writeCommand(BaseAPIEx &sender, CmdProtocal *framer, void *devHandle, const _deviceContext *ctx,
                          CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request, uint8_t *scratch) const;
    /* After the read of an answer with reader (rv its result): a read that
     * failed or met other bytes before its answer leaves the line dirty; one
     * cut short before any of its answer came leaves that answer owed. */
    void answerRead(const _deviceContext *ctx, uint32_t rv, bool skipped, bool begun, SerialAnswerReader reader) const;

    /* Reads exactly count bytes into at; fewer than asked is a malformed
     * answer. */
    static uint32_t readExactly(void *devHandle, _deviceContext *context, uint8_t *at, uint64_t count);
    /* The budget of a search for the start of an answer or of the wait for a
     * quiet line: a read's own (the caller's time-out, or the transport's
     * default for a short read), no more than the call bound has left. */
    static int64_t readBudgetMs(const _deviceContext *context);
    /* Reads and drops what waits on the line until it stays quiet for a
     * read's wait (kDiscardWaitMs); COMMUNICATE_FAIL when it does not fall
     * quiet within the budget of a read (a byte still comes at the look past
     * it), a failed read's code. */
    static uint32_t discardInput(void *devHandle, const _deviceContext *ctx);

private:
    static uint32_t holdFailure(int32_t code);
    /* Before a command: awaits the owed answer of a cut exchange within the
     * call's own time-out and bound, and no longer than it is owed, and drops
     * it. The answer's time run out, the debt is forgotten. DEV_TIMEOUT, the
     * debt kept, when the call's time-out or bound ends the wait first;
     * DEV_TIMEOUT also when the bound passed while an answer was being
     * taken; a failure of the line. */
    uint32_t settleOwedAnswer(void *devHandle, const _deviceContext *ctx, uint8_t *scratch) const;
    /* The line's reset, which drops what waits without waiting, then
     * discardInput when the line is dirty. */
    uint32_t clearLine(void *devHandle, const _deviceContext *ctx) const;
};

#endif
