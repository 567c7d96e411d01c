#include "usb/BulkOnly.h"

#include <cstring>

namespace usbsim {

namespace {

uint32_t Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

BulkOnlyAdapter::BulkOnlyAdapter(std::shared_ptr<ScsiTarget> target, uint8_t inEndpoint, uint8_t outEndpoint,
                                 size_t maxPacket)
    : target_(std::move(target)), in_(inEndpoint), out_(outEndpoint), maxPacket_(maxPacket)
{}

std::vector<CbwRecord> BulkOnlyAdapter::Commands() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return commands_;
}

int BulkOnlyAdapter::ClearHaltCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return clearHalts_;
}

void BulkOnlyAdapter::StallNextCbw(int times)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    stallCbw_ = times;
}

void BulkOnlyAdapter::StallNextStatus(int times)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    stallStatus_ = times;
}

void BulkOnlyAdapter::WrongTagOnNextStatus()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    wrongTag_ = true;
}

void BulkOnlyAdapter::BadSignatureOnNextStatus()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    badSignature_ = true;
}

void BulkOnlyAdapter::ShortNextStatus(size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    shortStatus_ = length;
}

void BulkOnlyAdapter::ReleaseHeld(const std::vector<uint8_t> &dataIn, uint8_t status)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!held_)
        return;
    held_ = false;
    if (!dataIn.empty())
        segments_.push_back({dataIn, false});
    QueueStatusLocked(status);
}

void BulkOnlyAdapter::QueueStatusLocked(uint8_t status)
{
    const CbwRecord &cbw = commands_.back();
    std::vector<uint8_t> csw = {'U', 'S', 'B', 'S'};
    uint32_t tag = wrongTag_ ? cbw.tag + 0x100 : cbw.tag;
    for (int i = 0; i < 4; ++i)
        csw.push_back(static_cast<uint8_t>(tag >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        csw.push_back(0); /* residue */
    csw.push_back(status);
    if (badSignature_)
        csw[3] = 'X';
    if (shortStatus_ > 0 && shortStatus_ < csw.size())
        csw.resize(shortStatus_);
    wrongTag_ = badSignature_ = false;
    shortStatus_ = 0;
    segments_.push_back({csw, true});
}

void BulkOnlyAdapter::ExecuteLocked()
{
    CbwRecord &cbw = commands_.back();
    std::vector<uint8_t> dataIn;
    int status =
        target_ ? target_->OnCommand(cbw.lun, cbw.cdb, cbw.dataOut, (cbw.flags & 0x80) ? cbw.dataLength : 0, dataIn)
                : 0;
    if (status == ScsiTarget::kHold) {
        held_ = true;
        return;
    }
    /* A failed data-in command that produced no data still has a data phase:
     * like a real device, fill it so that the status block comes in the status
     * phase and is not taken for data. */
    if ((cbw.flags & 0x80) && dataIn.empty() && status != 0 && cbw.dataLength > 0)
        dataIn.assign(cbw.dataLength, 0);
    if ((cbw.flags & 0x80) && !dataIn.empty())
        segments_.push_back({dataIn, false});
    QueueStatusLocked(static_cast<uint8_t>(status));
}

Outcome BulkOnlyAdapter::OnOut(uint8_t endpoint, const std::vector<uint8_t> &data)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (endpoint != out_)
        return Outcome::Stall;
    if (collecting_) {
        CbwRecord &cbw = commands_.back();
        cbw.dataOut.insert(cbw.dataOut.end(), data.begin(), data.end());
        if (cbw.dataOut.size() >= cbw.dataLength) {
            collecting_ = false;
            ExecuteLocked();
        }
        return Outcome::Done;
    }
    if (stallCbw_ > 0) {
        --stallCbw_;
        return Outcome::Stall;
    }
    if (data.size() != 31 || memcmp(data.data(), "USBC", 4) != 0)
        return Outcome::Stall;
    CbwRecord cbw;
    cbw.raw = data;
    cbw.tag = Le32(&data[4]);
    cbw.dataLength = Le32(&data[8]);
    cbw.flags = data[12];
    cbw.lun = data[13];
    cbw.cdb.assign(data.begin() + 15, data.begin() + 15 + std::min<size_t>(data[14], 16));
    commands_.push_back(cbw);
    segments_.clear();
    if (!(cbw.flags & 0x80) && cbw.dataLength > 0) {
        collecting_ = true;
    } else {
        ExecuteLocked();
    }
    return Outcome::Done;
}

Outcome BulkOnlyAdapter::OnIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t> &out)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (endpoint != in_)
        return Outcome::Stall;
    if (segments_.empty())
        return Outcome::Pending;
    if (segments_.front().status && stallStatus_ > 0) {
        --stallStatus_;
        return Outcome::Stall;
    }
    /* Packets run on across segments until a short packet ends the transfer. */
    while (!segments_.empty() && out.size() < maxLength) {
        Segment &seg = segments_.front();
        if (seg.status && stallStatus_ > 0)
            break;
        size_t take = std::min(seg.bytes.size(), maxLength - out.size());
        out.insert(out.end(), seg.bytes.begin(), seg.bytes.begin() + static_cast<long>(take));
        seg.bytes.erase(seg.bytes.begin(), seg.bytes.begin() + static_cast<long>(take));
        if (!seg.bytes.empty())
            break;
        size_t segmentLength = take;
        segments_.pop_front();
        if (segmentLength % maxPacket_ != 0)
            break; /* short packet */
    }
    return Outcome::Done;
}

void BulkOnlyAdapter::OnClearHalt(uint8_t endpoint)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++clearHalts_;
}

}  // namespace usbsim
