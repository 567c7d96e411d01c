/*
 * Implements how the scripted devices handle transfers. Every call is first logged as a
 * SeenTransfer. A send-only context then counts as a write, and anything else counts as a read.
 * HidReportDevice feeds each written report to its report assembler; each complete host message is
 * recorded and, when a responder is set, turned into answer reports queued in out_ for later
 * reads. SerialLineDevice hands each written frame to its responder and appends the answer to
 * line_, from which reads take exactly the requested number of bytes. Connection registers a
 * device and connects through DeviceIo, and it disconnects on destruction only if the connect
 * succeeded.
 */
#include "ProtocolDevices.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace prototest {

// The context is copied only when one is given, so hadContext tells a null context apart from a
// zeroed one. sent stays empty when data is null.
static SeenTransfer seeTransfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                uint64_t answerCapacity)
{
    SeenTransfer t;
    if (context != nullptr) {
        t.context = *context;
        t.hadContext = true;
    }
    if (data != nullptr)
        t.sent.assign(data, data + dataLength);
    t.askedFor = answerCapacity;
    return t;
}

void HidReportDevice::queueReport(const Bytes &report)
{
    out_.push_back(report);
}

void HidReportDevice::queueMessage(const Bytes &message)
{
    for (const modsim::Report &r : modsim::splitIntoReports(message, answerMarker))
        out_.push_back(Bytes(r.begin(), r.end()));
    if (trailingReport) {
        Bytes trailing(modsim::kReportSize, 0);
        std::memcpy(trailing.data(), "TQRN", 4);
        out_.push_back(trailing);
    }
}

int32_t HidReportDevice::transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                  uint64_t answerCapacity, Bytes &answer)
{
    seen.push_back(seeTransfer(context, data, dataLength, answerCapacity));
    // A missing context counts as send-and-receive, which both devices serve as a read.
    const uint32_t direction = context ? context->direction : DEVCTX_SEND_RECEIVE;
    if (direction == DEVCTX_SEND_ONLY) {
        // writeFailure is one-shot: it is cleared before returning, so only the next write fails.
        // That write is neither recorded in writtenReports nor fed to the assembler.
        if (writeFailure != DEVIO_RET_OK) {
            int32_t rc = writeFailure;
            writeFailure = DEVIO_RET_OK;
            return rc;
        }
        writtenReports.emplace_back(data, data + dataLength);
        // Reports accumulate in the assembler until it reports Complete. The message, first marker
        // and sequence check are all read out before the reset.
        if (assembler_.feed(data, dataLength) == modsim::ReportAssembler::State::Complete) {
            messages.push_back(assembler_.message());
            markers.push_back(assembler_.firstMarker());
            sequencesOk.push_back(assembler_.sequenceOk());
            assembler_.reset();
            if (responder)
                queueMessage(responder(messages.back()));
        }
        return DEVIO_RET_OK;
    }
    // An empty read returns OK without assigning answer, so the caller keeps whatever answer held
    // before.
    if (emptyReads > 0) {
        emptyReads--;
        return DEVIO_RET_OK;
    }
    // With nothing queued, the read fails with a device time-out.
    if (out_.empty())
        return DEVIO_RET_DEV_TIMEOUT;
    answer = out_.front();
    out_.pop_front();
    return DEVIO_RET_OK;
}

int32_t SerialLineDevice::transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                   uint64_t answerCapacity, Bytes &answer)
{
    seen.push_back(seeTransfer(context, data, dataLength, answerCapacity));
    const uint32_t direction = context ? context->direction : DEVCTX_SEND_RECEIVE;
    if (direction == DEVCTX_SEND_ONLY) {
        frames.emplace_back(data, data + dataLength);
        if (responder)
            putOnLine(responder(frames.back()));
        return DEVIO_RET_OK;
    }
    // The size is logged before serving, so the index readSizes.size() - 1 given to afterRead
    // names this read even when it times out.
    readSizes.push_back(answerCapacity);
    const int32_t rc = serveRead(answerCapacity, answer);
    if (afterRead)
        afterRead(readSizes.size() - 1, rc);
    return rc;
}

int32_t SerialLineDevice::serveRead(uint64_t count, Bytes &answer)
{
    // Noise reads ignore line_: each one sleeps a millisecond and returns count bytes of 0x5A, and
    // queued answer bytes wait for later reads.
    if (noiseReads > 0) {
        --noiseReads;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        answer.assign(count, 0x5A);
        return DEVIO_RET_OK;
    }
    // A read is all or nothing. For example, asking for 5 bytes with 3 on the line times out and
    // leaves those 3 bytes in place.
    if (line_.size() < count)
        return DEVIO_RET_DEV_TIMEOUT;
    answer.assign(line_.begin(), line_.begin() + (long)count);
    line_.erase(line_.begin(), line_.begin() + (long)count);
    return DEVIO_RET_OK;
}

int32_t SerialLineDevice::reset()
{
    // A reset is logged as a SeenTransfer with only reset set, so it keeps its place in order
    // among the transfers.
    SeenTransfer t;
    t.reset = true;
    seen.push_back(t);
    line_.clear();
    return DEVIO_RET_OK;
}

Connection::Connection(sim::FuncListDevice &device) : registration_(device)
{
    // If registration failed, no connect is attempted and handle_ stays null, so ok() reports
    // false and the destructor skips the disconnect.
    if (!registration_.ok())
        return;
    _DEV_ENUM_ELEMENT element = registration_.element();
    if (DeviceIo_Connect_Ex(&element, nullptr, &handle_) != DEVIO_RET_OK)
        handle_ = nullptr;
}

Connection::~Connection()
{
    if (handle_ != nullptr)
        DeviceIo_DisConnect_Ex(handle_, nullptr);
}

}  // namespace prototest
