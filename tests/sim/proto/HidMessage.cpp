// Device side of the "TQRN" report protocol for message devices, behind the
// transport function list and behind umockdev.
#include "proto/HidMessage.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace protosim {

// Feeds one report to the assembler; once a message completes, it records the message's marker and
// counts it, runs the handler, then queues the answer as reports, followed by the tag-only
// trailing report when that is on.
void HidMessagePipe::hostWrites(const uint8_t *report, size_t len)
{
    Bytes message;
    {
        std::lock_guard<std::mutex> lock(mu_);
        const modsim::ReportAssembler::State s = in_.feed(report, len);
        // A malformed report throws away the partial message, so the next tagged report starts a
        // new one.
        if (s == modsim::ReportAssembler::State::BadTag || s == modsim::ReportAssembler::State::BadLength) {
            in_.reset();
            return;
        }
        if (s != modsim::ReportAssembler::State::Complete)
            return;
        // The marker and the message are read before reset() clears the assembler.
        lastMarker_ = in_.firstMarker();
        message = in_.message();
        in_.reset();
        // The count grows only on a complete message; transfer compares it before and after a
        // write to see whether a request arrived.
        ++messages_;
    }
    // The handler runs without the pipe's lock: it may take the model's.
    const std::optional<Bytes> answer = handler_(message);
    if (!answer)
        return;
    std::lock_guard<std::mutex> lock(mu_);
    for (const modsim::Report &r : modsim::splitIntoReports(*answer, 0x80))
        out_.push_back(r);
    if (!trailing_)
        return;
    // Value-initialisation zero-fills the report, so only the four tag bytes are set.
    modsim::Report trailing{};
    std::memcpy(trailing.data(), "TQRN", 4);
    out_.push_back(trailing);
}

void HidMessagePipe::setTrailingReport(bool on)
{
    std::lock_guard<std::mutex> lock(mu_);
    trailing_ = on;
}

std::optional<modsim::Report> HidMessagePipe::hostReads()
{
    std::lock_guard<std::mutex> lock(mu_);
    if (out_.empty())
        return std::nullopt;
    modsim::Report r = out_.front();
    out_.pop_front();
    return r;
}

uint8_t HidMessagePipe::lastMarker() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return lastMarker_;
}

size_t HidMessagePipe::messages() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
}

HidMessageDevice::HidMessageDevice(MessageHandler handler, std::vector<std::string> paths, std::function<bool()> gone)
    : sim::FuncListDevice(std::move(paths)), pipe_(std::move(handler)), gone_(std::move(gone))
{}

int32_t HidMessageDevice::transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                   uint64_t answerCapacity, Bytes &answer)
{
    if (gone_ && gone_())
        return DEVIO_RET_COMMUNICATE_FAIL;
    // With no transfer block, the transfer both writes and reads.
    const uint32_t dir = context ? context->direction : DEVCTX_SEND_RECEIVE;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A transfer refused by the first gone() check is not recorded; a null block is stored as
        // all zeros.
        blocks_.push_back(context ? *context : _deviceContext{});
    }
    if (dir != DEVCTX_RECEIVE_ONLY && data != nullptr && dataLength > 0) {
        const size_t before = pipe_.messages();
        pipe_.hostWrites(data, dataLength);
        // A new answer deadline is set only when this write completed a message; a partial report
        // keeps the previous deadline.
        if (pipe_.messages() != before) {
            std::lock_guard<std::mutex> lock(mutex_);
            answerReady_ = std::chrono::steady_clock::now() + answerDelay_;
        }
    }
    // Checked again after the write, so a device that went away while the handler ran fails this
    // transfer too.
    if (gone_ && gone_())
        return DEVIO_RET_COMMUNICATE_FAIL;
    if (dir == DEVCTX_SEND_ONLY)
        return DEVIO_RET_OK;
    if (!awaitAnswer(context))
        return DEVIO_RET_DEV_TIMEOUT;
    const std::optional<modsim::Report> r = pipe_.hostReads();
    if (!r)
        return DEVIO_RET_DEV_TIMEOUT;
    // The answer is cut to the caller's capacity; for example, capacity 32 yields the first 32
    // bytes of a 64-byte report and the rest is lost.
    answer.assign(r->begin(), r->begin() + std::min<uint64_t>(answerCapacity, r->size()));
    return DEVIO_RET_OK;
}

std::vector<_deviceContext> HidMessageDevice::blocks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
}

void HidMessageDevice::setAnswerDelay(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answerDelay_ = std::chrono::milliseconds(ms);
}

// answerReady_ starts at the clock's epoch, so before any message has arrived a read never waits.
bool HidMessageDevice::awaitAnswer(const _deviceContext *context)
{
    std::chrono::steady_clock::time_point ready;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready = answerReady_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (ready <= now)
        return true;
    // A time-out of 0 is libusb's "no limit".
    const bool limited = context != nullptr && context->timeoutValid && context->timeoutMs > 0;
    // Example: the answer is due in 500 ms; with timeoutMs 200 the read sleeps 200 ms and fails,
    // and with timeoutMs 0 or no valid time-out it sleeps the full 500 ms.
    if (limited && ready - now > std::chrono::milliseconds(context->timeoutMs)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(context->timeoutMs));
        return false;
    }
    std::this_thread::sleep_until(ready);
    return true;
}

// Every report queued by this packet is drained at once, so the answers reach the adapter in
// order, straight after the message that produced them.
void HidMessageUsbHandler::OnPacket(const std::vector<uint8_t> &data, usbsim::PacketPipeAdapter &adapter)
{
    pipe_.hostWrites(data.data(), data.size());
    while (std::optional<modsim::Report> r = pipe_.hostReads())
        adapter.QueueAnswer(std::vector<uint8_t>(r->begin(), r->end()));
}

UsbHidMessageDevice makeUsbHidMessageDevice(MessageHandler handler)
{
    UsbHidMessageDevice d;
    // The adapter shares ownership of the handler, so a test can reach the pipe through d.handler
    // while the testbed holds the adapter.
    d.handler = std::make_shared<HidMessageUsbHandler>(std::move(handler));
    d.adapter = std::make_shared<usbsim::HidReportAdapter>(d.handler);
    return d;
}

usbsim::DeviceSpec hidMessageDeviceSpec(uint16_t vendorId, uint16_t productId)
{
    usbsim::DeviceSpec spec;
    spec.vendorId = vendorId;
    spec.productId = productId;
    spec.interfaces.push_back(usbsim::HidInterface(0));
    return spec;
}

}  // namespace protosim
