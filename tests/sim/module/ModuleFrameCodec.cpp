/*
 * Builds and parses module frames. A CRC table built on first use drives crc16Kermit, which
 * buildRawFrame appends and parseFrame checks. ChannelKey runs both directions through one OpenSSL
 * SM4-CBC routine. buildFrame encrypts before framing. parseFrame checks sync, header, length and
 * CRC over the bytes as sent, and only then decrypts.
 */
#include "module/ModuleFrameCodec.h"

#include <openssl/evp.h>

#include <memory>

namespace modsim {

namespace {

// Table of the reflected CRC-16/CCITT polynomial, built once.
const std::array<uint16_t, 256> &crcTable()
{
    // The lambda runs once, as a function-local static. Each entry is its byte value shifted right
    // eight times, XORed with 0x8408 whenever the bit shifted out is 1.
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i);
            for (int b = 0; b < 8; ++b)
                c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : static_cast<uint16_t>(c >> 1);
            t[i] = c;
        }
        return t;
    }();
    return table;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool runSm4Cbc(bool encrypt, const uint8_t *key, const uint8_t *iv, const uint8_t *in, size_t len, Bytes &out)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // The length reaches OpenSSL as an int and the buffer is one block longer, so lengths that
    // could overflow an int are refused.
    if (!ctx || len > 0x7FFFFFF0u)
        return false;
    if (EVP_CipherInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
        return false;
    // Padding adds at most one 16-byte block, e.g. 20 plain bytes become 32. The buffer is then
    // cut to what Update and Final actually wrote.
    out.assign(len + 16, 0);
    int n1 = 0, n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, in, static_cast<int>(len)) != 1)
        return false;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1)
        return false;
    out.resize(static_cast<size_t>(n1 + n2));
    return true;
}

}  // namespace

uint16_t crc16Kermit(const uint8_t *data, size_t len)
{
    const auto &t = crcTable();
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i)
        crc = static_cast<uint16_t>(t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}

Bytes ChannelKey::encrypt(const uint8_t *plain, size_t len) const
{
    Bytes out;
    // A failed encryption yields an empty vector rather than partial ciphertext.
    if (!runSm4Cbc(true, key.data(), iv.data(), plain, len, out))
        out.clear();
    return out;
}

bool ChannelKey::decrypt(const uint8_t *cipher, size_t len, Bytes &plain) const
{
    plain.clear();
    // Checked before OpenSSL, so an empty or truncated ciphertext is refused without running the
    // cipher.
    if (len == 0 || len % 16 != 0)
        return false;
    return runSm4Cbc(false, key.data(), iv.data(), cipher, len, plain);
}

Bytes buildRawFrame(const uint8_t *payloadAsSent, size_t len, bool encryptedFlag)
{
    Bytes f;
    f.reserve(len + kFrameOverhead);
    f.insert(f.end(), {0xEF, 0x01, 0xFF, 0xFF, 0x00, static_cast<uint8_t>(encryptedFlag ? 1 : 0),
                       static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
    f.insert(f.end(), payloadAsSent, payloadAsSent + len);
    // The CRC covers the payload as sent, so for an encrypted frame it covers the ciphertext,
    // which is what parseFrame checks.
    const uint16_t crc = crc16Kermit(payloadAsSent, len);
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    return f;
}

Bytes buildFrame(const uint8_t *payload, size_t len, const ChannelKey *channel)
{
    if (!channel)
        return buildRawFrame(payload, len, false);
    // Length field and CRC describe the ciphertext, e.g. a 5-byte payload goes out as 16 bytes in
    // a 26-byte frame.
    const Bytes ct = channel->encrypt(payload, len);
    return buildRawFrame(ct.data(), ct.size(), true);
}

const char *frameStatusName(FrameStatus s)
{
    switch (s) {
    case FrameStatus::Ok:
        return "Ok";
    case FrameStatus::TooShort:
        return "TooShort";
    case FrameStatus::BadSync:
        return "BadSync";
    case FrameStatus::BadHeader:
        return "BadHeader";
    case FrameStatus::Trailing:
        return "Trailing";
    case FrameStatus::BadCrc:
        return "BadCrc";
    case FrameStatus::NoKey:
        return "NoKey";
    case FrameStatus::Undecryptable:
        return "Undecryptable";
    case FrameStatus::EmptyPayload:
        return "EmptyPayload";
    }
    return "?";
}

size_t frameLengthFromHeader(const uint8_t *data, size_t len)
{
    if (len < kFrameHeaderLen)
        return 0;
    // Total is 10 plus the length field, e.g. length bytes 01 02 give 10 + 258 = 268.
    return kFrameOverhead + ((static_cast<size_t>(data[6]) << 8) | data[7]);
}

ParsedFrame parseFrame(const uint8_t *data, size_t len, const ChannelKey *channel)
{
    ParsedFrame p;
    // A 10-byte frame (n = 0) is reported TooShort here. EmptyPayload can therefore come only from
    // an encrypted payload that decrypts to nothing, such as one full padding block.
    if (!data || len <= kFrameOverhead) {
        p.status = FrameStatus::TooShort;
        return p;
    }
    if (data[0] != 0xEF || data[1] != 0x01) {
        p.status = FrameStatus::BadSync;
        return p;
    }
    if (data[2] != 0xFF || data[3] != 0xFF) {
        p.status = FrameStatus::BadHeader;
        return p;
    }
    const size_t total = frameLengthFromHeader(data, len);
    if (total > len) {
        p.status = FrameStatus::TooShort;
        return p;
    }
    // Only when total equals len do the CRC offsets 8+n and 9+n lie inside the buffer.
    if (total < len) {
        p.status = FrameStatus::Trailing;
        return p;
    }
    const size_t n = total - kFrameOverhead;
    p.flagWord = static_cast<uint16_t>((data[4] << 8) | data[5]);
    // Only bit 0 of the low flag byte decides encryption; flagWord keeps the whole word for tests
    // to inspect.
    p.encrypted = (data[5] & 0x01) != 0;
    p.payloadAsSent.assign(data + kFrameHeaderLen, data + kFrameHeaderLen + n);
    const uint16_t crc = static_cast<uint16_t>((data[8 + n] << 8) | data[9 + n]);
    // The CRC is checked before decrypting, so corrupted ciphertext reports BadCrc rather than
    // Undecryptable.
    if (crc != crc16Kermit(data + kFrameHeaderLen, n)) {
        p.status = FrameStatus::BadCrc;
        return p;
    }
    if (p.encrypted) {
        if (!channel) {
            p.status = FrameStatus::NoKey;
            return p;
        }
        if (!channel->decrypt(p.payloadAsSent.data(), n, p.payload)) {
            p.status = FrameStatus::Undecryptable;
            return p;
        }
    } else {
        p.payload = p.payloadAsSent;
    }
    p.status = p.payload.empty() ? FrameStatus::EmptyPayload : FrameStatus::Ok;
    return p;
}

}  // namespace modsim
