#include "senders/BaseAPIEx_USBKey.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <typeinfo>
#include <vector>

#include "COSAPI.h"
#include "common/BranchHints.h"
#include "common/CallerLength.h"
#include "common/COSCommon.h"
#include "common/SecureBytes.h"
#include "CallDeadline.h"
#include "DeviceClock.h"
#include "DeviceRecord.h"
#include "Hid.h"
#include "senders/OwedAnswerWait.h"

/* What a message cut short left owed on the device: the rest of the message,
 * or the device's answer to a message that went out whole (all of it, or
 * the rest of it after what was read), until the end of the debt's window. */
struct BaseAPIEx_USBKey::Owed : DeviceRecord::Part {
    SecureBytes rest;
    std::vector<uint8_t> tag;
    ReportShape shape{}; /* tag points into tag */
    uint8_t sequence = 0;
    bool reportsOwed = false;
    /* The message went out whole: the device's answer to it is still to be
     * read, from where `read` left it. */
    bool answerOwed = false;
    AnswerRead read;
    /* The end of the debt's window (DeviceClock_NowMs): a debt not settled
     * by then is given up. */
    int64_t untilMs = 0;
    /* When the message (its first report, or for an answer owed the whole
     * message) went out, and by which connection. */
    int64_t wentOutAtMs = 0;
    std::shared_ptr<const DeviceConnection> writer;

    /* Something is owed, whether its window has passed or not. */
    bool pending() const { return reportsOwed || answerOwed; }
    bool owes(int64_t nowMs) const override { return pending() && untilMs - nowMs > 0; }
};

namespace {

/* The senders made so far: each is one connection's. */
std::atomic<uint64_t> g_openings{0};

/* One report's bytes: on the stack for the report sizes of the HID
 * families, so that an exchange allocates nothing for its reports; on the
 * heap for a longer one. A report of a request is zeroed first and wiped when
 * done (it holds pieces of the request); one that is read into is zeroed
 * before each read (readOneReport). */
class ReportBuffer {
public:
    ReportBuffer(uint64_t size, bool request) : size_(size), wipe_(request)
    {
        if (COSAPI_LIKELY(size <= sizeof kept_)) {
            data_ = kept_;
            if (request)
                memset(kept_, 0, size);
        } else {
            spilled_.resize(size);
            data_ = spilled_.data();
        }
    }
    ~ReportBuffer()
    {
        if (wipe_)
            OPENSSL_cleanse(data_, size_);
    }
    ReportBuffer(const ReportBuffer &) = delete;
    ReportBuffer &operator=(const ReportBuffer &) = delete;

    uint8_t *data() { return data_; }
    uint64_t size() const { return size_; }
    uint8_t &operator[](uint64_t i) { return data_[i]; }

private:
    uint8_t kept_[256];
    SecureBytes spilled_;
    uint8_t *data_;
    const uint64_t size_;
    const bool wipe_;
};

}  // namespace

BaseAPIEx_USBKey::BaseAPIEx_USBKey()
    : BaseAPIEx_OneCall<CmdProtocal_USBKey>(kMessageMax), overrideTrailingRead(0), trailingReadValue(0),
      sessionCrypt(nullptr), feature(nullptr), connection_(std::make_shared<DeviceConnection>())
{
    connection_->opening = ++g_openings;
}

BaseAPIEx_USBKey::BaseAPIEx_USBKey(uint8_t trailingRead) : BaseAPIEx_USBKey()
{
    overrideTrailingRead = 1;
    trailingReadValue = trailingRead;
}

/* A record of the sender's own is found by no other connection: its debt goes
   with the sender. */
BaseAPIEx_USBKey::~BaseAPIEx_USBKey()
{
    connection_->closedAfter = g_openings.load();
    if (!ownRecord_)
        return;
    DeviceRecord::Hold hold(*ownRecord_);
    if (hold.held())
        ownRecord_->part<Owed>() = Owed();
}

DeviceRecord *BaseAPIEx_USBKey::recordOf(void *devHandle)
{
    /* The HID connection keeps its record as long as devHandle is open. */
    if (DeviceRecord *record = Hid_Inner_DeviceRecord(devHandle))
        return record;
    /* Another transport (a caller's own, through the function list) names no
       device: the debt stays with this sender, as its connection's. */
    if (DeviceRecord *made = ownRecordMade_.load(std::memory_order_acquire); COSAPI_LIKELY(made != nullptr))
        return made;
    return makeOwnRecord();
}

DeviceRecord *BaseAPIEx_USBKey::makeOwnRecord()
{
    static std::atomic<uint64_t> s_senders{0};
    std::lock_guard<std::mutex> guard(ownRecordMutex_);
    if (!ownRecord_) {
        ownRecord_ = DeviceRecord::of("hid-sender:" + std::to_string(++s_senders));
        ownRecordMade_.store(ownRecord_.get(), std::memory_order_release);
    }
    return ownRecord_.get();
}

/* One exchange (what a message cut short left owed, the request's reports
 * out, the answer's reports in) is one unit on the device: any other exchange
 * with it, of this connection or another, waits. */
template <class Fn>
uint32_t BaseAPIEx_USBKey::underRecord(void *devHandle, Fn &&fn)
{
    DeviceRecord *record = recordOf(devHandle);
    if (COSAPI_UNLIKELY(record == nullptr))
        return COSAPI_RET_HOST_MEMORY;
    DeviceRecord::Hold hold(*record);
    if (COSAPI_UNLIKELY(!hold.held()))
        return COSCommon_DeviceIoRetConvert(hold.code());
    return fn(record->part<Owed>());
}

/* The record's report geometry must leave room for message bytes after the
 * headers of both report kinds. */
static ProtocalParam_USBKey *usableParam(ProtocalParam_USBKey *p)
{
    if (p == nullptr || p->reportPrefix == nullptr || p->reportSize <= p->prefixLen + 3)
        return nullptr;
    return p;
}

/* The parameter record as this family's: the family's own record is known
 * by its type alone, without the search of a dynamic_cast (which a record of
 * a derived family still takes). */
static ProtocalParam_USBKey *asUsbParam(ProtocalParam *param)
{
    if (COSAPI_LIKELY(param != nullptr && typeid(*param) == typeid(ProtocalParam_USBKey)))
        return static_cast<ProtocalParam_USBKey *>(param);
    return dynamic_cast<ProtocalParam_USBKey *>(param);
}

static ProtocalParam_USBKey *usableParam(ProtocalParam *param)
{
    return usableParam(asUsbParam(param));
}

uint32_t BaseAPIEx_USBKey::sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                                       ProtocalParam *param, CmdSet *request, CmdSet *response)
{
    if (COSAPI_UNLIKELY(protocal == nullptr || request == nullptr || response == nullptr))
        return COSAPI_RET_ARGUMENTBAD;

    ProtocalParam_USBKey *usbParam = asUsbParam(param);
    if (usbParam != nullptr && overrideTrailingRead == 1)
        usbParam->trailingRead = trailingReadValue;
    ProtocalParam_USBKey *p = usableParam(usbParam);
    if (COSAPI_UNLIKELY(p == nullptr))
        return COSAPI_RET_ARGUMENTBAD;

    return underRecord(devHandle,
                       [&](Owed &owed) { return exchange(devHandle, ctx, crypt, *p, request, response, owed); });
}

uint32_t BaseAPIEx_USBKey::exchange(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                    ProtocalParam_USBKey &param, CmdSet *request, CmdSet *response, Owed &owed)
{
    uint8_t *received = receiveBuffer();
    if (COSAPI_UNLIKELY(received == nullptr))
        return COSAPI_RET_HOST_MEMORY;
    uint8_t *frame = nullptr;
    uint64_t outLen = 0;
    uint32_t rv = wrapRequest(protocal, crypt, &param, request, &frame, &outLen);
    if (COSAPI_UNLIKELY(rv != COSAPI_RET_OK))
        return rv;
    /* What a message cut short before left owed goes first: the rest of
     * the message, the device's answer to it. */
    if (COSAPI_UNLIKELY(owed.pending())) {
        /* What the settlement writes (the rest of the cut message) is none
         * of this exchange's message. */
        DeviceRecord::Settling settling(*recordOf(devHandle));
        rv = settleOwed(devHandle, ctx, param.timeoutMs, owed);
    }
    if (COSAPI_LIKELY(rv == COSAPI_RET_OK))
        rv = writeMessage(devHandle, ctx, param, frame, outLen, owed);
    /* The request can carry PINs and keys in clear. */
    OPENSSL_cleanse(frame, outLen);
    if (COSAPI_UNLIKELY(rv != COSAPI_RET_OK))
        return rv;
    /* The request went out whole: until its answer has been read whole, the
     * answer is owed on the device (a cut read leaves the rest of it on its
     * way, to be taken for the next command's answer). The debt is written
     * down when the read leaves it, owed from the moment the message went
     * out: the first reading of the device layer's clock after it, which a
     * wait for the answer or a call bound makes; an exchange that leaves
     * nothing owed reads no clock. */
    const ReportShape shape = shapeOf(param);
    DeviceClockMoment wentOut;
    AnswerRead read;
    uint64_t inLen = CMDSET_BUFFER_SIZE;
    rv = readMessage(devHandle, ctx, shape, received, &inLen, read);
    /* The late answer of a command that an earlier connection wrote in its
     * channel and gave up on (its bound passed) is not this command's
     * answer: it goes, and the own answer is read after it. */
    if (COSAPI_UNLIKELY(rv == COSAPI_RET_OK && CmdProtocal::lateAnswerInTheChannel(crypt, received, inLen, response)))
        rv = skipLateAnswers(devHandle, ctx, crypt, shape, received, &inLen, read, response);
    /* An answer read whole, or reports that are no answer (they came and
     * were taken), leave nothing owed. */
    if (COSAPI_UNLIKELY(!read.whole && rv != COSAPI_RET_RECEIVE_DATA_INVALID))
        leaveAnswerOwed(owed, shape, wentOut, read);
    if (COSAPI_UNLIKELY(rv != COSAPI_RET_OK))
        return rv;
    return protocal->unwrapCmd(crypt, &param, received, inLen, response);
}

uint32_t BaseAPIEx_USBKey::skipLateAnswers(void *devHandle, const _deviceContext *ctx, CmdCryptParam *crypt,
                                           const ReportShape &shape, uint8_t *received, uint64_t *inLen,
                                           AnswerRead &read, CmdSet *response)
{
    /* The message in received is such a late answer. */
    for (unsigned late = 0;; ++late) {
        if (late == CmdProtocal::kMaxLateAnswersSkipped)
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        read = AnswerRead();
        *inLen = CMDSET_BUFFER_SIZE;
        const uint32_t rv = readMessage(devHandle, ctx, shape, received, inLen, read);
        if (rv != COSAPI_RET_OK || !CmdProtocal::lateAnswerInTheChannel(crypt, received, *inLen, response))
            return rv;
    }
}

void BaseAPIEx_USBKey::leaveAnswerOwed(Owed &owed, const ReportShape &shape, DeviceClockMoment &wentOut,
                                       const AnswerRead &read)
{
    owe(owed, shape, wentOut.at());
    owed.read = read;
}

uint32_t BaseAPIEx_USBKey::init_devctx(_deviceContext *ctx)
{
    return initTransferContext(ctx);
}

BaseAPIEx_USBKey::ReportShape BaseAPIEx_USBKey::shapeOf(const ProtocalParam_USBKey &p)
{
    return {p.reportPrefix, p.prefixLen, p.reportSize, p.timeoutMs, p.trailingRead};
}

/* Transfer block of one report: the caller's block (or a cleared one), the
 * record's time-out and the direction. */
static void reportContext(const _deviceContext *ctx, uint64_t timeoutMs, uint32_t direction, _deviceContext *out)
{
    /* Without a caller's block this is the cleared block init_devctx gives. */
    BaseAPIEx::makeTransferContext(ctx, direction, out);
    out->timeoutValid = 1;
    out->timeoutMs = timeoutMs;
}

uint32_t BaseAPIEx_USBKey::writeFurtherReports(void *devHandle, _deviceContext *context, const ReportShape &shape,
                                               const uint8_t *data, uint64_t dataLen, uint64_t *at, uint8_t *sequence)
{
    ReportBuffer report(shape.reportSize, true); /* wiped when done: it held pieces of the request */
    const uint64_t room = shape.reportSize - shape.tagLen - 1;
    while (*at < dataLen) {
        memset(report.data(), 0, report.size());
        memcpy(report.data(), shape.tag, shape.tagLen);
        report[shape.tagLen] = *sequence;
        const uint64_t chunk = dataLen - *at < room ? dataLen - *at : room;
        memcpy(report.data() + shape.tagLen + 1, data + *at, chunk);
        int32_t io = DeviceIo_SendCmd_Ex(devHandle, context, report.data(), report.size(), nullptr, nullptr);
        if (io != DEVIO_RET_OK)
            return COSCommon_DeviceIoRetConvert(io);
        *at += chunk;
        ++*sequence;
    }
    return COSAPI_RET_OK;
}

int64_t BaseAPIEx_USBKey::windowEnd(const ReportShape &shape, int64_t fromMs)
{
    return fromMs + std::max<int64_t>(kOwedWindowMs, (int64_t)std::min<uint64_t>(shape.timeoutMs, INT32_MAX));
}

void BaseAPIEx_USBKey::owe(Owed &owed, const ReportShape &shape)
{
    owe(owed, shape, DeviceClock_NowMs());
}

void BaseAPIEx_USBKey::owe(Owed &owed, const ReportShape &shape, int64_t wentOutAtMs)
{
    SecureBytes().swap(owed.rest);
    owed.tag.assign(shape.tag, shape.tag + shape.tagLen);
    owed.shape = shape;
    owed.shape.tag = owed.tag.data();
    owed.reportsOwed = false;
    owed.answerOwed = true;
    owed.read = AnswerRead();
    owed.untilMs = windowEnd(shape, wentOutAtMs);
    owed.wentOutAtMs = wentOutAtMs;
    owed.writer = connection_;
}

void BaseAPIEx_USBKey::keepOwedRest(Owed &owed, const ReportShape &shape, const uint8_t *data, uint64_t dataLen,
                                    uint64_t at, uint8_t sequence)
{
    owe(owed, shape);
    owed.rest = SecureBytes(data + at, data + dataLen);
    owed.sequence = sequence;
    owed.reportsOwed = true;
    owed.answerOwed = false;
}

uint32_t BaseAPIEx_USBKey::settleOwed(void *devHandle, _deviceContext *ctx, uint64_t timeoutMs, Owed &owed)
{
    if (!owed.pending())
        return COSAPI_RET_OK;
    /* A debt not settled within its window is given up: the device had the
     * whole window to take the rest of its message, or to answer it. A
     * device that holds an answer still has it on the host, in the IN
     * transfers kept standing: it is looked for once, without waiting. */
    const bool windowPassed = owed.untilMs - DeviceClock_NowMs() <= 0;
    if (windowPassed && owed.reportsOwed) {
        owed = Owed();
        return COSAPI_RET_OK;
    }
    /* Nothing is written past the call's bound: the debt waits for a call
     * with time to pay it. */
    if (CallDeadline::passed())
        return COSAPI_RET_DEV_TIMEOUT;
    ReportShape shape = owed.shape;
    shape.timeoutMs = timeoutMs;
    if (owed.reportsOwed) {
        /* Not a begun message of this call: each report waits what the
         * call's bound leaves, and no longer than the window (a device that
         * takes none is not waited for without limit); one not written stays
         * owed with the rest. */
        const uint64_t windowLeft = (uint64_t)(owed.untilMs - DeviceClock_NowMs());
        shape.timeoutMs = timeoutMs == 0 ? windowLeft : std::min<uint64_t>(timeoutMs, windowLeft);
        _deviceContext context;
        reportContext(ctx, shape.timeoutMs, DEVCTX_SEND_ONLY, &context);
        uint64_t at = 0;
        uint8_t sequence = owed.sequence;
        const uint32_t rv =
            writeFurtherReports(devHandle, &context, shape, owed.rest.data(), owed.rest.size(), &at, &sequence);
        if (rv != COSAPI_RET_OK) {
            /* The reports written are the device's now: they are off the debt. */
            owed.rest = SecureBytes(owed.rest.begin() + static_cast<ptrdiff_t>(at), owed.rest.end());
            owed.sequence = sequence;
            /* The device took none of it within the window: given up. */
            if (owed.untilMs - DeviceClock_NowMs() <= 0)
                owed = Owed();
            return rv;
        }
        /* The message is whole on the device: its answer is owed from now. */
        owe(owed, owed.shape);
    }
    /* The answer is awaited within the call's own time-out and bound, and no
     * longer than its window has left (past it, the one look). A connection
     * opened after the one that wrote the message was closed awaits it only
     * as long as it is handed on. */
    int64_t until = owed.untilMs;
    if (owed.writer && connection_->openedAfterTheCloseOf(*owed.writer))
        until = std::min(until, owed.wentOutAtMs + kHandOverMs);
    const OwedAnswerWait wait(until, timeoutMs);
    shape.timeoutMs = wait.ms();
    uint64_t answerLen = 0;
    const uint32_t rv = readMessage(devHandle, ctx, shape, nullptr, &answerLen, owed.read, true);
    /* The call's own time-out or its bound ended the wait before the window
     * did: the answer may still come, and stays owed as it was, and the call
     * writes nothing (a message written now would have the late answer taken
     * for its own). Only the answer, the end of the window or the device
     * leaving ends the debt. */
    if (rv == COSAPI_RET_DEV_TIMEOUT && wait.endedBeforeTheWindow())
        return COSAPI_RET_DEV_TIMEOUT;
    if (rv != COSAPI_RET_OK && rv != COSAPI_RET_DEV_TIMEOUT && rv != COSAPI_RET_RECEIVE_DATA_INVALID)
        /* The device could not be read (gone, failing): the debt stays for
         * its window. */
        return rv;
    /* The answer came and is dropped, or reports that are no answer came and
     * went, or the device gave none within the window: the device waits for
     * a message of its own now. */
    owed = Owed();
    if (CallDeadline::passed())
        return COSAPI_RET_DEV_TIMEOUT;
    return COSAPI_RET_OK;
}

uint32_t BaseAPIEx_USBKey::write_report(void *devHandle, _deviceContext *ctx, ProtocalParam *param, const uint8_t *data,
                                        uint64_t dataLen)
{
    ProtocalParam_USBKey *p = usableParam(param);
    if (p == nullptr || data == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return underRecord(devHandle, [&](Owed &owed) { return writeMessage(devHandle, ctx, *p, data, dataLen, owed); });
}

uint32_t BaseAPIEx_USBKey::writeMessage(void *devHandle, _deviceContext *ctx, const ProtocalParam_USBKey &p,
                                        const uint8_t *data, uint64_t dataLen, Owed &owed)
{
    if (COSAPI_UNLIKELY(data == nullptr))
        return COSAPI_RET_ARGUMENTBAD;
    /* The message length travels in 16 bits. */
    if (COSAPI_UNLIKELY(!CallerLength_Fits(0, dataLen, kMessageMax)))
        return COSAPI_RET_ARGUMENTBAD;

    _deviceContext context;
    reportContext(ctx, p.timeoutMs, DEVCTX_SEND_ONLY, &context);

    /* The first report goes out as any transfer does: under a call bound
     * within the time left, and not at all once it has passed. When it does
     * not go out, the device has nothing of the message. */
    uint64_t sent;
    {
        ReportBuffer report(p.reportSize, true); /* wiped when done: it held pieces of the request */
        memcpy(report.data(), p.reportPrefix, p.prefixLen);
        uint64_t pos = p.prefixLen;
        report[pos++] = p.firstReportMarker;
        report[pos++] = (uint8_t)(dataLen >> 8);
        report[pos++] = (uint8_t)dataLen;
        const uint64_t room = p.reportSize - pos;
        sent = dataLen < room ? dataLen : room;
        if (sent > 0)
            memcpy(report.data() + pos, data, sent);
        int32_t io = DeviceIo_SendCmd_Ex(devHandle, &context, report.data(), report.size(), nullptr, nullptr);
        if (COSAPI_UNLIKELY(io != DEVIO_RET_OK))
            return COSCommon_DeviceIoRetConvert(io);
    }
    /* A message that fits in its first report is out. */
    if (sent >= dataLen)
        return COSAPI_RET_OK;

    /* A device takes a message's reports as one: once the first is out, a
     * call bound that passes stops nothing before the last, or the device
     * would keep half a message for the next one to meet. Each further
     * report still waits no longer than its own time-out, or the finite wait
     * of a begun message; one that is not taken leaves the rest owed. */
    CallDeadline::WholeMessage whole;
    const ReportShape shape = shapeOf(p);
    uint8_t sequence = 0;
    const uint32_t rv = writeFurtherReports(devHandle, &context, shape, data, dataLen, &sent, &sequence);
    if (COSAPI_UNLIKELY(rv != COSAPI_RET_OK))
        keepOwedRest(owed, shape, data, dataLen, sent, sequence);
    return rv;
}

/* Reads one report into report (zeroed first). Empty reads are repeated,
 * but only so often: a device that keeps answering with nothing times out.
 * *got is the number of bytes that arrived. */
static uint32_t readOneReport(void *devHandle, _deviceContext *context, ReportBuffer &report, uint64_t *got,
                              bool repeatEmpty)
{
    for (unsigned attempt = 0; attempt < BaseAPIEx_USBKey::kMaxEmptyReads; attempt++) {
        memset(report.data(), 0, report.size());
        uint64_t n = report.size();
        int32_t io = DeviceIo_SendCmd_Ex(devHandle, context, nullptr, 0, report.data(), &n);
        if (COSAPI_UNLIKELY(io != DEVIO_RET_OK))
            return COSCommon_DeviceIoRetConvert(io);
        if (COSAPI_UNLIKELY(n > report.size()))
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        *got = n;
        if (COSAPI_LIKELY(n > 0 || !repeatEmpty))
            return COSAPI_RET_OK;
    }
    return COSAPI_RET_DEV_TIMEOUT;
}

uint32_t BaseAPIEx_USBKey::read_report(void *devHandle, _deviceContext *ctx, ProtocalParam *param, uint8_t *out,
                                       uint64_t *outLen)
{
    ProtocalParam_USBKey *p = usableParam(param);
    if (p == nullptr || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    AnswerRead read;
    return readMessage(devHandle, ctx, shapeOf(*p), out, outLen, read);
}

uint32_t BaseAPIEx_USBKey::readMessage(void *devHandle, const _deviceContext *ctx, const ReportShape &shape,
                                       uint8_t *out, uint64_t *outLen, AnswerRead &read, bool drop)
{
    _deviceContext context;
    reportContext(ctx, shape.timeoutMs, DEVCTX_RECEIVE_ONLY, &context);
    ReportBuffer report(shape.reportSize, false);
    const uint64_t tag = shape.tagLen;
    uint64_t got = 0;
    uint32_t rv;

    if (COSAPI_LIKELY(!read.begun)) {
        rv = readOneReport(devHandle, &context, report, &got, true);
        if (COSAPI_UNLIKELY(rv != COSAPI_RET_OK))
            return rv;
        if (COSAPI_UNLIKELY(got < tag + 3 || memcmp(report.data(), shape.tag, tag) != 0))
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        read.begun = true;
        read.total = ((uint64_t)report[tag + 1] << 8) | report[tag + 2];
        /* Only bytes that arrived are taken; a report that carries fewer
         * than the message still needs adds what it has. */
        read.received = got - (tag + 3) < read.total ? got - (tag + 3) : read.total;
        read.sequence = 0;
        if (COSAPI_UNLIKELY(!drop && *outLen < read.total)) {
            *outLen = read.total;
            return COSAPI_RET_BUFFER_TOO_SMALL;
        }
        if (COSAPI_UNLIKELY(!drop && read.total > 0 && out == nullptr))
            return COSAPI_RET_ARGUMENTBAD;
        if (!drop && read.received > 0)
            memcpy(out, report.data() + tag + 3, read.received);
    }

    /* Dropped, the message (or the rest of one begun before) is read to its
     * end and nothing of it kept. */
    unsigned stalled = 0;
    while (read.received < read.total) {
        rv = readOneReport(devHandle, &context, report, &got, true);
        if (COSAPI_UNLIKELY(rv != COSAPI_RET_OK))
            return rv;
        if (COSAPI_UNLIKELY(got < tag + 1 || memcmp(report.data(), shape.tag, tag) != 0))
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        /* A report out of turn (one lost, one sent twice, the start of
         * another answer) would splice foreign bytes into this answer. */
        if (COSAPI_UNLIKELY(report[tag] != read.sequence++))
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        const uint64_t available = got - (tag + 1);
        const uint64_t chunk = read.total - read.received < available ? read.total - read.received : available;
        if (COSAPI_UNLIKELY(chunk == 0 && ++stalled >= kMaxEmptyReads))
            return COSAPI_RET_DEV_TIMEOUT;
        if (!drop && chunk > 0)
            memcpy(out + read.received, report.data() + tag + 1, chunk);
        read.received += chunk;
    }

    if (shape.trailingRead == 1) {
        rv = readOneReport(devHandle, &context, report, &got, false);
        if (COSAPI_UNLIKELY(rv != COSAPI_RET_OK))
            return rv;
    }
    read.whole = true;
    *outLen = read.total;
    return COSAPI_RET_OK;
}
