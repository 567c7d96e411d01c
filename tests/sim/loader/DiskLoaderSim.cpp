// The fingerprint disk's boot loader and test firmware: handshake, erase,
// block downloads into a flash map, firmware start.
#include "loader/DiskLoaderSim.h"

#include <algorithm>

#include "proto/ProtoCodecs.h"

namespace loadersim {

namespace {

// Reads four bytes starting at `at` as a little-endian 32-bit value, so the caller must make sure
// at+3 lies inside b; for example, the bytes 00 00 01 00 give 0x10000.
uint32_t le32(const Bytes &b, size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

const Bytes kEraseParams{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};

}  // namespace

// Every command that parses is logged in commands_ before the refusal check, so commandBytes()
// also lists refused commands, while an envelope that does not parse is never logged. Each case
// then checks which program runs and which way the data goes before it changes any state.
bool DiskLoaderModel::onCommand(const Bytes &envelope, bool toHost, uint64_t capacity, Bytes &answer)
{
    protosim::RuvCommand c;
    if (!protosim::parseRuv(envelope.data(), envelope.size(), c))
        return false;
    std::lock_guard<std::mutex> lock(mu_);
    commands_.push_back(c.cmd);
    // erase() returns 1 only when this byte was scheduled, so a refusal uses itself up and only
    // one command with that byte fails.
    if (refuse_.erase(c.cmd))
        return false;
    // The parameters as the block holds them: 14 bytes, zero-padded.
    const Bytes &p = c.params;
    switch (c.cmd) {
    case 0xC0: {  // handshake
        if (running_ != Running::Loader || !toHost || p.size() < 2)
            return false;
        // n counts the product string together with its NUL. For example, parameters 05 00 'R' 'U'
        // 'V' '1' 00 give n = 5 and store "RUV1", which is n-1 bytes with the NUL dropped.
        const size_t n = size_t(p[0]) | (size_t(p[1]) << 8);
        // Rejects a zero length, a string that runs past the parameters, and a string whose last
        // counted byte is not NUL.
        if (n == 0 || 2 + n > p.size() || p[2 + n - 1] != 0)
            return false;
        product_.assign(p.begin() + 2, p.begin() + 2 + long(n) - 1);
        answer.assign(model_.begin(), model_.end());
        // The model string is cut to the host's capacity; a shorter string is sent as it is, with
        // no padding.
        if (answer.size() > capacity)
            answer.resize(capacity);
        return true;
    }
    case 0xC3:  // erase
        if (running_ != Running::Loader || toHost || Bytes(p.begin(), p.begin() + 8) != kEraseParams)
            return false;
        // Dropping every earlier write makes flash() read FF everywhere until the next download;
        // blocks_ is kept, so blocks() still lists downloads made before the erase.
        flash_.clear();
        erased_ = true;
        ++erases_;
        return true;
    case 0xC5: {  // download block
        // erased_ stays set across any number of blocks, until a start into the user firmware
        // clears it.
        if (running_ != Running::Loader || toHost || !erased_ || p.size() < 6)
            return false;
        const uint32_t len = uint32_t(p[0]) | (uint32_t(p[1]) << 8);
        const uint32_t address = le32(p, 2);
        // The block length must equal the attached data, and the 64-bit sum rejects blocks that
        // would wrap past 2^32, for example address 0xFFFFFFF0 with length 0x20.
        if (len == 0 || c.data.size() != len || uint64_t(address) + len > 0x100000000ull)
            return false;
        // flash() replays flash_ in this order, so a later block overwrites an earlier one where
        // they overlap.
        flash_.emplace_back(address, c.data);
        blocks_.push_back(Block{address, len});
        return true;
    }
    case 0xC1: {  // start
        if (toHost || p.size() < 4)
            return false;
        const uint32_t target = le32(p, 0);
        // Leaving the loader keeps the flash contents but clears erased_, so another download
        // needs a fresh erase.
        if (target == 0 && running_ == Running::Loader) {
            running_ = Running::UserFirmware;
            erased_ = false;
            return true;
        }
        // Returning from the test firmware to the loader leaves erased_ as it was.
        if (target == 0x10000 && running_ == Running::TestFirmware) {
            running_ = Running::Loader;
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

void DiskLoaderModel::setModelString(std::string model)
{
    std::lock_guard<std::mutex> lock(mu_);
    model_ = std::move(model);
}

void DiskLoaderModel::refuseNext(uint8_t cmd)
{
    std::lock_guard<std::mutex> lock(mu_);
    refuse_.insert(cmd);
}

DiskLoaderModel::Running DiskLoaderModel::running() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return running_;
}

std::string DiskLoaderModel::productSeen() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return product_;
}

size_t DiskLoaderModel::erases() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return erases_;
}

std::vector<DiskLoaderModel::Block> DiskLoaderModel::blocks() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return blocks_;
}

// Starts from all FF and replays each write clipped to [address, address+len), with bounds in 64
// bits so they cannot wrap. For example, 4 bytes written at 0x100 and read with address 0x102 and
// len 4 fill out[0..1] from the write's bytes 2..3, and out[2..3] stay FF.
Bytes DiskLoaderModel::flash(uint32_t address, size_t len) const
{
    std::lock_guard<std::mutex> lock(mu_);
    Bytes out(len, 0xFF);
    const uint64_t begin = address, end = begin + len;
    for (const auto &write : flash_) {
        const uint64_t from = std::max<uint64_t>(begin, write.first);
        const uint64_t to = std::min<uint64_t>(end, uint64_t(write.first) + write.second.size());
        for (uint64_t a = from; a < to; ++a)
            out[a - begin] = write.second[a - write.first];
    }
    return out;
}

std::vector<uint8_t> DiskLoaderModel::commandBytes() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
}

DiskLoaderDevice::DiskLoaderDevice(DiskLoaderModel &model, std::vector<std::string> paths)
    : sim::FuncListDevice(std::move(paths)), model_(model)
{}

int32_t DiskLoaderDevice::transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                   uint64_t answerCapacity, Bytes &answer)
{
    // Only a receive-only context counts as data going to the host; with a null context toHost is
    // false, so a handshake then fails.
    const bool toHost = context != nullptr && context->direction == DEVCTX_RECEIVE_ONLY;
    const Bytes envelope(data, data + dataLength);
    // A refused command reaches the host as a communication failure.
    return model_.onCommand(envelope, toHost, answerCapacity, answer) ? DEVIO_RET_OK : DEVIO_RET_COMMUNICATE_FAIL;
}

}  // namespace loadersim
