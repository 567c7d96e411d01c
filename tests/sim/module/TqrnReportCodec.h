// Device-side codec of the 64-byte "TQRN" HID report protocol.
//
// A message (a module frame, an APDU, ...) travels in fixed-size reports:
//
//   first report:   "TQRN" | marker | length L (2 bytes, big-endian) | up to 57 message bytes
//   further report: "TQRN" | sequence (0, 1, ..., 255, 0, ...)       | up to 59 message bytes
//
// Every report is sent at full size, zero-filled after the last message byte.
// The host marks its first report with C0 (D0 for the smart keys); the marker
// of an answer is not looked at by the host. A message of L bytes takes one
// report when L <= 57, else 1 + ceil((L - 57) / 59) reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "module/ModuleFrameCodec.h"

namespace modsim {

constexpr size_t kReportSize = 64;
constexpr size_t kFirstReportPayload = 57;
constexpr size_t kNextReportPayload = 59;
constexpr uint8_t kHostFirstMarker = 0xC0;
constexpr uint8_t kHostFirstMarkerSkf = 0xD0;

using Report = std::array<uint8_t, kReportSize>;

// Number of reports a message of `len` bytes takes.
size_t reportCountFor(size_t len);

// Splits a message (at most 65535 bytes) into reports. `marker` is the byte
// after the tag in the first report.
std::vector<Report> splitIntoReports(const uint8_t *msg, size_t len, uint8_t marker = kHostFirstMarker);
inline std::vector<Report> splitIntoReports(const Bytes &msg, uint8_t marker = kHostFirstMarker)
{
    return splitIntoReports(msg.data(), msg.size(), marker);
}

// Reassembles one message from reports as they arrive.
class ReportAssembler {
public:
    enum class State {
        Idle,       // nothing received yet
        NeedMore,   // first report seen, message incomplete
        Complete,   // whole message present; message() is valid
        BadTag,     // a report did not start with "TQRN"; the assembler stops
        BadLength,  // a report shorter than the header it must carry
    };

    // Feeds one report (normally 64 bytes). Returns the new state. After
    // Complete, the next feed starts a new message.
    State feed(const uint8_t *report, size_t len);
    State feed(const Report &r) { return feed(r.data(), r.size()); }

    State state() const { return state_; }
    const Bytes &message() const { return msg_; }
    uint8_t firstMarker() const { return marker_; }
    uint16_t announcedLength() const { return announced_; }
    size_t reportsSeen() const { return reports_; }
    // True when every further report carried the expected sequence byte.
    bool sequenceOk() const { return sequenceOk_; }
    void reset();

private:
    State state_ = State::Idle;
    Bytes msg_;
    uint16_t announced_ = 0;
    uint8_t marker_ = 0;
    uint8_t nextSeq_ = 0;
    size_t reports_ = 0;
    bool sequenceOk_ = true;
};

}  // namespace modsim
