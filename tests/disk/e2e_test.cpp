// The disks end to end on the real transports under umockdev: a program
// that uses only the flat interface finds the Sage and fingerprint disks on
// a mocked SCSI host (sysfs, /dev/sg nodes, SG_IO) and the secure disk as
// USB bulk-only mass storage, connects, works with them and disconnects.
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <scsi/sg.h>

#include "DeviceIo.h"
#include "DiskRig.h"
#include "UsbCommon.h"
#include "proto/EnvelopeAdapters.h"
#include "scsi/ScsiTestbed.h"
#include "usb/UsbDescriptors.h"
#include "usb/UsbSim.h"

using namespace disktest;

namespace {

std::vector<_COSAPI_ENUM_ELEMENT> enumerate()
{
    uint64_t count = 0;
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), COSAPI_RET_OK);
    std::vector<_COSAPI_ENUM_ELEMENT> elements(count);
    EXPECT_EQ(COSAPI_EnumDevice(nullptr, elements.data(), &count), COSAPI_RET_OK);
    elements.resize(count);
    return elements;
}

const _COSAPI_ENUM_ELEMENT *find(const std::vector<_COSAPI_ENUM_ELEMENT> &elements, _COSAPI_COSTYPE type,
                                 const std::string &path)
{
    for (const auto &e : elements)
        if (e.cosType == type && path == e.path)
            return &e;
    return nullptr;
}

TEST(DiskEndToEnd, SageAndFingerprintDisksOverScsiGeneric)
{
    PauseRecorder pausesRecorded;
    disksim::DiskDevice sage(DiskKind::Sage), typed(DiskKind::Type1);
    sage.fingers[2] = true;
    typed.pins[1].set = true;
    typed.pins[1].value = pinBytes("2468");
    cosapi_sim::ScsiTestbed bed;
    cosapi_sim::ScsiDeviceSpec a;
    a.address = "2:0:0:0", a.vendor = "Sage    ", a.genericName = "sg0", a.genericMinor = 0;
    a.disk = std::make_shared<protosim::EnvelopeScsiModel>(sage);
    cosapi_sim::ScsiDeviceSpec b;
    b.address = "3:0:0:0", b.vendor = "TQRN    ", b.genericName = "sg1", b.genericMinor = 1;
    b.disk = std::make_shared<protosim::EnvelopeScsiModel>(typed);
    ASSERT_TRUE(bed.add(a)) << bed.error();
    ASSERT_TRUE(bed.add(b)) << bed.error();

    const auto elements = enumerate();
    const _COSAPI_ENUM_ELEMENT *sageElement = find(elements, COSTYPE_MASS_SAGE_3639, "/dev/sg0");
    const _COSAPI_ENUM_ELEMENT *typedElement = find(elements, COSTYPE_MASS_OBRELDISK, "/dev/sg1");
    ASSERT_NE(sageElement, nullptr);
    ASSERT_NE(typedElement, nullptr);

    void *h = nullptr;
    ASSERT_EQ(COSAPI_Connect(sageElement, nullptr, &h), COSAPI_RET_OK);
    EXPECT_TRUE(sage.platformAuthed);
    EXPECT_TRUE(sage.linkOpen);
    _COSAPI_DevInfo info;
    ASSERT_EQ(COSAPI_GetDeviceInfo(h, nullptr, 0x41B, &info), COSAPI_RET_OK);
    EXPECT_EQ(info.cosType, COSTYPE_MASS_SAGE_3639);
    EXPECT_EQ(info.fpState, FP_LOGOUT);
    EXPECT_EQ(info.cosVersion[0], 1);
    Records list(4);
    uint64_t count = 4;
    ASSERT_EQ(COSAPI_GetFPList(h, nullptr, list.list, &count), COSAPI_RET_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0].value, 2u);
    EXPECT_EQ(COSAPI_Disk_Lock(h, nullptr, 0), COSAPI_RET_OK);
    EXPECT_TRUE(sage.locked[1]);
    EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
    EXPECT_FALSE(sage.linkOpen);

    h = nullptr;
    ASSERT_EQ(COSAPI_Connect(typedElement, nullptr, &h), COSAPI_RET_OK);
    EXPECT_EQ(pauses(), std::vector<uint32_t>{1100});
    const Bytes pin = pinBytes("2468");
    EXPECT_EQ(COSAPI_VerifyPIN(h, nullptr, PIN_TYPE_USER, pin.data(), pin.size()), COSAPI_RET_OK);
    uint64_t retries = 0;
    EXPECT_EQ(COSAPI_GetRetryCount(h, nullptr, PIN_TYPE_USER, &retries), COSAPI_RET_OK);
    EXPECT_EQ(retries, 5u);
    _COSAPI_LunInfo luns[2];
    count = 2;
    EXPECT_EQ(COSAPI_GetLunInfo(h, nullptr, luns, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
    EXPECT_FALSE(typed.linkOpen);
}

int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

// The secure disk put behind bulk-only mass storage at bus 1, `address`.
std::shared_ptr<usbsim::BulkOnlyAdapter> plugSecureDisk(usbsim::UsbSimTestbed &bed, uint8_t address,
                                                        disksim::DiskDevice &safe)
{
    return protosim::plugBulkOnly(bed, 1, address, 0x3A7C, 0x0D10, safe);
}

TEST(DiskEndToEnd, SecureDiskOverBulkOnlyMassStorage)
{
    UsbCommon_SetPauseHook(noPause);
    disksim::DiskDevice safe(DiskKind::Safe);
    {
        usbsim::UsbSimTestbed bed;
        const auto adapter = plugSecureDisk(bed, 7, safe);

        const auto elements = enumerate();
        const _COSAPI_ENUM_ELEMENT *element = find(elements, COSTYPE_MASS_BLOCKDISK, "0001:0007:00");
        ASSERT_NE(element, nullptr);
        void *h = nullptr;
        ASSERT_EQ(COSAPI_Connect(element, nullptr, &h), COSAPI_RET_OK);
        EXPECT_EQ(safe.authLevel, 1);

        Bytes data(4 * 512);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 13 + 1);
        ASSERT_EQ(COSAPI_Disk_WriteBlockData(h, nullptr, 100, data.data(), 4), COSAPI_RET_OK);
        Bytes back(data.size(), 0);
        ASSERT_EQ(COSAPI_Disk_ReadBlockData(h, nullptr, 100, back.data(), 4), COSAPI_RET_OK);
        EXPECT_EQ(back, data);
        EXPECT_EQ(safe.sectors.count(0x80000 + 103), 1u);
        // The bulk-only wrappers carried the disk's own command blocks.
        bool sawRead = false;
        for (const auto &cbw : adapter->Commands())
            sawRead = sawRead ||
                      (cbw.cdb.size() == 16 && cbw.cdb[0] == 0x3C && cbw.cdb[1] == 0x02 && cbw.dataLength == 4 * 512);
        EXPECT_TRUE(sawRead);

        const Bytes sn = pinBytes("SD-E2E-1");
        ASSERT_EQ(COSAPI_Disk_WriteSN(h, nullptr, sn.data(), sn.size()), COSAPI_RET_OK);
        _COSAPI_DevInfo info;
        ASSERT_EQ(COSAPI_GetDeviceInfo(h, nullptr, DEVINFO_SERIAL_NUMBER, &info), COSAPI_RET_OK);
        EXPECT_STREQ(reinterpret_cast<char *>(info.serialNumber), "SD-E2E-1");
        EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
    }
    UsbCommon_SetPauseHook(nullptr);
}

// ---- Two connections to one disk --------------------------------------------

// Runs `first` on one thread and `second` on another, `calls` times each;
// the calls that did not succeed.
template <class First, class Second>
int FailuresOnTwoThreads(int calls, First first, Second second)
{
    std::atomic<int> failures{0};
    std::thread a([&] {
        for (int i = 0; i < calls; ++i)
            failures += first() ? 0 : 1;
    });
    std::thread b([&] {
        for (int i = 0; i < calls; ++i)
            failures += second() ? 0 : 1;
    });
    a.join();
    b.join();
    return failures;
}

// A framed disk command is two SCSI commands, the command written and its
// answer read: two connections of one process, one thread each, never read
// each other's answers (GetFPList on one, device information on the other,
// 150 calls each).
TEST(DiskEndToEnd, TwoConnectionsToASageDiskOverScsiGenericEachReadTheirOwnAnswers)
{
    PauseRecorder pausesRecorded;
    disksim::DiskDevice sage(DiskKind::Sage);
    sage.fingers[2] = true;
    sage.fingers[5] = true;
    cosapi_sim::ScsiTestbed bed;
    cosapi_sim::ScsiDeviceSpec spec;
    spec.address = "2:0:0:0", spec.vendor = "Sage    ", spec.genericName = "sg0", spec.genericMinor = 0;
    spec.disk = std::make_shared<protosim::EnvelopeScsiModel>(sage);
    ASSERT_TRUE(bed.add(spec)) << bed.error();
    const auto elements = enumerate();
    const _COSAPI_ENUM_ELEMENT *element = find(elements, COSTYPE_MASS_SAGE_3639, "/dev/sg0");
    ASSERT_NE(element, nullptr);
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(COSAPI_Connect(element, nullptr, &a), COSAPI_RET_OK);
    ASSERT_EQ(COSAPI_Connect(element, nullptr, &b), COSAPI_RET_OK);

    const int failures = FailuresOnTwoThreads(
        150,
        [&] {
            Records list(4);
            uint64_t count = 4;
            return COSAPI_GetFPList(a, nullptr, list.list, &count) == COSAPI_RET_OK && count == 2 &&
                   list[0].value == 2 && list[1].value == 5;
        },
        [&] {
            _COSAPI_DevInfo info;
            return COSAPI_GetDeviceInfo(b, nullptr, 0x41B, &info) == COSAPI_RET_OK &&
                   info.cosType == COSTYPE_MASS_SAGE_3639 && info.cosVersion[0] == 1;
        });
    EXPECT_EQ(failures, 0) << "of 300 calls";
    EXPECT_EQ(COSAPI_DisConnect(a, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_DisConnect(b, nullptr), COSAPI_RET_OK);
}

// The secure disk over bulk-only mass storage, two connections, one thread
// each: its serial number on one, sectors on the other, 150 calls each.
TEST(DiskEndToEnd, TwoConnectionsToASecureDiskOverBulkOnlyEachGetTheirOwnData)
{
    UsbCommon_SetPauseHook(noPause);
    disksim::DiskDevice safe(DiskKind::Safe);
    {
        usbsim::UsbSimTestbed bed;
        plugSecureDisk(bed, 8, safe);
        const auto elements = enumerate();
        const _COSAPI_ENUM_ELEMENT *element = find(elements, COSTYPE_MASS_BLOCKDISK, "0001:0008:00");
        ASSERT_NE(element, nullptr);
        void *a = nullptr, *b = nullptr;
        ASSERT_EQ(COSAPI_Connect(element, nullptr, &a), COSAPI_RET_OK);
        ASSERT_EQ(COSAPI_Connect(element, nullptr, &b), COSAPI_RET_OK);
        const Bytes sn = pinBytes("SD-TWO-1");
        ASSERT_EQ(COSAPI_Disk_WriteSN(a, nullptr, sn.data(), sn.size()), COSAPI_RET_OK);
        Bytes data(512);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7 + 3);
        ASSERT_EQ(COSAPI_Disk_WriteBlockData(b, nullptr, 200, data.data(), 1), COSAPI_RET_OK);

        const int failures = FailuresOnTwoThreads(
            150,
            [&] {
                _COSAPI_DevInfo info;
                return COSAPI_GetDeviceInfo(a, nullptr, DEVINFO_SERIAL_NUMBER, &info) == COSAPI_RET_OK &&
                       std::string(reinterpret_cast<char *>(info.serialNumber)) == "SD-TWO-1";
            },
            [&] {
                Bytes back(512, 0);
                return COSAPI_Disk_ReadBlockData(b, nullptr, 200, back.data(), 1) == COSAPI_RET_OK && back == data;
            });
        EXPECT_EQ(failures, 0) << "of 300 calls";
        EXPECT_EQ(COSAPI_DisConnect(a, nullptr), COSAPI_RET_OK);
        EXPECT_EQ(COSAPI_DisConnect(b, nullptr), COSAPI_RET_OK);
    }
    UsbCommon_SetPauseHook(nullptr);
}

// The TF-card key's row shares the disks' SCSI generic send: a "TQRN" node is
// listed both as a fingerprint disk and as the TF card. The TF card's
// commands (here data-out commands of the disk's write buffer, as its
// caller may send them through the transport) wait for the disk's command and the read
// of its answer, so none comes between them (GetFPList on the disk's
// connection, 150 calls, against 150 TF-card commands that ask the disk
// another question).
TEST(DiskEndToEnd, TfCardCommandsNeverComeBetweenADiskCommandAndItsAnswer)
{
    PauseRecorder pausesRecorded;
    disksim::DiskDevice typed(DiskKind::Type1);
    typed.fingers[3] = true;
    cosapi_sim::ScsiTestbed bed;
    cosapi_sim::ScsiDeviceSpec spec;
    spec.address = "3:0:0:0", spec.vendor = "TQRN    ", spec.genericName = "sg1", spec.genericMinor = 1;
    spec.disk = std::make_shared<protosim::EnvelopeScsiModel>(typed);
    ASSERT_TRUE(bed.add(spec)) << bed.error();
    const auto elements = enumerate();
    const _COSAPI_ENUM_ELEMENT *element = find(elements, COSTYPE_MASS_OBRELDISK, "/dev/sg1");
    ASSERT_NE(element, nullptr);
    void *disk = nullptr;
    ASSERT_EQ(COSAPI_Connect(element, nullptr, &disk), COSAPI_RET_OK);
    _DEV_ENUM_ELEMENT card;
    memset(&card, 0, sizeof card);
    card.devType = DEVTYPE_MASS_TFCARD;
    strncpy(card.path, "/dev/sg1", sizeof card.path - 1);
    void *tf = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&card, nullptr, &tf), DEVIO_RET_OK);

    // The TF card's command: the framed command of a device-information
    // request as it went out, sent again as it stands.
    _COSAPI_DevInfo info;
    ASSERT_EQ(COSAPI_GetDeviceInfo(disk, nullptr, 0x41B, &info), COSAPI_RET_OK);
    Bytes envelope;
    for (const auto &block : typed.blocks)
        if (block.ctx.direction == DEVCTX_SEND_ONLY && block.sent.size() > 4 && block.sent[0] == 16 &&
            block.sent[1] == 0x3B && block.sent[2] == 0x02 && block.sent[3] == 0x05)
            envelope = block.sent;
    ASSERT_FALSE(envelope.empty());
    int diskFailures = 0;
    std::thread tfCard([&] {
        for (int i = 0; i < 150; ++i) {
            _deviceContext ctx{};
            ctx.direction = DEVCTX_SEND_ONLY;
            DeviceIo_SendCmd_Ex(tf, &ctx, envelope.data(), envelope.size(), nullptr, nullptr);
        }
    });
    for (int i = 0; i < 150; ++i) {
        Records list(4);
        uint64_t count = 4;
        if (COSAPI_GetFPList(disk, nullptr, list.list, &count) != COSAPI_RET_OK || count != 1 || list[0].value != 3)
            ++diskFailures;
    }
    tfCard.join();
    EXPECT_EQ(diskFailures, 0) << "of 150 calls";
    EXPECT_EQ(DeviceIo_DisConnect_Ex(tf, nullptr), DEVIO_RET_OK);
    EXPECT_EQ(COSAPI_DisConnect(disk, nullptr), COSAPI_RET_OK);
}

// The TF card as the enumeration lists it on SCSI generic (COS type 39, a
// "TQRN" device): its PIN, bank-key and device calls send bare APDUs, which
// the transport, a mover of SCSI command blocks, refuses before anything
// reaches the card: NOT_SUPPORTED without a direction in the transfer block,
// ARGUMENTBAD with one (the APDU's class byte is no command block's length).
// What works there is what docs/library.md's table of device families says:
// the connection, the COS type, and SCSI command blocks through
// COSAPI_SendCommand with a transfer block that names the direction.
TEST(DiskEndToEnd, TfCardOverScsiGenericTakesCommandBlocksOnly)
{
    const Bytes inquiry = {0x00, 0x80, 0x05, 0x02, 0x1F, 0, 0, 0, 'T', 'Q', 'R', 'N', ' ', ' ', ' ', ' '};
    cosapi_sim::ScsiTestbed bed;
    cosapi_sim::ScsiDeviceSpec spec;
    spec.address = "2:0:0:0", spec.vendor = "TQRN    ", spec.genericName = "sg0", spec.genericMinor = 0;
    spec.disk = std::make_shared<cosapi_sim::LambdaDiskModel>([&inquiry](const cosapi_sim::ScsiCommand &command) {
        return command.direction == SG_DXFER_FROM_DEV ? cosapi_sim::ScsiResult::good(inquiry)
                                                      : cosapi_sim::ScsiResult::good();
    });
    ASSERT_TRUE(bed.add(spec)) << bed.error();
    const auto elements = enumerate();
    const _COSAPI_ENUM_ELEMENT *element = find(elements, COSTYPE_MASS_TFCARD, "/dev/sg0");
    ASSERT_NE(element, nullptr);
    void *card = nullptr;
    ASSERT_RC(COSAPI_RET_OK, COSAPI_Connect(element, nullptr, &card));

    _COSAPI_DevInfo info;
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetDeviceInfo(card, nullptr, DEVINFO_COS_TYPE, &info));
    EXPECT_EQ(info.cosType, COSTYPE_MASS_TFCARD);
    EXPECT_RC(COSAPI_RET_NOT_SUPPORTED, COSAPI_GetDeviceInfo(card, nullptr, DEVINFO_SERIAL_NUMBER, &info));

    _deviceContext out;
    memset(&out, 0, sizeof out);
    out.direction = DEVCTX_SEND_ONLY;
    const uint8_t pin[] = {'1', '2', '3', '4', '5', '6'};
    const uint8_t apdu[] = {0x80, 0xCA, 0x00, 0x00, 0x00};
    uint64_t retries = 0, answerLength = 0;
    uint32_t space = 0;
    Bytes answer(256);
    const struct {
        const char *call;
        std::function<uint32_t(_deviceContext *)> run;
    } apduCalls[] = {
        {"COSAPI_VerifyPIN",
         [&](_deviceContext *ctx) { return COSAPI_VerifyPIN(card, ctx, PIN_TYPE_USER, pin, sizeof pin); }},
        {"COSAPI_GetRetryCount",
         [&](_deviceContext *ctx) { return COSAPI_GetRetryCount(card, ctx, PIN_TYPE_USER, &retries); }},
        {"COSAPI_RTVB_GetFreeSpaceSize",
         [&](_deviceContext *ctx) { return COSAPI_RTVB_GetFreeSpaceSize(card, ctx, &space); }},
        {"COSAPI_SendCommand of an APDU",
         [&](_deviceContext *ctx) {
             answerLength = answer.size();
             return COSAPI_SendCommand(card, ctx, apdu, sizeof apdu, answer.data(), &answerLength);
         }},
    };
    for (const auto &c : apduCalls) {
        EXPECT_RC(COSAPI_RET_NOT_SUPPORTED, c.run(nullptr)) << c.call << " without a direction";
        EXPECT_RC(COSAPI_RET_ARGUMENTBAD, c.run(&out)) << c.call << " with one";
    }
    EXPECT_TRUE(bed.commands().empty()) << "an APDU call reached the card";

    // Command blocks (the envelope: the block's length, the block, the data
    // of a data-out phase): INQUIRY with its data-in phase, then a vendor
    // command with a data-out phase, which reaches the card and brings
    // nothing back: the call answers OK with an answer of no bytes (never the
    // stale contents of the sender's buffer).
    _deviceContext in;
    memset(&in, 0, sizeof in);
    in.direction = DEVCTX_RECEIVE_ONLY;
    const Bytes inquiryBlock = {6, 0x12, 0x00, 0x00, 0x00, 0x10, 0x00};
    answerLength = answer.size();
    EXPECT_RC(COSAPI_RET_OK,
              COSAPI_SendCommand(card, &in, inquiryBlock.data(), inquiryBlock.size(), answer.data(), &answerLength));
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + static_cast<long>(answerLength)), inquiry);
    const Bytes vendorBlock = {10, 0xFE, 0x01, 0, 0, 0, 0, 0, 0, 0x03, 0, 'a', 'b', 'c'};
    answerLength = answer.size();
    EXPECT_RC(COSAPI_RET_OK,
              COSAPI_SendCommand(card, &out, vendorBlock.data(), vendorBlock.size(), answer.data(), &answerLength));
    EXPECT_EQ(answerLength, 0u);
    // The same with an answer buffer as large as the sender's own: before, the
    // call answered OK with the whole buffer's stale contents.
    Bytes large(102400, 0xEE);
    answerLength = large.size();
    EXPECT_RC(COSAPI_RET_OK,
              COSAPI_SendCommand(card, &out, vendorBlock.data(), vendorBlock.size(), large.data(), &answerLength));
    EXPECT_EQ(answerLength, 0u);
    const auto commands = bed.commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].cdb, Bytes(inquiryBlock.begin() + 1, inquiryBlock.end()));
    EXPECT_EQ(commands[0].direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(commands[1].cdb, Bytes(vendorBlock.begin() + 1, vendorBlock.begin() + 11));
    EXPECT_EQ(commands[1].direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(commands[1].dataOut, (Bytes{'a', 'b', 'c'}));
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(card, nullptr));
}

}  // namespace
