// The disk model's fault switches through the flat interface: each gives
// its error and writes nothing to the caller's buffers. Time is the
// sender's injected clock; nothing here sleeps.
#include "senders/BaseAPIEx_Sage.h"
#include "DiskRig.h"

using namespace disktest;

namespace {

int64_t g_now = 0;
int64_t g_step = 1000;
int64_t g_backAt = -1;  // reading at which the clock is set back an hour
int g_readings = 0;

int64_t steppingClock()
{
    ++g_readings;
    if (g_readings == g_backAt)
        g_now -= 3600 * 1000;
    return g_now += g_step;
}

void useClock(DiskRig &rig, int64_t backAt = -1)
{
    g_now = 0, g_readings = 0, g_backAt = backAt;
    static_cast<BaseAPIEx_Sage *>(rig.instance()->baseAPI)->tickCount = steppingClock;
}

TEST(DiskFaults, BusyForEverEndsAtTheLimitWhateverTheClockDoes)
{
    // The reading at which the clock goes back counts no time: one pass more.
    const struct {
        int64_t backAt;
        size_t reads;
    } cases[] = {{-1, 15}, {5, 16}};
    for (const auto &c : cases) {
        const int64_t backAt = c.backAt;
        SCOPED_TRACE(backAt);
        DiskRig rig(DiskKind::QLMN);
        useClock(rig, backAt);
        rig.disk.faults.busyForever = true;
        uint64_t retries = 77;
        EXPECT_EQ(COSAPI_GetRetryCount(rig.handle, nullptr, PIN_TYPE_USER, &retries), COSAPI_RET_DEV_TIMEOUT);
        EXPECT_EQ(retries, 77u);
        // One read per second of the clock's forward time, even when the
        // clock was set back an hour on the way.
        EXPECT_EQ(rig.disk.framedReads, c.reads);
        EXPECT_EQ(rig.disk.framed.size(), 1u);  // the write is not repeated
    }
    // A disk that is busy a while and then answers costs one read per busy answer.
    DiskRig rig(DiskKind::Sage);
    useClock(rig);
    rig.disk.busyBefore = 3;
    uint64_t retries = 0;
    EXPECT_EQ(COSAPI_GetRetryCount(rig.handle, nullptr, PIN_TYPE_USER, &retries), COSAPI_RET_OK);
    EXPECT_EQ(rig.disk.framedReads, 4u);
}

TEST(DiskFaults, WrongCommandEcho)
{
    DiskRig rig(DiskKind::Type1);
    rig.disk.fingers[3] = true;
    Records list(4);
    uint64_t count = 4;
    rig.disk.faults.wrongEchoNext = true;
    EXPECT_EQ(COSAPI_GetFPList(rig.handle, nullptr, list.list, &count), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(list[0].type, FP_RECORD_EMPTY);
    // A poll reads the answer of what was started (or of its abort) only.
    ASSERT_EQ(COSAPI_VerifyFP(rig.handle, nullptr, nullptr), COSAPI_RET_OK);
    rig.disk.verifyPresses.clear();
    rig.disk.faults.wrongEchoNext = true;
    Results results(2);
    count = 2;
    EXPECT_EQ(COSAPI_GetVerifyFPState(rig.handle, nullptr, results.list, &count), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(results[0].record.type, FP_RECORD_EMPTY);
}

TEST(DiskFaults, TruncatedAnswers)
{
    DiskRig rig(DiskKind::Safe);
    Bytes data(2 * 512, 0x3C);
    ASSERT_EQ(COSAPI_Disk_WriteBlockData(rig.handle, nullptr, 0, data.data(), 2), COSAPI_RET_OK);
    Bytes back(2 * 512, 0xEE);
    rig.disk.faults.truncateNext = 700;
    EXPECT_EQ(COSAPI_Disk_ReadBlockData(rig.handle, nullptr, 0, back.data(), 2), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(back, Bytes(2 * 512, 0xEE));
    _COSAPI_LunInfo luns[2];
    memset(luns, 0xEE, sizeof luns);
    uint64_t count = 2;
    rig.disk.luns.resize(2);
    rig.disk.faults.truncateNext = 32;  // whole cipher blocks, shorter than the two records
    EXPECT_EQ(COSAPI_GetLunInfo(rig.handle, nullptr, luns, &count), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(luns[0].validMask, 0xEEEEEEEEu);
    // The ISO area copies what arrived, and says how much.
    Bytes iso(600, 0xEE);
    uint64_t len = 600;
    rig.disk.faults.truncateNext = 100;
    EXPECT_EQ(COSAPI_Disk_ReadISO(rig.handle, nullptr, 0, iso.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 100u);
    EXPECT_EQ(iso[99], 0x00);
    EXPECT_EQ(iso[100], 0xEE);

    DiskRig fp(DiskKind::QLMN);
    uint32_t rc = 0;
    _COSAPI_DevInfo info;
    memset(&info, 0, sizeof info);
    fp.disk.faults.truncateNext = 40;  // the version block needs 52 bytes
    rc = COSAPI_GetDeviceInfo(fp.handle, nullptr, DEVINFO_SERIAL_NUMBER, &info);
    EXPECT_EQ(rc, COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(info.serialNumber[0], 0);
    uint64_t retries = 9;
    fp.disk.faults.truncateNext = 8;  // not even one cipher block of the answer
    EXPECT_EQ(COSAPI_GetRetryCount(fp.handle, nullptr, PIN_TYPE_USER, &retries), COSAPI_RET_CRYPTO_FAIL);
    EXPECT_EQ(retries, 9u);
}

TEST(DiskFaults, OverLongAnswers)
{
    DiskRig rig(DiskKind::Sage);
    _COSAPI_DevInfo info;
    memset(&info, 0, sizeof info);
    rig.disk.serialText = Bytes(30, 's');
    rig.disk.faults.overLongNext = 3;  // 33 bytes of serial number
    EXPECT_EQ(COSAPI_GetDeviceInfo(rig.handle, nullptr, DEVINFO_SERIAL_NUMBER, &info), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(info.serialNumber[0], 0);
    // A raw answer longer than asked never reaches the caller.
    _COSAPI_LunInfo luns[2];
    memset(luns, 0xEE, sizeof luns);
    uint64_t count = 2;
    rig.disk.faults.overLongNext = 16;
    EXPECT_NE(COSAPI_GetLunInfo(rig.handle, nullptr, luns, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(luns[0].validMask, 0xEEEEEEEEu);
}

TEST(DiskFaults, LengthByteBeyondTheData)
{
    DiskRig rig(DiskKind::Type3);
    _COSAPI_FPRecord slot = indexRecord(2);
    char name[40];
    memset(name, 'x', sizeof name);
    uint64_t len = sizeof name;
    rig.disk.faults.lengthBeyondDataNext = true;
    EXPECT_EQ(COSAPI_ReadFPName(rig.handle, nullptr, &slot, name, &len), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(len, sizeof name);
    EXPECT_EQ(name[0], 'x');

    _COSAPI_LunInfo luns[32];
    memset(luns, 0xEE, sizeof luns);
    uint64_t count = 32;
    rig.disk.faults.lengthBeyondDataNext = true;  // more records than the 512-byte block holds
    EXPECT_EQ(COSAPI_GetLunInfo(rig.handle, nullptr, luns, &count), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(luns[0].validMask, 0xEEEEEEEEu);

    DiskRig safe(DiskKind::Safe);
    safe.disk.serial = pinBytes("SERIAL");
    _COSAPI_DevInfo info;
    memset(&info, 0, sizeof info);
    safe.disk.faults.lengthBeyondDataNext = true;
    EXPECT_EQ(COSAPI_GetDeviceInfo(safe.handle, nullptr, DEVINFO_SERIAL_NUMBER, &info),
              COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(Bytes(info.serialNumber, info.serialNumber + 32), Bytes(32, 0));
}

TEST(DiskFaults, VanishingMidCommand)
{
    DiskRig rig(DiskKind::Sage);
    uint64_t retries = 5;
    rig.disk.faults.vanishAfter = 1;  // the write goes through, the read finds no disk
    EXPECT_EQ(COSAPI_GetRetryCount(rig.handle, nullptr, PIN_TYPE_USER, &retries), COSAPI_RET_COMMUNICATE_FAIL);
    EXPECT_EQ(retries, 5u);
    EXPECT_EQ(rig.disk.framed.size(), 1u);
    // The link cannot be closed any more; the transport is closed all the same.
    EXPECT_EQ(rig.disconnect(), COSAPI_RET_OK);
    EXPECT_EQ(rig.disk.openHandles(), 0);

    DiskRig safe(DiskKind::Safe);
    Bytes out(512, 0xEE);
    safe.disk.faults.vanishAfter = 0;
    EXPECT_EQ(COSAPI_Disk_ReadBlockData(safe.handle, nullptr, 0, out.data(), 1), COSAPI_RET_COMMUNICATE_FAIL);
    EXPECT_EQ(out, Bytes(512, 0xEE));

    // A disk that vanishes during the platform authentication refuses the connection.
    DiskRig sage(DiskKind::Sage, false);
    sage.disk.faults.vanishAfter = 1;
    EXPECT_EQ(sage.connect(), COSAPI_RET_DEV_AUTH_FAIL);
    EXPECT_EQ(sage.disk.openHandles(), 0);
}

}  // namespace
