/*
 * Emulates the device side of a USB bulk-only mass-storage interface for tests. OnOut parses each
 * 31-byte command block, collects any data-out stage and then hands the command to the ScsiTarget.
 * ExecuteLocked turns the target's result into queued segments, optional data followed by a
 * 13-byte status block, which OnIn drains packet by packet. Test hooks arm one-shot faults, such
 * as stalls, a wrong tag, a bad signature, a short status or timed holds, and the next matching
 * phase consumes them. A target answering kHold leaves a placeholder that ReleaseHeld later fills
 * in. Every handler and hook takes the recursive mutex, and the Locked helpers run under it.
 */
#include "usb/BulkOnly.h"

#include <cstdio>
#include <cstring>

namespace usbsim {

namespace {

// Little-endian 32-bit read, the byte order used by the command block's tag and transfer length.
uint32_t Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

/* The class-specific request that resets a bulk-only interface. */
constexpr uint8_t kResetRequestType = 0x21; /* class, interface, host to device */
constexpr uint8_t kResetRequest = 0xFF;

}  // namespace

// maxPacket is the endpoint packet size that OnIn uses to detect a short packet at the end of a
// segment.
BulkOnlyAdapter::BulkOnlyAdapter(std::shared_ptr<ScsiTarget> target, uint8_t inEndpoint, uint8_t outEndpoint,
                                 size_t maxPacket, uint8_t interfaceNumber)
    : target_(std::move(target)), in_(inEndpoint), out_(outEndpoint), maxPacket_(maxPacket), interface_(interfaceNumber)
{}

std::vector<CbwRecord> BulkOnlyAdapter::Commands() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return commands_;
}

int BulkOnlyAdapter::ClearHaltCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return clearHalts_;
}

std::vector<std::string> BulkOnlyAdapter::Events() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return events_;
}

std::vector<std::vector<uint8_t>> BulkOnlyAdapter::ResetRequests() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return resets_;
}

// A count, not a flag: StallNextCbw(2) stalls the next two command blocks before either is parsed.
void BulkOnlyAdapter::StallNextCbw(int times)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    stallCbw_ = times;
}

// Stalls the status phase that many times. OnIn checks this only when a status segment is at the
// head of the queue.
void BulkOnlyAdapter::StallNextStatus(int times)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    stallStatus_ = times;
}

void BulkOnlyAdapter::WrongTagOnNextStatus()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    wrongTag_ = true;
}

void BulkOnlyAdapter::BadSignatureOnNextStatus()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    badSignature_ = true;
}

// Cuts the next status block to this many bytes. A value of 0, or 13 and above, leaves it whole.
void BulkOnlyAdapter::ShortNextStatus(size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    shortStatus_ = length;
}

// Each hold is one-shot: the next matching phase takes the time point and clears the hold.
void BulkOnlyAdapter::HoldNextDataIn(Clock::time_point release)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    holdDataIn_ = release;
}

void BulkOnlyAdapter::HoldNextDataOutStatus(Clock::time_point release)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    holdDataOutStatus_ = release;
}

void BulkOnlyAdapter::HoldNextCommandBlock(Clock::time_point release)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    holdCbw_ = release;
}

void BulkOnlyAdapter::HoldNextDataOut(Clock::time_point release)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    holdDataOut_ = release;
}

// Reopens a closed OUT endpoint and makes every queued segment deliverable at once, but
// placeholders still waiting on the target stay blocked.
void BulkOnlyAdapter::ReleaseHeldPhases()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    outClosedUntil_ = Clock::time_point::min();
    for (Segment &segment : segments_)
        segment.release = Clock::time_point::min();
}

void BulkOnlyAdapter::StallNextDataInAfter(size_t bytes)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    stallDataInAfter_ = bytes;
}

// True while a one-shot hold or a data-in stall is armed and no command has consumed it yet.
bool BulkOnlyAdapter::NextCommandScriptWaiting() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return holdDataIn_ || holdDataOutStatus_ || holdCbw_ || holdDataOut_ || stallDataInAfter_;
}

// Disarms those same one-shot settings. Stall counts and status faults stay armed.
void BulkOnlyAdapter::CallOffNextCommandScript()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    holdDataIn_.reset();
    holdDataOutStatus_.reset();
    holdCbw_.reset();
    holdDataOut_.reset();
    stallDataInAfter_.reset();
}

void BulkOnlyAdapter::SetResetAnswer(ResetAnswer answer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    resetAnswer_ = answer;
}

void BulkOnlyAdapter::AtNextDataOutStatus(Moment step)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    atDataOutStatus_ = std::move(step);
}

void BulkOnlyAdapter::AtNextResetAccepted(Moment step)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    atResetAccepted_ = std::move(step);
}

// Replaces the first placeholder left by a kHold answer with its status block and, when data is
// given, puts a data segment in front of it. Any armed status fault applies to this status block.
// Does nothing when no placeholder is waiting.
void BulkOnlyAdapter::ReleaseHeld(const std::vector<uint8_t> &dataIn, uint8_t status)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = segments_.begin(); it != segments_.end(); ++it) {
        if (!it->awaitingTarget)
            continue;
        const uint32_t tag = it->tag;
        it = segments_.erase(it);
        it = segments_.insert(it, StatusLocked(tag, status, Clock::time_point::min()));
        if (!dataIn.empty()) {
            Segment data;
            data.bytes = dataIn;
            data.tag = tag;
            segments_.insert(it, data);
        }
        return;
    }
}

void BulkOnlyAdapter::EventLocked(std::string event)
{
    events_.push_back(std::move(event));
}

// Builds the status block as signature, tag, four zero residue bytes and the status byte. Any
// armed wrong-tag, bad-signature or short-status fault is applied here and then cleared; for
// example, with a wrong tag armed, tag 7 goes out as 0x107.
BulkOnlyAdapter::Segment BulkOnlyAdapter::StatusLocked(uint32_t tag, uint8_t status, Clock::time_point release)
{
    Segment segment;
    segment.status = true;
    segment.tag = tag;
    segment.release = release;
    std::vector<uint8_t> &csw = segment.bytes;
    csw = {'U', 'S', 'B', 'S'};
    const uint32_t sent = wrongTag_ ? tag + 0x100 : tag;
    for (int i = 0; i < 4; ++i)
        csw.push_back(static_cast<uint8_t>(sent >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        csw.push_back(0); /* residue */
    csw.push_back(status);
    if (badSignature_)
        csw[3] = 'X';
    if (shortStatus_ > 0 && shortStatus_ < csw.size())
        csw.resize(shortStatus_);
    wrongTag_ = badSignature_ = false;
    shortStatus_ = 0;
    return segment;
}

void BulkOnlyAdapter::ExecuteLocked(const CbwRecord &cbw)
{
    // Bit 7 of the flags gives the direction. A data-out command reaches this point only after its
    // data has been collected.
    const bool dataIn = (cbw.flags & 0x80) != 0;
    std::vector<uint8_t> bytes;
    // Without a target, every command succeeds with no data.
    int status = target_ ? target_->OnCommand(cbw.lun, cbw.cdb, cbw.dataOut, dataIn ? cbw.dataLength : 0, bytes) : 0;
    // A placeholder keeps the queue in order. Because it is never deliverable, it blocks every
    // later segment until ReleaseHeld replaces it.
    if (status == ScsiTarget::kHold) {
        Segment placeholder;
        placeholder.tag = cbw.tag;
        placeholder.awaitingTarget = true;
        segments_.push_back(placeholder);
        return;
    }
    /* A failed data-in command that produced no data still has a data phase:
     * like a real device, fill it so that the status block comes in the status
     * phase and is not taken for data. */
    if (dataIn && bytes.empty() && status != 0 && cbw.dataLength > 0)
        bytes.assign(cbw.dataLength, 0);
    // A data-in hold delays the data segment and the status block behind it, since both take the
    // same release time.
    Clock::time_point release = Clock::time_point::min();
    if (dataIn && holdDataIn_) {
        release = *holdDataIn_;
        holdDataIn_.reset();
    }
    if (dataIn && !bytes.empty()) {
        Segment data;
        data.bytes = std::move(bytes);
        data.tag = cbw.tag;
        data.release = release;
        // Truncates the data to the armed count and marks a halt, so 512 bytes with a stall after
        // 100 sends 100 bytes and then stalls. A count at or above the data size only disarms the
        // setting.
        if (stallDataInAfter_) {
            if (*stallDataInAfter_ < data.bytes.size()) {
                data.bytes.resize(*stallDataInAfter_);
                data.haltAfter = true;
            }
            stallDataInAfter_.reset();
        }
        segments_.push_back(std::move(data));
    }
    if (!dataIn && cbw.dataLength > 0 && holdDataOutStatus_) {
        release = *holdDataOutStatus_;
        holdDataOutStatus_.reset();
    }
    segments_.push_back(StatusLocked(cbw.tag, static_cast<uint8_t>(status), release));
    // The step runs when OnIn has sent this status block.
    if (!dataIn && cbw.dataLength > 0 && atDataOutStatus_) {
        segments_.back().whenSent = std::move(atDataOutStatus_);
        atDataOutStatus_ = nullptr;
    }
}

bool BulkOnlyAdapter::DeliverableLocked(const Segment &segment) const
{
    // A segment waits while it stands for a held target answer or while its release time is still
    // ahead.
    return !segment.awaitingTarget && segment.release <= Clock::now();
}

Outcome BulkOnlyAdapter::OnOut(uint8_t endpoint, const std::vector<uint8_t> &data)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (endpoint != out_)
        return Outcome::Stall;
    // A command-block hold is armed only between commands. It closes OUT so that this write and
    // later ones stay pending until the time point.
    if (!collecting_ && holdCbw_) {
        outClosedUntil_ = *holdCbw_;
        holdCbw_.reset();
    }
    /* A write that the device does not take stays pending; the host's
     * time-out ends it, and the device never saw its bytes. */
    if (Clock::now() < outClosedUntil_)
        return Outcome::Pending;
    // Data-out bytes are appended to the last recorded command. The command runs once at least
    // dataLength bytes have arrived, and any extra bytes stay in dataOut.
    if (collecting_) {
        CbwRecord &cbw = commands_.back();
        cbw.dataOut.insert(cbw.dataOut.end(), data.begin(), data.end());
        if (cbw.dataOut.size() >= cbw.dataLength) {
            collecting_ = false;
            ExecuteLocked(cbw);
        }
        return Outcome::Done;
    }
    if (stallCbw_ > 0) {
        --stallCbw_;
        return Outcome::Stall;
    }
    // Only a block of exactly 31 bytes starting with USBC is a command; anything else stalls.
    if (data.size() != 31 || memcmp(data.data(), "USBC", 4) != 0)
        return Outcome::Stall;
    CbwRecord cbw;
    cbw.raw = data;
    cbw.tag = Le32(&data[4]);
    cbw.dataLength = Le32(&data[8]);
    cbw.flags = data[12];
    cbw.lun = data[13];
    // The CDB length comes from byte 14 and is capped at 16 bytes.
    cbw.cdb.assign(data.begin() + 15, data.begin() + 15 + std::min<size_t>(data[14], 16));
    commands_.push_back(cbw);
    EventLocked("cbw " + std::to_string(cbw.tag));
    /* What the device still owes of earlier commands stays ahead of this one's answer. */
    if (!(cbw.flags & 0x80) && cbw.dataLength > 0) {
        // A data-out command waits for its data, and an armed data-out hold closes OUT so that the
        // data stays pending.
        collecting_ = true;
        if (holdDataOut_) {
            outClosedUntil_ = *holdDataOut_;
            holdDataOut_.reset();
        }
    } else {
        ExecuteLocked(cbw);
    }
    return Outcome::Done;
}

Outcome BulkOnlyAdapter::OnIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t> &out)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (endpoint != in_)
        return Outcome::Stall;
    // When nothing is owed or the head segment is not yet deliverable, the IN request stays
    // pending.
    if (segments_.empty() || !DeliverableLocked(segments_.front()))
        return Outcome::Pending;
    // A stall on the status phase is reported only when the status block is first at the head of
    // the queue, before any bytes go out in this call.
    if (segments_.front().status && stallStatus_ > 0) {
        --stallStatus_;
        return Outcome::Stall;
    }
    /* Packets run on across segments until a short packet ends the transfer. */
    while (!segments_.empty() && out.size() < maxLength && DeliverableLocked(segments_.front())) {
        Segment &seg = segments_.front();
        if (seg.status && stallStatus_ > 0)
            break;
        // Takes as much of the head segment as fits. A partial take leaves the rest for the next
        // IN request.
        size_t take = std::min(seg.bytes.size(), maxLength - out.size());
        out.insert(out.end(), seg.bytes.begin(), seg.bytes.begin() + static_cast<long>(take));
        seg.bytes.erase(seg.bytes.begin(), seg.bytes.begin() + static_cast<long>(take));
        if (!seg.bytes.empty())
            break;
        const bool halt = seg.haltAfter;
        size_t segmentLength = take;
        // The callback is moved out before pop_front, so it runs after the segment has left the
        // queue.
        const Moment sent = std::move(seg.whenSent);
        segments_.pop_front();
        if (sent)
            sent();
        if (halt)
            return Outcome::Stall; /* the bytes so far arrive, then the endpoint halts */
        // A final take that is not a multiple of the packet size ends in a short packet, which
        // ends the transfer. With 64-byte packets, a 13-byte status block stops here, while a
        // 512-byte data segment runs on into the status block.
        if (segmentLength % maxPacket_ != 0)
            break; /* short packet */
    }
    return Outcome::Done;
}

void BulkOnlyAdapter::OnClearHalt(uint8_t endpoint)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The request is only counted and logged; stall counters are not changed.
    ++clearHalts_;
    char text[32];
    snprintf(text, sizeof text, "clear-halt %02x", endpoint);
    EventLocked(text);
}

Outcome BulkOnlyAdapter::OnControl(const std::vector<uint8_t> &setup, const std::vector<uint8_t> &,
                                   std::vector<uint8_t> &)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Other control requests are answered as done and are not recorded.
    if (setup.size() != 8 || setup[0] != kResetRequestType || setup[1] != kResetRequest)
        return Outcome::Done;
    resets_.push_back(setup);
    EventLocked("reset");
    /* wValue 0, wIndex the interface, no data stage: anything else is not the reset. */
    const bool wellFormed =
        setup[2] == 0 && setup[3] == 0 && setup[4] == interface_ && setup[5] == 0 && setup[6] == 0 && setup[7] == 0;
    // A malformed request, or ResetAnswer::Stall, stalls. Ignore leaves the request pending with
    // nothing cleared.
    if (!wellFormed || resetAnswer_ == ResetAnswer::Stall)
        return Outcome::Stall;
    if (resetAnswer_ == ResetAnswer::Ignore)
        return Outcome::Pending;
    // An accepted reset drops every queued segment, held placeholders included, ends data-out
    // collection and reopens OUT. Armed one-shot hooks stay armed.
    segments_.clear();
    collecting_ = false;
    outClosedUntil_ = Clock::time_point::min();
    if (target_)
        target_->OnReset();
    if (atResetAccepted_) {
        // The step is moved out and cleared before the call, so it runs only once.
        const Moment accepted = std::move(atResetAccepted_);
        atResetAccepted_ = nullptr;
        accepted();
    }
    return Outcome::Done;
}

}  // namespace usbsim
