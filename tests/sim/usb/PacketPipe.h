/*
 * Device-side adapters for raw pipes: the vendor bulk pair and raw 64-byte
 * HID interrupt reports.
 *
 * A PacketHandler receives every OUT transfer of the pipe and answers by
 * queueing IN data on the adapter (QueueAnswer). The adapter hands queued
 * answers out one per IN transfer (cut at the host's transfer size, the rest
 * following in the next transfers); while nothing is queued an IN transfer
 * stays pending, so a handler may also answer later, from any thread.
 */
#ifndef COSAPI_SIM_USB_PACKET_PIPE_H
#define COSAPI_SIM_USB_PACKET_PIPE_H

#include <deque>
#include <functional>

#include "usb/UsbSim.h"

namespace usbsim {

class PacketPipeAdapter;

class PacketHandler {
public:
    virtual ~PacketHandler() = default;
    /* One OUT transfer of the host; answer with pipe.QueueAnswer(). */
    virtual void OnPacket(const std::vector<uint8_t> &data, PacketPipeAdapter &pipe) = 0;
};

class PacketPipeAdapter : public UsbDeviceModel {
public:
    /* padTo > 0: every queued answer is padded with zero bytes to that size (HID reports). */
    PacketPipeAdapter(uint8_t inEndpoint, uint8_t outEndpoint, size_t padTo,
                      std::shared_ptr<PacketHandler> handler = nullptr);

    void SetHandler(std::shared_ptr<PacketHandler> handler);
    /* Queues one answer; it is padded to the pipe's report size unless raw is set. */
    void QueueAnswer(std::vector<uint8_t> data, bool raw = false);
    /* The next IN transfer fails with a protocol error instead of taking an answer. */
    void QueueTransferError();
    /* Fault: everything the handler queues for one OUT transfer is sent twice, the second time right after the
       first (a device that answers every request twice). */
    void SetAnswerTwice(bool on);
    /* The OUT transfers received so far, in order. */
    std::vector<std::vector<uint8_t>> Received() const;
    size_t QueuedAnswers() const;

    Outcome OnOut(uint8_t endpoint, const std::vector<uint8_t> &data) override;
    Outcome OnIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t> &out) override;

private:
    uint8_t in_, out_;
    size_t padTo_;
    std::shared_ptr<PacketHandler> handler_;
    mutable std::recursive_mutex mutex_;
    struct Answer {
        std::vector<uint8_t> data;
        bool error;
    };
    std::deque<Answer> answers_;
    std::vector<std::vector<uint8_t>> received_;
    bool answerTwice_ = false;
};

/* Raw 64-byte HID reports over an interrupt pair. */
class HidReportAdapter : public PacketPipeAdapter {
public:
    explicit HidReportAdapter(std::shared_ptr<PacketHandler> handler = nullptr, uint8_t inEndpoint = 0x81,
                              uint8_t outEndpoint = 0x02)
        : PacketPipeAdapter(inEndpoint, outEndpoint, 64, std::move(handler))
    {}
};

/* Vendor-specific bulk pair: answers go out as they were queued. */
class VendorBulkAdapter : public PacketPipeAdapter {
public:
    explicit VendorBulkAdapter(std::shared_ptr<PacketHandler> handler = nullptr, uint8_t inEndpoint = 0x81,
                               uint8_t outEndpoint = 0x02)
        : PacketPipeAdapter(inEndpoint, outEndpoint, 0, std::move(handler))
    {}
};

/* A handler made of a function: handy for small test devices. */
class FunctionHandler : public PacketHandler {
public:
    explicit FunctionHandler(std::function<void(const std::vector<uint8_t> &, PacketPipeAdapter &)> fn)
        : fn_(std::move(fn))
    {}
    void OnPacket(const std::vector<uint8_t> &data, PacketPipeAdapter &pipe) override { fn_(data, pipe); }

private:
    std::function<void(const std::vector<uint8_t> &, PacketPipeAdapter &)> fn_;
};

}  // namespace usbsim

#endif
