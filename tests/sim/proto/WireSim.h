// Device ends of the envelope, command-block and text-line protocols behind
// the transport function list (sim::FuncListDevice). Each receives exactly
// the bytes that a transport would put on the wire together with the
// transfer block, and answers like the device would.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "DeviceIo.h"
#include "funclist/FuncListDevice.h"
#include "module/ModuleFrameCodec.h"
#include "proto/ProtoCodecs.h"

namespace protosim {

// What the transport was handed: the bytes (also on receiving transfers),
// the transfer block (a copy; zero when absent) and the answer capacity.
struct TransferBlock {
    Bytes sent;
    bool ctxGiven = false;
    _deviceContext ctx{};
    uint64_t capacity = 0;
};

// The shared scripted device (answer()/fail()) that also keeps every
// transfer block.
class RecordingDevice : public sim::FuncListDevice {
public:
    std::vector<TransferBlock> blocks;
    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     sim::Bytes &answer) override;

protected:
    void keep(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity);
};

// Module behind the 16-byte vendor command blocks of bulk-only mass storage:
// the write block carries a module frame, the read block fetches the answer.
// Like the bulk-only transport, a read always delivers the full capacity: the
// answer frame and then filler bytes.
class BHolmModuleSim : public RecordingDevice {
public:
    const modsim::ChannelKey *channel = nullptr;  // decrypts requests, encrypts answers
    // Answer payload (confirmation code and data) for a decoded command.
    std::function<Bytes(const modsim::ParsedFrame &)> onCommand = [](const modsim::ParsedFrame &) {
        return Bytes{0x00};
    };
    std::deque<Bytes> rawAnswers;  // when set: delivered instead of a built answer frame
    uint8_t filler = 0x00;
    std::vector<modsim::ParsedFrame> commands;  // every decoded write

    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     sim::Bytes &answer) override;

private:
    Bytes pending_;
};

// Loader on a serial line speaking 'U' text lines: a send-only transfer
// writes a request line, receive-only transfers of one byte read the answer
// line byte by byte; a read with nothing pending is the line's time-out.
class TextLineSim : public RecordingDevice {
public:
    // Answer bytes (normally a whole line) for a request body.
    std::function<Bytes(const std::string &)> onLine = [](const std::string &) { return textAnswer({}, 0x9000); };
    std::vector<std::string> lines;  // every request body received
    size_t reads = 0;                // one-byte reads served

    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     sim::Bytes &answer) override;

private:
    std::deque<uint8_t> pending_;
};

// A registered simulated device with one open handle on it.
class SimConnection {
public:
    explicit SimConnection(sim::FuncListDevice &device);
    ~SimConnection();
    SimConnection(const SimConnection &) = delete;
    SimConnection &operator=(const SimConnection &) = delete;
    bool ok() const { return handle_ != nullptr; }
    void *handle() const { return handle_; }

private:
    sim::FuncListRegistration reg_;
    void *handle_ = nullptr;
};

}  // namespace protosim
