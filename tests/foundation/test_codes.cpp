// Code-space conversions and the device-family <-> transport type mapping.
#include <gtest/gtest.h>

#include <set>

#include "common/COSCommon.h"
#include "CommUtil.h"
#include "DeviceIo.h"

namespace {

struct DevIoCase {
    uint32_t in;
    uint32_t out;
};

// Each row feeds a raw DeviceIo return value and expects the library code. The codes from
// 0x80000001 to 0x80000019 each have a row, and anything outside that block (1, 0x7FFFFFFF,
// 0x8000001A, 0xFFFFFFFF) falls to COSAPI_RET_UNKOWN, as 0x80000018 does too.
TEST(CodeConversion, DeviceIoToLibrary)
{
    const DevIoCase cases[] = {
        {0, COSAPI_RET_OK},
        {0x80000001u, COSAPI_RET_UNKOWN},
        {0x80000002u, COSAPI_RET_ARGUMENTBAD},
        {0x80000003u, COSAPI_RET_COMMUNICATE_FAIL},
        {0x80000004u, COSAPI_RET_3RD_LIB_LOAD_FAIL},  // not the library's permission code
        {0x80000005u, COSAPI_RET_3RD_LIB_INIT_FAIL},
        {0x80000006u, COSAPI_RET_BUFFER_TOO_SMALL},
        {0x80000007u, COSAPI_RET_HOST_MEMORY},
        {0x80000008u, COSAPI_RET_CONNECT_FAIL},
        {0x80000009u, COSAPI_RET_MUTEX_ERROR},
        {0x8000000Au, COSAPI_RET_NOT_SUPPORTED},
        {0x8000000Bu, COSAPI_RET_COMMAND_INVALID},
        {0x8000000Cu, COSAPI_RET_RECEIVE_DATA_INVALID},  // never IN_DATA_INVALID
        {0x8000000Du, COSAPI_RET_REGISTER_FAIL},
        {0x8000000Eu, COSAPI_RET_ENUM_FAIL},
        {0x8000000Fu, COSAPI_RET_DEVNAME_TOO_LONG},
        {0x80000010u, COSAPI_RET_DEVNAME_PARSE_FAIL},
        {0x80000011u, COSAPI_RET_DEVTYPE_INVALID},
        {0x80000012u, COSAPI_RET_CRYPTO_FAIL},
        {0x80000013u, COSAPI_RET_DEV_TIMEOUT},
        {0x80000014u, COSAPI_RET_DEV_WAITING},
        {0x80000015u, COSAPI_RET_DEV_BUSY},
        {0x80000016u, COSAPI_RET_PERMISSION_INVALID},
        {0x80000017u, COSAPI_RET_DEV_FUNC_INVALID},
        {0x80000018u, COSAPI_RET_UNKOWN},  // CCID error has no library code
        {0x80000019u, COSAPI_RET_DEV_OTHER_OPERATION},
        {0x8000001Au, COSAPI_RET_UNKOWN},
        {1u, COSAPI_RET_UNKOWN},
        {0x7FFFFFFFu, COSAPI_RET_UNKOWN},
        {0xFFFFFFFFu, COSAPI_RET_UNKOWN},
    };
    // Inputs above 0x7FFFFFFF are written unsigned and cast to int32_t because the converter takes
    // a signed code. The hex stream makes a failing row print its input in the table's notation.
    for (const auto &c : cases)
        EXPECT_EQ(COSCommon_DeviceIoRetConvert(static_cast<int32_t>(c.in)), c.out) << std::hex << c.in;
}

// CommUtil codes convert by block rather than one to one. 0x80000003 to 0x80000008 give
// MUTEX_ERROR, 0x8000000C to 0x8000000E and 0x80000013 to 0x8000001B give CRYPTO_FAIL, and
// 0x8000000F to 0x80000012 give MUTEX_ERROR again. The rows sit at block edges and at unassigned
// codes inside a block.
TEST(CodeConversion, CommUtilToLibrary)
{
    const DevIoCase cases[] = {
        {0, COSAPI_RET_OK},
        {0x80000001u, COSAPI_RET_UNKOWN},
        {0x80000002u, COSAPI_RET_ARGUMENTBAD},
        {0x80000003u, COSAPI_RET_MUTEX_ERROR},
        {0x80000005u, COSAPI_RET_MUTEX_ERROR},  // unassigned, inside the mutex block
        {0x80000008u, COSAPI_RET_MUTEX_ERROR},
        {0x80000009u, COSAPI_RET_NOT_SUPPORTED},
        {0x8000000Au, COSAPI_RET_HOST_MEMORY},
        {0x8000000Bu, COSAPI_RET_BUFFER_TOO_SMALL},
        {0x8000000Cu, COSAPI_RET_CRYPTO_FAIL},
        {0x8000000Eu, COSAPI_RET_CRYPTO_FAIL},
        {0x8000000Fu, COSAPI_RET_MUTEX_ERROR},
        {0x80000011u, COSAPI_RET_MUTEX_ERROR},  // table full
        {0x80000012u, COSAPI_RET_MUTEX_ERROR},
        {0x80000013u, COSAPI_RET_CRYPTO_FAIL},
        {0x8000001Bu, COSAPI_RET_CRYPTO_FAIL},
        {0x8000001Cu, COSAPI_RET_UNKOWN},
        {1u, COSAPI_RET_UNKOWN},
        {0x7FFFFFFFu, COSAPI_RET_UNKOWN},
        {0xFFFFFFFFu, COSAPI_RET_UNKOWN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(COSCommon_CommUtilRetConvert(c.in), c.out) << std::hex << c.in;
}

// The same CommUtil codes map into DeviceIo codes by a narrower table. Only 0x80000003 to
// 0x80000008 stay a mutex error, and the memory, buffer and 0x8000000F-and-up codes all become
// DEVIO_RET_UNKOWN, while the 0x8000000C to 0x8000000E block still gives CRYPTO_FAIL.
TEST(CodeConversion, CommUtilToDeviceIo)
{
    const struct {
        uint32_t in;
        int32_t out;
    } cases[] = {
        {0, DEVIO_RET_OK},
        {0x80000001u, DEVIO_RET_UNKOWN},
        {0x80000002u, DEVIO_RET_ARGUMENTBAD},
        {0x80000003u, DEVIO_RET_MUTEX_ERROR},
        {0x80000006u, DEVIO_RET_MUTEX_ERROR},
        {0x80000008u, DEVIO_RET_MUTEX_ERROR},
        {0x80000009u, DEVIO_RET_NOT_SUPPORTED},
        {0x8000000Au, DEVIO_RET_UNKOWN},
        {0x8000000Bu, DEVIO_RET_UNKOWN},
        {0x8000000Cu, DEVIO_RET_CRYPTO_FAIL},
        {0x8000000Eu, DEVIO_RET_CRYPTO_FAIL},
        {0x8000000Fu, DEVIO_RET_UNKOWN},
        {0x80000010u, DEVIO_RET_UNKOWN},
        {0x80000011u, DEVIO_RET_UNKOWN},  // a full mutex table at connect
        {0x80000012u, DEVIO_RET_UNKOWN},  // a failed lock in a send
        {0x80000013u, DEVIO_RET_UNKOWN},
        {0xFFFFFFFFu, DEVIO_RET_UNKOWN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DEVComm_CommUtilRetConvert(c.in), c.out) << std::hex << c.in;
}

// The entry and exit stubs print one line each and return OK for named calls. A null module or
// function name is rejected with the argument-bad code of its own code space.
TEST(CodeConversion, TraceHooksRejectMissingNames)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(COSCommon_EntryStub("m", "f", 7), COSAPI_RET_OK);
    EXPECT_EQ(COSCommon_ExitStub("m", "f", 7), COSAPI_RET_OK);
    // The captured text shows the entry line is preceded by a newline and the exit line is
    // followed by an extra one. A change to the stubs' print format breaks this exact match.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nm: Enter f, Line 7\nm: Exit f, Line 7\n\n");
    EXPECT_EQ(COSCommon_EntryStub(nullptr, "f", 1), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSCommon_ExitStub("m", nullptr, 1), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(DEVCommon_EntryStub(nullptr, "f", 1), DEVIO_RET_ARGUMENTBAD);
    // The DEVCommon exit stub runs outside the capture, so its printed line is not checked, only
    // its return value.
    EXPECT_EQ(DEVCommon_ExitStub("m", "f", 1), DEVIO_RET_OK);
}

/* ---- Device family <-> transport type ----------------------------------- */

struct FamilyCase {
    _COSAPI_COSTYPE cos;
    _DEV_DEVTYPE dev;  // 0: no transport type
    // Set only on rows whose transport type maps back to this family. Rows left unset share their
    // transport type with a marked family, or have none.
    bool reverse;
};

// One row per family, indexed by its family number. Several families share a transport type (0x14,
// 0x0D, 0x0B, 0x23 and others), and exactly one row of each shared type is marked reverse.
const FamilyCase kFamilies[] = {
    {0, 0x05, true},   {1, 0x06, true},   {2, 0, false},     {3, 0x07, true},   {4, 0x08, true},   {5, 0x09, true},
    {6, 0x0A, true},   {7, 0x0B, true},   {8, 0x0C, true},   {9, 0x15, true},   {10, 0x0E, true},  {11, 0x0F, true},
    {12, 0x10, true},  {13, 0x11, true},  {14, 0x12, true},  {15, 0x13, true},  {16, 0x16, true},  {17, 0x17, true},
    {18, 0x14, false}, {19, 0x18, true},  {20, 0x14, true},  {21, 0x1A, true},  {22, 0x1B, true},  {23, 0x1C, true},
    {24, 0x1D, true},  {25, 0x1E, true},  {26, 0x1F, true},  {27, 0x0D, false}, {28, 0x0D, false}, {29, 0x20, true},
    {30, 0x21, true},  {31, 0x06, false}, {32, 0x14, false}, {33, 0x22, true},  {34, 0x14, false}, {35, 0x24, true},
    {36, 0x23, true},  {37, 0x23, false}, {38, 0x25, true},  {39, 0x26, true},  {40, 0x0B, false}, {41, 0x0B, false},
    {42, 0x27, true},  {43, 0x28, true},  {44, 0x29, true},  {45, 0x23, false}, {46, 0x22, false}, {47, 0x14, false},
    {48, 0x2A, true},  {49, 0x0D, true},  {50, 0x2B, true},  {51, 0x2C, true},  {52, 0x14, false}, {53, 0x2E, true},
    {54, 0x2F, true},  {55, 0x30, true},  {56, 0x30, false}, {57, 0x31, true},  {58, 0x31, false},
};

TEST(FamilyConversion, FamilyToTransportType)
{
    // The table must cover every family, 59 rows, so a family added without a row fails here
    // first.
    ASSERT_EQ(sizeof(kFamilies) / sizeof(kFamilies[0]), COSTYPE_COUNT);
    for (const auto &f : kFamilies) {
        // The sentinel shows whether a failing lookup wrote its output, and this test requires
        // that it does not.
        _DEV_DEVTYPE dev = 0x7777;
        uint32_t rc = COSAPI_Inner_DevTypeFromCOSType(f.cos, &dev);
        if (f.dev == 0) {
            EXPECT_EQ(rc, COSAPI_RET_DEV_TYPE_UNSUPPORT) << f.cos;
            EXPECT_EQ(dev, 0x7777) << "written on failure";
        } else {
            EXPECT_EQ(rc, COSAPI_RET_OK) << f.cos;
            EXPECT_EQ(dev, f.dev) << f.cos;
        }
    }
    _DEV_DEVTYPE dev = 0;
    // COSTYPE_COUNT is one past the last family and 0xFFFFFFFF is far out of range; both must be
    // refused like a family with no transport type. A null output pointer is checked separately
    // and gives ARGUMENTBAD.
    EXPECT_EQ(COSAPI_Inner_DevTypeFromCOSType(COSTYPE_COUNT, &dev), COSAPI_RET_DEV_TYPE_UNSUPPORT);
    EXPECT_EQ(COSAPI_Inner_DevTypeFromCOSType(0xFFFFFFFFu, &dev), COSAPI_RET_DEV_TYPE_UNSUPPORT);
    EXPECT_EQ(COSAPI_Inner_DevTypeFromCOSType(COSTYPE_HID_FP_MODULE, nullptr), COSAPI_RET_ARGUMENTBAD);
}

TEST(FamilyConversion, TransportTypeToFamilyIsTheReverseOfMarkedRows)
{
    std::set<_DEV_DEVTYPE> withFamily;
    for (const auto &f : kFamilies) {
        if (!f.reverse)
            continue;
        withFamily.insert(f.dev);
        _COSAPI_COSTYPE cos = 0xEEEE;
        ASSERT_EQ(COSAPI_Inner_COSTypeFromDevType(f.dev, &cos), COSAPI_RET_OK) << f.dev;
        EXPECT_EQ(cos, f.cos) << std::hex << f.dev;
    }
    // The table has 43 marked rows, so a set of 43 proves no two marked rows name the same
    // transport type, which would make the reverse mapping ambiguous.
    EXPECT_EQ(withFamily.size(), 43u);
    // Every other code fails and leaves the result alone: 0x19 and 0x2D among them.
    for (_DEV_DEVTYPE dev = -2; dev < 0x40; ++dev) {
        if (withFamily.count(dev))
            continue;
        _COSAPI_COSTYPE cos = 0xEEEE;
        EXPECT_EQ(COSAPI_Inner_COSTypeFromDevType(dev, &cos), COSAPI_RET_DEV_TYPE_UNSUPPORT) << dev;
        EXPECT_EQ(cos, 0xEEEEu);
    }
    EXPECT_EQ(COSAPI_Inner_COSTypeFromDevType(DEVTYPE_SERIAL_COMM, nullptr), COSAPI_RET_ARGUMENTBAD);
}

// DEVTYPE_SERIAL_COMM is shared by two sibling families. The reverse lookup returns only the MOC
// family, while the MOH family still opens through the same serial type.
TEST(FamilyConversion, SiblingsOpenTheirSharedTypeButEnumerateUnderOne)
{
    _COSAPI_COSTYPE cos = 0;
    ASSERT_EQ(COSAPI_Inner_COSTypeFromDevType(DEVTYPE_SERIAL_COMM, &cos), COSAPI_RET_OK);
    EXPECT_EQ(cos, COSTYPE_SERIAL_MOC_FP_MODULE);
    _DEV_DEVTYPE dev = 0;
    ASSERT_EQ(COSAPI_Inner_DevTypeFromCOSType(COSTYPE_SERIAL_MOH_FP_MODULE, &dev), COSAPI_RET_OK);
    EXPECT_EQ(dev, DEVTYPE_SERIAL_COMM);
}

}  // namespace
