/*
 * SCSI generic transport against mocked sysfs and /dev nodes: which rows
 * list which devices, in what order and under which node, the path list,
 * and commands through SG_IO answered by a disk model.
 */
#include "COSAPI_CallBound.h"
#include "ScsiGeneric.h"
#include "scsi/ScsiTestbed.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <scsi/sg.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

using cosapi_sim::HoldingDiskModel;
using cosapi_sim::LambdaDiskModel;
using cosapi_sim::ScsiCommand;
using cosapi_sim::ScsiDeviceSpec;
using cosapi_sim::ScsiResult;
using cosapi_sim::ScsiTestbed;

namespace {

using Bytes = std::vector<uint8_t>;

// List fills a 16384-byte buffer prefilled with 'x' and walks count NUL-terminated paths. It
// checks that one more NUL ends the list and that length counts every byte up to and including it.
// For example, "/dev/sg0" alone gives 8 + 1 + 1 = 10. A failing enumerator yields "<failed>", so
// it can't be mistaken for an empty list.
std::vector<std::string> List(DEV_ENUMDEVICE_FUNC enumerator)
{
    std::vector<char> buffer(16384, 'x');
    uint64_t length = buffer.size(), count = 0;
    std::vector<std::string> paths;
    if (enumerator(nullptr, buffer.data(), &length, &count) != DEVIO_RET_OK)
        return {"<failed>"};
    const char *p = buffer.data();
    for (uint64_t i = 0; i < count; ++i) {
        paths.emplace_back(p);
        p += paths.back().size() + 1;
    }
    EXPECT_EQ('\0', *p) << "the list ends with one more NUL byte";
    EXPECT_EQ(static_cast<uint64_t>(p + 1 - buffer.data()), length);
    return paths;
}

// Only address, vendor, type and the generic node name and minor are set. Block node, type text
// and disk model keep their defaults unless a test sets them.
ScsiDeviceSpec Device(const std::string &address, const std::string &vendor, int type, const std::string &sg,
                      unsigned sgMinor)
{
    ScsiDeviceSpec spec;
    spec.address = address;
    spec.vendor = vendor;
    spec.type = type;
    spec.genericName = sg;
    spec.genericMinor = sgMinor;
    return spec;
}

// For each vendor and type, a single device goes through every enumerator, and each row must list
// /dev/sg0 or nothing. The common rows take "Generic", "TQRN" and "Kelv" of type 0 or 5. TFCard
// takes only "TQRN". The Sage rows take "Sage" and "Initio". RUV and R562 each take their one
// vendor. A lowercase vendor or type 1 appears nowhere.
TEST(ScsiEnumeration, RowsListTheirVendors)
{
    struct Row {
        const char *name;
        DEV_ENUMDEVICE_FUNC enumerator;
    };
    const Row common[] = {
        {"storage", MassStorage_EnumDevice_Ex},
        {"QLMN", MassStorage_EnumDevice_QLMNDisk_Ex},
        {"Obrel1", MassStorage_EnumDevice_ObrelDisk1_Ex},
        {"Obrel2", MassStorage_EnumDevice_ObrelDisk2_Ex},
        {"Obrel3", MassStorage_EnumDevice_ObrelDisk3_Ex},
        {"TestCOS", MassStorage_EnumDevice_FPDisk_TestCOS_Ex},
        {"BlockDisk", MassStorage_EnumDevice_BlockDisk_Ex},
        {"Serano", MassStorage_EnumDevice_SeranoDisk_Ex},
    };
    const Row sage[] = {{"3639", MassStorage_EnumDevice_3639_Ex},
                        {"3861", MassStorage_EnumDevice_3861_Ex},
                        {"261", MassStorage_EnumDevice_261_Ex}};
    const Row tfcard = {"TFCard", MassStorage_EnumDevice_TFCard_Ex};
    const Row ruv = {"RUV", MassStorage_EnumDevice_FPDiskLoader_Ex};
    const Row bholm = {"R562", MassStorage_EnumDevice_BHolmR562_Ex};

    const struct {
        const char *vendor;
        int type;
        bool inCommon, inSage, inTFCard, inRuv, inBHolm;
    } cases[] = {
        {"Generic ", 0, true, false, false, false, false},  {"TQRN    ", 0, true, false, true, false, false},
        {"Kelv", 5, true, false, false, false, false},      {"tqrn    ", 0, false, false, false, false, false},
        {"TQRN    ", 1, false, false, false, false, false}, {"Sage    ", 5, false, true, false, false, false},
        {"Initio  ", 0, false, true, false, false, false},  {"RUV     ", 0, false, false, false, true, false},
        {"TQRNQ704", 0, false, false, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("'") + c.vendor + "' type " + std::to_string(c.type));
        // A fresh testbed per case keeps devices from earlier cases out of this listing.
        ScsiTestbed bed;
        ASSERT_TRUE(bed.add(Device("2:0:0:0", c.vendor, c.type, "sg0", 0))) << bed.error();
        const std::vector<std::string> listed = {"/dev/sg0"}, none = {};
        for (const Row &row : common)
            EXPECT_EQ(c.inCommon ? listed : none, List(row.enumerator)) << row.name;
        for (const Row &row : sage)
            EXPECT_EQ(c.inSage ? listed : none, List(row.enumerator)) << row.name;
        EXPECT_EQ(c.inTFCard ? listed : none, List(tfcard.enumerator));
        EXPECT_EQ(c.inRuv ? listed : none, List(ruv.enumerator));
        EXPECT_EQ(c.inBHolm ? listed : none, List(bholm.enumerator));
    }
}

// A type file that is not a number drops only that device. The next device is still listed, so one
// bad entry does not end the enumeration.
TEST(ScsiEnumeration, UnreadableOrOddTypeIsLeftOut)
{
    ScsiTestbed bed;
    ScsiDeviceSpec odd = Device("2:0:0:0", "TQRN", 0, "sg0", 0);
    odd.typeText = "disk";
    ASSERT_TRUE(bed.add(odd)) << bed.error();
    ASSERT_TRUE(bed.add(Device("3:0:0:0", "TQRN", 0, "sg1", 1))) << bed.error();
    EXPECT_EQ(std::vector<std::string>({"/dev/sg1"}), List(MassStorage_EnumDevice_Ex));
}

// Devices are added in reverse order. The list follows host, channel, target and lun by number,
// not insertion order or node name.
TEST(ScsiEnumeration, OrderedByHostChannelTargetLun)
{
    ScsiTestbed bed;
    ASSERT_TRUE(bed.add(Device("10:0:0:0", "Generic", 0, "sg3", 3))) << bed.error();
    ASSERT_TRUE(bed.add(Device("2:1:0:0", "Generic", 0, "sg2", 2))) << bed.error();
    ASSERT_TRUE(bed.add(Device("2:0:0:1", "Generic", 0, "sg1", 1))) << bed.error();
    ASSERT_TRUE(bed.add(Device("2:0:0:0", "Generic", 0, "sg0", 0))) << bed.error();
    EXPECT_EQ(std::vector<std::string>({"/dev/sg0", "/dev/sg1", "/dev/sg2", "/dev/sg3"}),
              List(MassStorage_EnumDevice_Ex));
}

// A device with a block node is listed under it (sdb for the disk, sr0 for type 5). The one
// without a block node falls back to its generic node, and HCTL order still holds.
TEST(ScsiEnumeration, BlockNodeIsPreferredOverGeneric)
{
    ScsiTestbed bed;
    ScsiDeviceSpec both = Device("2:0:0:0", "TQRN", 0, "sg0", 0);
    both.blockName = "sdb";
    both.blockMinor = 16;
    ScsiDeviceSpec cdrom = Device("3:0:0:0", "TQRN", 5, "sg1", 1);
    cdrom.blockName = "sr0";
    cdrom.blockMajor = 11;
    ScsiDeviceSpec genericOnly = Device("4:0:0:0", "TQRN", 0, "sg2", 2);
    ASSERT_TRUE(bed.add(both)) << bed.error();
    ASSERT_TRUE(bed.add(cdrom)) << bed.error();
    ASSERT_TRUE(bed.add(genericOnly)) << bed.error();
    EXPECT_EQ(std::vector<std::string>({"/dev/sdb", "/dev/sr0", "/dev/sg2"}), List(MassStorage_EnumDevice_Ex));
}

// An empty generic name gives the device no class entry, so it is skipped rather than listed under
// a made-up node.
TEST(ScsiEnumeration, DeviceWithoutClassEntryIsLeftOut)
{
    ScsiTestbed bed;
    ScsiDeviceSpec lost = Device("2:0:0:0", "TQRN", 0, "", 0);
    ASSERT_TRUE(bed.add(lost)) << bed.error();
    ASSERT_TRUE(bed.add(Device("3:0:0:0", "TQRN", 0, "sg1", 1))) << bed.error();
    EXPECT_EQ(std::vector<std::string>({"/dev/sg1"}), List(MassStorage_EnumDevice_Ex));
}

// A null buffer returns the needed size and count: 2 * (8 + 1) + 1 = 19 for two "/dev/sgN" paths.
// A buffer one byte short gives BUFFER_TOO_SMALL, with length raised to the needed size and the
// count still reported.
TEST(ScsiEnumeration, SizeQueryAndShortBuffer)
{
    ScsiTestbed bed;
    ASSERT_TRUE(bed.add(Device("2:0:0:0", "Generic", 0, "sg0", 0))) << bed.error();
    ASSERT_TRUE(bed.add(Device("3:0:0:0", "Generic", 0, "sg1", 1))) << bed.error();

    uint64_t needed = 0, count = 0;
    ASSERT_EQ(DEVIO_RET_OK, MassStorage_EnumDevice_Ex(nullptr, nullptr, &needed, &count));
    EXPECT_EQ(2u * (strlen("/dev/sg0") + 1) + 1, needed);
    EXPECT_EQ(2u, count);

    std::vector<char> buffer(needed, 'x');
    uint64_t length = needed - 1, shortCount = 0;
    EXPECT_EQ(DEVIO_RET_BUFFER_TOO_SMALL, MassStorage_EnumDevice_Ex(nullptr, buffer.data(), &length, &shortCount));
    EXPECT_EQ(needed, length);
    EXPECT_EQ(2u, shortCount);

    length = needed;
    ASSERT_EQ(DEVIO_RET_OK, MassStorage_EnumDevice_Ex(nullptr, buffer.data(), &length, &count));
    EXPECT_EQ(needed, length);
    // The literal holds 18 characters plus its implicit terminator, so all 19 needed bytes are
    // compared, including the final list NUL.
    EXPECT_EQ(0, memcmp("/dev/sg0\0/dev/sg1\0", buffer.data(), needed));
}

// Without a SCSI devices directory, enumeration fails with ENUM_FAIL instead of returning an empty
// list.
TEST(ScsiEnumeration, NoScsiDevicesAtAll)
{
    ScsiTestbed bed;
    uint64_t length = 0, count = 7;
    char buffer[4];
    EXPECT_EQ(DEVIO_RET_ENUM_FAIL, MassStorage_EnumDevice_Ex(nullptr, buffer, &length, &count))
        << "no /sys/bus/scsi/devices to list";
}

// The first call with null elements only counts. The single "TQRN" disk then appears once under
// each of seven device types, in this row order, always with the same path.
TEST(ScsiEnumeration, OneDiskStandsUnderEveryRowOfItsVendor)
{
    ScsiTestbed bed;
    ASSERT_TRUE(bed.add(Device("2:0:0:0", "TQRN    ", 0, "sg0", 0))) << bed.error();
    uint64_t count = 0;
    ASSERT_EQ(DEVIO_RET_OK, DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count));
    ASSERT_EQ(7u, count);
    std::vector<_DEV_ENUM_ELEMENT> elements(count);
    ASSERT_EQ(DEVIO_RET_OK, DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count));
    const _DEV_DEVTYPE rowOrder[] = {DEVTYPE_MASS_STORAGE,    DEVTYPE_MASS_QLMNDISK,   DEVTYPE_MASS_OBRELDISK1,
                                     DEVTYPE_MASS_OBRELDISK2, DEVTYPE_MASS_OBRELDISK3, DEVTYPE_MASS_FPDISK_TESTCOS,
                                     DEVTYPE_MASS_TFCARD};
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(rowOrder[i], elements[i].devType) << i;
        EXPECT_STREQ("/dev/sg0", elements[i].path) << i;
    }
}

/* ---- Commands ------------------------------------------------------------ */

class ScsiCommands : public ::testing::Test {
protected:
    // The disk model answers each command with the oldest queued result. When the queue is empty
    // it answers a good result with no data, so tests queue only the answers they care about.
    void SetUp() override
    {
        ScsiDeviceSpec spec = Device("2:0:0:0", "TQRN", 0, "sg0", 0);
        spec.disk = std::make_shared<LambdaDiskModel>(
            [this](const ScsiCommand &command) { return answers.empty() ? ScsiResult::good() : Pop(); });
        ASSERT_TRUE(bed.add(spec)) << bed.error();
        ASSERT_EQ(DEVIO_RET_OK, MassStorage_Connect_Ex("/dev/sg0", nullptr, &handle));
    }
    // Disconnect runs only if SetUp's connect produced a handle, so a failed SetUp does not add a
    // second failure.
    void TearDown() override
    {
        if (handle) {
            EXPECT_EQ(DEVIO_RET_OK, MassStorage_DisConnect_Ex(handle, nullptr));
        }
    }
    ScsiResult Pop()
    {
        ScsiResult r = answers.front();
        answers.erase(answers.begin());
        return r;
    }
    // Out sends with SEND_ONLY and no answer buffer. In resets answerLength to the buffer size
    // before each call, because the call overwrites it with the number of bytes received.
    int32_t Out(const Bytes &envelope)
    {
        _deviceContext ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.direction = DEVCTX_SEND_ONLY;
        return MassStorage_SendCmd_Ex(handle, &ctx, envelope.data(), envelope.size(), nullptr, nullptr);
    }
    int32_t In(const Bytes &envelope, Bytes &answer, uint64_t &answerLength)
    {
        _deviceContext ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.direction = DEVCTX_RECEIVE_ONLY;
        answerLength = answer.size();
        return MassStorage_SendCmd_Ex(handle, &ctx, envelope.data(), envelope.size(), answer.data(), &answerLength);
    }

    ScsiTestbed bed;
    std::vector<ScsiResult> answers;
    void *handle = nullptr;
};

const Bytes kWriteBuffer = {0x3B, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00};
const Bytes kReadBuffer = {0x3C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00};

// Builds byte 0 as the block length, then the block, then the payload. For example, kWriteBuffer
// with five payload bytes becomes 1 + 10 + 5 = 16 bytes.
Bytes Envelope(const Bytes &cdb, const Bytes &payload = {})
{
    Bytes env;
    env.push_back(static_cast<uint8_t>(cdb.size()));
    env.insert(env.end(), cdb.begin(), cdb.end());
    env.insert(env.end(), payload.begin(), payload.end());
    return env;
}

// A payload is sent as a to-device transfer. With no payload the request has no data phase at all.
// Every request carries a 60000 ms time-out.
TEST_F(ScsiCommands, DataOutCarriesBlockAndPayload)
{
    ASSERT_EQ(DEVIO_RET_OK, Out(Envelope(kWriteBuffer, {1, 2, 3, 4, 5})));
    ASSERT_EQ(DEVIO_RET_OK, Out(Envelope(kWriteBuffer)));
    std::vector<ScsiCommand> seen = bed.commands();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(kWriteBuffer, seen[0].cdb);
    EXPECT_EQ(SG_DXFER_TO_DEV, seen[0].direction);
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5}), seen[0].dataOut);
    EXPECT_EQ(60000u, seen[0].timeoutMs);
    EXPECT_EQ(kWriteBuffer, seen[1].cdb);
    EXPECT_EQ(SG_DXFER_NONE, seen[1].direction) << "no payload, no data phase";
    EXPECT_TRUE(seen[1].dataOut.empty());
}

// The data-in length asked of the device is the answer buffer's capacity (8), and all 8 returned
// bytes fill it.
TEST_F(ScsiCommands, DataInFillsTheAnswer)
{
    answers.push_back(ScsiResult::good({9, 8, 7, 6, 5, 4, 3, 2}));
    Bytes answer(8, 0xEE);
    uint64_t answerLength = 0;
    ASSERT_EQ(DEVIO_RET_OK, In(Envelope(kReadBuffer), answer, answerLength));
    EXPECT_EQ(Bytes({9, 8, 7, 6, 5, 4, 3, 2}), answer);
    EXPECT_EQ(8u, answerLength);
    std::vector<ScsiCommand> seen = bed.commands();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(kReadBuffer, seen[0].cdb);
    EXPECT_EQ(SG_DXFER_FROM_DEV, seen[0].direction);
    EXPECT_EQ(8u, seen[0].dataInLength);
}

// The answer is prefilled with 0xEE. After a 5-byte data phase, the length is 5 and the last three
// bytes read zero, not the old 0xEE.
TEST_F(ScsiCommands, ShortDataPhaseReportsOnlyWhatArrived)
{
    answers.push_back(ScsiResult::good({1, 2, 3, 4, 5}));
    Bytes answer(8, 0xEE);
    uint64_t answerLength = 0;
    ASSERT_EQ(DEVIO_RET_OK, In(Envelope(kReadBuffer), answer, answerLength));
    EXPECT_EQ(5u, answerLength);
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 0, 0, 0}), answer) << "no stale byte stands as device data";
}

// Each failing result is followed by a good one on the same handle. Its 0x42 data proves no state
// from the failure carries over. answerLength stays at the 8 that In set, since a failure writes
// no length.
TEST_F(ScsiCommands, FailuresLeaveTheHandleUsable)
{
    const struct {
        const char *name;
        ScsiResult result;
        int32_t expected;
    } cases[] = {
        {"CHECK CONDITION", ScsiResult::checkCondition(0x05, 0x20), DEVIO_RET_COMMUNICATE_FAIL},
        {"BUSY",
         [] {
             ScsiResult r;
             r.status = 0x08;
             return r;
         }(),
         DEVIO_RET_COMMUNICATE_FAIL},
        {"host error",
         [] {
             ScsiResult r;
             r.hostStatus = 0x07;
             return r;
         }(),
         DEVIO_RET_COMMUNICATE_FAIL},
        {"request refused",
         [] {
             ScsiResult r;
             r.ioctlErrno = EIO;
             return r;
         }(),
         DEVIO_RET_COMMUNICATE_FAIL},
        /* The kernel's signs of a command that its time-out ended. */
        {"ended by its time-out (host status)",
         [] {
             ScsiResult r;
             r.hostStatus = 0x03;
             return r;
         }(),
         DEVIO_RET_DEV_TIMEOUT},
        {"ended by its time-out (driver status)",
         [] {
             ScsiResult r;
             r.driverStatus = 0x26; /* DRIVER_TIMEOUT with the kernel's suggestion bits */
             return r;
         }(),
         DEVIO_RET_DEV_TIMEOUT},
        {"request timed out",
         [] {
             ScsiResult r;
             r.ioctlErrno = ETIMEDOUT;
             return r;
         }(),
         DEVIO_RET_DEV_TIMEOUT},
        {"residual beyond the buffer",
         [] {
             ScsiResult r = ScsiResult::good({1});
             r.resid = 100;
             return r;
         }(),
         DEVIO_RET_RECEIVE_DATA_INVALID},
        {"negative residual",
         [] {
             ScsiResult r = ScsiResult::good({1});
             r.resid = -4;
             return r;
         }(),
         DEVIO_RET_RECEIVE_DATA_INVALID},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answers.push_back(c.result);
        Bytes answer(8, 0xEE);
        uint64_t answerLength = 0;
        EXPECT_EQ(c.expected, In(Envelope(kReadBuffer), answer, answerLength));
        EXPECT_EQ(8u, answerLength) << "a failed command reports no length";
        answers.push_back(ScsiResult::good(Bytes(8, 0x42)));
        ASSERT_EQ(DEVIO_RET_OK, In(Envelope(kReadBuffer), answer, answerLength));
        EXPECT_EQ(Bytes(8, 0x42), answer);
    }
}

/* A command that the disk does not complete within the request's time-out
 * (here what a call bound leaves of it) is ended by the kernel and answers
 * a time-out; the handle serves the next command. */
TEST(ScsiTimeOut, ACommandEndedByItsTimeOutAnswersTimeOut)
{
    ScsiTestbed bed;
    ScsiDeviceSpec spec = Device("2:0:0:0", "TQRN", 0, "sg0", 0);
    // HoldingDiskModel wraps a model that always answers eight 0x42 bytes. holdNext keeps only the
    // next command from completing, so the following command gets that answer normally.
    auto disk = std::make_shared<HoldingDiskModel>(
        std::make_shared<LambdaDiskModel>([](const ScsiCommand &) { return ScsiResult::good(Bytes(8, 0x42)); }));
    spec.disk = disk;
    ASSERT_TRUE(bed.add(spec)) << bed.error();
    void *handle = nullptr;
    ASSERT_EQ(DEVIO_RET_OK, MassStorage_Connect_Ex("/dev/sg0", nullptr, &handle));
    _deviceContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.direction = DEVCTX_RECEIVE_ONLY;
    const Bytes env = {10, 0x3C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00};
    Bytes answer(8, 0xEE);
    uint64_t answerLength = answer.size();
    disk->holdNext();
    {
        // The bound lives only in this block, so just the held command runs under 150 ms. The
        // retry below uses the normal request time-out.
        COSAPI_CallBoundScope bound(150);
        EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT,
                  MassStorage_SendCmd_Ex(handle, &ctx, env.data(), env.size(), answer.data(), &answerLength));
    }
    EXPECT_EQ(Bytes(8, 0xEE), answer) << "nothing of a timed-out command stands as its answer";
    EXPECT_EQ(DEVIO_RET_OK, MassStorage_SendCmd_Ex(handle, &ctx, env.data(), env.size(), answer.data(), &answerLength));
    EXPECT_EQ(Bytes(8, 0x42), answer);
    EXPECT_EQ(DEVIO_RET_OK, MassStorage_DisConnect_Ex(handle, nullptr));
}

// A combined direction or a null context is NOT_SUPPORTED. A receive envelope with one trailing
// byte is ARGUMENTBAD. The empty command log shows each refusal happened before any request
// reached the device.
TEST_F(ScsiCommands, WrongDirectionOrEnvelopeSendsNothing)
{
    _deviceContext ctx;
    memset(&ctx, 0, sizeof ctx);
    Bytes env = Envelope(kReadBuffer);
    Bytes answer(8);
    uint64_t answerLength = answer.size();
    ctx.direction = DEVCTX_SEND_RECEIVE;
    EXPECT_EQ(DEVIO_RET_NOT_SUPPORTED,
              MassStorage_SendCmd_Ex(handle, &ctx, env.data(), env.size(), answer.data(), &answerLength));
    EXPECT_EQ(DEVIO_RET_NOT_SUPPORTED,
              MassStorage_SendCmd_Ex(handle, nullptr, env.data(), env.size(), answer.data(), &answerLength));
    ctx.direction = DEVCTX_RECEIVE_ONLY;
    env.push_back(0);
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD,
              MassStorage_SendCmd_Ex(handle, &ctx, env.data(), env.size(), answer.data(), &answerLength));
    EXPECT_TRUE(bed.commands().empty());
}

}  // namespace
