/*
 * Simulates the disk side of the framed channel. transfer unwraps a SCSI envelope: a WRITE BUFFER
 * block is deciphered, decoded into a request and kept as the last command. Each READ BUFFER is
 * answered first from queued raw answers, then with busy blocks, then with the answer frame that
 * onCommand builds from that last request. Every write resets the busy count, so each command gets
 * busyAnswers busy reads before its real answer. aes256Ecb and decodeRequest are shared helpers.
 */
#include "disk/DiskSim.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace disksim {

const uint8_t kWriteBufferCdb[16] = {0x3B, 0x02, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0x00};
const uint8_t kReadBufferCdb[16] = {0x3C, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F, 0x00};

namespace {
constexpr size_t kSageBlock = 512;
const uint8_t kSageTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};
const uint8_t kMarker[4] = {0x00, 0xD0, 0x00, 0x01};

}  // namespace

// Padding is switched off, so input must be whole 16-byte blocks. The 16 spare output bytes give
// EVP_CipherFinal_ex room, and the result is trimmed to n1+n2, which equals the input size.
Bytes aes256Ecb(const uint8_t *key, const Bytes &in, bool enc)
{
    if (in.empty() || in.size() % 16)
        throw std::runtime_error("disk sim: not whole cipher blocks");
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n1 = 0, n2 = 0;
    bool ok = c && EVP_CipherInit_ex(c, EVP_aes_256_ecb(), nullptr, key, nullptr, enc ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(c, 0) == 1 &&
              EVP_CipherUpdate(c, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(c, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!ok)
        throw std::runtime_error("disk sim: cipher failed");
    out.resize(size_t(n1) + size_t(n2));
    return out;
}

namespace {
uint16_t be16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
}  // namespace

// Any check that fails returns the default request with ok false and cmd 0, so a bad frame is
// recorded but never reaches onCommand.
DiskRequest decodeRequest(const Bytes &plain, Flavour flavour)
{
    DiskRequest r;
    if (plain.size() < 12)
        return r;
    size_t frameLen = size_t(be16(plain.data())) + 2;
    size_t n = be16(plain.data() + 8);
    // The length field counts everything after itself. With a 4-byte payload the frame is 16
    // bytes: the field holds 14 and n is 4.
    if (frameLen != n + 12 || frameLen > plain.size())
        return r;
    if (plain[2] != 0x55 || plain[3] != 0xAA || plain[4] || plain[6] || plain[7])
        return r;
    // The CRC covers bytes 2 through 9+n (the marker, command, zeros, count and payload) and is
    // stored big-endian right after the payload.
    uint16_t crc = modsim::crc16Kermit(plain.data() + 2, 8 + n);
    if (be16(plain.data() + 10 + n) != crc)
        return r;
    r.cmd = plain[5];
    r.data.assign(plain.begin() + 10, plain.begin() + 10 + long(n));
    if (flavour == Flavour::Sage) {
        // A Sage request must fill exactly one 512-byte block, end in the trailer, and have only
        // zero bytes between the frame's end and the trailer.
        r.trailerOk = plain.size() == kSageBlock && std::equal(kSageTrailer, kSageTrailer + 4, plain.end() - 4) &&
                      std::all_of(plain.begin() + long(frameLen), plain.end() - 4, [](uint8_t b) { return b == 0; });
        r.ok = r.trailerOk;
    } else {
        r.ok = true;
    }
    return r;
}

DiskModel::DiskModel(Flavour f, const uint8_t *k) : flavour(f), keyed(k != nullptr)
{
    if (k)
        std::memcpy(key.data(), k, 32);
}

Bytes DiskModel::encrypt(const Bytes &plain) const
{
    return keyed ? aes256Ecb(key.data(), plain, true) : plain;
}
Bytes DiskModel::decrypt(const Bytes &cipher) const
{
    return keyed ? aes256Ecb(key.data(), cipher, false) : cipher;
}

Bytes DiskModel::answerFrame(const uint8_t head[3], uint8_t cmd, const DiskAnswer &a)
{
    Bytes f{head[0], head[1], head[2], cmd, 0x00, a.status, uint8_t(a.data.size() >> 8), uint8_t(a.data.size())};
    f.reserve(f.size() + a.data.size() + 2);
    for (uint8_t b : a.data)
        f.push_back(b);
    uint16_t crc = modsim::crc16Kermit(f.data(), f.size());
    f.push_back(uint8_t(crc >> 8));
    f.push_back(uint8_t(crc));
    return f;
}

Bytes DiskModel::busyBlock() const
{
    if (flavour == Flavour::Sage) {
        Bytes b(kSageBlock, 0);
        std::copy(kMarker, kMarker + 4, b.begin());
        return b;
    }
    return Bytes(16, 0);  // a safe disk that is still working answers without the marker
}

Bytes DiskModel::finalBlock() const
{
    // With no command yet, or a request that failed decoding, the answer is status 0xFF with no
    // data, under command byte 0.
    DiskAnswer a = haveCommand_ && last_.ok ? onCommand(last_) : DiskAnswer{0xFF, {}};
    Bytes f;
    if (flavour == Flavour::Sage) {
        const uint8_t head[3] = {0x00, 0x00, 0x00};
        f = answerFrame(head, last_.cmd, a);
        // A Sage answer longer than the block is cut to 512 bytes, and shorter ones are
        // zero-padded. No trailer is written into answers.
        if (f.size() > kSageBlock)
            f.resize(kSageBlock);
        f.resize(kSageBlock, 0);
    } else {
        const uint8_t head[3] = {kMarker[0], kMarker[1], kMarker[2]};
        f = answerFrame(head, kMarker[3], a);
        // Padding rounds up to whole cipher blocks: 8 header bytes, 5 data bytes and 2 CRC bytes
        // make 15, which becomes 16.
        f.resize((f.size() + 15) / 16 * 16, 0);
    }
    return f;
}

int32_t DiskModel::transfer(const _deviceContext *ctx, const uint8_t *data, uint64_t len, uint64_t answerCapacity,
                            sim::Bytes &answer)
{
    // The call is recorded before any check, so refused transfers are still observable.
    keep(ctx, data, len, answerCapacity);
    protosim::ScsiEnvelope env;
    if (!ctx || !protosim::parseScsiEnvelope(data, len, env) || env.cdb.size() != 16)
        return DEVIO_RET_ARGUMENTBAD;
    bool isWrite = std::equal(env.cdb.begin(), env.cdb.end(), kWriteBufferCdb);
    bool isRead = std::equal(env.cdb.begin(), env.cdb.end(), kReadBufferCdb);
    if (isWrite && ctx->direction == DEVCTX_SEND_ONLY) {
        Bytes plain;
        try {
            plain = decrypt(env.payload);
        } catch (const std::exception &) {
            // Only a keyed channel can throw here, on a payload that is not whole blocks. No
            // request is recorded and the busy count is left unchanged.
            return DEVIO_RET_COMMUNICATE_FAIL;  // CHECK CONDITION
        }
        last_ = decodeRequest(plain, flavour);
        haveCommand_ = true;
        requests.push_back(last_);
        // Each write restarts the busy countdown for the new command.
        busyLeft_ = busyAnswers;
        return DEVIO_RET_OK;
    }
    if (isRead && ctx->direction == DEVCTX_RECEIVE_ONLY && env.payload.empty()) {
        ++reads;
        readCapacities.push_back(answerCapacity);
        Bytes block;
        // Queued raw answers come before busy and final blocks and do not use up busyLeft_.
        if (!rawAnswers.empty()) {
            block = rawAnswers.front();
            rawAnswers.pop_front();
        } else if (busyLeft_ > 0) {
            --busyLeft_;
            block = busyBlock();
        } else {
            block = finalBlock();
        }
        Bytes wire;
        try {
            wire = encrypt(block);
        } catch (const std::exception &) {
            // Encryption throws on an empty block or one that is not whole blocks.
            wire = block;  // a damaged raw answer goes out as it is
        }
        // The SCSI data phase fills the caller's buffer; no count comes back.
        answer.assign(answerCapacity, 0);
        // A wire longer than the capacity is cut off, and a shorter one leaves trailing zeros.
        for (size_t i = 0; i < wire.size() && i < answerCapacity; ++i)
            answer[i] = wire[i];
        return DEVIO_RET_OK;
    }
    // Other command blocks, a wrong direction, or a read that carries data all fail.
    return DEVIO_RET_COMMUNICATE_FAIL;
}

}  // namespace disksim
