/*
 * Sender of the fingerprint modules on a serial line. It writes one frame,
 * then reads the answer frame in three reads: the sync bytes, the rest of
 * the header, and the payload with its CRC. The overload with a parser
 * repeats an exchange whose answer did not decrypt (up to 3 times) or that
 * the module asks to be sent again (confirmation code 0xFF, up to 10 times).
 *
 * A serial line keeps what nobody read: a late answer, the rest of a broken
 * one, noise. Before a command is written, what waits on the line is dropped
 * at once (the line's reset); after an exchange that failed, timed out, met
 * bytes before its frame or was never read (a command sent alone), the line
 * is also read until it falls quiet, within the budget of a read, for what
 * may still be on its way. When an answer does not start with the sync
 * bytes, they are looked for in the bytes that follow, within the time the
 * read of the sync bytes was given, so that one stray byte costs no command.
 * Both budgets run on the serial line's clock and end the waiting for bytes,
 * not the taking of bytes that came in time: a host that did not run for a
 * while and finds its clock past the deadline looks at the line once more.
 *
 * A call bound that the caller opened (COSAPI_BeginCallBound) covers all of
 * a call's exchanges and repeats: once it has passed, no command is written
 * and the call answers DEV_TIMEOUT. An exchange cut short, before any of its answer
 * came, leaves the module's answer in flight; a line holds no sign of whose
 * answer a frame is, so the next command first awaits that answer (a whole
 * frame) and drops it, up to kDefaultSyncBudgetMs (or the cut exchange's
 * own longer time-out) after the cut command was written.
 *
 * What an exchange leaves on the line (an answer owed, bytes that may still
 * be on their way) is the port's, not the connection's: it is kept in the
 * port's DeviceRecord (the same device node, by whichever path), and every
 * exchange (the settling of what is owed, the line's clearing, the command
 * and its answer; a write or a read made alone) runs under the record's
 * Hold. Two connections of the process to one port therefore never
 * interleave their exchanges, and whichever of them next writes a command
 * settles what any of them left owed. A connection closed while it owes
 * leaves the debt on the record: a connection opened after that close awaits
 * the owed answer up to kHandOverMs after the cut command was written at
 * most; one that was open already awaits it as the cut connection would
 * have. An owed answer that may have come before a later opening of the port
 * (which drops what the line holds) is not awaited; the line is read until
 * it falls quiet instead. An answer that comes later than it is awaited
 * reaches the next exchanges: taken for their answers, it would answer the
 * wrong command. One in the channel is known for what it is when the
 * exchange that meets it is plain (a new connection's first ones are), and
 * is dropped.
 */
#ifndef COSAPI_BASEAPIEX_SERIALFPMODULE_H
#define COSAPI_BASEAPIEX_SERIALFPMODULE_H

#include <memory>

#include "senders/BaseAPIEx_Framed.h"
#include "protocol/CmdProtocal_SerialFPModule.h"
#include "protocol/RecvParser_SModule.h"
#include "SerialComm.h"

/* What the last exchanges on a serial line left on it: the part of the
 * port's record that the module senders keep, on the serial line's clock. */
class SerialLineDebt : public DeviceRecord::Part {
public:
    /* The line may hold bytes of an earlier exchange: a command was written
     * and its answer not read whole, or a read failed, timed out or met other
     * bytes before its frame. The next command then waits for a quiet line. */
    bool lineDirty = false;
    /* The last exchange was cut short before any of its answer came (its
     * read timed out): the module may still answer it until owedUntilMs,
     * and the next command waits for that answer first. */
    bool answerOwed = false;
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

class BaseAPIEx_SerialFPModule : public BaseAPIEx_Framed<CmdProtocal_SerialFPModule> {
public:
    BaseAPIEx_SerialFPModule();
    ~BaseAPIEx_SerialFPModule() override;

    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response, RecvParser_SModule *parser);
    uint32_t sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                        ProtocalParam *param, CmdSet *request);
    uint32_t sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                       ProtocalParam *param, CmdSet *response);

    static const unsigned kMaxCryptoRepeats = 3;
    static const unsigned kMaxResendRepeats = 10;
    /* How long a read of the wait for a quiet line waits for a byte before
     * the line counts as quiet, and how many bytes that wait (or the search
     * for the sync bytes) takes at most in one go. */
    static constexpr uint64_t kDiscardWaitMs = 2;
    static constexpr uint64_t kMaxSkippedBytes = 102400;
    /* Budget of a read whose caller set no time-out (the search for the sync
     * bytes, the wait for a quiet line): what the serial transport gives a
     * short read. */
    static constexpr int64_t kDefaultSyncBudgetMs = 5000;
    /* The time-out of the one read made once such a budget has run out: a
     * look at the line, with the shortest wait the serial transport gives a
     * read (a time-out of zero reads nothing). */
    static constexpr uint64_t kLookMs = 1;
    /* How long after its command a new connection still awaits the answer
     * that a closed connection left owed on the same port: longer than a
     * module takes for any command in the ordinary course (the slowest, a
     * signature or the line calibration, take a few hundred milliseconds).
     * A module that has not answered by then is taken to have dropped it, as
     * a caller who closes the connection to a module that went silent and
     * opens another takes it: such a module is heard again as soon as it
     * answers again, not only once the whole time an answer is owed has
     * passed. */
    static constexpr int64_t kHandOverMs = 500;

    CmdCryptParam cryptParam;
    CmdCryptParam *sessionCrypt;
    COSFeature_FPModule *feature;

    /* What the line owes when the connection's line has no port record (a
     * line behind another transport, a port whose node could not be
     * examined): then it stays the connection's. */
    SerialLineDebt ownLine;

private:
    /* A step on the line: what it owes (the port record's part under its
     * Hold, or ownLine), the connection as the record knows it, and the
     * port's openings that dropped input so far. */
    struct Line {
        SerialLineDebt &debt;
        std::shared_ptr<const SerialConnection> connection;
        uint64_t droppedInput;
    };
    /* Runs step(line) on the connection's line, under the port record's Hold
     * when it has one: the Hold's failure (DEV_TIMEOUT when a call bound
     * passed while another connection's exchange held the port) writes and
     * reads nothing. */
    template <class Step>
    uint32_t onLine(void *devHandle, Step step);
    /* The bodies of sendOutput and sendInput. */
    uint32_t writeCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, ProtocalParam *param,
                          CmdSet *request, const Line &line);
    uint32_t readAnswer(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, ProtocalParam *param,
                        CmdSet *response, SerialLineDebt &debt);

    /* Reads and drops what waits on the line until it stays quiet for a
     * read's wait (kDiscardWaitMs); COMMUNICATE_FAIL when it does not fall
     * quiet within the budget of a read (a byte still comes at the look past
     * it), a failed read's code. */
    static uint32_t discardInput(void *devHandle, const _deviceContext *ctx);
    /* The discarding before a command: the line's reset, which drops what
     * waits without waiting, then discardInput when the line is dirty. */
    uint32_t clearLine(void *devHandle, const _deviceContext *ctx, SerialLineDebt &debt);
    /* Reads the syncLen sync bytes into window, skipping bytes before them
     * within the read's budget and one look past it (*skipped set when it
     * did): the first read's failure when nothing came, RECEIVE_DATA_INVALID
     * when bytes came but not the sync bytes. */
    uint32_t readSyncBytes(void *devHandle, const _deviceContext *context, uint8_t *window, uint64_t syncLen,
                           bool *skipped);
    /* The three reads of one answer frame into frame (the receive buffer);
     * *begun set once its sync bytes came. */
    uint32_t readFrame(void *devHandle, const _deviceContext *ctx, uint8_t *frame, bool *skipped, bool *begun);
    /* Before a command: awaits the owed answer of a cut exchange (a whole
     * frame) within its time and the call bound's, and drops it. The answer's
     * time run out, the debt is forgotten. DEV_TIMEOUT, the debt kept, when
     * the call's time runs out first; DEV_TIMEOUT also when the call's time
     * ran out while a frame was being taken; a failure of the line. */
    uint32_t settleOwedAnswer(void *devHandle, const _deviceContext *ctx, const Line &line);
};

#endif
