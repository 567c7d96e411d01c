// Device side of the firmware loaders, written from their wire protocols:
//
//   HidApduLoader     e-wallet, module and WBF loaders on HID (COS 31, 35,
//                     38): one little-endian extended APDU per image record
//                     (CLA INS P1 P2 00 Lc-low Lc-high data), answered 90 00
//   SerialApduLoader  serial module loader (COS 32): module frames; command
//                     0xEE carries one image record or the version query
//                     E0 EE 00 00 00 00 00
//   R874Loader        R874 module loader (COS 34): 'U' text lines (download
//                     lines, the baud-rate switch 00 60 11 52 00) and module
//                     frames (0xEE queries E0 04 version, E0 01 records held;
//                     every other command is one stored image record) on one
//                     serial line
//
// Each loader keeps the image it was sent, record after record as it arrived
// on the wire, so that a test compares it byte for byte with the file. The
// R874 loader keeps its records across reconnects, which is what makes its
// update resumable.
//
// Script (records are the image records a loader is offered, counted from 0
// in arrival order over the model's life, refused ones included):
//   refuseRecord(i, code)  record i is answered with this status word or
//                          confirmation code and not kept
//   silentFrom(i)          from record i on the loader answers nothing at all
//                          until answerAgain() (a hung loader, then a reset)
//   vanishAt(i)            the device goes away at record i (unplugged)
//
// Thread-safe; models are independent of the adapters that carry their
// bytes (LoaderAdapters.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "module/ModuleFrameCodec.h"

namespace loadersim {

using Bytes = std::vector<uint8_t>;

class LoaderModel {
public:
    virtual ~LoaderModel() = default;

    void refuseRecord(size_t index, uint16_t code);
    void silentFrom(size_t index);
    void vanishAt(size_t index);
    void answerAgain();
    bool vanished() const;
    bool silent() const;
    size_t recordsOffered() const;

protected:
    // Offers one record: counted, then kept (keep() runs, the answer is
    // answerFor(okCode)), refused (answerFor(the scripted code)) or met with
    // silence or a vanishing device (no answer: empty). Call with mu_ held.
    template <class Keep, class AnswerFor>
    Bytes offerRecordLocked(uint16_t okCode, Keep keep, AnswerFor answerFor)
    {
        uint16_t code = 0;
        switch (nextRecordLocked(&code)) {
        case Verdict::Keep:
            keep();
            return answerFor(okCode);
        case Verdict::Refuse:
            return answerFor(code);
        case Verdict::Silent:
        case Verdict::Vanish:
            break;
        }
        return {};
    }

    mutable std::mutex mu_;
    bool silent_ = false;
    bool vanished_ = false;

private:
    enum class Verdict { Keep, Refuse, Silent, Vanish };
    Verdict nextRecordLocked(uint16_t *code);

    size_t offered_ = 0;
    std::map<size_t, uint16_t> refusals_;
    std::optional<size_t> silentFrom_;
    std::optional<size_t> vanishAt_;
};

class HidApduLoader : public LoaderModel {
public:
    // The answer message to one request message (data and status word);
    // nothing when the loader is silent or gone.
    std::optional<Bytes> onMessage(const Bytes &msg);

    Bytes image() const;
    size_t recordCount() const;
    // Drops the image kept so far (a long run that sends many images).
    void clearImage();
    // Messages that are not image records (raw commands), and the answer
    // message they get (default: status 6D 00).
    std::vector<Bytes> rawCommands() const;
    void setRawAnswer(Bytes answerMessage);

private:
    Bytes image_;
    size_t records_ = 0;
    std::vector<Bytes> raw_;
    Bytes rawAnswer_{0x6D, 0x00};
};

// A loader on a serial line: bytes in, bytes out.
class StreamLoader : public LoaderModel {
public:
    virtual Bytes onBytes(const uint8_t *data, size_t len) = 0;
};

class SerialApduLoader : public StreamLoader {
public:
    Bytes onBytes(const uint8_t *data, size_t len) override;

    Bytes image() const;
    size_t recordCount() const;
    void clearImage();
    void setVersion(uint8_t v);
    size_t versionQueries() const;
    // Frames of other commands (raw frames), as received.
    std::vector<Bytes> otherFrames() const;

private:
    Bytes answerFrameLocked(const Bytes &frame);

    Bytes in_;
    Bytes image_;
    size_t records_ = 0;
    uint8_t version_ = 0x03;
    size_t versionQueries_ = 0;
    std::vector<Bytes> other_;
};

class R874Loader : public StreamLoader {
public:
    Bytes onBytes(const uint8_t *data, size_t len) override;

    // Stored-frame records it holds (frames as received, back to back).
    Bytes frameImage() const;
    size_t heldRecords() const;
    // Text lines it took ('U', text, line feed), back to back.
    Bytes textImage() const;
    // Every line body received (download lines, switches, raw commands).
    std::vector<std::string> lines() const;
    size_t baudSwitches() const;
    void setVersion(std::array<uint8_t, 4> v);
    // The next line (whatever it carries) is answered with exactly these
    // bytes and not taken as an image line.
    void queueLineAnswer(Bytes wholeLine);
    // Starts afresh: no records held, no text taken.
    void erase();

private:
    Bytes answerLineLocked(const std::string &body);
    Bytes answerFrameLocked(const Bytes &frame);

    Bytes in_;
    Bytes frames_;
    size_t held_ = 0;
    Bytes text_;
    std::vector<std::string> lines_;
    size_t switches_ = 0;
    std::array<uint8_t, 4> version_{'4', '.', '0', '1'};
    std::vector<Bytes> lineAnswers_;
};

// A serial device that answers each write with the next scripted bytes
// (nothing once they run out), for answers no loader gives: short,
// malformed or failing ones.
class ScriptedLine : public StreamLoader {
public:
    void queue(Bytes answer);
    Bytes onBytes(const uint8_t *data, size_t len) override;

private:
    std::vector<Bytes> answers_;
};

// Takes the next complete module frame off the front of a byte stream
// (bytes that cannot start one are dropped); false while it is incomplete.
bool takeModuleFrame(Bytes &in, Bytes &frame);

// Answer payloads of the module-frame loaders.
namespace code {
constexpr uint8_t Ok = 0x00;
constexpr uint8_t Error = 0x01;           // a record or query the loader cannot take
constexpr uint8_t CommandInvalid = 0xFC;  // a command the loader does not know
}  // namespace code

// ---- Images, built the way the files hold them ------------------------------

// An APDU-record image of `count` records of `dataLen` data bytes each
// (CLA 80, INS D0, P1 P2 = record number, byte 4 zero), data of a pattern
// that differs between records.
Bytes makeApduImage(size_t count, size_t dataLen);
// A stored-frame image of `count` frames whose payload (command 0x51 and
// `dataLen` bytes) is framed as the module frames go on the wire.
Bytes makeStoredFrameImage(size_t count, size_t dataLen);
// A text-line image of `count` lines, each 'U' + `textLen` characters + LF.
Bytes makeTextImage(size_t count, size_t textLen);

}  // namespace loadersim
