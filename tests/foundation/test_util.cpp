// Byte, text and time helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CommUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The expected value comes from the first byte in memory of a 16-bit 1, which is 1 only on a
// little-endian host.
TEST(ByteHelpers, HostIsLittleEndian)
{
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    EXPECT_EQ(CommUtil_IsLittleEndian(), first == 1 ? 1 : 0);
}

// Reversal is in place: an odd length keeps its middle byte, and empty or single-byte input is
// unchanged.
TEST(ByteHelpers, ReverseData)
{
    const struct {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{}, {}},
        {{7}, {7}},
        {{1, 2}, {2, 1}},
        {{1, 2, 3}, {3, 2, 1}},  // the middle byte stays
        {{1, 2, 3, 4}, {4, 3, 2, 1}},
    };
    for (const auto &c : cases) {
        Bytes b = c.in;
        CommUtil_ReverseData(b.data(), b.size());
        EXPECT_EQ(b, c.out);
        CommUtil_ReverseData(b.data(), b.size());
        EXPECT_EQ(b, c.in) << "twice restores";
    }
    // A null pointer with a nonzero length returns without touching memory.
    CommUtil_ReverseData(nullptr, 5);  // nothing to do, no crash
}

// Each output byte is the XOR of the matching input bytes, for example 0xAA^0x0F=0xA5 and
// 0x55^0x55=0x00. len goes in as the capacity (5) and comes back as the bytes written (4).
TEST(ByteHelpers, XorData)
{
    const uint8_t a[] = {0xF0, 0x0F, 0xAA, 0x55};
    const uint8_t b[] = {0xFF, 0xFF, 0x0F, 0x55};
    uint8_t out[5] = {};
    uint64_t len = sizeof(out);
    ASSERT_EQ(CommUtil_XorData(a, 4, b, 4, out, &len), COMMUTIL_RET_OK);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x0F, 0xF0, 0xA5, 0x00}));

    len = 0;
    EXPECT_EQ(CommUtil_XorData(a, 0, b, 0, out, &len), COMMUTIL_RET_OK);
    EXPECT_EQ(len, 0u);

    // Unequal lengths, a capacity of 3 against 4 needed, and a null output all give ARGUMENTBAD,
    // not BUFFER_TOO_SMALL, and each leaves len at its input.
    const struct {
        uint64_t firstLength, secondLength, outLength;
        bool nullOut;
    } bad[] = {
        {4, 5, 8, false},  // unequal inputs
        {4, 4, 3, false},  // output too short is an argument error here
        {4, 4, 8, true},
    };
    for (const auto &c : bad) {
        len = c.outLength;
        EXPECT_EQ(CommUtil_XorData(a, c.firstLength, b, c.secondLength, c.nullOut ? nullptr : out, &len),
                  COMMUTIL_RET_ARGUMENTBAD);
        EXPECT_EQ(len, c.outLength) << "length untouched";
    }
    // A null input is refused even with length 0.
    EXPECT_EQ(CommUtil_XorData(nullptr, 0, b, 0, out, &len), COMMUTIL_RET_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_XorData(a, 0, b, 0, out, nullptr), COMMUTIL_RET_ARGUMENTBAD);
}

// Two hex digits make one byte, and both cases are accepted ('a', 'B'). A null output only reports
// the size: "0a1B" needs 2.
TEST(TextHelpers, String2Hex)
{
    uint8_t out[4] = {};
    uint64_t len = 0;
    ASSERT_EQ(CommUtil_String2Hex("0a1B", nullptr, &len), COMMUTIL_RET_OK);
    EXPECT_EQ(len, 2u);
    len = sizeof(out);
    ASSERT_EQ(CommUtil_String2Hex("0a1B", out, &len), COMMUTIL_RET_OK);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0x1B);

    // Capacity 1 against the 2 needed fails, and len stays at 1 rather than being set to the need.
    len = 1;
    EXPECT_EQ(CommUtil_String2Hex("0a1B", out, &len), COMMUTIL_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 1u);

    // Empty text, an odd digit count, non-hex characters and an embedded space are all refused,
    // with len untouched.
    for (const char *bad : {"", "abc", "0g", "z0", "12 4"}) {
        len = sizeof(out);
        EXPECT_EQ(CommUtil_String2Hex(bad, out, &len), COMMUTIL_RET_ARGUMENTBAD) << bad;
        EXPECT_EQ(len, sizeof(out)) << bad;
    }
    EXPECT_EQ(CommUtil_String2Hex(nullptr, out, &len), COMMUTIL_RET_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_String2Hex("00", out, nullptr), COMMUTIL_RET_ARGUMENTBAD);
}

// Flag 1 gives uppercase, while 0 and 2 both give lowercase. len reports 5: four digits plus the
// NUL, which is written.
TEST(TextHelpers, Hex2String)
{
    const uint8_t data[] = {0xAB, 0x01};
    const struct {
        uint8_t flag;
        const char *text;
    } cases[] = {{1, "AB01"}, {0, "ab01"}, {2, "ab01"}};
    for (const auto &c : cases) {
        char out[8];
        std::memset(out, 'x', sizeof(out));
        uint64_t len = sizeof(out);
        ASSERT_EQ(CommUtil_Hex2String(data, 2, out, &len, c.flag), COMMUTIL_RET_OK);
        EXPECT_EQ(len, 5u);
        EXPECT_STREQ(out, c.text);
    }
    uint64_t len = 0;
    ASSERT_EQ(CommUtil_Hex2String(data, 2, nullptr, &len, 1), COMMUTIL_RET_OK);
    EXPECT_EQ(len, 5u);
    // A 4-byte buffer is one short of the 5 needed; len stays 4.
    char small[4];
    len = sizeof(small);
    EXPECT_EQ(CommUtil_Hex2String(data, 2, small, &len, 1), COMMUTIL_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
    // Zero-length data is refused here, unlike XorData, which accepts it.
    EXPECT_EQ(CommUtil_Hex2String(data, 0, small, &len, 1), COMMUTIL_RET_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_Hex2String(nullptr, 2, small, &len, 1), COMMUTIL_RET_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_Hex2String(data, 2, small, nullptr, 1), COMMUTIL_RET_ARGUMENTBAD);
}

// All 256 byte values survive lowercase encoding and decoding. The text is sized 2*256+1 to hold
// the NUL.
TEST(TextHelpers, HexRoundTrip)
{
    Bytes data(256);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    std::string text(2 * data.size() + 1, '\0');
    uint64_t len = text.size();
    ASSERT_EQ(CommUtil_Hex2String(data.data(), data.size(), &text[0], &len, 0), COMMUTIL_RET_OK);
    Bytes back(data.size());
    len = back.size();
    ASSERT_EQ(CommUtil_String2Hex(text.c_str(), back.data(), &len), COMMUTIL_RET_OK);
    EXPECT_EQ(back, data);
}

// Only spaces are removed, including those inside the text; a tab is kept, and all-space input
// becomes empty.
TEST(TextHelpers, TrimString)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {{" a b ", "ab"}, {"   ", ""}, {"a\tb", "a\tb"}, {"abc", "abc"}};
    for (const auto &c : cases) {
        std::string s = c.in;
        ASSERT_EQ(CommUtil_TrimString(&s[0]), COMMUTIL_RET_OK);
        EXPECT_STREQ(s.c_str(), c.out);
    }
    char empty[] = "";
    EXPECT_EQ(CommUtil_TrimString(empty), COMMUTIL_RET_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_TrimString(nullptr), COMMUTIL_RET_ARGUMENTBAD);
}

// Sleep(0) returns 0, and 1000 successive tick reads never decrease.
TEST(TimeHelpers, SleepZeroAndTickCountNeverRunsBackwards)
{
    EXPECT_EQ(CommUtil_Sleep(0), 0);
    int64_t previous = CommUtil_GetTickCount();
    for (int i = 0; i < 1000; ++i) {
        int64_t now = CommUtil_GetTickCount();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

// Both stubs succeed with non-null names and refuse a null module or function name.
TEST(TimeHelpers, MutexModuleHooksCheckTheirArguments)
{
    EXPECT_EQ(CommUtil_Inner_EntryStub("m", "f", 1), COMMUTIL_RET_OK);
    EXPECT_EQ(CommUtil_Inner_ExitStub("m", "f", 1), COMMUTIL_RET_OK);
    EXPECT_EQ(CommUtil_Inner_EntryStub(nullptr, "f", 1), COMMUTIL_RET_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_Inner_ExitStub("m", nullptr, 1), COMMUTIL_RET_ARGUMENTBAD);
}

}  // namespace
