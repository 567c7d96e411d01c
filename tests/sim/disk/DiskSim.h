// Disk that takes disk frames in the vendor WRITE BUFFER command block and
// gives its answer frame to the READ BUFFER command block, with the channel
// encrypted under AES-256-ECB (OpenSSL, no padding).
//
// Request frame:  len(2) 55 AA 00 cmd 00 00 n(2) payload CRC(2)
// Answer frame:   b0 b1 b2 cmd 00 status m(2) payload CRC(2)
// Both integers and CRCs big-endian; the request CRC covers the bytes after
// the length field, the answer CRC starts at byte 0.
//
// Two controller flavours:
//  - Sage: frames travel in a 512-byte block ending F6 28 55 AA; an answer
//    that starts 00 D0 00 01 means "no answer yet".
//  - Safe disk: frames travel as they are (padded to whole cipher blocks on
//    the way back); a real answer starts 00 D0 00 01, anything else means
//    the disk is still working.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "proto/WireSim.h"

namespace disksim {

using protosim::Bytes;

extern const uint8_t kWriteBufferCdb[16];
extern const uint8_t kReadBufferCdb[16];

enum class Flavour { Sage, SafeDisk };

struct DiskRequest {
    bool ok = false;         // frame, CRC and (Sage) trailer all good
    bool trailerOk = false;  // Sage: F6 28 55 AA at 508..511
    uint8_t cmd = 0;
    Bytes data;
};

struct DiskAnswer {
    uint8_t status = 0x00;
    Bytes data;
};

// AES-256-ECB over whole blocks (throws on anything else).
Bytes aes256Ecb(const uint8_t *key, const Bytes &in, bool encrypt);
// A request frame as the disk reads it (plain bytes of the data block).
DiskRequest decodeRequest(const Bytes &plain, Flavour flavour);

class DiskModel : public protosim::RecordingDevice {
public:
    // `key` null: the channel is plain.
    DiskModel(Flavour flavour, const uint8_t *key);

    Flavour flavour;
    bool keyed;
    std::array<uint8_t, 32> key{};

    // Answers still "busy" before the real answer of each command.
    int busyAnswers = 0;
    // The answer of a decoded command.
    std::function<DiskAnswer(const DiskRequest &)> onCommand = [](const DiskRequest &r) {
        return DiskAnswer{0x00, r.data};
    };
    // Plain answer bytes delivered (encrypted when keyed) instead of a built
    // answer, one per read; used to send damaged answers.
    std::deque<Bytes> rawAnswers;

    std::vector<DiskRequest> requests;     // every decoded write
    std::vector<uint64_t> readCapacities;  // capacity of every read
    size_t reads = 0;

    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     sim::Bytes &answer) override;

    // Cipher helpers of the disk side (AES-256-ECB, whole blocks only).
    Bytes encrypt(const Bytes &plain) const;
    Bytes decrypt(const Bytes &cipher) const;
    // The plain answer frame for a command byte and answer.
    static Bytes answerFrame(const uint8_t head[3], uint8_t cmd, const DiskAnswer &a);

private:
    Bytes busyBlock() const;
    Bytes finalBlock() const;
    int busyLeft_ = 0;
    bool haveCommand_ = false;
    DiskRequest last_;
};

}  // namespace disksim
