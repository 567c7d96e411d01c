/*
 * Encodes and decodes each wire format byte by byte: length-prefixed SCSI envelopes, WBF frames
 * with a two-byte big-endian length, fixed 16-byte BHolm blocks, 'U' text lines carrying hex
 * digits, short and extended APDUs, and RUV blocks. Each parser checks lengths before it reads a
 * byte and returns false on a mismatch. parseRuv is layered on parseScsiEnvelope, so an RUV
 * command is a 2- or 16-byte command block inside an envelope.
 */
#include "proto/ProtoCodecs.h"

#include <cctype>
#include <cstdio>

namespace protosim {

bool parseScsiEnvelope(const uint8_t *data, size_t len, ScsiEnvelope &out)
{
    if (data == nullptr || len < 1)
        return false;
    size_t n = data[0];
    // The block length must be 1..16 and present in full; for example, 02 FC 10 AA parses as block
    // FC 10 with payload AA.
    if (n < 1 || n > 16 || len < 1 + n)
        return false;
    out.cdb.assign(data + 1, data + 1 + n);
    out.payload.assign(data + 1 + n, data + len);
    return true;
}

Bytes buildScsiEnvelope(const Bytes &cdb, const Bytes &payload)
{
    Bytes out;
    out.push_back(static_cast<uint8_t>(cdb.size()));
    out.insert(out.end(), cdb.begin(), cdb.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

const uint8_t kWbfPrefix[5] = {'T', 'Q', 'R', 'N', 0xC0};

Bytes wbfWrap(const Bytes &body)
{
    Bytes out(kWbfPrefix, kWbfPrefix + 5);
    out.push_back(static_cast<uint8_t>(body.size() >> 8));
    out.push_back(static_cast<uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool wbfUnwrap(const uint8_t *data, size_t len, Bytes &body)
{
    if (data == nullptr || len < 7)
        return false;
    for (size_t i = 0; i < 5; ++i)
        if (data[i] != kWbfPrefix[i])
            return false;
    // Example: length bytes 00 03 require exactly 10 input bytes, 7 of header and 3 of body.
    size_t l = (size_t(data[5]) << 8) | data[6];
    if (len != 7 + l)
        return false;
    body.assign(data + 7, data + len);
    return true;
}

BHolmBlock classifyBHolmBlock(const Bytes &cdb)
{
    if (cdb.size() != 16 || cdb[0] != 0xEF)
        return BHolmBlock::Unknown;
    // Bytes 2..15 must all be zero; anything else is Unknown.
    for (size_t i = 2; i < 16; ++i)
        if (cdb[i] != 0)
            return BHolmBlock::Unknown;
    if (cdb[1] == 0x01)
        return BHolmBlock::Write;
    if (cdb[1] == 0x02)
        return BHolmBlock::Read;
    return BHolmBlock::Unknown;
}

Bytes bholmBlock(BHolmBlock kind)
{
    Bytes cdb(16, 0);
    cdb[0] = 0xEF;
    // Any kind other than Write, Unknown included, builds the Read block.
    cdb[1] = kind == BHolmBlock::Write ? 0x01 : 0x02;
    return cdb;
}

bool parseTextLine(const uint8_t *data, size_t len, std::string &body)
{
    if (data == nullptr || len < 2 || data[0] != 'U' || data[len - 1] != '\n')
        return false;
    // The body excludes the leading 'U' and the final line feed, so "U\n" gives an empty body;
    // line feeds inside the body are not checked.
    body.assign(reinterpret_cast<const char *>(data) + 1, len - 2);
    return true;
}

Bytes textLine(const std::string &body)
{
    Bytes out;
    out.push_back('U');
    out.insert(out.end(), body.begin(), body.end());
    out.push_back('\n');
    return out;
}

std::string hexDigits(const Bytes &bytes, bool upper)
{
    static const char *kUpper = "0123456789ABCDEF";
    static const char *kLower = "0123456789abcdef";
    const char *digits = upper ? kUpper : kLower;
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

static int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool decodeHexDigits(const std::string &text, Bytes &out)
{
    // An odd length returns before out is cleared; a bad digit later leaves out holding the bytes
    // decoded so far.
    if (text.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

Bytes textAnswer(const Bytes &data, uint16_t sw, bool upper)
{
    // Example: data 01 AB with sw 0x9000 gives the line "U01AB9000\n".
    Bytes all = data;
    all.push_back(static_cast<uint8_t>(sw >> 8));
    all.push_back(static_cast<uint8_t>(sw));
    return textLine(hexDigits(all, upper));
}

bool parseApdu(const uint8_t *data, size_t len, bool extended, Apdu &out)
{
    if (data == nullptr || len < 4)
        return false;
    out = Apdu();
    out.cla = data[0];
    out.ins = data[1];
    out.p1 = data[2];
    out.p2 = data[3];
    out.extended = extended;
    const uint8_t *body = data + 4;
    size_t rest = len - 4;
    if (rest == 0) {
        out.apduCase = 1;
        return true;
    }
    // Short form: one byte after the header is Le (case 2); otherwise the first byte is a nonzero
    // Lc.
    if (!extended) {
        if (rest == 1) {
            out.apduCase = 2;
            out.le = body[0];
            return true;
        }
        size_t lc = body[0];
        if (lc == 0)
            return false;
        // Example: with Lc 4, five bytes after the header are case 3, and six are case 4 with the
        // last byte as Le.
        if (rest == 1 + lc) {
            out.apduCase = 3;
        } else if (rest == 2 + lc) {
            out.apduCase = 4;
            out.le = body[1 + lc];
        } else {
            return false;
        }
        out.data.assign(body + 1, body + 1 + lc);
        return true;
    }
    // Extended form: a 00 byte and then a two-byte length, which is Le when nothing follows (case
    // 2), or otherwise Lc followed by an optional two-byte Le.
    if (rest < 3 || body[0] != 0x00)
        return false;
    size_t n = (size_t(body[1]) << 8) | body[2];
    if (rest == 3) {
        out.apduCase = 2;
        out.le = static_cast<uint32_t>(n);
        return true;
    }
    if (n == 0)
        return false;
    if (rest == 3 + n) {
        out.apduCase = 3;
    } else if (rest == 5 + n) {
        out.apduCase = 4;
        out.le = (uint32_t(body[3 + n]) << 8) | body[4 + n];
    } else {
        return false;
    }
    out.data.assign(body + 3, body + 3 + n);
    return true;
}

Bytes apduAnswer(const Bytes &data, uint16_t sw)
{
    Bytes out = data;
    out.push_back(static_cast<uint8_t>(sw >> 8));
    out.push_back(static_cast<uint8_t>(sw));
    return out;
}

bool parseRuv(const uint8_t *data, size_t len, RuvCommand &out)
{
    ScsiEnvelope env;
    if (!parseScsiEnvelope(data, len, env))
        return false;
    // Only 2- and 16-byte blocks are accepted; in the 16-byte form the 14 bytes after FC and the
    // command byte become params.
    if (env.cdb.size() != 2 && env.cdb.size() != 16)
        return false;
    if (env.cdb[0] != 0xFC)
        return false;
    out = RuvCommand();
    out.cmd = env.cdb[1];
    out.longBlock = env.cdb.size() == 16;
    if (out.longBlock)
        out.params.assign(env.cdb.begin() + 2, env.cdb.end());
    out.data = env.payload;
    return true;
}

}  // namespace protosim
