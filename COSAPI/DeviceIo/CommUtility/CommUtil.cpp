/*
 * Byte, text and time helpers of the common utilities.
 */
#include "CommUtil.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

extern "C" int32_t CommUtil_IsLittleEndian(void)
{
    // Gives 1 when the lowest-addressed byte of 0x12345678 is 0x78, so the least significant byte
    // is stored first, and 0 otherwise.
    const uint32_t probe = 0x12345678u;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 0x78 ? 1 : 0;
}

extern "C" void CommUtil_ReverseData(uint8_t *buffer, uint64_t length)
{
    if (buffer == nullptr)
        return;
    // Swaps byte i with its mirror up to the midpoint. For length 5 it swaps 0 with 4 and 1 with 3
    // and leaves byte 2 alone; a length of 0 or 1 changes nothing.
    for (uint64_t i = 0; i < length / 2; ++i) {
        uint8_t t = buffer[i];
        buffer[i] = buffer[length - 1 - i];
        buffer[length - 1 - i] = t;
    }
}

extern "C" uint32_t CommUtil_XorData(const uint8_t *first, uint64_t firstLength, const uint8_t *second,
                                     uint64_t secondLength, uint8_t *output, uint64_t *outputLength)
{
    // Both inputs must have the same length and the output must hold that many bytes. On success
    // outputLength becomes that length.
    if (first == nullptr || second == nullptr || output == nullptr || outputLength == nullptr ||
        firstLength != secondLength || *outputLength < firstLength)
        return COMMUTIL_RET_ARGUMENTBAD;
    for (uint64_t i = 0; i < firstLength; ++i)
        output[i] = first[i] ^ second[i];
    *outputLength = firstLength;
    return COMMUTIL_RET_OK;
}

namespace {

// Gives the value of one hex digit in either case, or -1 for any other character, which makes the
// caller refuse the text.
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

extern "C" uint32_t CommUtil_String2Hex(const char *text, uint8_t *output, uint64_t *outputLength)
{
    if (text == nullptr || outputLength == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;
    const size_t textLength = std::strlen(text);
    // Empty or odd-length text is refused, since each byte takes exactly two digits.
    if (textLength == 0 || textLength % 2 != 0)
        return COMMUTIL_RET_ARGUMENTBAD;
    const uint64_t byteCount = textLength / 2;
    // A null output only asks for the size: for "0A1B", outputLength becomes 2 and nothing is
    // decoded.
    if (output == nullptr) {
        *outputLength = byteCount;
        return COMMUTIL_RET_OK;
    }
    if (*outputLength < byteCount)
        return COMMUTIL_RET_BUFFER_TOO_SMALL;
    for (uint64_t i = 0; i < byteCount; ++i) {
        const int high = HexDigitValue(text[2 * i]);
        const int low = HexDigitValue(text[2 * i + 1]);
        // A bad digit ends the call with the earlier bytes already written and outputLength left
        // as the caller set it.
        if (high < 0 || low < 0)
            return COMMUTIL_RET_ARGUMENTBAD;
        // The first digit fills the top four bits: "A5" gives (10 << 4) | 5 = 0xA5.
        output[i] = static_cast<uint8_t>((high << 4) | low);
    }
    *outputLength = byteCount;
    return COMMUTIL_RET_OK;
}

extern "C" uint32_t CommUtil_Hex2String(const uint8_t *data, uint64_t dataLength, char *output, uint64_t *outputLength,
                                        uint8_t upperCase)
{
    if (data == nullptr || outputLength == nullptr || dataLength == 0)
        return COMMUTIL_RET_ARGUMENTBAD;
    // Two digits a byte and the terminator; a length whose text cannot exist is refused.
    if (dataLength > (UINT64_MAX - 1) / 2)
        return COMMUTIL_RET_ARGUMENTBAD;
    // For 3 bytes, needed is 7: six digits and the terminator. outputLength reports the same count
    // on success.
    const uint64_t needed = 2 * dataLength + 1;
    if (output == nullptr) {
        *outputLength = needed;
        return COMMUTIL_RET_OK;
    }
    if (*outputLength < needed)
        return COMMUTIL_RET_BUFFER_TOO_SMALL;
    static const char kUpper[] = "0123456789ABCDEF";
    static const char kLower[] = "0123456789abcdef";
    // Only the value 1 selects uppercase; any other value gives lowercase.
    const char *digits = upperCase == 1 ? kUpper : kLower;
    for (uint64_t i = 0; i < dataLength; ++i) {
        // The top four bits come first: 0x3C becomes '3' then 'C' (or 'c').
        output[2 * i] = digits[data[i] >> 4];
        output[2 * i + 1] = digits[data[i] & 0x0F];
    }
    output[2 * dataLength] = '\0';
    *outputLength = needed;
    return COMMUTIL_RET_OK;
}

extern "C" uint32_t CommUtil_TrimString(char *text)
{
    if (text == nullptr || text[0] == '\0')
        return COMMUTIL_RET_ARGUMENTBAD;
    char *out = text;
    // Removes only space characters, compacting the text in place. Tabs and other whitespace stay,
    // and text made only of spaces becomes empty.
    for (const char *in = text; *in != '\0'; ++in)
        if (*in != ' ')
            *out++ = *in;
    *out = '\0';
    return COMMUTIL_RET_OK;
}

extern "C" int32_t CommUtil_Sleep(uint32_t milliseconds)
{
    // The whole requested time, also beyond what a 32-bit microsecond count holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return 0;
}

extern "C" int64_t CommUtil_GetTickCount(void)
{
    // Callers only take differences of two readings: a monotonic clock keeps
    // a change of the system time from ending or stretching their waits.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

extern "C" uint32_t CommUtil_Inner_EntryStub(const char *module, const char *function, int32_t line)
{
    // Checks only that both names are present. line is not used and nothing is recorded.
    if (module == nullptr || function == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;
    return COMMUTIL_RET_OK;
}

extern "C" uint32_t CommUtil_Inner_ExitStub(const char *module, const char *function, int32_t line)
{
    if (module == nullptr || function == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;
    return COMMUTIL_RET_OK;
}
