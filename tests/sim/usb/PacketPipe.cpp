/*
 * Implements a raw pipe device. Each OUT transfer is recorded and passed to the handler, which
 * queues answers through QueueAnswer, and OnIn drains that queue one entry per IN transfer. A
 * queued error entry makes one IN transfer fail instead. All state sits behind a recursive mutex,
 * so a handler may queue from inside OnOut while the lock is held, or later from another thread.
 */
#include "usb/PacketPipe.h"

namespace usbsim {

PacketPipeAdapter::PacketPipeAdapter(uint8_t inEndpoint, uint8_t outEndpoint, size_t padTo,
                                     std::shared_ptr<PacketHandler> handler)
    : in_(inEndpoint), out_(outEndpoint), padTo_(padTo), handler_(std::move(handler))
{}

void PacketPipeAdapter::SetHandler(std::shared_ptr<PacketHandler> handler)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    handler_ = std::move(handler);
}

void PacketPipeAdapter::QueueAnswer(std::vector<uint8_t> data, bool raw)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Padding applies only when padTo is set and the data is shorter; longer data is never
    // trimmed, and raw answers keep their exact size.
    if (!raw && padTo_ > 0 && data.size() < padTo_)
        data.resize(padTo_, 0);
    answers_.push_back({std::move(data), false});
}

void PacketPipeAdapter::QueueTransferError()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    answers_.push_back({{}, true});
}

void PacketPipeAdapter::SetAnswerTwice(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    answerTwice_ = on;
}

std::vector<std::vector<uint8_t>> PacketPipeAdapter::Received() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return received_;
}

size_t PacketPipeAdapter::QueuedAnswers() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return answers_.size();
}

Outcome PacketPipeAdapter::OnOut(uint8_t endpoint, const std::vector<uint8_t> &data)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (endpoint != out_)
        return Outcome::Stall;
    received_.push_back(data);
    // Duplication covers only the entries the handler queued during this call, between before and
    // queued; answers queued later from another thread are sent once. Error entries are duplicated
    // too.
    const size_t before = answers_.size();
    if (handler_)
        handler_->OnPacket(data, *this);
    if (answerTwice_) {
        const size_t queued = answers_.size();
        for (size_t i = before; i < queued; ++i) {
            Answer again = answers_[i];
            answers_.push_back(std::move(again));
        }
    }
    return Outcome::Done;
}

Outcome PacketPipeAdapter::OnIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t> &out)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (endpoint != in_)
        return Outcome::Stall;
    if (answers_.empty())
        return Outcome::Pending;
    if (answers_.front().error) {
        answers_.pop_front();
        return Outcome::Error;
    }
    std::vector<uint8_t> &front = answers_.front().data;
    // An answer larger than the host's transfer is split, e.g. 100 bytes with maxLength 64 give 64
    // now and 36 on the next IN, and stays at the front until it is used up.
    if (front.size() <= maxLength) {
        out = std::move(front);
        answers_.pop_front();
    } else {
        out.assign(front.begin(), front.begin() + static_cast<long>(maxLength));
        front.erase(front.begin(), front.begin() + static_cast<long>(maxLength));
    }
    return Outcome::Done;
}

}  // namespace usbsim
