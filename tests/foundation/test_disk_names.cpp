// Disk-name helpers: splitting "head#x#y&N#tail" and comparing two names.
#include <gtest/gtest.h>

#include <string>

#include "common/COSCommon.h"

namespace {

// Sweeps every type code from 0 to 0x3F: only the eight listed codes may report a disk, and every
// other code in that range must give zero.
TEST(DiskNames, DiskDeviceTypes)
{
    for (_DEV_DEVTYPE t = 0; t < 0x40; ++t) {
        const bool disk =
            t == 0x11 || t == 0x12 || t == 0x13 || t == 0x17 || t == 0x1B || t == 0x1F || t == 0x20 || t == 0x21;
        EXPECT_EQ(COSAPI_Inner_IsDiskDevice(t) != 0, disk) << t;
    }
}

// In each passing row, head is the text before the chosen '&' and holds at least two '#', number
// is the decimal digits that follow it, and tail runs from the next '#' to the end. For example,
// "#x#&5#t#u" gives head "#x#", number 5 and tail "#t#u".
TEST(DiskNames, Split)
{
    const struct {
        const char *name;
        uint32_t rc;
        const char *head;
        const char *tail;
        uint64_t number;
    } cases[] = {
        {"USBSTOR#Disk&Ven_X#7&12#{53f56307}", COSAPI_RET_OK, "USBSTOR#Disk&Ven_X#7", "#{53f56307}", 12},
        {"a#b#c&0#", COSAPI_RET_OK, "a#b#c", "#", 0},
        {"#x#&5#t#u", COSAPI_RET_OK, "#x#", "#t#u", 5},
        {"a#b&1#c", COSAPI_RET_DEVNAME_PARSE_FAIL, nullptr, nullptr, 0},  // one '#' before the '&'
        {"a#b#c", COSAPI_RET_DEVNAME_PARSE_FAIL, nullptr, nullptr, 0},    // no '&'
        {"a#b#c&3", COSAPI_RET_DEVNAME_PARSE_FAIL, nullptr, nullptr, 0},  // no '#' after the '&'
        {"a#b#c&x#t", COSAPI_RET_ARGUMENTBAD, nullptr, nullptr, 0},       // no number
        {"", COSAPI_RET_DEVNAME_PARSE_FAIL, nullptr, nullptr, 0},
    };
    for (const auto &c : cases) {
        // The outputs are preset, but they are compared only when the call succeeds, so the
        // failing rows say nothing about what is left in them.
        char head[64] = "unchanged", tail[64] = "unchanged";
        uint64_t number = 99;
        EXPECT_EQ(COSAPI_Inner_GetDiskHeaderTailNames(c.name, head, sizeof(head), tail, sizeof(tail), &number), c.rc)
            << c.name;
        if (c.rc == COSAPI_RET_OK) {
            EXPECT_STREQ(head, c.head);
            EXPECT_STREQ(tail, c.tail);
            EXPECT_EQ(number, c.number);
        }
    }
}

// Each buffer size must count the terminating NUL: the 6-character head needs 7 bytes and the
// 4-character tail needs 5, and one byte less gives BUFFER_TOO_SMALL.
TEST(DiskNames, SplitBufferLimits)
{
    const char *name = "ab#c#d&1#xyz";  // head "ab#c#d" (6 + NUL), tail "#xyz" (4 + NUL)
    char head[7], tail[5];
    uint64_t n = 0;
    EXPECT_EQ(COSAPI_Inner_GetDiskHeaderTailNames(name, head, 7, tail, 5, &n), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_Inner_GetDiskHeaderTailNames(name, head, 6, tail, 5, &n), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(COSAPI_Inner_GetDiskHeaderTailNames(name, head, 7, tail, 4, &n), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(COSAPI_Inner_GetDiskHeaderTailNames(nullptr, head, 7, tail, 5, &n), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_Inner_GetDiskHeaderTailNames(name, head, 7, tail, 5, nullptr), COSAPI_RET_ARGUMENTBAD);
}

// same is 1 only when head and tail both match, and newer is 1 only when the new number is larger
// (3 to 4). An equal number gives newer 0, and another head or tail clears both flags even though
// the number grew.
TEST(DiskNames, NeedUpdate)
{
    const std::string longHead(600, 'h');
    // The over-long head makes an otherwise well-formed name fail to parse.
    const std::string tooLong = longHead + "#x#y&1#t";
    const struct {
        std::string oldName, newName;
        uint32_t rc;
        uint8_t same, newer;
    } cases[] = {
        {"d#v#1&3#t", "d#v#1&4#t", COSAPI_RET_OK, 1, 1},
        {"d#v#1&4#t", "d#v#1&3#t", COSAPI_RET_OK, 1, 0},
        {"d#v#1&4#t", "d#v#1&4#t", COSAPI_RET_OK, 1, 0},
        {"d#v#1&3#t", "d#v#2&4#t", COSAPI_RET_OK, 0, 0},  // other head
        {"d#v#1&3#t", "d#v#1&4#u", COSAPI_RET_OK, 0, 0},  // other tail
        {"d#v#1&3#t", "garbage", COSAPI_RET_DEVNAME_PARSE_FAIL, 7, 7},
        {tooLong, "d#v#1&4#t", COSAPI_RET_DEVNAME_PARSE_FAIL, 7, 7},
        {"d#v#1&x#t", "d#v#1&4#t", COSAPI_RET_ARGUMENTBAD, 7, 7},
    };
    for (const auto &c : cases) {
        // Seeded with 7 so that the error rows, which expect 7, prove that nothing is written on
        // failure.
        uint8_t same = 7, newer = 7;
        EXPECT_EQ(TS_COSAPI_Inner_IsDiskNameNeedUpdate(c.oldName.c_str(), c.newName.c_str(), &same, &newer), c.rc)
            << c.oldName << " / " << c.newName;
        EXPECT_EQ(same, c.same) << c.oldName << " / " << c.newName;
        EXPECT_EQ(newer, c.newer) << c.oldName << " / " << c.newName;
    }
    uint8_t same = 0;
    // A null newer pointer is refused even when the names are identical.
    EXPECT_EQ(TS_COSAPI_Inner_IsDiskNameNeedUpdate("a#b#c&1#d", "a#b#c&1#d", &same, nullptr), COSAPI_RET_ARGUMENTBAD);
}

}  // namespace
