// An enrollment or a verification that a fingerprint disk runs across calls
// belongs to the connection that started it: two connections of one process
// to one disk on the real SCSI generic transport (umockdev), the customer,
// Sage and typed disks. While one connection's enrollment runs, the other's
// start, deletion and name answer COSAPI_RET_DEV_OTHER_OPERATION with
// nothing written to the disk; the enrollment's poll reports the slot the
// disk used; a poll of a connection that started nothing is never OK; a
// connection closed in the middle ends its enrollment as an abort would, or
// leaves the disk to the enrollment's time limit when the abort cannot go.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "DeviceClock.h"
#include "DiskRig.h"
#include "proto/EnvelopeAdapters.h"
#include "scsi/ScsiTestbed.h"

using namespace disktest;

namespace {

struct DiskCase {
    const char *name;
    DiskKind kind;
    const char *vendor;
};

const DiskCase kDisks[] = {
    {"Customer", DiskKind::QLMN, "Kelv    "},
    {"Sage", DiskKind::Sage, "Sage    "},
    {"Typed", DiskKind::Type1, "TQRN    "},
};

std::ostream &operator<<(std::ostream &os, const DiskCase &c)
{
    return os << c.name;
}

// The device layer's clock, moved on by the test.
std::atomic<int64_t> g_clockShift{0};
int64_t shiftedClock()
{
    DeviceClock_Install(nullptr);
    const int64_t now = DeviceClock_NowMs();
    DeviceClock_Install(shiftedClock);
    return now + g_clockShift.load();
}
struct ShiftedClock {
    ShiftedClock()
    {
        g_clockShift = 0;
        DeviceClock_Install(shiftedClock);
    }
    ~ShiftedClock() { DeviceClock_Install(nullptr); }
    void pass(int64_t ms) { g_clockShift += ms; }
};

// One disk at /dev/sg0 and two connections of this process to it.
class OperationOwner : public ::testing::TestWithParam<DiskCase> {
public:
    void SetUp() override
    {
        disk.fingers[2] = true;
        const char name[] = "alice";
        disk.nameArea[2 * 33] = sizeof name - 1;
        std::memcpy(&disk.nameArea[2 * 33 + 1], name, sizeof name - 1);
        cosapi_sim::ScsiDeviceSpec spec;
        spec.address = "2:0:0:0", spec.vendor = GetParam().vendor, spec.genericName = "sg0", spec.genericMinor = 0;
        spec.disk = std::make_shared<protosim::EnvelopeScsiModel>(disk);
        ASSERT_TRUE(bed.add(spec)) << bed.error();
        a = open();
        b = open();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }
    void TearDown() override
    {
        if (a != nullptr)
            COSAPI_DisConnect(a, nullptr);
        if (b != nullptr)
            COSAPI_DisConnect(b, nullptr);
    }

    void *open()
    {
        _COSAPI_ENUM_ELEMENT element;
        std::memset(&element, 0, sizeof element);
        element.cosType = cosTypeOf(GetParam().kind);
        std::strcpy(element.path, "/dev/sg0");
        void *h = nullptr;
        EXPECT_RC(COSAPI_RET_OK, COSAPI_Connect(&element, nullptr, &h));
        return h;
    }
    bool customer() const { return GetParam().kind == DiskKind::QLMN; }
    uint32_t enroll(void *h, uint64_t slot)
    {
        _COSAPI_EnrollFPMessage msg;
        COSAPI_InitEnrollFPMessage(&msg);
        COSAPI_InitFPRecord_Index(&msg.record, slot);
        const uint32_t rc = COSAPI_EnrollFP(h, nullptr, &msg);
        COSAPI_FreeEnrollFPMessage(&msg);
        return rc;
    }
    // Polls until the enrollment's final answer; the slot reported in *slot.
    uint32_t pollToTheEnd(void *h, uint64_t *slot)
    {
        _COSAPI_FPRecord newFP;
        COSAPI_InitFPRecord(&newFP);
        uint32_t rc = COSAPI_RET_DEV_WAITING;
        for (int i = 0; i < 16 && (rc == COSAPI_RET_DEV_WAITING || rc == COSAPI_RET_DEV_FP_GOOG_FINGER); ++i)
            rc = COSAPI_GetEnrollFPState(h, nullptr, &newFP);
        *slot = newFP.type == FP_RECORD_INDEX ? newFP.value : ~0ull;
        COSAPI_FreeFPRecord(&newFP);
        return rc;
    }
    std::string nameOfSlot2() const { return std::string(&disk.nameArea[2 * 33 + 1], &disk.nameArea[2 * 33 + 6]); }

    PauseRecorder pausesRecorded;
    disksim::DiskDevice disk{GetParam().kind};
    cosapi_sim::ScsiTestbed bed;
    void *a = nullptr;
    void *b = nullptr;
};

// The slot a started enrollment goes into: the one named on the customer
// disk, the first free one on the others.
uint64_t slotOf(bool customer, uint64_t named)
{
    return customer ? named : 0;
}

TEST_P(OperationOwner, TwoEnrollmentsTheSecondIsRefusedWithNothingWritten)
{
    ASSERT_RC(COSAPI_RET_OK, enroll(a, 5));
    const size_t written = disk.framed.size(), read = disk.framedReads;
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, enroll(b, 7));
    EXPECT_EQ(disk.framed.size(), written) << "the refused start wrote to the disk";
    EXPECT_EQ(disk.framedReads, read) << "the refused start read the disk";

    uint64_t slot = 0;
    ASSERT_RC(COSAPI_RET_OK, pollToTheEnd(a, &slot));
    EXPECT_EQ(slot, slotOf(customer(), 5));
    EXPECT_TRUE(disk.fingers.count(slotOf(customer(), 5)));
    EXPECT_FALSE(disk.fingers.count(7));

    // The disk is free once the first enrollment has had its final answer.
    disk.enrollPresses = {0x21};
    ASSERT_RC(COSAPI_RET_OK, enroll(b, 7));
    ASSERT_RC(COSAPI_RET_OK, pollToTheEnd(b, &slot));
    EXPECT_EQ(slot, customer() ? 7u : 1u);
    EXPECT_TRUE(disk.fingers.count(slot));
}

TEST_P(OperationOwner, DeleteAndNameBesideAnEnrollmentAreRefusedAndLeaveTheDiskAsItWas)
{
    ASSERT_RC(COSAPI_RET_OK, enroll(a, 5));
    const size_t written = disk.framed.size();
    _COSAPI_FPRecord slot2 = indexRecord(2);
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, COSAPI_DeleteFP(b, nullptr, &slot2, 1));
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, COSAPI_WriteFPName(b, nullptr, &slot2, "bob"));
    uint64_t count = 0;
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, COSAPI_GetFPList(b, nullptr, nullptr, &count));
    EXPECT_EQ(disk.framed.size(), written);
    EXPECT_TRUE(disk.fingers.count(2));
    EXPECT_EQ(nameOfSlot2(), "alice");

    uint64_t slot = 0;
    ASSERT_RC(COSAPI_RET_OK, pollToTheEnd(a, &slot));
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DeleteFP(b, nullptr, &slot2, 1));
    EXPECT_RC(COSAPI_RET_OK, COSAPI_WriteFPName(b, nullptr, &slot2, "bob"));
    EXPECT_FALSE(disk.fingers.count(2));
    EXPECT_EQ(nameOfSlot2().substr(0, 3), "bob");
}

TEST_P(OperationOwner, APollOfAConnectionThatStartedNothingIsNeverOk)
{
    // The disk keeps the final answer of the last enrollment: a poll of
    // another connection would read it as its own.
    ASSERT_RC(COSAPI_RET_OK, enroll(a, 5));
    uint64_t slot = 0;
    ASSERT_RC(COSAPI_RET_OK, pollToTheEnd(a, &slot));
    const size_t reads = disk.framedReads;
    _COSAPI_FPRecord newFP;
    COSAPI_InitFPRecord(&newFP);
    EXPECT_RC(COSAPI_RET_DEV_STATE_INVALID, COSAPI_GetEnrollFPState(b, nullptr, &newFP));
    uint64_t count = 1;
    _COSAPI_VerifyFPResult result;
    std::memset(&result, 0, sizeof result);
    EXPECT_RC(COSAPI_RET_DEV_STATE_INVALID, COSAPI_GetVerifyFPState(b, nullptr, &result, &count));
    EXPECT_EQ(disk.framedReads, reads);
    EXPECT_EQ(newFP.type, FP_RECORD_EMPTY);
}

TEST_P(OperationOwner, AVerificationBelongsToItsConnectionToo)
{
    ASSERT_RC(COSAPI_RET_OK, COSAPI_VerifyFP(a, nullptr, nullptr));
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, COSAPI_VerifyFP(b, nullptr, nullptr));
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, COSAPI_AbortFP(b, nullptr));
    uint64_t count = 1;
    _COSAPI_VerifyFPResult result;
    std::memset(&result, 0, sizeof result);
    uint32_t rc = COSAPI_RET_DEV_WAITING;
    for (int i = 0; i < 8 && rc == COSAPI_RET_DEV_WAITING; ++i)
        rc = COSAPI_GetVerifyFPState(a, nullptr, &result, &count);
    ASSERT_RC(COSAPI_RET_OK, rc);
    EXPECT_EQ(result.record.value, 2u);
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetFPList(b, nullptr, nullptr, &count));
}

TEST_P(OperationOwner, AConnectionClosedMidwayEndsItsEnrollmentAsAnAbortWould)
{
    ASSERT_RC(COSAPI_RET_OK, enroll(a, 5));
    const size_t written = disk.framed.size();
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(a, nullptr));
    a = nullptr;
    ASSERT_GT(disk.framed.size(), written);
    EXPECT_EQ(disk.framed[written].cmd, DISK_CMD_ABORT);
    // The other connection goes on, on the disk's link that it keeps open.
    _COSAPI_FPRecord slot2 = indexRecord(2);
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DeleteFP(b, nullptr, &slot2, 1));
    EXPECT_FALSE(disk.fingers.count(2));
    EXPECT_FALSE(disk.fingers.count(slotOf(customer(), 5)));
}

// The disk's link is one state of the disk that every connection of the
// process uses: a connection that closes leaves it open while another
// connection has it, and the last one to close closes it. A connection
// opened after a close opens it again, and counts among its users.
TEST_P(OperationOwner, TheDiskLinkStaysOpenUntilItsLastConnectionCloses)
{
    _COSAPI_FPRecord slot2 = indexRecord(2);
    uint64_t count = 0;
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(a, nullptr));
    a = nullptr;
    EXPECT_TRUE(disk.linkOpen) << "the close of one connection closed the link of the other";
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetFPList(b, nullptr, nullptr, &count));
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DeleteFP(b, nullptr, &slot2, 1));
    EXPECT_FALSE(disk.fingers.count(2));
    a = open();
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(b, nullptr));
    b = nullptr;
    EXPECT_TRUE(disk.linkOpen);
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetFPList(a, nullptr, nullptr, &count));
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(a, nullptr));
    a = nullptr;
    EXPECT_FALSE(disk.linkOpen) << "the last connection left the link open";
}

TEST_P(OperationOwner, AConnectionClosedMidwayWhoseAbortCannotGoLeavesTheDiskToTheOthers)
{
    ASSERT_RC(COSAPI_RET_OK, enroll(a, 5));
    disk.faults.vanishAfter = 0;  // the abort (and the close) meet a disk that does not answer
    COSAPI_DisConnect(a, nullptr);
    a = nullptr;
    disk.faults.vanishAfter = -1;
    // No connection can end the enrollment any more: the other connection
    // is not refused for the enrollment's time limit (a program that
    // connects again after a silent device would be locked out for two
    // minutes), and its own abort and deletion reach the disk.
    _COSAPI_FPRecord slot2 = indexRecord(2);
    const size_t written = disk.framed.size();
    EXPECT_RC(COSAPI_RET_OK, COSAPI_AbortFP(b, nullptr));
    EXPECT_GT(disk.framed.size(), written);
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DeleteFP(b, nullptr, &slot2, 1));
    EXPECT_FALSE(disk.fingers.count(2));
}

TEST_P(OperationOwner, AnEnrollmentNobodyPollsEndsByItsTimeLimit)
{
    ShiftedClock clock;
    ASSERT_RC(COSAPI_RET_OK, enroll(a, 5));
    _COSAPI_FPRecord slot2 = indexRecord(2);
    const size_t written = disk.framed.size();
    clock.pass(119000);
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, COSAPI_DeleteFP(b, nullptr, &slot2, 1));
    EXPECT_EQ(disk.framed.size(), written);
    clock.pass(1000);
    EXPECT_RC(COSAPI_RET_OK, COSAPI_AbortFP(b, nullptr));
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DeleteFP(b, nullptr, &slot2, 1));
    EXPECT_FALSE(disk.fingers.count(2));
}

INSTANTIATE_TEST_SUITE_P(Disks, OperationOwner, ::testing::ValuesIn(kDisks),
                         [](const ::testing::TestParamInfo<DiskCase> &info) { return info.param.name; });

}  // namespace
