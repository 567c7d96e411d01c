/*
 * Puts one ModuleModel behind four transport shapes. HID reports are reassembled by a
 * ReportAssembler. A serial byte stream is resynchronised on EF 01 and cut into frames by
 * frameLengthFromHeader. A WBF exchange is unwrapped and rewrapped through protosim. SCSI vendor
 * blocks work in pairs: a write block queues the model's answers and a later read block fetches
 * one. Each pipe guards its own state with its mu_, and answers reach the host in the order the
 * model produced them. The HID fault switches corruptTag_ and truncate_ fire once, on the next
 * queued answer, and are then cleared.
 */
#include "module/ModulePipes.h"

#include <algorithm>
#include <cstring>

#include "proto/ProtoCodecs.h"

namespace modsim {

// ---------------------------------------------------------------------------
// HID reports
// ---------------------------------------------------------------------------

void HidReportPipe::hostWrites(const uint8_t *report, size_t len)
{
    std::vector<Bytes> answers;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Zero-initialised, so a report shorter than Report is recorded zero-padded and a longer
        // one is recorded cut to Report's size.
        Report copy{};
        std::memcpy(copy.data(), report, std::min(len, copy.size()));
        // Recorded before any check, so hostReports() also lists the reports that are rejected
        // below.
        written_.push_back(copy);
        // Strict start applies only between messages and only to reports longer than 4 bytes,
        // where byte 4 is the marker. A report of 4 bytes or fewer still goes to the assembler.
        if (strictStart_ && in_.state() == ReportAssembler::State::Idle && len > 4 && report[4] != kHostFirstMarker &&
            report[4] != kHostFirstMarkerSkf) {
            ++rejected_;
            return;
        }
        // feed keeps the partial message across calls; the state says whether this report finished
        // it.
        const ReportAssembler::State s = in_.feed(report, len);
        // A bad tag or length throws away the partial message, so the next report is taken as a
        // fresh start rather than a continuation.
        if (s == ReportAssembler::State::BadTag || s == ReportAssembler::State::BadLength) {
            ++rejected_;
            in_.reset();
            return;
        }
        // Still mid-message: wait for more reports without answering.
        if (s != ReportAssembler::State::Complete)
            return;
        // The marker and message are read before reset(), which clears them.
        lastMarker_ = in_.firstMarker();
        const Bytes msg = in_.message();
        in_.reset();
        // The model never calls back into the pipe, so holding our lock
        // across the call cannot deadlock.
        answers = model_.handleFrame(msg);
        // queueMessage runs with mu_ already held. It does not lock itself, which is why
        // injectMessage locks before calling it.
        for (const Bytes &a : answers)
            queueMessage(a);
    }
}

// Caller must hold mu_. Turns one message into reports carrying marker_ and appends them to out_.
void HidReportPipe::queueMessage(const Bytes &msg)
{
    std::vector<Report> reports = splitIntoReports(msg, marker_);
    if (corruptTag_) {
        // Overwrites the first tag byte, so the host sees a report without the "TQRN" tag. The
        // switch is cleared after one use.
        reports.front()[0] = 'X';
        corruptTag_ = false;
    }
    if (truncate_) {
        // A one-report answer is delivered whole; only longer answers lose their last report. The
        // switch is cleared either way.
        if (reports.size() > 1)
            reports.pop_back();
        truncate_ = false;
        out_.insert(out_.end(), reports.begin(), reports.end());
        return;  // a cut answer is not followed by the trailing report
    }
    out_.insert(out_.end(), reports.begin(), reports.end());
    // The extra report is "TQRN" followed by zeros, appended after each complete answer while
    // trailing_ is on.
    if (trailing_) {
        Report t{};
        std::memcpy(t.data(), "TQRN", 4);
        out_.push_back(t);
    }
}

// Reports leave in FIFO order; nullopt means the device has nothing queued.
std::optional<Report> HidReportPipe::hostReads()
{
    std::lock_guard<std::mutex> lock(mu_);
    if (out_.empty())
        return std::nullopt;
    Report r = out_.front();
    out_.pop_front();
    return r;
}

size_t HidReportPipe::pendingReports() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return out_.size();
}

// Clears only traffic in flight. written_, rejected_, lastMarker_ and the fault switches keep
// their values.
void HidReportPipe::flush()
{
    std::lock_guard<std::mutex> lock(mu_);
    out_.clear();
    in_.reset();
}

void HidReportPipe::setTrailingReport(bool on)
{
    std::lock_guard<std::mutex> lock(mu_);
    trailing_ = on;
}

void HidReportPipe::setAnswerMarker(uint8_t marker)
{
    std::lock_guard<std::mutex> lock(mu_);
    marker_ = marker;
}

void HidReportPipe::corruptNextAnswerTag()
{
    std::lock_guard<std::mutex> lock(mu_);
    corruptTag_ = true;
}

void HidReportPipe::truncateNextAnswer()
{
    std::lock_guard<std::mutex> lock(mu_);
    truncate_ = true;
}

void HidReportPipe::rejectReportsThatStartNoMessage()
{
    std::lock_guard<std::mutex> lock(mu_);
    strictStart_ = true;
}

void HidReportPipe::injectMessage(const Bytes &message)
{
    std::lock_guard<std::mutex> lock(mu_);
    queueMessage(message);
}

std::vector<Report> HidReportPipe::hostReports() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return written_;
}

size_t HidReportPipe::rejectedReports() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return rejected_;
}

uint8_t HidReportPipe::lastCommandMarker() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return lastMarker_;
}

// ---------------------------------------------------------------------------
// Serial byte stream
// ---------------------------------------------------------------------------

void SerialStreamPipe::hostWrites(const uint8_t *data, size_t len)
{
    std::lock_guard<std::mutex> lock(mu_);
    // written_ keeps every byte, including the bytes later skipped as noise.
    written_.insert(written_.end(), data, data + len);
    in_.insert(in_.end(), data, data + len);
    for (;;) {
        // Resynchronise on EF 01.
        size_t skip = 0;
        // Stops at EF followed by 01, or at an EF that is the last byte, since its 01 may come in
        // the next write. Example: 00 EF 02 EF gives skip = 3, leaving the trailing EF.
        while (skip < in_.size() && !(in_[skip] == 0xEF && (skip + 1 == in_.size() || in_[skip + 1] == 0x01)))
            ++skip;
        if (skip) {
            dropped_ += skip;
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(skip));
        }
        // A zero total, like a buffer shorter than total, leaves the bytes in in_ until a later
        // write completes the frame.
        const size_t total = frameLengthFromHeader(in_.data(), in_.size());
        if (total == 0 || in_.size() < total)
            return;
        const Bytes frame(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(total));
        // The loop goes on, so several frames in one write are each answered, in order.
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(total));
        // The model runs with mu_ held, and every answer frame is appended to the single out_ byte
        // stream.
        for (const Bytes &a : model_.handleFrame(frame))
            out_.insert(out_.end(), a.begin(), a.end());
    }
}

size_t SerialStreamPipe::available() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return out_.size();
}

bool SerialStreamPipe::readExact(size_t n, Bytes &out)
{
    std::lock_guard<std::mutex> lock(mu_);
    // All or nothing: out is left untouched when fewer than n bytes wait.
    if (out_.size() < n)
        return false;
    out.assign(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
}

Bytes SerialStreamPipe::readSome(size_t n)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Clamped, so asking for more than is waiting returns what is there, possibly nothing.
    n = std::min(n, out_.size());
    Bytes out(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

void SerialStreamPipe::flush()
{
    std::lock_guard<std::mutex> lock(mu_);
    out_.clear();
    in_.clear();
}

void SerialStreamPipe::dropUnread()
{
    std::lock_guard<std::mutex> lock(mu_);
    // in_ is kept, so a command the host has half written still completes later.
    out_.clear();
}

void SerialStreamPipe::injectBytes(const Bytes &bytes)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Bypasses the model and lands after any answer bytes not yet read.
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

Bytes SerialStreamPipe::hostBytes() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return written_;
}

size_t SerialStreamPipe::droppedBytes() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return dropped_;
}

// ---------------------------------------------------------------------------
// WBF envelope
// ---------------------------------------------------------------------------

std::optional<Bytes> WbfEnvelopePipe::exchange(const uint8_t *request, size_t len)
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Every request is recorded, malformed ones too. The lock is dropped before the model is
        // called.
        requests_.emplace_back(request, request + len);
    }
    // A caller-built frame travels without the envelope, and so does its answer.
    const bool bare = len >= 2 && request[0] == 0xEF && request[1] == 0x01;
    Bytes frame;
    if (bare)
        frame.assign(request, request + len);
    else if (!protosim::wbfUnwrap(request, len, frame))
        return protosim::wbfWrap(buildFrame(Bytes{code::CommandInvalid}));
    const std::vector<Bytes> answers = model_.handleFrame(frame);
    if (answers.empty())
        return std::nullopt;
    // Only the model's first answer is returned; any further answers are discarded.
    return bare ? answers.front() : protosim::wbfWrap(answers.front());
}

std::vector<Bytes> WbfEnvelopePipe::requests() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

// ---------------------------------------------------------------------------
// Mass-storage vendor command blocks
// ---------------------------------------------------------------------------

bool BHolmBlockPipe::exchange(const uint8_t *envelope, size_t len, size_t capacity, Bytes &answer)
{
    // Cleared first, so every false return leaves answer empty.
    answer.clear();
    protosim::ScsiEnvelope env;
    if (!protosim::parseScsiEnvelope(envelope, len, env))
        return false;
    switch (protosim::classifyBHolmBlock(env.cdb)) {
    case protosim::BHolmBlock::Write: {
        {
            std::lock_guard<std::mutex> lock(mu_);
            // The counter is bumped under the lock, and the model then runs unlocked. Its answers
            // are appended under the lock again, after any already queued.
            ++writes_;
        }
        std::vector<Bytes> answers = model_.handleFrame(env.payload);
        std::lock_guard<std::mutex> lock(mu_);
        for (Bytes &a : answers)
            answers_.push_back(std::move(a));
        return true;
    }
    case protosim::BHolmBlock::Read: {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mu_);
            ++reads_;
            // A read with nothing queued is still counted in reads_.
            if (answers_.empty())
                return false;
            answer = std::move(answers_.front());
            answers_.pop_front();
            // Swapping takes the hook out, so it runs at most once. It runs unlocked, so it may
            // call this pipe's locking methods; std::mutex is not recursive.
            hook.swap(onFetched_);
        }
        if (hook)
            hook();
        // Relocked to read filler_, which the hook may have changed.
        std::lock_guard<std::mutex> lock(mu_);
        if (answer.size() > capacity)
            answer.resize(capacity);
        // Cut to capacity, then padded with filler_. Example: a 10-byte answer with capacity 64
        // gains 54 filler bytes.
        answer.resize(capacity, filler_);
        return true;
    }
    default:
        return false;
    }
}

void BHolmBlockPipe::onNextAnswerFetched(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(mu_);
    onFetched_ = std::move(hook);
}

void BHolmBlockPipe::dropAnswers()
{
    std::lock_guard<std::mutex> lock(mu_);
    answers_.clear();
}

void BHolmBlockPipe::setFiller(uint8_t b)
{
    std::lock_guard<std::mutex> lock(mu_);
    filler_ = b;
}

size_t BHolmBlockPipe::writes() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
}

size_t BHolmBlockPipe::reads() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return reads_;
}

}  // namespace modsim
