/* Small helpers shared by the algorithm tests. */
#ifndef COSAPI_TESTS_CRYPTO_TESTUTIL_H
#define COSAPI_TESTS_CRYPTO_TESTUTIL_H

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

/* Hex text (spaces allowed) to bytes. */
inline Bytes Hex(const std::string &text)
{
    Bytes out;
    /* high keeps the first digit of a pair, or -1 when none is pending. For example, "0a 1B" gives
       {0x0A, 0x1B}. */
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        /* Any character that is not 0-9, a-f or A-F maps outside 0..15: 'g' gives 16 and '-' a
           negative value, and both throw. */
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (v < 0 || v > 15)
            throw std::invalid_argument("bad hex digit");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    /* A digit left over means an odd count of digits, which is refused. */
    if (high >= 0)
        throw std::invalid_argument("odd hex length");
    return out;
}

inline Bytes Text(const std::string &text)
{
    /* The text's bytes as they are, with no terminator. */
    return Bytes(text.begin(), text.end());
}

inline std::string ToHex(const Bytes &bytes)
{
    /* Lowercase, two digits per byte: 0xAB gives "ab". */
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

#endif
