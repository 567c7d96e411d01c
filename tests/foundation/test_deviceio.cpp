// Device-type table, dispatchers and user device types.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DeviceIo.h"
#include "DeviceIoTransports.h"
#include "funclist/FuncListDevice.h"

namespace {

/* Devices that the built-in rows find on this host; user rows are listed after them. */
uint64_t BuiltinCount()
{
    uint64_t count = 0;
    // A null array with a count pointer asks only for the total, so this is the number of devices
    // the built-in rows find; user rows' devices start at this index in every later enumeration.
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIO_RET_OK);
    return count;
}

// Checks the two parallel tables row by row: row r must hold this code and this list pointer, and
// every built-in list must fill all five entry points.
TEST(DeviceTypeTable, BuiltinRowsInTheirOrder)
{
    // Row order is enumeration order; every built-in row has its own list.
    const struct {
        _DEV_DEVTYPE code;
        const _DEV_FUNC_LIST *list;
    } rows[] = {
        {0x0D, &g_DevFuncList_CCID},
        {0x05, &g_DevFuncList_HID_EWALLET_ENTERPRISE},
        {0x06, &g_DevFuncList_HID_EWALLET_SOLO},
        {0x07, &g_DevFuncList_HID_EWALLET_ADMIN},
        {0x08, &g_DevFuncList_HID_EWALLET_BIO},
        {0x09, &g_DevFuncList_HID_COMMONKEY},
        {0x0A, &g_DevFuncList_HID_FPKEY},
        {0x0B, &g_DevFuncList_HID_BHHOME},
        {0x0C, &g_DevFuncList_HID_Y4},
        {0x0F, &g_DevFuncList_BLUETOOTH_COMMON},
        {0x10, &g_DevFuncList_MASS_STORAGE},
        {0x11, &g_DevFuncList_MASS_SAGE_3639},
        {0x12, &g_DevFuncList_MASS_SAGE_3861},
        {0x13, &g_DevFuncList_MASS_SAGE_261},
        {0x14, &g_DevFuncList_SERIAL_COMM},
        {0x15, &g_DevFuncList_HID_SKFKEY},
        {0x16, &g_DevFuncList_HID_FPMODULEKEY},
        {0x17, &g_DevFuncList_MASS_QLMNDISK},
        {0x18, &g_DevFuncList_MASS_BLOCKDISK},
        {0x19, &g_DevFuncList_HID_EWALLET_BRISA},
        {0x1A, &g_DevFuncList_HID_MULTICARD_READER},
        {0x1B, &g_DevFuncList_MASS_OBRELDISK1},
        {0x20, &g_DevFuncList_MASS_OBRELDISK2},
        {0x21, &g_DevFuncList_MASS_OBRELDISK3},
        {0x1C, &g_DevFuncList_MASS_FPDISK_LOADER},
        {0x1D, &g_DevFuncList_HID_FPMODULE},
        {0x1E, &g_DevFuncList_USBWBF},
        {0x1F, &g_DevFuncList_MASS_FPDISK_TESTCOS},
        {0x22, &g_DevFuncList_MASS_BHOLM_R562},
        {0x23, &g_DevFuncList_HID_HALCYQ2},
        {0x24, &g_DevFuncList_HID_HALCYQ2_LOADER},
        {0x25, &g_DevFuncList_HID_WBF_LOADER},
        {0x26, &g_DevFuncList_MASS_TFCARD},
        {0x27, &g_DevFuncList_BLUETOOTH_KEYBOARD},
        {0x2A, &g_DevFuncList_HID_HALCYQ2_QRV},
        {0x2B, &g_DevFuncList_MASS_SERANODISK},
        {0x2C, &g_DevFuncList_HID_HALCYQ2_MERLAN},
        {0x2D, &g_DevFuncList_HID_LEGACY_GMKEY},
        {0x2E, &g_DevFuncList_HID_DAVLOK},
        {0x2F, &g_DevFuncList_USBWBF_MOH_QRV},
        {0x30, &g_DevFuncList_USBWBF_MOCH_QRV},
        {0x31, &g_DevFuncList_HID_MOCH_QRV},
    };
    // The size check stops the test before the loop if a row is added or dropped here without
    // changing 42, so the loop never reads past the local array.
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), 42u);
    for (size_t r = 0; r < 42; ++r) {
        EXPECT_EQ(g_DevTypeList[r], rows[r].code) << "row " << r;
        EXPECT_EQ(g_DevFuncLists[r], rows[r].list) << "row " << r;
        ASSERT_NE(rows[r].list, nullptr);
        EXPECT_NE(rows[r].list->enumDevice, nullptr) << "row " << r;
        EXPECT_NE(rows[r].list->connect, nullptr) << "row " << r;
        EXPECT_NE(rows[r].list->disConnect, nullptr) << "row " << r;
        EXPECT_NE(rows[r].list->sendCmd, nullptr) << "row " << r;
        EXPECT_NE(rows[r].list->reset, nullptr) << "row " << r;
    }
    // Rows 42 to 63 are free while no user type is registered.
    for (size_t r = 42; r < DEVIO_TABLE_ROWS; ++r) {
        // A free row is code 0 with a null list; the connect test below depends on this, since
        // code 0 lands on such a row.
        EXPECT_EQ(g_DevTypeList[r], 0) << "row " << r;
        EXPECT_EQ(g_DevFuncLists[r], nullptr) << "row " << r;
    }
}

// Runs against whatever the host has: a capacity one larger than the count must still return OK
// and shrink to the true count.
TEST(DeviceIoEnum, HostWithoutDevicesEnumeratesCleanly)
{
    uint64_t count = 0;
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIO_RET_OK);
    // count + 1 keeps the vector non-empty on a host with no devices, so data() is a usable array.
    std::vector<_DEV_ENUM_ELEMENT> all(count + 1);
    uint64_t capacity = all.size();
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, all.data(), &capacity), DEVIO_RET_OK);
    EXPECT_EQ(capacity, count);
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, nullptr), DEVIO_RET_ARGUMENTBAD);
}

TEST(DeviceIoEnum, ShortArrayFillsWhatFitsAndReportsTheTotal)
{
    const uint64_t base = BuiltinCount();
    sim::FuncListDevice dev({"a", "b", "c", "d", "e"});
    sim::FuncListRegistration reg(dev);
    ASSERT_TRUE(reg.ok());

    std::vector<_DEV_ENUM_ELEMENT> el(base + 5);
    // The 0x5A fill makes every element the call did not write recognizable afterwards.
    for (auto &e : el)
        std::memset(&e, 0x5A, sizeof(e));
    // Capacity base + 2 fits the built-in devices plus "a" and "b"; the call reports
    // BUFFER_TOO_SMALL and overwrites the capacity with the full total base + 5.
    uint64_t count = base + 2;
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, el.data(), &count), DEVIO_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, base + 5);
    EXPECT_EQ(el[base].devType, reg.devType());
    EXPECT_STREQ(el[base].path, "a");
    EXPECT_STREQ(el[base + 1].path, "b");
    // Index 511 is the last byte of the path field; after copying "a" the rest must be zeroed, not
    // left at 0x5A.
    EXPECT_EQ(el[base].path[511], 0) << "the rest of the path field is cleared";
    EXPECT_EQ(static_cast<uint8_t>(el[base + 2].path[0]), 0x5A) << "nothing beyond the capacity";

    // Capacity 0 with an array: nothing written, the total reported.
    count = 0;
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, el.data(), &count), DEVIO_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, base + 5);
}

// The broken row is registered first; its error must not fail the call, so the result is OK, the
// total is base + 1, and the first user element comes from the good row.
TEST(DeviceIoEnum, FailingEnumeratorCountsAsAnEmptyRow)
{
    const uint64_t base = BuiltinCount();
    sim::FuncListDevice broken({"x"}), good({"y"});
    broken.setEnumResult(DEVIO_RET_COMMUNICATE_FAIL);
    sim::FuncListRegistration r1(broken), r2(good);
    ASSERT_TRUE(r1.ok() && r2.ok());
    std::vector<_DEV_ENUM_ELEMENT> el(base + 2);
    // Room for both rows means base + 1 shows the broken row added nothing, not that the array was
    // cut short.
    uint64_t count = el.size();
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, el.data(), &count), DEVIO_RET_OK);
    ASSERT_EQ(count, base + 1);
    EXPECT_EQ(el[base].devType, r2.devType());
    EXPECT_STREQ(el[base].path, "y");
}

/* A user enumerator that lists one path but writes over the whole work buffer, and one that notes
   whether the buffer it was given was cleared. */
int32_t EnumScribbles(void *, char *buffer, uint64_t *length, uint64_t *count)
{
    // Fills the whole length it was given, then lists the single path "s"; the 'z' bytes left
    // after it are what the next row must not see.
    std::memset(buffer, 'z', *length);
    std::memcpy(buffer, "s", 2);
    *length = 2;
    *count = 1;
    return DEVIO_RET_OK;
}

// Written only by EnumChecksBuffer, so it reflects the last enumeration that reached that row.
bool g_bufferWasClear = false;

int32_t EnumChecksBuffer(void *, char *buffer, uint64_t *length, uint64_t *count)
{
    // Clear means the row was offered the full 16384-byte length and every byte is zero; reporting
    // zero paths keeps this row out of the results.
    g_bufferWasClear = *length == 16384;
    for (uint64_t i = 0; i < *length; ++i)
        g_bufferWasClear = g_bufferWasClear && buffer[i] == 0;
    *length = 0;
    *count = 0;
    return DEVIO_RET_OK;
}

TEST(DeviceIoEnum, EveryRowGetsAClearedWorkBuffer)
{
    // Only enumDevice is set; this test only enumerates.
    const _DEV_FUNC_LIST scribbles = {EnumScribbles, nullptr, nullptr, nullptr, nullptr};
    const _DEV_FUNC_LIST checks = {EnumChecksBuffer, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(DeviceIo_AddUserDeviceType(0x6101, &scribbles), DEVIO_RET_OK);
    ASSERT_EQ(DeviceIo_AddUserDeviceType(0x6102, &checks), DEVIO_RET_OK);
    uint64_t count = 0;
    g_bufferWasClear = false;
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEVIO_RET_OK);
    EXPECT_TRUE(g_bufferWasClear) << "bytes a row wrote beyond its list reach the next row";
    // The table is process-wide, so both rows are deleted to leave them free for the tests that
    // follow.
    EXPECT_EQ(DeviceIo_DeleteUserDeviceType(0x6101), DEVIO_RET_OK);
    EXPECT_EQ(DeviceIo_DeleteUserDeviceType(0x6102), DEVIO_RET_OK);
}

/* Enumerators that break the path-list contract. */
int32_t EnumCountBeyondList(void *, char *buffer, uint64_t *length, uint64_t *count)
{
    // One terminated path, but a count of 2.
    std::memcpy(buffer, "one", 4);
    *length = 4;
    *count = 2;  // claims a second path that is not there
    return DEVIO_RET_OK;
}

int32_t EnumLongPath(void *, char *buffer, uint64_t *length, uint64_t *count)
{
    // One path of 600 characters plus terminator, longer than the element's 512-byte path field.
    std::memset(buffer, 'p', 600);
    buffer[600] = '\0';
    *length = 601;
    *count = 1;
    return DEVIO_RET_OK;
}

int32_t EnumLengthBeyondBuffer(void *, char *buffer, uint64_t *length, uint64_t *count)
{
    // Reports four times the length it was given, so the claimed list runs past the buffer with no
    // terminator inside it.
    std::memset(buffer, 'q', *length);  // no terminator anywhere
    *length = *length * 4;
    *count = 1;
    return DEVIO_RET_OK;
}

// Each case gives the result with an array and in count-only mode: a count beyond the list fails
// both ways, while the two length faults fail only when an array is passed.
TEST(DeviceIoEnum, MalformedPathListsStopTheEnumeration)
{
    const struct {
        DEV_ENUMDEVICE_FUNC enumerate;
        int32_t withArray;
        int32_t countOnly;
    } cases[] = {
        {EnumCountBeyondList, DEVIO_RET_DEVNAME_PARSE_FAIL, DEVIO_RET_DEVNAME_PARSE_FAIL},
        {EnumLongPath, DEVIO_RET_DEVNAME_TOO_LONG, DEVIO_RET_OK},
        {EnumLengthBeyondBuffer, DEVIO_RET_DEVNAME_TOO_LONG, DEVIO_RET_OK},
    };
    const uint64_t base = BuiltinCount();
    for (const auto &c : cases) {
        _DEV_FUNC_LIST list{c.enumerate, nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(DeviceIo_AddUserDeviceType(0x3001, &list), DEVIO_RET_OK);
        std::vector<_DEV_ENUM_ELEMENT> el(base + 4);
        // 777 marks the count; a failing count-only call must return it unchanged.
        uint64_t count = 777;
        EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), c.countOnly);
        if (c.countOnly != DEVIO_RET_OK) {
            EXPECT_EQ(count, 777u) << "count untouched on failure";
        }
        count = el.size();
        EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, el.data(), &count), c.withArray);
        // On every case the array call fails, so the capacity base + 4 must come back unchanged.
        EXPECT_EQ(count, el.size()) << "count untouched on failure";
        // Deleting frees the row, so the next case can add 0x3001 again.
        EXPECT_EQ(DeviceIo_DeleteUserDeviceType(0x3001), DEVIO_RET_OK);
    }
}

TEST(DeviceIoConnect, ArgumentAndTypeFailuresLeaveNoHandle)
{
    _DEV_ENUM_ELEMENT el{};
    std::strcpy(el.path, "0001:0002:00");
    // The handle starts non-null so each check sees the call clear it.
    void *h = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(DeviceIo_Connect_Ex(nullptr, nullptr, &h), DEVIO_RET_ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_Connect_Ex(&el, nullptr, nullptr), DEVIO_RET_ARGUMENTBAD);

    // The cases cover codes with no row, code 0 landing on a free row, and built-in rows whose
    // connect refuses.
    const struct {
        _DEV_DEVTYPE type;
        int32_t rc;
    } cases[] = {
        {DEVTYPE_BLUETOOTH_EWALLET_BIO, DEVIO_RET_DEVTYPE_INVALID},
        {DEVTYPE_CCORE_TFCARD, DEVIO_RET_DEVTYPE_INVALID},
        {DEVTYPE_CCORE_BLOCKDISK, DEVIO_RET_DEVTYPE_INVALID},
        {0x7ABC, DEVIO_RET_DEVTYPE_INVALID},
        {0, DEVIO_RET_DEV_FUNC_INVALID},  // finds a free row, which has no list
        {DEVTYPE_BLUETOOTH_COMMON, DEVIO_RET_NOT_SUPPORTED},
        {DEVTYPE_BLUETOOTH_KEYBOARD, DEVIO_RET_NOT_SUPPORTED},
    };
    for (const auto &c : cases) {
        el.devType = c.type;
        h = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(DeviceIo_Connect_Ex(&el, nullptr, &h), c.rc) << c.type;
        EXPECT_EQ(h, nullptr) << c.type;
    }
}

// A null handle is an argument error for send, disconnect and reset alike, even with a valid
// buffer and length.
TEST(DeviceIoConnect, NullHandleIsRejectedByEveryOperation)
{
    uint8_t buf[4] = {};
    uint64_t len = sizeof(buf);
    EXPECT_EQ(DeviceIo_SendCmd_Ex(nullptr, nullptr, buf, 1, buf, &len), DEVIO_RET_ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(nullptr, nullptr), DEVIO_RET_ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_Reset_Ex(nullptr, nullptr, nullptr, nullptr), DEVIO_RET_ARGUMENTBAD);
}

// The transport's own connect error is returned unchanged, no handle is given out and the
// simulated device has nothing left open.
TEST(DeviceIoConnect, TransportFailureIsPassedUpWithoutHandle)
{
    sim::FuncListDevice dev;
    dev.setConnectResult(DEVIO_RET_PERMISSION_INVALID);
    sim::FuncListRegistration reg(dev);
    _DEV_ENUM_ELEMENT el = reg.element();
    void *h = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(DeviceIo_Connect_Ex(&el, nullptr, &h), DEVIO_RET_PERMISSION_INVALID);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(dev.openHandles(), 0);
}

TEST(DeviceIoConnect, TransfersReachTheDeviceInTheirDirection)
{
    sim::FuncListDevice dev({"/dev/simtty"});
    sim::FuncListRegistration reg(dev);
    _DEV_ENUM_ELEMENT el = reg.element();
    // The context goes through connect to the transport, where lastConnectContext shows the same
    // baud rate.
    _deviceContext ctx{};
    ctx.baudRate = 115200;
    void *h = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&el, &ctx, &h), DEVIO_RET_OK);
    ASSERT_NE(h, nullptr);
    // The handle records the code of the user row it was opened through.
    EXPECT_EQ(static_cast<_deviceHandle *>(h)->devType, reg.devType());
    EXPECT_EQ(dev.lastConnectPath(), "/dev/simtty");
    EXPECT_EQ(dev.lastConnectContext().baudRate, 115200u);

    const uint8_t cmd[] = {0x00, 0xA4, 0x04, 0x00};
    uint8_t answer[8];
    uint64_t len;

    dev.answer({0x90, 0x00});
    len = sizeof(answer);
    ASSERT_EQ(DeviceIo_SendCmd_Ex(h, nullptr, cmd, sizeof(cmd), answer, &len), DEVIO_RET_OK);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(answer[0], 0x90);

    ctx.direction = DEVCTX_SEND_ONLY;
    len = sizeof(answer);
    ASSERT_EQ(DeviceIo_SendCmd_Ex(h, &ctx, cmd, 2, answer, &len), DEVIO_RET_OK);
    // Send-only: two command bytes go out and the answer length is set to 0.
    EXPECT_EQ(len, 0u);

    ctx.direction = DEVCTX_RECEIVE_ONLY;
    dev.answer({1, 2, 3, 4, 5, 6, 7, 8, 9});  // larger than the buffer
    len = sizeof(answer);
    EXPECT_EQ(DeviceIo_SendCmd_Ex(h, &ctx, nullptr, 0, answer, &len), DEVIO_RET_BUFFER_TOO_SMALL);
    // Nine answer bytes against an 8-byte buffer: BUFFER_TOO_SMALL, with len set to the 9 needed.
    EXPECT_EQ(len, 9u);

    dev.fail(DEVIO_RET_DEV_TIMEOUT);
    len = sizeof(answer);
    EXPECT_EQ(DeviceIo_SendCmd_Ex(h, &ctx, nullptr, 0, answer, &len), DEVIO_RET_DEV_TIMEOUT);
    len = sizeof(answer);
    // The scripted timeout was used by the previous send; with nothing scripted the device answers
    // nothing, which comes back as COMMUNICATE_FAIL.
    EXPECT_EQ(DeviceIo_SendCmd_Ex(h, &ctx, nullptr, 0, answer, &len), DEVIO_RET_COMMUNICATE_FAIL)
        << "silence when the script is empty";

    auto t = dev.transfers();
    // Five transfers were recorded, both failures included; the first three are the full command,
    // the two-byte send-only one and the empty receive-only one.
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].sent, sim::Bytes(cmd, cmd + 4));
    EXPECT_EQ(t[1].direction, static_cast<uint32_t>(DEVCTX_SEND_ONLY));
    EXPECT_EQ(t[1].sent.size(), 2u);
    EXPECT_TRUE(t[2].sent.empty());

    EXPECT_EQ(DeviceIo_Reset_Ex(h, nullptr, nullptr, nullptr), DEVIO_RET_OK);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(h, nullptr), DEVIO_RET_OK);
    // Reset and disconnect both go through; disconnect closes the one transport handle connect
    // opened.
    EXPECT_EQ(dev.openHandles(), 0);
}

/* ---- User device types --------------------------------------------------- */

TEST(UserDeviceTypes, ArgumentChecksAndLookups)
{
    _DEV_FUNC_LIST list{};
    // Code 0 and a null list are argument errors; a code never added is DEVTYPE_INVALID for delete
    // and lookup.
    EXPECT_EQ(DeviceIo_AddUserDeviceType(0, &list), DEVIO_RET_ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_AddUserDeviceType(0x3100, nullptr), DEVIO_RET_ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_DeleteUserDeviceType(0), DEVIO_RET_ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_GetUserDevFuncList(0, &list), DEVIO_RET_ARGUMENTBAD);
    EXPECT_EQ(DeviceIo_DeleteUserDeviceType(0x3100), DEVIO_RET_DEVTYPE_INVALID);
    EXPECT_EQ(DeviceIo_GetUserDevFuncList(0x3100, nullptr), DEVIO_RET_DEVTYPE_INVALID);

    // Built-in rows 32 and up answer with their built-in lists; lower rows are not user rows.
    EXPECT_EQ(DeviceIo_GetUserDevFuncList(DEVTYPE_MASS_TFCARD, nullptr), DEVIO_RET_OK);
    // MASS_TFCARD is row 32 and answers even with a null list pointer; MOCH_QRV, the last row,
    // copies its built-in list into the caller's.
    ASSERT_EQ(DeviceIo_GetUserDevFuncList(DEVTYPE_HID_MOCH_QRV, &list), DEVIO_RET_OK);
    EXPECT_EQ(list.sendCmd, g_DevFuncList_HID_MOCH_QRV.sendCmd);
    EXPECT_EQ(DeviceIo_GetUserDevFuncList(DEVTYPE_CCID, &list), DEVIO_RET_DEVTYPE_INVALID);
    // CCID is row 0 and WBF_LOADER row 31, both below 32, so both are refused.
    EXPECT_EQ(DeviceIo_GetUserDevFuncList(DEVTYPE_HID_WBF_LOADER, &list), DEVIO_RET_DEVTYPE_INVALID);
}

// Two reset functions told apart by pointer, so a lookup shows which list is stored.
int32_t ResetAnswers7(void *, void *, void *, void *)
{
    return 7;
}
int32_t ResetAnswers8(void *, void *, void *, void *)
{
    return 8;
}

TEST(UserDeviceTypes, AddTwiceReplacesDeleteFreesTheRow)
{
    _DEV_FUNC_LIST a{nullptr, nullptr, nullptr, nullptr, ResetAnswers7};
    _DEV_FUNC_LIST b{nullptr, nullptr, nullptr, nullptr, ResetAnswers8};
    ASSERT_EQ(DeviceIo_AddUserDeviceType(0x3200, &a), DEVIO_RET_OK);
    // Changing a after the add leaves ResetAnswers7 stored, so the table kept its own copy.
    a.reset = ResetAnswers8;  // the table holds a copy
    _DEV_FUNC_LIST got{};
    ASSERT_EQ(DeviceIo_GetUserDevFuncList(0x3200, &got), DEVIO_RET_OK);
    EXPECT_EQ(got.reset, ResetAnswers7);
    ASSERT_EQ(DeviceIo_AddUserDeviceType(0x3200, &b), DEVIO_RET_OK);
    ASSERT_EQ(DeviceIo_GetUserDevFuncList(0x3200, &got), DEVIO_RET_OK);
    EXPECT_EQ(got.reset, ResetAnswers8);
    ASSERT_EQ(DeviceIo_DeleteUserDeviceType(0x3200), DEVIO_RET_OK);
    EXPECT_EQ(DeviceIo_GetUserDevFuncList(0x3200, &got), DEVIO_RET_DEVTYPE_INVALID);
}

// Rows 42 to 63 leave 22 free: 0x3300 to 0x3315 fill them, a 23rd new code is refused, and
// deleting one frees a row for it.
TEST(UserDeviceTypes, TwentyTwoFitTheTwentyThirdIsRefused)
{
    _DEV_FUNC_LIST list{};
    int added = 0;
    for (_DEV_DEVTYPE t = 0x3300; t < 0x3300 + 22; ++t) {
        ASSERT_EQ(DeviceIo_AddUserDeviceType(t, &list), DEVIO_RET_OK) << t;
        ++added;
    }
    EXPECT_EQ(DeviceIo_AddUserDeviceType(0x3300 + 22, &list), DEVIO_RET_DEVTYPE_INVALID);
    EXPECT_EQ(DeviceIo_AddUserDeviceType(0x3300 + 5, &list), DEVIO_RET_OK) << "an existing type is replaced";
    ASSERT_EQ(DeviceIo_DeleteUserDeviceType(0x3300 + 5), DEVIO_RET_OK);
    EXPECT_EQ(DeviceIo_AddUserDeviceType(0x3300 + 22, &list), DEVIO_RET_OK) << "the freed row is reused";
    EXPECT_EQ(DeviceIo_DeleteUserDeviceType(0x3300 + 22), DEVIO_RET_OK);
    // Cleanup skips 0x3305, deleted above, so no user rows are left for the following tests.
    for (_DEV_DEVTYPE t = 0x3300; t < 0x3300 + added; ++t)
        if (t != 0x3300 + 5) {
            EXPECT_EQ(DeviceIo_DeleteUserDeviceType(t), DEVIO_RET_OK);
        }
}

// A handle keeps the list it was opened with, through both a replacement of the type's list and
// removal of the type.
TEST(UserDeviceTypes, OpenHandlesOutliveReplacedAndDeletedLists)
{
    sim::FuncListDevice first, second;
    // Held in a unique_ptr so the registration can be ended partway through with reset().
    auto reg = std::make_unique<sim::FuncListRegistration>(first, 0x3400);
    ASSERT_TRUE(reg->ok());
    _DEV_ENUM_ELEMENT el = reg->element();
    void *oldHandle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&el, nullptr, &oldHandle), DEVIO_RET_OK);

    // Replace the type's list with another device's list.
    sim::FuncListRegistration other(second, 0x3401);
    // The second registration's list now serves 0x3400, so the unchanged element connects through
    // the second device.
    ASSERT_EQ(DeviceIo_AddUserDeviceType(0x3400, &other.funcList()), DEVIO_RET_OK);
    void *newHandle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&el, nullptr, &newHandle), DEVIO_RET_OK);
    EXPECT_EQ(second.openHandles(), 1);

    // Then delete the type altogether; the old handle still sends through its list.
    reg.reset();
    first.answer({0x61});
    uint8_t answer[4];
    uint64_t len = sizeof(answer);
    const uint8_t cmd[] = {0x01};
    EXPECT_EQ(DeviceIo_SendCmd_Ex(oldHandle, nullptr, cmd, 1, answer, &len), DEVIO_RET_OK);
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(oldHandle, nullptr), DEVIO_RET_OK);
    EXPECT_EQ(first.openHandles(), 0);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(newHandle, nullptr), DEVIO_RET_OK);
    EXPECT_EQ(second.openHandles(), 0);
}

// While registered on a built-in upper row the simulated device serves connects; once the
// registration ends, the built-in list answers the lookup again.
TEST(UserDeviceTypes, BuiltinUpperRowCanBeStoodInForAndComesBack)
{
    sim::FuncListDevice dev({"/dev/sg9"});
    {
        sim::FuncListRegistration reg(dev, DEVTYPE_MASS_TFCARD);
        ASSERT_TRUE(reg.ok());
        _DEV_ENUM_ELEMENT el = reg.element();
        void *h = nullptr;
        ASSERT_EQ(DeviceIo_Connect_Ex(&el, nullptr, &h), DEVIO_RET_OK);
        EXPECT_EQ(dev.openHandles(), 1);
        EXPECT_EQ(DeviceIo_DisConnect_Ex(h, nullptr), DEVIO_RET_OK);
    }
    _DEV_FUNC_LIST got{};
    ASSERT_EQ(DeviceIo_GetUserDevFuncList(DEVTYPE_MASS_TFCARD, &got), DEVIO_RET_OK);
    EXPECT_EQ(got.connect, g_DevFuncList_MASS_TFCARD.connect);
    EXPECT_EQ(got.enumDevice, g_DevFuncList_MASS_TFCARD.enumDevice);
}

TEST(UserDeviceTypes, LowBuiltinCodeGetsItsOwnRowButConnectFindsTheBuiltinFirst)
{
    sim::FuncListDevice dev({"0001:0002:00"});
    sim::FuncListRegistration reg(dev, DEVTYPE_BLUETOOTH_COMMON);
    ASSERT_TRUE(reg.ok());
    _DEV_ENUM_ELEMENT el = reg.element();
    void *h = nullptr;
    // BLUETOOTH_COMMON's built-in row 9 is found before the user row, so connect gets
    // NOT_SUPPORTED and the simulated device is never opened.
    EXPECT_EQ(DeviceIo_Connect_Ex(&el, nullptr, &h), DEVIO_RET_NOT_SUPPORTED);
    EXPECT_EQ(dev.openHandles(), 0);
}

}  // namespace
