/*
 * SCSI generic transport, the rules that need no device: which sysfs
 * entries are devices and in what order, vendor and type acceptance, the
 * choice of class entry, the envelope against the direction, the verdict
 * on a finished SG_IO request, and the rows' function lists.
 */
#include "DeviceIoTransports.h"
#include "ScsiGeneric.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The table fixes which sysfs names MassStorage_Inner_scandir_select keeps, with any nonzero
// return counting as selected. "a:b" is kept, so the fields do not have to be digits. Names with a
// prefix word ("host2", "target2:0:0"), five fields ("2:0:0:0:gen"), "mt:0", "1:ot:0:0", "power"
// and "." are dropped.
TEST(ScsiRules, DirectoryEntriesThatNameDevices)
{
    const struct {
        const char *name;
        bool selected;
    } cases[] = {
        {"2:0:0:0", true}, {"10:0:0:1", true},  {"host2", false}, {"target2:0:0", false}, {"2:0:0:0:gen", false},
        {"mt:0", false},   {"1:ot:0:0", false}, {"power", false}, {"a:b", true},          {".", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.selected, MassStorage_Inner_scandir_select(c.name) != 0) << c.name;
}

// std::stable_sort keeps input order among names that compare equal. The expected result puts
// "x:y" and "-1:0:0:0" first, in their input order, and the rest by number in each field. So
// "10:0:0:0" lands after every "2:..." name, which a text comparison would not do.
TEST(ScsiRules, DevicesSortByHostChannelTargetLun)
{
    std::vector<std::string> names = {"10:0:0:0", "2:1:0:0", "2:0:1:0", "2:0:0:1", "2:0:0:0", "x:y", "-1:0:0:0"};
    std::stable_sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return MassStorage_Inner_cmp_hctl(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(std::vector<std::string>({"x:y", "-1:0:0:0", "2:0:0:0", "2:0:0:1", "2:0:1:0", "2:1:0:0", "10:0:0:0"}),
              names);

    // parse_colon_list returns 1 and fills all four ints in order on success. It returns 0 for
    // three fields, a trailing colon, another separator, an empty string, or a field too large for
    // an int (99999999999).
    int hctl[4] = {0, 0, 0, 0};
    EXPECT_EQ(1, MassStorage_Inner_parse_colon_list("3:2:1:7", hctl));
    EXPECT_EQ(3, hctl[0]);
    EXPECT_EQ(7, hctl[3]);
    for (const char *bad : {"3:2:1", "3:2:1:", "3;2;1;0", "", "99999999999:0:0:0"})
        EXPECT_EQ(0, MassStorage_Inner_parse_colon_list(bad, hctl)) << bad;
}

// As these cases show, vendor matching is case-sensitive and whole-word. Trailing spaces or tabs
// are ignored ("TQRN    ", "Kelv\t"), but a leading space is not. A longer or shorter name never
// matches ("TQRNQ704" against "TQRN", "Sag" against "Sage"). An empty or all-blank vendor matches
// nothing. count is the number of entries in the list passed with it.
TEST(ScsiRules, VendorAndTypeAcceptance)
{
    const char *const common[] = {"Kelv", "TQRN", "Generic"};
    const char *const sage[] = {"Initio", "Sage"};
    const char *const bholm[] = {"TQRNQ704"};
    const struct {
        const char *vendor;
        const char *const *list;
        uint64_t count;
        bool matches;
    } cases[] = {
        {"TQRN", common, 3, true},      {"TQRN    ", common, 3, true},  {"Generic ", common, 3, true},
        {"Kelv\t", common, 3, true},    {"tqrn", common, 3, false},     {" TQRN", common, 3, false},
        {"TQRNQ704", common, 3, false}, {"TQRNQ704", bholm, 1, true},   {"TQRN", bholm, 1, false},
        {"Sage    ", sage, 2, true},    {"Initio", sage, 2, true},      {"Sag", sage, 2, false},
        {"", common, 3, false},         {"        ", common, 3, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.matches, MassStorage_Inner_VendorMatches(c.vendor, c.list, c.count) != 0) << "'" << c.vendor << "'";

    // Of these type strings, only "0" and "5" are accepted. Other numbers, a sign, an empty string
    // and words are refused.
    const struct {
        const char *type;
        bool accepted;
    } types[] = {{"0", true}, {"5", true}, {"1", false}, {"14", false}, {"", false}, {"disk", false}, {"-5", false}};
    for (const auto &t : types)
        EXPECT_EQ(t.accepted, MassStorage_Inner_IsAcceptedType(t.type) != 0) << "'" << t.type << "'";

    // TrimTail cuts trailing spaces and tabs in place by writing a terminator, so the buffer must
    // be writable.
    char text[] = "TQRN  \t  ";
    MassStorage_Inner_TrimTail(text);
    EXPECT_STREQ("TQRN", text);
}

// Each MassStorageClassEntry here is {name, is a link, is a directory}. "block" beats
// "scsi_generic" in either order. "scsi_generic" (exact name only) is taken only when nothing else
// qualifies. An earlier qualifying entry such as "tape" is kept even when "block" follows. A link
// qualifies ("block:sdc"), a regular file never does. Among the tape names, only "scsi_tape:st3"
// is chosen.
TEST(ScsiRules, ClassEntryChoice)
{
    const bool link = true, dir = false;
    const struct {
        const char *name;
        std::vector<MassStorageClassEntry> entries;
        std::string chosen;
        int kind;
        bool isDirectory;
    } cases[] = {
        {"block after scsi_generic",
         {{"scsi_generic", dir, true}, {"block", dir, true}},
         "block",
         MASSSTORAGE_NODE_BLOCK,
         true},
        {"block before scsi_generic",
         {{"block", dir, true}, {"scsi_generic", dir, true}},
         "block",
         MASSSTORAGE_NODE_BLOCK,
         true},
        {"only scsi_generic",
         {{"power", dir, true}, {"scsi_generic", dir, true}},
         "scsi_generic",
         MASSSTORAGE_NODE_CHAR,
         true},
        {"a link to a block entry", {{"block:sdc", link, false}}, "block:sdc", MASSSTORAGE_NODE_BLOCK, false},
        {"the first that is not scsi_generic stays",
         {{"tape", dir, true}, {"block", dir, true}},
         "tape",
         MASSSTORAGE_NODE_CHAR,
         true},
        {"tape names",
         {{"scsi_tape:st", dir, true}, {"scsi_tape:stx", dir, true}, {"scsi_tape:st3", dir, true}},
         "scsi_tape:st3",
         MASSSTORAGE_NODE_CHAR,
         true},
        {"changer and onstream",
         {{"onstream_tape:os0", dir, true}, {"scsi_changer", dir, true}},
         "onstream_tape:os0",
         MASSSTORAGE_NODE_CHAR,
         true},
        {"regular files do not count",
         {{"block", false, false}, {"scsi_generic", false, false}},
         "",
         MASSSTORAGE_NODE_NONE,
         false},
        {"nothing of a class",
         {{"power", dir, true}, {"subsystem", link, false}, {"vendor", false, false}},
         "",
         MASSSTORAGE_NODE_NONE,
         false},
        {"scsi_generic must match exactly", {{"scsi_generic2", dir, true}}, "", MASSSTORAGE_NODE_NONE, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MassStorageSelection s = MassStorage_Inner_ChooseClassEntry(c.entries);
        EXPECT_EQ(c.kind, s.kind);
        // With MASSSTORAGE_NODE_NONE the name and directory flag are not compared, since no entry
        // was chosen.
        if (c.kind != MASSSTORAGE_NODE_NONE) {
            EXPECT_EQ(c.chosen, s.name);
            EXPECT_EQ(c.isDirectory, s.isDirectory);
        }
    }
}

// ParseDevNumbers reads "major:minor" as two unsigned decimals and returns 1. A minor as large as
// 1048575 is accepted. It returns 0 for a missing field, a space as separator, a minus sign,
// 4294967296 (one past 32 bits), an empty string or letters.
TEST(ScsiRules, DevNumbers)
{
    unsigned major = 0, minor = 0;
    EXPECT_EQ(1, MassStorage_Inner_ParseDevNumbers("21:3", &major, &minor));
    EXPECT_EQ(21u, major);
    EXPECT_EQ(3u, minor);
    EXPECT_EQ(1, MassStorage_Inner_ParseDevNumbers("259:1048575", &major, &minor));
    EXPECT_EQ(1048575u, minor);
    for (const char *bad : {"21", "21:", ":3", "21 3", "-1:0", "4294967296:0", "", "x:y"})
        EXPECT_EQ(0, MassStorage_Inner_ParseDevNumbers(bad, &major, &minor)) << "'" << bad << "'";
}

// dataLength counts byte 0 too, so a 10-byte block needs at least 11 bytes. Data out accepts extra
// bytes as payload. Data in must be exactly 1 + block length and needs an answer buffer and
// length. A 16-byte block passes; 0 and 17 are refused. Only SEND_ONLY and RECEIVE_ONLY are
// supported, and a null context is NOT_SUPPORTED before the envelope is looked at.
TEST(ScsiRules, EnvelopeAgainstDirection)
{
    /* byte 0: command block length; then the block; then the payload. */
    std::vector<uint8_t> env(64, 0x28);
    uint8_t answer[16];
    uint64_t answerLength = sizeof answer;
    const struct {
        const char *name;
        bool nullContext;
        uint32_t direction;
        uint8_t cdbLength;
        uint64_t dataLength;
        bool withAnswer;
        int32_t expected;
    } cases[] = {
        {"data out, block only", false, DEVCTX_SEND_ONLY, 10, 11, false, DEVIO_RET_OK},
        {"data out with payload", false, DEVCTX_SEND_ONLY, 10, 40, false, DEVIO_RET_OK},
        {"data out shorter than its block", false, DEVCTX_SEND_ONLY, 10, 10, false, DEVIO_RET_ARGUMENTBAD},
        {"data in, block only", false, DEVCTX_RECEIVE_ONLY, 10, 11, true, DEVIO_RET_OK},
        {"data in with trailing bytes", false, DEVCTX_RECEIVE_ONLY, 10, 12, true, DEVIO_RET_ARGUMENTBAD},
        {"data in without answer", false, DEVCTX_RECEIVE_ONLY, 10, 11, false, DEVIO_RET_ARGUMENTBAD},
        {"16-byte block", false, DEVCTX_RECEIVE_ONLY, 16, 17, true, DEVIO_RET_OK},
        {"17-byte block", false, DEVCTX_SEND_ONLY, 17, 30, false, DEVIO_RET_ARGUMENTBAD},
        {"empty block", false, DEVCTX_SEND_ONLY, 0, 5, false, DEVIO_RET_ARGUMENTBAD},
        {"empty envelope", false, DEVCTX_SEND_ONLY, 10, 0, false, DEVIO_RET_ARGUMENTBAD},
        {"send and receive", false, DEVCTX_SEND_RECEIVE, 10, 11, true, DEVIO_RET_NOT_SUPPORTED},
        {"unknown direction", false, 9, 10, 11, true, DEVIO_RET_NOT_SUPPORTED},
        {"no context", true, 0, 10, 11, true, DEVIO_RET_NOT_SUPPORTED},
    };
    // env keeps its 0x28 filler, and each case rewrites only byte 0. The case's dataLength, not
    // the vector size, tells the check how many bytes there are.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        _deviceContext ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.direction = c.direction;
        env[0] = c.cdbLength;
        EXPECT_EQ(c.expected, MassStorage_Inner_CheckEnvelope(c.nullContext ? nullptr : &ctx, env.data(), c.dataLength,
                                                              c.withAnswer ? answer : nullptr,
                                                              c.withAnswer ? &answerLength : nullptr));
    }
    _deviceContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.direction = DEVCTX_SEND_ONLY;
    // A null envelope is refused even with a supported direction and a plausible length.
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, MassStorage_Inner_CheckEnvelope(&ctx, nullptr, 11, nullptr, nullptr));
    ctx.direction = DEVCTX_RECEIVE_ONLY;
    env[0] = 10;
    // 1 << 32 is the smallest length that does not fit the 32-bit transfer length of sg_io_hdr.
    // The check has to refuse it rather than let it be truncated.
    uint64_t huge = uint64_t(1) << 32;
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, MassStorage_Inner_CheckEnvelope(&ctx, env.data(), 11, answer, &huge))
        << "a length the request cannot carry";
}

// SgVerdict sets received to requested minus resid on success, e.g. 512 - 500 = 12. A resid above
// requested or below zero is RECEIVE_DATA_INVALID. With requested 0 (data out), resid is not
// looked at. A nonzero rc fails with COMMUNICATE_FAIL, except ETIMEDOUT, which gives DEV_TIMEOUT.
// The check bit or a nonzero status (BUSY, 8) fails even when rc is 0.
TEST(ScsiRules, VerdictOnAFinishedRequest)
{
    const struct {
        const char *name;
        int rc;
        unsigned info;
        unsigned char status;
        int resid;
        uint64_t requested;
        int32_t expected;
        uint64_t received;
    } cases[] = {
        {"good, full data", 0, SG_INFO_OK, 0, 0, 512, DEVIO_RET_OK, 512},
        {"good, short data phase", 0, SG_INFO_OK, 0, 500, 512, DEVIO_RET_OK, 12},
        {"good, nothing came", 0, SG_INFO_OK, 0, 512, 512, DEVIO_RET_OK, 0},
        {"resid beyond the buffer", 0, SG_INFO_OK, 0, 513, 512, DEVIO_RET_RECEIVE_DATA_INVALID, 0},
        {"negative resid", 0, SG_INFO_OK, 0, -1, 512, DEVIO_RET_RECEIVE_DATA_INVALID, 0},
        {"data out ignores resid", 0, SG_INFO_OK, 0, -7, 0, DEVIO_RET_OK, 0},
        {"request refused", -1, SG_INFO_OK, 0, 0, 512, DEVIO_RET_COMMUNICATE_FAIL, 0},
        {"check bit", 0, SG_INFO_CHECK, 0, 0, 512, DEVIO_RET_COMMUNICATE_FAIL, 0},
        {"CHECK CONDITION", 0, SG_INFO_CHECK, 2, 0, 512, DEVIO_RET_COMMUNICATE_FAIL, 0},
        {"BUSY without the check bit", 0, SG_INFO_OK, 8, 0, 512, DEVIO_RET_COMMUNICATE_FAIL, 0},
        {"request timed out", ETIMEDOUT, SG_INFO_OK, 0, 0, 512, DEVIO_RET_DEV_TIMEOUT, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sg_io_hdr_t io;
        memset(&io, 0, sizeof io);
        io.info = c.info;
        io.status = c.status;
        io.resid = c.resid;
        // The 999 sentinel shows whether SgVerdict wrote received. It is compared only on
        // DEVIO_RET_OK.
        uint64_t received = 999;
        EXPECT_EQ(c.expected, MassStorage_Inner_SgVerdict(c.rc, &io, c.requested, &received));
        if (c.expected == DEVIO_RET_OK) {
            EXPECT_EQ(c.received, received);
        }
    }
    /* The kernel's verdicts on a command that its time-out ended. */
    sg_io_hdr_t io;
    memset(&io, 0, sizeof io);
    io.info = SG_INFO_CHECK;
    io.host_status = 0x03; /* DID_TIME_OUT */
    EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, MassStorage_Inner_SgVerdict(0, &io, 512, nullptr));
    io.host_status = 0x07; /* DID_ERROR */
    EXPECT_EQ(DEVIO_RET_COMMUNICATE_FAIL, MassStorage_Inner_SgVerdict(0, &io, 512, nullptr));
    io.host_status = 0;
    io.driver_status = 0x06; /* DRIVER_TIMEOUT */
    EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, MassStorage_Inner_SgVerdict(0, &io, 512, nullptr));
}

// Each mass-storage row differs only in its enumerator. All of them share the same connect,
// disconnect, send and reset functions, so a command path change affects every row.
TEST(ScsiRules, EveryRowUsesItsEnumerator)
{
    const struct {
        const _DEV_FUNC_LIST *row;
        DEV_ENUMDEVICE_FUNC enumerator;
    } rows[] = {
        {&g_DevFuncList_MASS_STORAGE, MassStorage_EnumDevice_Ex},
        {&g_DevFuncList_MASS_SAGE_3639, MassStorage_EnumDevice_3639_Ex},
        {&g_DevFuncList_MASS_SAGE_3861, MassStorage_EnumDevice_3861_Ex},
        {&g_DevFuncList_MASS_SAGE_261, MassStorage_EnumDevice_261_Ex},
        {&g_DevFuncList_MASS_QLMNDISK, MassStorage_EnumDevice_QLMNDisk_Ex},
        {&g_DevFuncList_MASS_OBRELDISK1, MassStorage_EnumDevice_ObrelDisk1_Ex},
        {&g_DevFuncList_MASS_OBRELDISK2, MassStorage_EnumDevice_ObrelDisk2_Ex},
        {&g_DevFuncList_MASS_OBRELDISK3, MassStorage_EnumDevice_ObrelDisk3_Ex},
        {&g_DevFuncList_MASS_FPDISK_TESTCOS, MassStorage_EnumDevice_FPDisk_TestCOS_Ex},
        {&g_DevFuncList_MASS_TFCARD, MassStorage_EnumDevice_TFCard_Ex},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(r.enumerator, r.row->enumDevice);
        EXPECT_EQ(&MassStorage_Connect_Ex, r.row->connect);
        EXPECT_EQ(&MassStorage_DisConnect_Ex, r.row->disConnect);
        EXPECT_EQ(&MassStorage_SendCmd_Ex, r.row->sendCmd);
        EXPECT_EQ(&MassStorage_Reset_Ex, r.row->reset);
    }
}

// handle starts at 0x1 so that the failed connect visibly writes null into it. Enumeration refuses
// a missing length or count pointer. Connect refuses a null or empty path and a null handle out
// pointer. Reset with every argument null still returns OK.
TEST(ScsiRules, ArgumentsOfTheRowOperations)
{
    uint64_t length = 0, count = 0;
    void *handle = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, MassStorage_EnumDevice_Ex(nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, MassStorage_EnumDevice_Ex(nullptr, nullptr, &length, nullptr));
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, MassStorage_Connect_Ex("", nullptr, &handle));
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, MassStorage_Connect_Ex(nullptr, nullptr, &handle));
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, MassStorage_Connect_Ex("/dev/sg0", nullptr, nullptr));
    EXPECT_EQ(DEVIO_RET_CONNECT_FAIL, MassStorage_Connect_Ex("/nonexistent/sg9", nullptr, &handle));
    EXPECT_EQ(nullptr, handle);
    /* The node opens, but the name of its mutex is too long: the node is
       closed again (the next descriptor number is the same) and nothing is
       handed out. */
    const std::string longPath = std::string(4080, '/') + "dev/null";
    // dup(0) returns the lowest free descriptor number, which close releases again. The same
    // number after the call shows the failed connect closed the node it had opened.
    const int nextBefore = dup(0);
    close(nextBefore);
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, MassStorage_Connect_Ex(longPath.c_str(), nullptr, &handle));
    EXPECT_EQ(nullptr, handle);
    const int nextAfter = dup(0);
    close(nextAfter);
    EXPECT_EQ(nextBefore, nextAfter);
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, MassStorage_DisConnect_Ex(nullptr, nullptr));
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, MassStorage_SendCmd_Ex(nullptr, nullptr, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(DEVIO_RET_OK, MassStorage_Reset_Ex(nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
