// Disk frames end to end: the Sage sender on the real SCSI generic
// transport (SG_IO on a mocked sysfs and /dev), the disk model behind it.
#include <cstring>
#include <memory>

#include "senders/BaseAPIEx_Sage.h"
#include "FramerTestKit.h"
#include "disk/DiskSim.h"
#include "proto/EnvelopeAdapters.h"

using namespace framertest;

namespace {

// Shared by every call of steppingClock and never reset, so the count only grows over the test
// run.
int64_t g_now = 0;
// Given to the sender as its tick source: each call adds 500 to g_now and returns the new value,
// so successive calls read 500, 1000, 1500, however fast the test actually runs.
int64_t steppingClock()
{
    return g_now += 500;
}

TEST(DiskOverScsiGeneric, EncryptedCommandWithBusyAnswers)
{
    disksim::DiskModel disk(disksim::Flavour::Sage,
                            reinterpret_cast<const uint8_t *>("MYHJKPLUNBTGVOIC5813027469XQWZEA"));
    // With two busy answers ahead of the real one, the sender reads three times after its one
    // write, which is the command count checked below.
    disk.busyAnswers = 2;
    // Answers with status 00 and the request data behind two fixed bytes, so data 01 02 comes back
    // as 4F 4B 01 02.
    disk.onCommand = [](const disksim::DiskRequest &r) { return disksim::DiskAnswer{0x00, cat(hex("4F 4B"), r.data)}; };

    cosapi_sim::ScsiTestbed bed;
    cosapi_sim::ScsiDeviceSpec spec;
    spec.address = "2:0:0:0";
    // Padded to the eight characters of the SCSI vendor field.
    spec.vendor = "Sage    ";
    spec.genericName = "sg0";
    spec.disk = std::make_shared<protosim::EnvelopeScsiModel>(disk);
    ASSERT_TRUE(bed.add(spec)) << bed.error();

    uint64_t count = 0;
    // The first call, with no array, only reports the count; the second fills an array of that
    // size.
    ASSERT_EQ(DEVIO_RET_OK, DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count));
    std::vector<_DEV_ENUM_ELEMENT> elements(count);
    ASSERT_EQ(DEVIO_RET_OK, DeviceIo_EnumDevice_Ex(nullptr, elements.data(), &count));
    const _DEV_ENUM_ELEMENT *sage = nullptr;
    for (const _DEV_ENUM_ELEMENT &e : elements)
        if (e.devType == DEVTYPE_MASS_SAGE_3639)
            sage = &e;
    ASSERT_NE(nullptr, sage);
    void *dev = nullptr;
    ASSERT_EQ(DEVIO_RET_OK, DeviceIo_Connect_Ex(sage, nullptr, &dev));

    BaseAPIEx_Sage sender;
    sender.tickCount = steppingClock;
    ProtocalParam_Sage param;
    CmdSet_Meriva req, rsp;
    static const uint8_t data[] = {0x01, 0x02};
    req.compose(0x61, data, sizeof data);
    rsp.resetInData();
    ASSERT_EQ(COSAPI_RET_OK, sender.sendCommand(dev, nullptr, &sender.cryptParam, nullptr, &param, &req, &rsp));
    EXPECT_EQ(0x61, rsp.cmd);
    EXPECT_EQ(0x00, rsp.status);
    EXPECT_EQ(hex("4F 4B 01 02"), received(rsp));

    // One write and three reads went through SG_IO, with the fixed blocks.
    std::vector<cosapi_sim::ScsiCommand> cmds = bed.commands();
    ASSERT_EQ(4u, cmds.size());
    // 0x3B and 0x3C are the SCSI WRITE BUFFER and READ BUFFER opcodes; each block has the fixed
    // size of 512 bytes.
    EXPECT_EQ(0x3B, cmds[0].cdb.at(0));
    EXPECT_EQ(512u, cmds[0].dataOut.size());
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(0x3C, cmds[i].cdb.at(0));
        EXPECT_EQ(512u, cmds[i].dataInLength);
    }
    ASSERT_TRUE(disk.requests.at(0).ok);
    EXPECT_EQ(DEVIO_RET_OK, DeviceIo_DisConnect_Ex(dev, nullptr));
}

}  // namespace
