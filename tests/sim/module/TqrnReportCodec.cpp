/*
 * Splits messages into fixed-size tagged reports and rebuilds them on receipt. splitIntoReports
 * writes the length header once and numbered continuation reports after it. ReportAssembler
 * gathers fed reports until the announced length is reached, then restarts on the next feed.
 */
#include "module/TqrnReportCodec.h"

#include <algorithm>
#include <cstring>

namespace modsim {

namespace {
const uint8_t kTag[4] = {'T', 'Q', 'R', 'N'};
}

size_t reportCountFor(size_t len)
{
    if (len <= kFirstReportPayload)
        return 1;
    // Ceiling division over the continuation payload: 57 bytes gives 1 report, 58 and 116 give 2,
    // 117 gives 3.
    return 1 + (len - kFirstReportPayload + kNextReportPayload - 1) / kNextReportPayload;
}

std::vector<Report> splitIntoReports(const uint8_t *msg, size_t len, uint8_t marker)
{
    std::vector<Report> out;
    // The length field is two bytes, so anything past 65535 bytes is dropped rather than announced
    // wrongly.
    if (len > 0xFFFF)
        len = 0xFFFF;
    out.reserve(reportCountFor(len));
    Report r{};
    std::memcpy(r.data(), kTag, 4);
    r[4] = marker;
    r[5] = static_cast<uint8_t>(len >> 8);
    r[6] = static_cast<uint8_t>(len);
    size_t pos = std::min(len, kFirstReportPayload);
    // Skipping the copy for an empty message keeps a null msg out of memcpy; the report still goes
    // out with length 0.
    if (pos)
        std::memcpy(r.data() + 7, msg, pos);
    out.push_back(r);
    uint8_t seq = 0;
    while (pos < len) {
        Report n{};
        std::memcpy(n.data(), kTag, 4);
        // The sequence byte is a uint8_t, so after 255 it wraps back to 0, as the protocol
        // expects.
        n[4] = seq++;
        const size_t chunk = std::min(len - pos, kNextReportPayload);
        std::memcpy(n.data() + 5, msg + pos, chunk);
        pos += chunk;
        out.push_back(n);
    }
    return out;
}

void ReportAssembler::reset()
{
    state_ = State::Idle;
    msg_.clear();
    announced_ = 0;
    marker_ = 0;
    nextSeq_ = 0;
    reports_ = 0;
    sequenceOk_ = true;
}

ReportAssembler::State ReportAssembler::feed(const uint8_t *report, size_t len)
{
    // Errors are sticky: a bad report leaves every later feed returning the same state until
    // reset() is called.
    if (state_ == State::BadTag || state_ == State::BadLength)
        return state_;
    if (state_ == State::Complete)
        reset();
    if (!report || len < 5 || std::memcmp(report, kTag, 4) != 0) {
        // A null or under-4-byte report is BadLength, a wrong tag is BadTag, and a correct tag in
        // exactly 4 bytes is still BadLength.
        state_ = (report && len >= 4 && std::memcmp(report, kTag, 4) != 0) ? State::BadTag : State::BadLength;
        return state_;
    }
    ++reports_;
    if (state_ == State::Idle) {
        if (len < 7) {
            state_ = State::BadLength;
            return state_;
        }
        marker_ = report[4];
        // An announced length of 0 completes at once with an empty message.
        announced_ = static_cast<uint16_t>((report[5] << 8) | report[6]);
        const size_t take = std::min<size_t>({announced_, len - 7, kFirstReportPayload});
        msg_.assign(report + 7, report + 7 + take);
    } else {
        // A wrong sequence byte is only recorded, not refused, and the expected value then follows
        // the byte received, so one gap flags once.
        if (report[4] != nextSeq_)
            sequenceOk_ = false;
        nextSeq_ = static_cast<uint8_t>(report[4] + 1);
        const size_t take = std::min<size_t>({announced_ - msg_.size(), len - 5, kNextReportPayload});
        msg_.insert(msg_.end(), report + 5, report + 5 + take);
    }
    state_ = msg_.size() >= announced_ ? State::Complete : State::NeedMore;
    return state_;
}

}  // namespace modsim
