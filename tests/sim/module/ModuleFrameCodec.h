// Device-side codec of the fingerprint-module frame.
//
// Written from the wire format, independently of the library's framers, so
// that tests which put the library against a simulated module do not share the
// library's framing mistakes.
//
// Frame layout (all multi-byte integers big-endian):
//
//   offset  size  content
//   0       2     sync bytes EF 01
//   2       2     FF FF
//   4       2     flag word: 00 01 encrypted payload, 00 00 plain payload
//   6       2     payload length n
//   8       n     payload (command byte + data, or confirmation code + data)
//   8+n     2     CRC-16/KERMIT of the n payload bytes as sent, high byte first
//
// Encrypted payloads are SM4-CBC with PKCS#7 padding under the channel key and
// the connection's fixed IV.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace modsim {

using Bytes = std::vector<uint8_t>;

constexpr size_t kFrameHeaderLen = 8;  // EF 01 FF FF flag(2) len(2)
constexpr size_t kFrameOverhead = 10;  // header + CRC

// CRC-16/KERMIT (reflected polynomial 0x8408, start 0, no final XOR).
// crc16Kermit("123456789") == 0x2189.
uint16_t crc16Kermit(const uint8_t *data, size_t len);

// The channel cipher: SM4-CBC, PKCS#7 padding, one IV for the whole connection.
struct ChannelKey {
    std::array<uint8_t, 16> key{};
    std::array<uint8_t, 16> iv{};

    // Encrypts with PKCS#7 padding; the result is a non-empty multiple of 16.
    Bytes encrypt(const uint8_t *plain, size_t len) const;
    // Decrypts and strips the padding. False when the length is not a
    // non-empty multiple of 16 or the padding is not valid.
    bool decrypt(const uint8_t *cipher, size_t len, Bytes &plain) const;
};

// Builds a frame around `payload`. With `channel` the payload is encrypted and
// the flag word is 00 01; without, it is sent plain with flag word 00 00.
Bytes buildFrame(const uint8_t *payload, size_t len, const ChannelKey *channel = nullptr);
inline Bytes buildFrame(const Bytes &payload, const ChannelKey *channel = nullptr)
{
    return buildFrame(payload.data(), payload.size(), channel);
}

// Builds a frame whose payload bytes are taken exactly as given (no
// encryption), with the flag word chosen by the caller. Useful to send
// deliberately broken frames (flag says encrypted, payload is garbage).
Bytes buildRawFrame(const uint8_t *payloadAsSent, size_t len, bool encryptedFlag);

enum class FrameStatus {
    Ok,
    TooShort,   // fewer than 11 bytes, or fewer than 10 + n bytes
    BadSync,    // not EF 01
    BadHeader,  // bytes 2..3 are not FF FF
    Trailing,   // more bytes than the length field announces
    BadCrc,
    NoKey,          // flag says encrypted, no channel key given
    Undecryptable,  // ciphertext length or padding wrong
    EmptyPayload,   // plain payload of zero bytes (no command/confirmation byte)
};

const char *frameStatusName(FrameStatus s);

struct ParsedFrame {
    FrameStatus status = FrameStatus::TooShort;
    bool encrypted = false;  // flag word bit 0
    uint16_t flagWord = 0;
    Bytes payload;        // plain payload (decrypted when encrypted)
    Bytes payloadAsSent;  // payload bytes exactly as on the wire

    bool ok() const { return status == FrameStatus::Ok; }
    // First plain payload byte: command byte or confirmation code.
    uint8_t code() const { return payload.empty() ? 0 : payload[0]; }
    // Plain payload after the first byte.
    Bytes data() const { return payload.size() > 1 ? Bytes(payload.begin() + 1, payload.end()) : Bytes(); }
};

// Parses exactly one frame occupying all `len` bytes. Never reads outside
// [data, data+len). An encrypted payload is decrypted with `channel`.
ParsedFrame parseFrame(const uint8_t *data, size_t len, const ChannelKey *channel = nullptr);
inline ParsedFrame parseFrame(const Bytes &frame, const ChannelKey *channel = nullptr)
{
    return parseFrame(frame.data(), frame.size(), channel);
}

// For a byte stream that begins with a frame: the total frame length once the
// 8-byte header is available, 0 while fewer than 8 bytes are present.
size_t frameLengthFromHeader(const uint8_t *data, size_t len);

}  // namespace modsim
