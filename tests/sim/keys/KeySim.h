// Scripted fingerprint keys behind the transport function list.
//
// The keys speak extended APDUs (CLA INS P1 P2 00 Lc/Le, big-endian
// lengths); an answer is its data followed by the status word. Two carriers:
//
//   HidKeyDevice  64-byte "TQRN" reports (USB module key, USB keys): the
//                 host writes one report per transfer, reads one per
//                 transfer; every answer is followed by one trailing report
//   WbfKeyDevice  one "TQRN" C0 envelope per exchange (WBF key)
//   ApduDevice    the bare APDU per exchange, the answer back in the same
//                 call (the TF-card key)
//
// Both decode with the device-side codecs of module/TqrnReportCodec.h and
// proto/ProtoCodecs.h, never with the library's framers.
//
//   keysim::KeyScript script;
//   script.on(0x76, {id1, id2});                 // FE 76 ... answers with the ids, 9000
//   script.next(keysim::answer({0xE1}));         // the next command, whatever it is
//   keysim::HidKeyDevice dev(script);
//   sim::FuncListRegistration reg(dev);
//   ... connect to reg.element() and drive the library ...
//   script.commands();                           // every APDU as received
//
// Answer choice for one command: the next queued answer if any (next());
// else the first queued answer of its INS (on()); else the standing answer
// of its INS (always()); else the default (9000, no data). A command that is
// no valid extended APDU (a raw stream) is recorded with valid false and
// takes the next queued answer, or 6700 when none is queued.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "funclist/FuncListDevice.h"
#include "module/TqrnReportCodec.h"
#include "proto/ProtoCodecs.h"

namespace keysim {

using Bytes = std::vector<uint8_t>;

// One answer: data and status word, or (raw) the data bytes alone as the
// whole message (a malformed answer), or (silent) no answer at all.
struct Answer {
    Bytes data;
    uint16_t sw = 0x9000;
    bool raw = false;
    bool silent = false;
};
inline Answer answer(Bytes data, uint16_t sw = 0x9000)
{
    return Answer{std::move(data), sw, false, false};
}
inline Answer status(uint16_t sw)
{
    return Answer{{}, sw, false, false};
}
// The message is exactly these bytes (data field used, no status word added).
inline Answer rawAnswer(Bytes bytes)
{
    return Answer{std::move(bytes), 0, true, false};
}
inline Answer silence()
{
    return Answer{{}, 0, false, true};
}

// One command as the key received it.
struct Command {
    bool valid = false;   // a well-formed extended APDU
    protosim::Apdu apdu;  // decoded fields (when valid)
    Bytes bytes;          // the message as received
};

// The device side of an APDU key: answers one command message. The carriers
// below put any responder behind a transport (a script, or a key model that
// computes its answers).
class ApduResponder {
public:
    virtual ~ApduResponder() = default;
    virtual Answer handle(const uint8_t *msg, size_t len) = 0;
};

// The recording and scripting every key model shares: each command is
// recorded as received; the next command with a given INS can be answered
// from a queue instead of by the model (it is then not carried out). A
// model supplies respond() (called with mu_ held) and may narrow which
// messages count as commands (wellFormed).
class ModelResponder : public ApduResponder {
public:
    Answer handle(const uint8_t *msg, size_t len) final;
    void override(uint8_t ins, Answer a);
    std::vector<Command> commands() const;
    std::vector<std::string> hexCommands() const;
    void clearCommands();

protected:
    virtual bool wellFormed(const Command &c) const { return c.valid; }
    virtual Answer respond(const protosim::Apdu &a) = 0;
    mutable std::mutex mu_;

private:
    std::vector<Command> commands_;
    std::map<uint8_t, std::deque<Answer>> overrides_;
};

class KeyScript : public ApduResponder {
public:
    void next(Answer a);             // answers the next command
    void on(uint8_t ins, Answer a);  // answers the next command with this INS
    void on(uint8_t ins, Bytes data, uint16_t sw = 0x9000) { on(ins, answer(std::move(data), sw)); }
    void always(uint8_t ins, Answer a);  // answers every command with this INS (after queued ones)
    std::vector<Command> commands() const;
    // The received messages as hex strings, for compact expectations.
    std::vector<std::string> hexCommands() const;
    void clearCommands();
    void clearAnswers();  // drops every queued answer (standing ones stay)
    size_t pending() const;

    // Decodes, records and answers one command message.
    Answer handle(const uint8_t *msg, size_t len) override;

private:
    mutable std::mutex mu_;
    std::deque<Answer> next_;
    std::map<uint8_t, std::deque<Answer>> byIns_;
    std::map<uint8_t, Answer> standing_;
    std::vector<Command> commands_;
};

std::string hex(const Bytes &b);
// An answer message: data then status word (or the raw bytes).
Bytes answerBytes(const Answer &a);

class HidKeyDevice : public sim::FuncListDevice {
public:
    explicit HidKeyDevice(ApduResponder &script, std::vector<std::string> paths = {"simkey-hid0"});
    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     Bytes &answer) override;
    // Marker byte of the last command's first report (C0, D0).
    uint8_t lastMarker() const;

private:
    ApduResponder &script_;
    modsim::ReportAssembler in_;
    std::deque<modsim::Report> out_;
    uint8_t lastMarker_ = 0;
};

class WbfKeyDevice : public sim::FuncListDevice {
public:
    explicit WbfKeyDevice(ApduResponder &script, std::vector<std::string> paths = {"simkey-wbf0"});
    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     Bytes &answer) override;
    // Sends the next answer with exactly these envelope bytes (length field
    // and all) instead of the enveloped answer.
    void nextEnvelope(Bytes wire);

private:
    ApduResponder &script_;
    std::deque<Bytes> wire_;
};

// A responder as the message handler of the HID message devices of
// proto/HidMessage.h (function list or umockdev): a silent answer is none.
std::function<std::optional<Bytes>(const Bytes &)> messageHandlerOf(ApduResponder &responder);

// One exchange per transfer: the transfer's bytes are the command message,
// the answer goes back at once (data and status word). A silent answer
// times out.
class ApduDevice : public sim::FuncListDevice {
public:
    explicit ApduDevice(ApduResponder &responder, std::vector<std::string> paths = {"simkey-apdu0"});
    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     Bytes &answer) override;

private:
    ApduResponder &responder_;
};

}  // namespace keysim
