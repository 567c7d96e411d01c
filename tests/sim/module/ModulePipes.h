// Transport ends of the simulated fingerprint module.
//
// Each pipe puts one ModuleModel behind the byte or report interface of one
// transport family, without knowing how the bytes reach it (function list,
// umockdev, pseudo-terminal):
//
//   HidReportPipe     64-byte "TQRN" reports (USB HID modules)
//   SerialStreamPipe  raw byte stream of a serial line
//   WbfEnvelopePipe   one "TQRN" C0 envelope per exchange (WBF modules)
//   BHolmBlockPipe    16-byte vendor command blocks behind mass storage
//
// The pipes are thread-safe. Silence (no answer) is reported as "nothing
// available"; a model that vanished makes vanished() true, and the adapters
// turn that into a transport failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "module/ModuleModel.h"
#include "module/TqrnReportCodec.h"

namespace modsim {

class HidReportPipe {
public:
    explicit HidReportPipe(ModuleModel &model) : model_(model) {}

    // One report the host wrote. A report without the "TQRN" tag is counted
    // and dropped, and the message being assembled is discarded.
    void hostWrites(const uint8_t *report, size_t len);
    // The next report the device sends; nothing when it has nothing to say.
    std::optional<Report> hostReads();
    size_t pendingReports() const;
    // Drops reports not yet read and a half-assembled command (a re-plug).
    void flush();
    bool vanished() const { return model_.vanished(); }

    // After each answer the device sends one more report (tag and zeros),
    // which the host reads and drops. On by default.
    void setTrailingReport(bool on);
    // Byte 4 of the first answer report (not looked at by the host).
    void setAnswerMarker(uint8_t marker);
    // Report-level faults on the next answer: its first report loses the tag;
    // or its last report is withheld (the answer stops half-way).
    void corruptNextAnswerTag();
    void truncateNextAnswer();
    // Sends a message (normally a module frame) the host did not ask for.
    void injectMessage(const Bytes &message);
    // From now on a report that comes while no message is being assembled
    // and whose marker is no host's first-report marker (C0, D0) starts no
    // message: it is counted as rejected and dropped (off by default, when
    // any report starts one). A module that dropped the start of a message
    // then drops its rest too.
    void rejectReportsThatStartNoMessage();

    std::vector<Report> hostReports() const;  // every report written, in order
    size_t rejectedReports() const;
    // Marker byte of the last complete message's first report (C0, D0, ...).
    uint8_t lastCommandMarker() const;

private:
    void queueMessage(const Bytes &msg);

    ModuleModel &model_;
    mutable std::mutex mu_;
    ReportAssembler in_;
    std::deque<Report> out_;
    std::vector<Report> written_;
    size_t rejected_ = 0;
    bool trailing_ = true;
    uint8_t marker_ = 0xC0;
    uint8_t lastMarker_ = 0;
    bool corruptTag_ = false;
    bool truncate_ = false;
    bool strictStart_ = false;
};

class SerialStreamPipe {
public:
    explicit SerialStreamPipe(ModuleModel &model) : model_(model) {}

    // Bytes the host wrote. Bytes before a sync pair EF 01 are dropped; each
    // complete frame goes to the model and its answer joins the output.
    void hostWrites(const uint8_t *data, size_t len);
    size_t available() const;
    // Takes exactly n bytes when that many are waiting, else nothing.
    bool readExact(size_t n, Bytes &out);
    // Takes up to n bytes.
    Bytes readSome(size_t n);
    // Drops unread answer bytes and an incomplete command.
    void flush();
    // Drops the unread answer bytes only (what a reset of the host's side of
    // the line drops).
    void dropUnread();
    bool vanished() const { return model_.vanished(); }
    // Puts raw bytes on the line towards the host (noise, a stale answer).
    void injectBytes(const Bytes &bytes);
    Bytes hostBytes() const;  // everything the host wrote
    size_t droppedBytes() const;

private:
    ModuleModel &model_;
    mutable std::mutex mu_;
    Bytes in_;
    std::deque<uint8_t> out_;
    Bytes written_;
    size_t dropped_ = 0;
};

class WbfEnvelopePipe {
public:
    explicit WbfEnvelopePipe(ModuleModel &model) : model_(model) {}

    // One exchange: an enveloped module frame (or a caller-built frame with
    // no envelope) in, the answer out in the same form. Nothing on silence.
    // A request that is neither gives a plain 0xFC answer frame.
    std::optional<Bytes> exchange(const uint8_t *request, size_t len);
    bool vanished() const { return model_.vanished(); }
    std::vector<Bytes> requests() const;

private:
    ModuleModel &model_;
    mutable std::mutex mu_;
    std::vector<Bytes> requests_;
};

class BHolmBlockPipe {
public:
    explicit BHolmBlockPipe(ModuleModel &model) : model_(model) {}

    // The transport envelope of the SCSI transports: command-block length,
    // command block, data-out payload. A write block (EF 01 ...) hands its
    // payload frame to the model; a read block (EF 02 ...) fetches the
    // answer, padded with filler to `capacity` bytes as bulk-only transfers
    // deliver it. Returns false when there is nothing to deliver (or the
    // envelope is not one of the two blocks).
    bool exchange(const uint8_t *envelope, size_t len, size_t capacity, Bytes &answer);
    bool vanished() const { return model_.vanished(); }
    // The transport was reset: answers not yet fetched are dropped, so that
    // no later read block meets the answer of an earlier write block.
    void dropAnswers();
    void setFiller(uint8_t b);
    size_t writes() const;
    size_t reads() const;
    // Runs hook once, as the next read block that fetches an answer is
    // served (before the answer goes back): a test acts at that point of
    // the host's exchange.
    void onNextAnswerFetched(std::function<void()> hook);

private:
    ModuleModel &model_;
    mutable std::mutex mu_;
    std::function<void()> onFetched_;
    std::deque<Bytes> answers_;
    uint8_t filler_ = 0x00;
    size_t writes_ = 0;
    size_t reads_ = 0;
};

}  // namespace modsim
