/*
 * Simulates a one-slot CCID reader. OnOut parses each 10-byte-header message, records it and
 * builds the reply into a queue, and OnIn hands out one queued reply per IN transfer. ReplyLocked
 * is the single point where the one-shot faults (error code, length lie, cut, hold) are applied
 * and then cleared, and where extra time-extension and stale replies are queued ahead of the real
 * one. AnswerApduLocked sits between the message and the card and, with chaining on, splits an
 * answer into a 61 xx announcement and GET RESPONSE pieces. Every entry point takes the recursive
 * mutex, so test threads and the host side see one consistent queue.
 */
#include "usb/Ccid.h"

#include <algorithm>

namespace usbsim {

void ScriptedCard::QueueAnswer(std::vector<uint8_t> answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::vector<std::vector<uint8_t>> ScriptedCard::Apdus() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return apdus_;
}

// An empty queue yields 90 00, so a test only has to script the answers that matter; every APDU is
// recorded, whether or not an answer was queued.
std::vector<uint8_t> ScriptedCard::Transmit(const std::vector<uint8_t> &apdu)
{
    std::lock_guard<std::mutex> lock(mutex_);
    apdus_.push_back(apdu);
    if (answers_.empty())
        return {0x90, 0x00};
    std::vector<uint8_t> answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

CcidAdapter::CcidAdapter(std::shared_ptr<CcidCard> card, uint8_t inEndpoint, uint8_t outEndpoint)
    : card_(std::move(card)), in_(inEndpoint), out_(outEndpoint)
{}

std::vector<CcidMessage> CcidAdapter::Messages() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return messages_;
}

void CcidAdapter::SetChaining(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    chaining_ = on;
}

void CcidAdapter::ErrorOnNextReply(uint8_t error)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    error_ = error;
}

void CcidAdapter::SetPowerOnError(uint8_t error)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    powerOnError_ = error;
}

void CcidAdapter::TimeExtensionsBeforeNextReply(int count)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    extensions_ = count;
}

void CcidAdapter::TimeExtensionsBeforeEveryReply(int count)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    everyReplyExtensions_ = count;
}

void CcidAdapter::StaleRepliesBeforeNextReply(int count)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    stale_ = count;
}

void CcidAdapter::LengthLieOnNextReply(uint32_t extra)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    lengthLie_ = extra;
}

void CcidAdapter::CutNextReply(size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    cut_ = length;
}

void CcidAdapter::HoldNextReply()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    hold_ = true;
}

// A hold that has not yet caught a reply is cancelled, and release mode goes back to OnRelease so
// a later HoldNextReply waits for an explicit release again.
void CcidAdapter::ReleaseHeld()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    hold_ = false;
    heldGoes_ = HeldGoes::OnRelease;
    if (!held_.empty())
        replies_.push_back(held_);
    held_.clear();
}

void CcidAdapter::ReleaseHeldBeforeNextReply()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    heldGoes_ = HeldGoes::BeforeNextReply;
}

void CcidAdapter::ReleaseHeldBeforeItsNumber()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    heldGoes_ = HeldGoes::BeforeItsNumber;
}

bool CcidAdapter::Holding() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return !held_.empty();
}

void CcidAdapter::ReplyLocked(uint8_t type, uint8_t sequence, const std::vector<uint8_t> &data)
{
    // Offset 6 of the held reply is its sequence byte, so BeforeItsNumber fires only when the new
    // reply echoes the same sequence; a held reply that is too short never matches.
    const bool heldGoesNow = heldGoes_ == HeldGoes::BeforeNextReply ||
                             (heldGoes_ == HeldGoes::BeforeItsNumber && held_.size() > 6 && held_[6] == sequence);
    if (heldGoesNow && !held_.empty()) {
        replies_.push_back(held_);
        held_.clear();
        heldGoes_ = HeldGoes::OnRelease;
    }
    // The every-reply count acts as a floor, so a one-shot count larger than it still wins for
    // this reply.
    if (everyReplyExtensions_ > extensions_)
        extensions_ = everyReplyExtensions_;
    for (; extensions_ > 0; --extensions_)
        replies_.push_back({type, 0, 0, 0, 0, 0, sequence, 0x80, 0x01, 0});
    // Flipping the top bit guarantees a sequence other than this message's: 0x05 goes out as 0x85.
    // These stale replies claim 2 data bytes and carry 90 00.
    for (; stale_ > 0; --stale_)
        replies_.push_back({type, 2, 0, 0, 0, 0, static_cast<uint8_t>(sequence ^ 0x80), 0, 0, 0, 0x90, 0x00});
    // The length field is the true data size plus the scripted surplus, e.g. 4 ATR bytes with
    // extra 10 claim 14 while only 4 follow.
    uint32_t length = static_cast<uint32_t>(data.size()) + lengthLie_;
    std::vector<uint8_t> reply = {type,
                                  static_cast<uint8_t>(length),
                                  static_cast<uint8_t>(length >> 8),
                                  static_cast<uint8_t>(length >> 16),
                                  static_cast<uint8_t>(length >> 24),
                                  0,
                                  sequence,
                                  static_cast<uint8_t>(error_ ? 0x40 : 0x00),
                                  error_,
                                  0};
    reply.insert(reply.end(), data.begin(), data.end());
    // A cut of 0, or one not shorter than the reply, leaves the reply whole.
    if (cut_ > 0 && cut_ < reply.size())
        reply.resize(cut_);
    // All one-shot faults are cleared here, before the hold check, so a held reply keeps its
    // faults and the next reply starts without them.
    error_ = 0;
    lengthLie_ = 0;
    cut_ = 0;
    // Only the main reply is held; any time-extension or stale replies queued above have already
    // gone out ahead of it.
    if (hold_) {
        hold_ = false;
        held_ = reply;
        return;
    }
    replies_.push_back(reply);
}

std::vector<uint8_t> CcidAdapter::AnswerApduLocked(const std::vector<uint8_t> &apdu)
{
    bool getResponse = apdu.size() >= 5 && apdu[0] == 0x00 && apdu[1] == 0xC0 && apdu[2] == 0 && apdu[3] == 0;
    if (chaining_ && getResponse && (!pendingData_.empty() || !pendingSw_.empty())) {
        // Le comes from bytes 5-6 in the extended form, else byte 4; zero means the maximum, e.g.
        // short Le 00 gives 256.
        size_t le = apdu.size() >= 7 ? (static_cast<size_t>(apdu[5]) << 8 | apdu[6]) : apdu[4];
        if (le == 0)
            le = apdu.size() >= 7 ? 65536 : 256;
        size_t take = std::min(le, pendingData_.size());
        std::vector<uint8_t> out(pendingData_.begin(), pendingData_.begin() + static_cast<long>(take));
        pendingData_.erase(pendingData_.begin(), pendingData_.begin() + static_cast<long>(take));
        // With 300 pending bytes and Le 256, 256 go out followed by 61 2C announcing the 44 left;
        // the final piece carries the card's real status word.
        if (pendingData_.empty()) {
            out.insert(out.end(), pendingSw_.begin(), pendingSw_.end());
            pendingSw_.clear();
        } else {
            out.push_back(0x61);
            out.push_back(static_cast<uint8_t>(std::min<size_t>(pendingData_.size(), 255)));
        }
        return out;
    }
    // With no card the adapter answers 6F 00.
    std::vector<uint8_t> answer = card_ ? card_->Transmit(apdu) : std::vector<uint8_t>{0x6F, 0x00};
    // Only answers with data are deferred; a bare status word passes through. The announced size
    // saturates to 00 when 256 or more bytes are pending.
    if (chaining_ && answer.size() > 2) {
        pendingData_.assign(answer.begin(), answer.end() - 2);
        pendingSw_.assign(answer.end() - 2, answer.end());
        return {0x61, static_cast<uint8_t>(pendingData_.size() >= 256 ? 0 : pendingData_.size())};
    }
    return answer;
}

Outcome CcidAdapter::OnOut(uint8_t endpoint, const std::vector<uint8_t> &data)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Anything shorter than the 10-byte header, or sent to another endpoint, stalls and is not
    // recorded.
    if (endpoint != out_ || data.size() < 10)
        return Outcome::Stall;
    CcidMessage message;
    message.type = data[0];
    message.slot = data[5];
    message.sequence = data[6];
    message.raw = data;
    message.data.assign(data.begin() + 10, data.end());
    messages_.push_back(message);
    switch (message.type) {
    case 0x62:
        if (powerOnError_)
            error_ = powerOnError_;
        ReplyLocked(0x80, message.sequence, card_ ? card_->Atr() : std::vector<uint8_t>{});
        break;
    case 0x63:
        ReplyLocked(0x81, message.sequence, {});
        break;
    case 0x6F:
        ReplyLocked(0x80, message.sequence, AnswerApduLocked(message.data));
        break;
    default: /* command not supported: failed, error offset 0 */
        // Unknown message types bypass ReplyLocked, so no scripted fault, extension or held-reply
        // release applies to them.
        replies_.push_back({0x81, 0, 0, 0, 0, 0, message.sequence, 0x40, 0x00, 0});
    }
    return Outcome::Done;
}

Outcome CcidAdapter::OnIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t> &out)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (endpoint != in_)
        return Outcome::Stall;
    if (replies_.empty())
        return Outcome::Pending;
    out = std::move(replies_.front());
    replies_.pop_front();
    // A reply longer than the host's buffer is truncated and the rest is lost, unlike the packet
    // pipe, which keeps the remainder.
    if (out.size() > maxLength)
        out.resize(maxLength);
    return Outcome::Done;
}

}  // namespace usbsim
