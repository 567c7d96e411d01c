// Flat enumeration: count-first protocol, device families, the 32-device limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "common/COSCommon.h"
#include "funclist/FuncListDevice.h"

namespace {

// Counts devices with a count-only query (null array). Tests offset their indices by this base, so
// devices registered elsewhere do not break them.
uint64_t FlatCount()
{
    uint64_t count = 0;
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), COSAPI_RET_OK);
    return count;
}

// For example, ("p", 3) gives "p0", "p1" and "p2".
std::vector<std::string> Paths(const char *prefix, int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(prefix + std::to_string(i));
    return out;
}

// The count pointer is mandatory whether or not an array is passed.
TEST(FlatEnum, CountIsRequired)
{
    _COSAPI_ENUM_ELEMENT el[2];
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, el, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
}

// Registered devices follow the base devices in registration order, each in its own path order, so
// the two TF paths come before the block disk at base+2. Each DEVTYPE shows up as the matching
// COSTYPE.
TEST(FlatEnum, CountFirstThenFill)
{
    const uint64_t base = FlatCount();
    sim::FuncListDevice tf({"/dev/sgA", "/dev/sgB"}), block({"0003:0004:00"});
    sim::FuncListRegistration r1(tf, DEVTYPE_CCORE_TFCARD), r2(block, DEVTYPE_CCORE_BLOCKDISK);
    ASSERT_TRUE(r1.ok() && r2.ok());

    uint64_t n = 0;
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &n), COSAPI_RET_OK);
    ASSERT_EQ(n, base + 3);

    std::vector<_COSAPI_ENUM_ELEMENT> el(n);
    // On input, count is the array capacity; on return, it is the number of rows written.
    uint64_t count = n;
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, el.data(), &count), COSAPI_RET_OK);
    ASSERT_EQ(count, n);
    EXPECT_EQ(el[base].cosType, COSTYPE_CCORE_TFCARD);
    EXPECT_STREQ(el[base].path, "/dev/sgA");
    EXPECT_EQ(el[base + 1].cosType, COSTYPE_CCORE_TFCARD);
    EXPECT_STREQ(el[base + 1].path, "/dev/sgB");
    EXPECT_EQ(el[base + 2].cosType, COSTYPE_CCORE_BLOCKDISK);
    EXPECT_STREQ(el[base + 2].path, "0003:0004:00");
}

// A capacity of base+2 against a need of base+3 fails, reports the need in count, and writes no
// row: the 0x5A fill survives in every cosType.
TEST(FlatEnum, ShortArrayWritesNothingAndReportsTheNeed)
{
    const uint64_t base = FlatCount();
    sim::FuncListDevice dev(Paths("p", 3));
    sim::FuncListRegistration reg(dev, DEVTYPE_CCORE_TFCARD);
    ASSERT_TRUE(reg.ok());
    std::vector<_COSAPI_ENUM_ELEMENT> el(base + 3);
    std::memset(el.data(), 0x5A, el.size() * sizeof(el[0]));
    uint64_t count = base + 2;
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, el.data(), &count), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, base + 3);
    for (const auto &e : el)
        EXPECT_EQ(e.cosType, 0x5A5A5A5Au);
}

// The total is capped at 32: 33-base extra devices make 33. On failure, count keeps its input here
// (4242, then 40), unlike the short-array case, where count is set to the need.
TEST(FlatEnum, MoreThanThirtyTwoDevicesFailAndLeaveTheCount)
{
    const uint64_t base = FlatCount();
    ASSERT_LE(base, 32u);
    sim::FuncListDevice dev(Paths("/dev/many", static_cast<int>(33 - base)));
    sim::FuncListRegistration reg(dev, DEVTYPE_CCORE_TFCARD);
    ASSERT_TRUE(reg.ok());
    uint64_t count = 4242;
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 4242u);
    std::vector<_COSAPI_ENUM_ELEMENT> el(40);
    count = el.size();
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, el.data(), &count), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 40u);

    // Exactly 32 still fit.
    dev.setPaths(Paths("/dev/many", static_cast<int>(32 - base)));
    // 32-base extra devices make exactly 32 in total, which is accepted.
    count = 0;
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 32u);
}

// Only types that map to a family are listed. The three other registrations add no row and cause
// no error, so the count rises by one.
TEST(FlatEnum, DevicesWithoutAFamilyAreSkippedNotFatal)
{
    const uint64_t base = FlatCount();
    sim::FuncListDevice brisa({"0001:0005:00"}), gmkey({"0001:0006:00"}), tf({"/dev/sgT"}), other({"x"});
    sim::FuncListRegistration r1(brisa, DEVTYPE_HID_EWALLET_BRISA);
    sim::FuncListRegistration r2(tf, DEVTYPE_CCORE_TFCARD);
    sim::FuncListRegistration r3(gmkey, DEVTYPE_HID_LEGACY_GMKEY);
    sim::FuncListRegistration r4(other);  // a code with no family at all
    ASSERT_TRUE(r1.ok() && r2.ok() && r3.ok() && r4.ok());

    uint64_t count = 0;
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), COSAPI_RET_OK);
    ASSERT_EQ(count, base + 1);
    std::vector<_COSAPI_ENUM_ELEMENT> el(count);
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, el.data(), &count), COSAPI_RET_OK);
    ASSERT_EQ(count, base + 1);
    EXPECT_EQ(el[base].cosType, COSTYPE_CCORE_TFCARD);
    EXPECT_STREQ(el[base].path, "/dev/sgT");
}

// A failing enumerator adds zero rows and the call still succeeds: the 99 is overwritten with
// base.
TEST(FlatEnum, FailingEnumeratorIsAnEmptyRow)
{
    const uint64_t base = FlatCount();
    sim::FuncListDevice dev({"/dev/sgF"});
    dev.setEnumResult(DEVIO_RET_PERMISSION_INVALID);
    sim::FuncListRegistration reg(dev, DEVTYPE_CCORE_TFCARD);
    ASSERT_TRUE(reg.ok());
    uint64_t count = 99;
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, base);
}

}  // namespace
