// Device-side codecs of the envelope, command-block, text-line, APDU and RUV
// protocols. Written from the wire formats alone, never from the library's
// framers, so that a simulator built on them catches the framers' mistakes.
//
// Every parser here reads only inside [data, data+len) and reports a
// malformed input by returning false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace protosim {

using Bytes = std::vector<uint8_t>;

// ---- Transport envelope of the SCSI transports ---------------------------
// byte 0: command block length n; bytes 1..n: the command block; the rest:
// the data-out payload.
struct ScsiEnvelope {
    Bytes cdb;
    Bytes payload;
};
bool parseScsiEnvelope(const uint8_t *data, size_t len, ScsiEnvelope &out);
Bytes buildScsiEnvelope(const Bytes &cdb, const Bytes &payload = Bytes());

// ---- WBF envelope ----------------------------------------------------------
// "TQRN" C0, a 2-byte big-endian body length, the body.
extern const uint8_t kWbfPrefix[5];
Bytes wbfWrap(const Bytes &body);
// Accepts exactly one envelope whose length field matches the bytes given.
bool wbfUnwrap(const uint8_t *data, size_t len, Bytes &body);

// ---- BHolm vendor command blocks ------------------------------------------
// A module frame is written with the 16-byte block EF 01 00..00 and the answer
// is read with EF 02 00..00.
enum class BHolmBlock { Write, Read, Unknown };
BHolmBlock classifyBHolmBlock(const Bytes &cdb);
Bytes bholmBlock(BHolmBlock kind);

// ---- 'U' text lines ----------------------------------------------------------
// A line is 'U', a body, and a line feed.
bool parseTextLine(const uint8_t *data, size_t len, std::string &body);
Bytes textLine(const std::string &body);
// Upper- or lower-case hexadecimal digits of `bytes`.
std::string hexDigits(const Bytes &bytes, bool upper = true);
// Decodes digits of either case; false for an odd count or a non-digit.
bool decodeHexDigits(const std::string &text, Bytes &out);
// The answer line of a command: the data and the status word as digits.
Bytes textAnswer(const Bytes &data, uint16_t sw, bool upper = true);

// ---- APDUs (ISO 7816-4 command cases) -------------------------------------
struct Apdu {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    int apduCase = 0;       // 1..4
    bool extended = false;  // the 00-prefixed extended length form
    Bytes data;             // Lc bytes
    uint32_t le = 0;        // as encoded (0 stands for the maximum)
};
// Decodes one APDU occupying all `len` bytes; `extended` picks the form to
// expect for lengths (big-endian in the extended form).
bool parseApdu(const uint8_t *data, size_t len, bool extended, Apdu &out);
// Response APDU: data followed by SW1 SW2.
Bytes apduAnswer(const Bytes &data, uint16_t sw);

// ---- RUV vendor command block -----------------------------------------------
// FC, the command byte, and (in the 16-byte form) up to 14 parameter bytes.
struct RuvCommand {
    uint8_t cmd = 0;
    bool longBlock = false;  // 16-byte block (parameters present)
    Bytes params;            // the 14 parameter bytes of a long block
    Bytes data;              // data-out payload
};
bool parseRuv(const uint8_t *data, size_t len, RuvCommand &out);

}  // namespace protosim
