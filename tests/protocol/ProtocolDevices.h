// Scripted devices for the sender tests, behind the transport function list.
//
// HidReportDevice speaks the 64-byte "TQRN" report protocol from the device
// side (with the simulator's report codec): it reassembles each host message
// from the reports written, asks the test's responder for the answer message
// and queues its reports, plus one trailing report. SerialLineDevice is a
// byte stream: each written frame goes to the responder, the answer joins
// the line, and each read takes exactly the bytes asked for (a read that
// cannot be served fails as a silent line does, with a time-out); a reset
// drops what waits on the line. While noiseReads lasts, the line does not
// fall quiet: every read brings noise bytes, after a millisecond on the wire.
// afterRead lets a test's clock move between the reads.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "DeviceIo.h"
#include "funclist/FuncListDevice.h"
#include "module/TqrnReportCodec.h"

namespace prototest {

using Bytes = std::vector<uint8_t>;
using Responder = std::function<Bytes(const Bytes &message)>;

struct SeenTransfer {
    _deviceContext context{};
    bool hadContext = false;
    Bytes sent;
    uint64_t askedFor = 0;  // receive capacity
    bool reset = false;     // the line's reset, not a transfer
};

class HidReportDevice : public sim::FuncListDevice {
public:
    Responder responder;         // none: no answer
    bool trailingReport = true;  // one extra report after each answer
    uint8_t answerMarker = 0x00;

    // Reports handed out before (or instead of) computed answers.
    void queueReport(const Bytes &report);
    void queueMessage(const Bytes &message);
    size_t pendingReports() const { return out_.size(); }

    std::vector<Bytes> writtenReports;
    std::vector<Bytes> messages;   // complete host messages
    std::vector<uint8_t> markers;  // first-report marker of each message
    std::vector<bool> sequencesOk;
    std::vector<SeenTransfer> seen;
    int32_t writeFailure = DEVIO_RET_OK;  // next write fails with this code
    int emptyReads = 0;                   // next reads deliver nothing

    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     Bytes &answer) override;

private:
    modsim::ReportAssembler assembler_;
    std::deque<Bytes> out_;
};

class SerialLineDevice : public sim::FuncListDevice {
public:
    Responder responder;
    std::vector<Bytes> frames;        // every write
    std::vector<uint64_t> readSizes;  // every read, in order
    std::vector<SeenTransfer> seen;

    int noiseReads = 0;  // reads still to bring noise
    // Runs after each read with its number in readSizes and its result:
    // where a test's clock shows how long the read took, or how long the
    // host took to run again after it.
    std::function<void(size_t read, int32_t rc)> afterRead;

    void putOnLine(const Bytes &bytes) { line_.insert(line_.end(), bytes.begin(), bytes.end()); }

    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     Bytes &answer) override;
    int32_t reset() override;

private:
    int32_t serveRead(uint64_t count, Bytes &answer);

    std::deque<uint8_t> line_;
};

// A connected handle on a registered device; closed on destruction.
class Connection {
public:
    explicit Connection(sim::FuncListDevice &device);
    ~Connection();
    void *handle() const { return handle_; }
    bool ok() const { return handle_ != nullptr; }

private:
    sim::FuncListRegistration registration_;
    void *handle_ = nullptr;
};

}  // namespace prototest
