/*
 * Function-list device simulators that log every transfer through keep() before acting: a scripted
 * recorder, a BHolm module that takes a frame on a write block and returns its answer on a read
 * block, and a text-line loader that queues reply bytes and returns one per read. SimConnection
 * registers a device and opens a device-I/O handle on it.
 */
#include "proto/WireSim.h"

namespace protosim {

static uint32_t directionOf(const _deviceContext *ctx)
{
    return ctx ? ctx->direction : DEVCTX_SEND_RECEIVE;
}

void RecordingDevice::keep(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                           uint64_t answerCapacity)
{
    std::lock_guard<std::mutex> lock(mutex_);
    TransferBlock b;
    // sent stays empty for null data or zero length.
    if (data && dataLength)
        b.sent.assign(data, data + dataLength);
    b.ctxGiven = context != nullptr;
    if (context)
        b.ctx = *context;
    b.capacity = answerCapacity;
    blocks.push_back(b);
}

int32_t RecordingDevice::transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                  uint64_t answerCapacity, sim::Bytes &answer)
{
    keep(context, data, dataLength, answerCapacity);
    return scriptedTransfer(directionOf(context), data, dataLength, answer);
}

int32_t BHolmModuleSim::transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                 uint64_t answerCapacity, sim::Bytes &answer)
{
    keep(context, data, dataLength, answerCapacity);
    ScsiEnvelope env;
    if (!parseScsiEnvelope(data, dataLength, env))
        return DEVIO_RET_ARGUMENTBAD;
    BHolmBlock kind = classifyBHolmBlock(env.cdb);
    uint32_t dir = directionOf(context);
    // A write must be send-only; a queued raw answer is used before the model, even for a frame
    // that cannot be parsed.
    if (kind == BHolmBlock::Write && dir == DEVCTX_SEND_ONLY) {
        modsim::ParsedFrame f = modsim::parseFrame(env.payload.data(), env.payload.size(), channel);
        commands.push_back(f);
        if (!rawAnswers.empty()) {
            pending_ = rawAnswers.front();
            rawAnswers.pop_front();
        } else if (f.ok()) {
            pending_ = modsim::buildFrame(onCommand(f), channel);
        } else {
            pending_.clear();  // a module drops a frame it cannot read
        }
        return DEVIO_RET_OK;
    }
    if (kind == BHolmBlock::Read && dir == DEVCTX_RECEIVE_ONLY && env.payload.empty()) {
        // The answer is always answerCapacity bytes, filled out with filler; for example, a 4-byte
        // pending answer with capacity 8 gives those 4 bytes and then 4 filler bytes. pending_ is
        // kept, so a second read returns it again.
        answer.assign(answerCapacity, filler);
        for (size_t i = 0; i < pending_.size() && i < answerCapacity; ++i)
            answer[i] = pending_[i];
        return DEVIO_RET_OK;
    }
    return DEVIO_RET_COMMUNICATE_FAIL;  // CHECK CONDITION for anything else
}

int32_t TextLineSim::transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                              uint64_t answerCapacity, sim::Bytes &answer)
{
    keep(context, data, dataLength, answerCapacity);
    uint32_t dir = directionOf(context);
    if (dir == DEVCTX_SEND_ONLY) {
        std::string body;
        // A line that does not parse still reports success and gets no reply.
        if (!parseTextLine(data, dataLength, body))
            return DEVIO_RET_OK;  // the loader ignores noise
        lines.push_back(body);
        Bytes reply = onLine(body);
        pending_.insert(pending_.end(), reply.begin(), reply.end());
        return DEVIO_RET_OK;
    }
    if (dir == DEVCTX_RECEIVE_ONLY) {
        // A zero-capacity read is refused before it is counted in reads.
        if (answerCapacity == 0)
            return DEVIO_RET_ARGUMENTBAD;
        ++reads;
        if (pending_.empty())
            return DEVIO_RET_DEV_TIMEOUT;
        // Each read returns exactly one queued byte, whatever its capacity; an empty queue is
        // reported as a time-out.
        answer.assign(1, pending_.front());
        pending_.pop_front();
        return DEVIO_RET_OK;
    }
    return DEVIO_RET_ARGUMENTBAD;
}

SimConnection::SimConnection(sim::FuncListDevice &device) : reg_(device)
{
    if (!reg_.ok())
        return;
    _DEV_ENUM_ELEMENT el = reg_.element();
    // On connect failure handle_ is set to null, and the destructor disconnects only a non-null
    // handle.
    if (DeviceIo_Connect_Ex(&el, nullptr, &handle_) != DEVIO_RET_OK)
        handle_ = nullptr;
}

SimConnection::~SimConnection()
{
    if (handle_)
        DeviceIo_DisConnect_Ex(handle_, nullptr);
}

}  // namespace protosim
