// A device that speaks whole messages carried in 64-byte "TQRN" reports, for
// the HID families whose device side is one message in, one message out
// (firmware loaders, the multi-card reader). The model is a function from a
// request message to its answer message; no answer is silence.
//
//   protosim::HidMessageDevice dev([&](const Bytes& m) { return model.onMessage(m); });
//   sim::FuncListRegistration reg(dev);           // the transport function list
//   ... or behind umockdev:
//   auto usb = protosim::makeUsbHidMessageDevice(handler);
//   bed.AddDevice(1, 9, protosim::hidMessageDeviceSpec(0x3A7C, 0x0101), usb.adapter);
//
// Every answer is followed by one more report (the tag and zeros) that the
// host reads and drops, unless the device is told it sends none. Decoding uses the device-side report codec of the
// module simulator, never the library's framer.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "funclist/FuncListDevice.h"
#include "module/TqrnReportCodec.h"
#include "usb/PacketPipe.h"

namespace protosim {

using Bytes = std::vector<uint8_t>;
// The answer message to one request message; nullopt: the device says nothing.
using MessageHandler = std::function<std::optional<Bytes>(const Bytes &)>;

class HidMessagePipe {
public:
    explicit HidMessagePipe(MessageHandler handler) : handler_(std::move(handler)) {}

    // Whether an answer is followed by the extra report (on by default; a
    // device such as the USB keyboard sends none).
    void setTrailingReport(bool on);

    // One report the host wrote; a complete message goes to the handler and
    // its answer joins the reports to read. A report without the tag drops the
    // message being assembled.
    void hostWrites(const uint8_t *report, size_t len);
    std::optional<modsim::Report> hostReads();
    // Marker byte of the last complete message's first report.
    uint8_t lastMarker() const;
    size_t messages() const;

private:
    MessageHandler handler_;
    mutable std::mutex mu_;
    modsim::ReportAssembler in_;
    std::deque<modsim::Report> out_;
    uint8_t lastMarker_ = 0;
    size_t messages_ = 0;
    bool trailing_ = true;
};

// Behind the transport function list: one report per transfer; a read with
// nothing to deliver is the transport's time-out at once; while gone()
// answers true every transfer fails as on an unplugged device.
//
// Slow answers (setAnswerDelay): the answer to a message is ready `ms` after
// the message came. A read before then waits for it in the caller's thread,
// up to the read's own time-out as the HID transport would (the block's
// timeoutMs when timeoutValid is set and it is above 0, otherwise without
// limit), and fails with the transport's time-out when the answer is not
// ready by the end of it. The wait is real time: a test judges what reached
// the device, never how long it took.
class HidMessageDevice : public sim::FuncListDevice {
public:
    explicit HidMessageDevice(MessageHandler handler, std::vector<std::string> paths = {"simhid-msg0"},
                              std::function<bool()> gone = nullptr);
    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     Bytes &answer) override;
    HidMessagePipe &pipe() { return pipe_; }
    // The transfer block of every transfer, in order (zero when none was given).
    std::vector<_deviceContext> blocks() const;
    // From the next message on, each answer is ready `ms` after its message.
    void setAnswerDelay(int ms);

private:
    // Waits as a read given this block waits for an answer that is not
    // ready yet; false when its time-out ends first.
    bool awaitAnswer(const _deviceContext *context);

    HidMessagePipe pipe_;
    std::function<bool()> gone_;
    std::vector<_deviceContext> blocks_;
    std::chrono::milliseconds answerDelay_{0};
    std::chrono::steady_clock::time_point answerReady_{};
};

// Behind the umockdev USB harness (the real libusb and HID transport).
class HidMessageUsbHandler : public usbsim::PacketHandler {
public:
    explicit HidMessageUsbHandler(MessageHandler handler) : pipe_(std::move(handler)) {}
    void OnPacket(const std::vector<uint8_t> &data, usbsim::PacketPipeAdapter &adapter) override;
    HidMessagePipe &pipe() { return pipe_; }

private:
    HidMessagePipe pipe_;
};

struct UsbHidMessageDevice {
    std::shared_ptr<HidMessageUsbHandler> handler;
    std::shared_ptr<usbsim::HidReportAdapter> adapter;  // the device model to add to the testbed
};
UsbHidMessageDevice makeUsbHidMessageDevice(MessageHandler handler);
// A device with one HID interface (interrupt IN 0x81, OUT 0x02).
usbsim::DeviceSpec hidMessageDeviceSpec(uint16_t vendorId, uint16_t productId);

}  // namespace protosim
