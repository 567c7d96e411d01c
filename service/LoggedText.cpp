// A client's string as the service's log shows it: escaped byte by byte,
// then cut at a bound between two characters.
#include "LoggedText.h"

#include <QByteArray>

#include <cstdint>

namespace tsfinger {

namespace {

// Length of the well-formed UTF-8 sequence that starts at text[at] (no
// overlong form, no surrogate, nothing past U+10FFFF), or 0 when none does.
size_t utf8Length(std::string_view text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t n = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - at < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(at + i) & 0x3Fu);
    }
    const bool overlong = (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return n;
}

void appendByteEscape(std::string &out, unsigned char b)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[b >> 4];
    out += digits[b & 15];
}

// The log's form of the character of `n` bytes at text[at] (n == 0: the one
// byte there, which is not UTF-8).
void appendCharacter(std::string &out, std::string_view text, size_t at, size_t n)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (n == 0) {
        appendByteEscape(out, lead);
    } else if (n > 1) {
        // U+0080 to U+009F are C2 80 to C2 9F: controls (NEL among them) that
        // some terminals and viewers act on.
        const bool c1 = lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        for (size_t i = 0; i < n; ++i) {
            if (c1)
                appendByteEscape(out, static_cast<unsigned char>(text[at + i]));
            else
                out += text[at + i];
        }
    } else if (lead == '\n') {
        out += "\\n";
    } else if (lead == '\r') {
        out += "\\r";
    } else if (lead == '\t') {
        out += "\\t";
    } else if (lead == '\\') {
        out += "\\\\";
    } else if (lead < 0x20 || lead == 0x7F) {
        appendByteEscape(out, lead);
    } else {
        out += static_cast<char>(lead);
    }
}

}  // namespace

std::string logged(std::string_view text)
{
    std::string out, piece;
    size_t characters = 0;
    bool cut = false;
    for (size_t at = 0; at < text.size(); ++characters) {
        const size_t n = utf8Length(text, at);
        if (!cut) {
            piece.clear();
            appendCharacter(piece, text, at, n);
            cut = out.size() + piece.size() > kLoggedTextBytes;
            if (!cut)
                out += piece;
        }
        at += n == 0 ? 1 : n;
    }
    if (cut)
        out += "...(" + std::to_string(characters) + " characters)";
    return out;
}

std::string logged(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return logged(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

}  // namespace tsfinger
