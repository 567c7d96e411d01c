/*
 * Sender of the HID report families. A message is cut into reports of
 * reportSize bytes that start with the vendor tag: the first carries a
 * marker and the 16-bit message length, each further one a sequence byte.
 * Answers come back the same way; with trailingRead one more report follows
 * the answer and is dropped.
 *
 * A device takes a message's reports as one message. When a report after
 * the first is not taken (its time-out, or under a call bound the finite wait
 * of a begun message, passed), the device holds the first part of a message
 * and would read the next message's reports as its rest. That debt is the
 * device's, not the connection's: it is kept in the device's record (the
 * HID transport's record of the USB path; a record of the sender's own on
 * any other transport), and before the next message of any connection of the
 * process to the device the rest is written and the device's answer to the
 * message now whole is read and dropped. Every exchange runs under the
 * record's lock, so two connections never interleave their reports.
 *
 * A message that went out whole leaves its answer owed until the answer
 * has been read whole: an exchange whose read was cut (by its time-out or a
 * call bound) or failed leaves the answer, or the rest of it, on its way,
 * and the next exchange of any connection of the process to the device reads
 * it and drops it before it writes, so that it is never taken for that
 * exchange's answer.
 *
 * The call that pays the debt has begun nothing of its own: the reports it
 * writes for the debt wait no longer than its bound leaves (a report not
 * written by then stays owed, the ones written are off the debt), and its
 * wait for the answer owed no longer than its own time-out and its bound.
 * A wait that the bound or the call's own time-out ended leaves the answer
 * owed as it was, and the call answers COSAPI_RET_DEV_TIMEOUT with nothing
 * of its own written: the device may still answer within the window, and
 * that answer would be taken for the call's own. Only an answer that came,
 * the end of the window or the device leaving ends the debt.
 *
 * Every debt has an end: kOwedWindowMs (or the exchange's own longer
 * time-out) after the cut message's first report went out, or after the
 * message went out whole for its answer; a connection opened after the one
 * that wrote the message was closed awaits an answer only kHandOverMs after
 * the message went out. A debt not settled by then is
 * given up: the rest of a message is not written any more (the device had
 * the whole window to take it), and the answer is looked for once among
 * what the device sent, without waiting. So no call waits for a debt
 * without limit, with or without a bound or a time-out of its own.
 *
 * The time a message went out whole is taken only when its answer is left
 * owed: it is the first reading of the device layer's clock after the
 * message (a call bound's look at the time left, the HID transport's as its
 * wait for the answer begins), so that an exchange that leaves nothing owed
 * reads no clock. A caller's own transport (through the function list),
 * whose waits the library does not see, dates it when its read gave up.
 */
#ifndef COSAPI_BASEAPIEX_USBKEY_H
#define COSAPI_BASEAPIEX_USBKEY_H

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "common/BranchHints.h"
#include "common/SecureBytes.h"
#include "senders/BaseAPIEx_OneExchange.h"
#include "protocol/CmdProtocal_USBKey.h"

class DeviceClockMoment;
class DeviceRecord;
struct DeviceConnection;

class BaseAPIEx_USBKey : public BaseAPIEx_OneCall<CmdProtocal_USBKey> {
public:
    BaseAPIEx_USBKey();
    /* Every exchange uses trailingRead instead of the record's value. */
    explicit BaseAPIEx_USBKey(uint8_t trailingRead);
    ~BaseAPIEx_USBKey() override;

    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                         ProtocalParam *param, CmdSet *request, CmdSet *response);

    /* Sends data as reports; param is a ProtocalParam_USBKey. Under a call
       bound the first report waits at most the time left (nothing is sent
       when it does not go out); the rest of the message is then written
       whole (CallDeadline::WholeMessage). When a further report is not
       taken, the rest of the message is kept for the next exchange. */
    uint32_t write_report(void *devHandle, _deviceContext *ctx, ProtocalParam *param, const uint8_t *data,
                          uint64_t dataLen);
    /* Reads one answer message into out (capacity *outLen, message length on
     * return). A continuation report whose sequence byte is not the next one
     * is RECEIVE_DATA_INVALID. */
    uint32_t read_report(void *devHandle, _deviceContext *ctx, ProtocalParam *param, uint8_t *out, uint64_t *outLen);
    /* Clears the transfer fields of ctx (direction, sub-operation, serial
     * settings, time-out, CCID option); param and LUN stay. */
    uint32_t init_devctx(_deviceContext *ctx);

    /* The longest message: its length travels in 16 bits. It is the
       sender's frame capacity (BaseAPIEx::wrapRequest): a longer request
       is refused before any of its bytes is read. */
    static constexpr uint64_t kMessageMax = 0xFFFF;
    /* The most data of one extended APDU without Le that a message
       carries: the message less CLA INS P1 P2, 00 and the two-byte Lc. */
    static constexpr uint64_t kApduDataMax = kMessageMax - 7;

    /* Empty reads in a row that read_report accepts before DEV_TIMEOUT. */
    static const unsigned kMaxEmptyReads = 100;
    /* The owed window: how long after a cut message (or after a message
     * that went out whole, for its answer) its debt is kept, at least; the
     * exchange's own time-out when that is longer. The same time as a serial
     * module's answer is owed. */
    static constexpr int64_t kOwedWindowMs = 5000;
    /* How long after a message went out whole a connection opened after the
     * one that wrote it was closed still awaits its answer, as a serial
     * module's: longer than a module takes for any command in the ordinary
     * course. A module that has not answered by then is taken to have
     * dropped it (a caller who closes the connection to a module that went
     * silent and opens another takes it so): such a module is heard again as
     * soon as it answers again, not only once the whole window has passed. */
    static constexpr int64_t kHandOverMs = 500;

    uint8_t overrideTrailingRead;
    uint8_t trailingReadValue;
    CmdCryptParam *sessionCrypt;
    CmdCryptParam cryptParam;
    COSFeature_FPModule *feature;

private:
    /* What reading and writing reports needs of a parameter record. */
    struct ReportShape {
        const uint8_t *tag;
        uint64_t tagLen;
        uint64_t reportSize;
        uint64_t timeoutMs; /* of each report; 0: none */
        uint8_t trailingRead;
    };
    static ReportShape shapeOf(const ProtocalParam_USBKey &p);

    /* Writes the further reports of a message from data[*at] on, the next
       one with sequence byte *sequence; on a failure *at and *sequence tell
       the report that was not taken. */
    static uint32_t writeFurtherReports(void *devHandle, _deviceContext *context, const ReportShape &shape,
                                        const uint8_t *data, uint64_t dataLen, uint64_t *at, uint8_t *sequence);
    /* How far one answer message has been read. */
    struct AnswerRead {
        bool begun = false;    /* its first report came */
        uint64_t total = 0;    /* its length */
        uint64_t received = 0; /* the bytes of it taken */
        uint8_t sequence = 0;  /* the sequence byte of the next further report */
        bool whole = false;    /* every report of it, the trailing one included, was read */
    };
    /* Reads one answer message, or the rest of the one `read` has begun, into
     * out (capacity *outLen, message length on return); drop: nothing is
     * kept (out unused). */
    static uint32_t readMessage(void *devHandle, const _deviceContext *ctx, const ReportShape &shape, uint8_t *out,
                                uint64_t *outLen, AnswerRead &read, bool drop = false);
    /* What a message cut short left owed on the device: the record's part. */
    struct Owed;
    /* The end of the window of a debt that begins at fromMs. */
    static int64_t windowEnd(const ReportShape &shape, int64_t fromMs);
    /* The answer of a message that has gone out whole is owed from now, or
       from wentOutAtMs (DeviceClock_NowMs), when the message went out. */
    void owe(Owed &owed, const ReportShape &shape);
    void owe(Owed &owed, const ReportShape &shape, int64_t wentOutAtMs);
    /* The record of the device behind devHandle, kept for the call by the
       connection (or by this sender); null when none can be made. */
    DeviceRecord *recordOf(void *devHandle);
    /* The sender's own record, made at its first exchange. */
    COSAPI_COLD DeviceRecord *makeOwnRecord();
    /* Runs fn(the record's Owed part) under the record's lock. */
    template <class Fn>
    uint32_t underRecord(void *devHandle, Fn &&fn);
    /* sendCommand's exchange, under the record's lock. */
    uint32_t exchange(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, ProtocalParam_USBKey &param,
                      CmdSet *request, CmdSet *response, Owed &owed);
    /* The answer in received (*inLen bytes) is the late answer of a command
       written in the channel before: drops it and such answers after it
       (CmdProtocal::kMaxLateAnswersSkipped at most) and reads the exchange's
       own answer into received. */
    COSAPI_COLD static uint32_t skipLateAnswers(void *devHandle, const _deviceContext *ctx, CmdCryptParam *crypt,
                                                const ReportShape &shape, uint8_t *received, uint64_t *inLen,
                                                AnswerRead &read, CmdSet *response);
    /* The answer of a message that went out whole at wentOut was not read
       whole (read tells how far it came): it stays owed. */
    COSAPI_COLD void leaveAnswerOwed(Owed &owed, const ReportShape &shape, DeviceClockMoment &wentOut,
                                     const AnswerRead &read);
    uint32_t writeMessage(void *devHandle, _deviceContext *ctx, const ProtocalParam_USBKey &p, const uint8_t *data,
                          uint64_t dataLen, Owed &owed);
    /* Keeps the rest of a message whose report at data[at] was not taken. */
    COSAPI_COLD void keepOwedRest(Owed &owed, const ReportShape &shape, const uint8_t *data, uint64_t dataLen,
                                  uint64_t at, uint8_t sequence);
    /* Before a message: writes the rest of a message cut short and drops the
       device's answer to it (or drops an answer owed), each transfer within
       timeoutMs (the calling exchange's) and the call's bound, and the wait
       for the answer within the debt's window. COSAPI_RET_DEV_TIMEOUT, with
       what is left of the debt kept, when the call's time ends first; a debt
       whose window has passed is given up. */
    COSAPI_COLD uint32_t settleOwed(void *devHandle, _deviceContext *ctx, uint64_t timeoutMs, Owed &owed);

    /* The record of a transport that keeps none (made on first use, under
       the mutex; ownRecordMade_ is it once made, read without the mutex). */
    std::mutex ownRecordMutex_;
    std::shared_ptr<DeviceRecord> ownRecord_;
    std::atomic<DeviceRecord *> ownRecordMade_{nullptr};
    /* This sender's connection, as the debts it leaves see it (a sender is
     * made with its connection and goes with it). */
    std::shared_ptr<DeviceConnection> connection_;
};

#endif
