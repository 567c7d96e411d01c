/*
 * Implements the answering side of the simulated keys and the three carriers that put it behind
 * the transport. KeyScript and ModelResponder each record every received message as a Command
 * under their own mutex. KeyScript picks an answer from its queues, and ModelResponder from
 * per-INS overrides or the model's respond(). Each carrier is a FuncListDevice that turns
 * transfers into messages for an ApduResponder and turns the chosen Answer back into bytes through
 * answerBytes. Carriers call the responder while holding the device mutex, so the responder's lock
 * is always taken inside it.
 */
#include "keys/KeySim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace keysim {

void KeyScript::next(Answer a)
{
    std::lock_guard<std::mutex> lock(mu_);
    next_.push_back(std::move(a));
}

void KeyScript::on(uint8_t ins, Answer a)
{
    std::lock_guard<std::mutex> lock(mu_);
    byIns_[ins].push_back(std::move(a));
}

void KeyScript::always(uint8_t ins, Answer a)
{
    std::lock_guard<std::mutex> lock(mu_);
    // A standing answer replaces any earlier one for the same INS and is never consumed.
    standing_[ins] = std::move(a);
}

std::vector<Command> KeyScript::commands() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
}

std::vector<std::string> KeyScript::hexCommands() const
{
    std::vector<std::string> out;
    // The command list is copied under the lock by commands(), and formatting happens outside it.
    for (const Command &c : commands())
        out.push_back(hex(c.bytes));
    return out;
}

void KeyScript::clearCommands()
{
    std::lock_guard<std::mutex> lock(mu_);
    commands_.clear();
}

void KeyScript::clearAnswers()
{
    std::lock_guard<std::mutex> lock(mu_);
    next_.clear();
    // standing_ is left alone, so always() answers survive this call.
    byIns_.clear();
}

size_t KeyScript::pending() const
{
    std::lock_guard<std::mutex> lock(mu_);
    // Standing answers are not counted, only queued ones. For example, 1 next() and 2 on() answers
    // give 3.
    size_t n = next_.size();
    for (const auto &q : byIns_)
        n += q.second.size();
    return n;
}

Answer KeyScript::handle(const uint8_t *msg, size_t len)
{
    std::lock_guard<std::mutex> lock(mu_);
    Command c;
    c.bytes.assign(msg, msg + len);
    // Every message is recorded before an answer is chosen, including malformed ones.
    c.valid = protosim::parseApdu(msg, len, true, c.apdu);
    commands_.push_back(c);
    // The next() queue is checked before validity, which is why a raw stream can still take a
    // queued answer.
    if (!next_.empty()) {
        Answer a = std::move(next_.front());
        next_.pop_front();
        return a;
    }
    if (!c.valid)
        return status(0x6700);
    auto q = byIns_.find(c.apdu.ins);
    if (q != byIns_.end() && !q->second.empty()) {
        Answer a = std::move(q->second.front());
        q->second.pop_front();
        return a;
    }
    auto s = standing_.find(c.apdu.ins);
    // A standing answer is returned by copy and stays in place for later commands.
    if (s != standing_.end())
        return s->second;
    return status(0x9000);
}

// ---------------------------------------------------------------------------

Answer ModelResponder::handle(const uint8_t *msg, size_t len)
{
    std::lock_guard<std::mutex> lock(mu_);
    Command c;
    c.bytes.assign(msg, msg + len);
    c.valid = protosim::parseApdu(msg, len, true, c.apdu);
    // The model's verdict replaces the parse result, and the recorded command carries that
    // verdict.
    c.valid = wellFormed(c);
    commands_.push_back(c);
    if (!c.valid)
        return status(0x6700);
    auto o = overrides_.find(c.apdu.ins);
    // A queued override answers instead of respond(), so the model never sees that command.
    if (o != overrides_.end() && !o->second.empty()) {
        Answer a = std::move(o->second.front());
        o->second.pop_front();
        return a;
    }
    return respond(c.apdu);
}

void ModelResponder::override(uint8_t ins, Answer a)
{
    std::lock_guard<std::mutex> lock(mu_);
    overrides_[ins].push_back(std::move(a));
}

std::vector<Command> ModelResponder::commands() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
}

std::vector<std::string> ModelResponder::hexCommands() const
{
    std::vector<std::string> out;
    for (const Command &c : commands())
        out.push_back(hex(c.bytes));
    return out;
}

void ModelResponder::clearCommands()
{
    std::lock_guard<std::mutex> lock(mu_);
    commands_.clear();
}

std::string hex(const Bytes &b)
{
    std::string s;
    char two[3];
    for (uint8_t v : b) {
        // Each byte becomes two uppercase hex digits. For example, {0x90, 0x00} gives "9000".
        std::snprintf(two, sizeof(two), "%02X", v);
        s += two;
    }
    return s;
}

Bytes answerBytes(const Answer &a)
{
    // A raw answer is its data alone, and sw is ignored.
    if (a.raw)
        return a.data;
    return protosim::apduAnswer(a.data, a.sw);
}

// ---------------------------------------------------------------------------

HidKeyDevice::HidKeyDevice(ApduResponder &script, std::vector<std::string> paths)
    : sim::FuncListDevice(std::move(paths)), script_(script)
{}

uint8_t HidKeyDevice::lastMarker() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastMarker_;
}

int32_t HidKeyDevice::transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                               uint64_t answerCapacity, Bytes &answer)
{
    const uint32_t dir = context ? context->direction : DEVCTX_SEND_RECEIVE;
    std::lock_guard<std::mutex> lock(mutex_);
    // Only non-empty sent data is fed in. A bad tag or length throws away the partly assembled
    // message.
    if (dir != DEVCTX_RECEIVE_ONLY && data != nullptr && dataLength > 0) {
        const modsim::ReportAssembler::State s = in_.feed(data, dataLength);
        if (s == modsim::ReportAssembler::State::BadTag || s == modsim::ReportAssembler::State::BadLength) {
            in_.reset();
        } else if (s == modsim::ReportAssembler::State::Complete) {
            // The marker is read before reset() clears the assembler.
            lastMarker_ = in_.firstMarker();
            const Bytes msg = in_.message();
            in_.reset();
            const Answer a = script_.handle(msg.data(), msg.size());
            // A silent answer queues no reports, so the following read returns DEV_TIMEOUT.
            if (!a.silent) {
                const Bytes bytes = answerBytes(a);
                std::vector<modsim::Report> reports = modsim::splitIntoReports(bytes, 0x80);
                out_.insert(out_.end(), reports.begin(), reports.end());
                // After the answer's reports comes one extra report that is zero except for the
                // leading "TQRN".
                modsim::Report trailing{};
                std::memcpy(trailing.data(), "TQRN", 4);
                out_.push_back(trailing);
            }
        }
    }
    // A send-only transfer returns before any report is dequeued, and the reports wait for the
    // reads.
    if (dir == DEVCTX_SEND_ONLY)
        return DEVIO_RET_OK;
    if (out_.empty())
        return DEVIO_RET_DEV_TIMEOUT;
    const modsim::Report r = out_.front();
    out_.pop_front();
    // Each read hands out one report cut to the caller's capacity. The cut-off bytes are dropped.
    answer.assign(r.begin(), r.begin() + std::min<uint64_t>(answerCapacity, r.size()));
    return DEVIO_RET_OK;
}

// ---------------------------------------------------------------------------

WbfKeyDevice::WbfKeyDevice(ApduResponder &script, std::vector<std::string> paths)
    : sim::FuncListDevice(std::move(paths)), script_(script)
{}

void WbfKeyDevice::nextEnvelope(Bytes wire)
{
    std::lock_guard<std::mutex> lock(mutex_);
    wire_.push_back(std::move(wire));
}

int32_t WbfKeyDevice::transfer(const _deviceContext *, const uint8_t *data, uint64_t dataLength,
                               uint64_t answerCapacity, Bytes &answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (data == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    Bytes body;
    Answer a;
    // An envelope is unwrapped when that works. Otherwise the whole transfer goes to the responder
    // as it is.
    if (protosim::wbfUnwrap(data, dataLength, body))
        a = script_.handle(body.data(), body.size());
    else
        a = script_.handle(data, dataLength);  // recorded as invalid unless it is a bare APDU
    if (a.silent)
        return DEVIO_RET_DEV_TIMEOUT;
    // Even when nextEnvelope bytes replace the answer, the responder was still called, so the
    // command is recorded and any queued answer consumed.
    if (!wire_.empty()) {
        answer = std::move(wire_.front());
        wire_.pop_front();
    } else {
        answer = protosim::wbfWrap(answerBytes(a));
    }
    // Oversized answers are truncated here, so SendTrampoline never reports BUFFER_TOO_SMALL for
    // this device.
    if (answer.size() > answerCapacity)
        answer.resize(answerCapacity);
    return DEVIO_RET_OK;
}

std::function<std::optional<Bytes>(const Bytes &)> messageHandlerOf(ApduResponder &responder)
{
    // The responder is captured by reference and must outlive the returned function.
    return [&responder](const Bytes &msg) -> std::optional<Bytes> {
        const Answer a = responder.handle(msg.data(), msg.size());
        if (a.silent)
            return std::nullopt;
        return answerBytes(a);
    };
}

// ---------------------------------------------------------------------------

ApduDevice::ApduDevice(ApduResponder &responder, std::vector<std::string> paths)
    : sim::FuncListDevice(std::move(paths)), responder_(responder)
{}

int32_t ApduDevice::transfer(const _deviceContext *, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                             Bytes &answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (data == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    // The transfer's bytes are the whole command whatever the context's direction, and each
    // transfer gets its answer in the same call.
    const Answer a = responder_.handle(data, dataLength);
    if (a.silent)
        return DEVIO_RET_DEV_TIMEOUT;
    answer = answerBytes(a);
    if (answer.size() > answerCapacity)
        answer.resize(answerCapacity);
    return DEVIO_RET_OK;
}

}  // namespace keysim
