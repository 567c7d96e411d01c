// An enrollment or a verification that a fingerprint disk runs across calls
// belongs to the connection that started it: two connections of one process
// to one disk on the real SCSI generic transport (umockdev), the customer,
// Sage and typed disks. While one connection's enrollment runs, the other's
// start, deletion and name answer COSAPI_RET_DEV_OTHER_OPERATION with
// nothing written to the disk; the enrollment's poll reports the slot the
// disk used; a poll of a connection that started nothing is never OK; a
// connection closed in the middle ends its enrollment as an abort would, or
// leaves the disk to the enrollment's time limit when the abort cannot go;
// past that limit, the other connection's command ends the enrollment on the
// disk with the abort before it goes ahead, and a disk that does not take
// that abort answers the command with the operation's progress,
// COSAPI_RET_DEV_DEV_OPERATING. Where a promise is about threads the two
// connections run on two.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "COSAPI_CallBound.h"
#include "DeviceClock.h"
#include "DeviceOperation.h"
#include "ShiftedDeviceClock.h"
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

// Every call a row makes on a thread of its own runs under this bound: a SCSI
// command of the simulated disk takes milliseconds, so no busy machine
// reaches it, and a call that would wait without limit ends by it.
constexpr uint64_t kCallLimitMs = 10000;

// Runs call on a thread of its own, under kCallLimitMs, and gives its code.
uint32_t onAnotherThread(const std::function<uint32_t()> &call)
{
    uint32_t rc = COSAPI_RET_UNKOWN;
    std::thread thread([&] {
        COSAPI_CallBoundScope bound(kCallLimitMs);
        rc = call();
    });
    thread.join();
    return rc;
}

// One disk at /dev/sg0 and two connections of this process to it.
class OperationOwner : public ::testing::TestWithParam<DiskCase> {
public:
    void SetUp() override
    {
        disk.fingers[2] = true;
        setNameOfSlot2("alice");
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
        // A disk whose record a fault left held would keep a close without
        // a bound for ever.
        COSAPI_CallBoundScope bound(kCallLimitMs);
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
    void setNameOfSlot2(const std::string &name)
    {
        std::fill(&disk.nameArea[2 * 33], &disk.nameArea[3 * 33], 0);
        disk.nameArea[2 * 33] = (uint8_t)name.size();
        std::memcpy(&disk.nameArea[2 * 33 + 1], name.data(), name.size());
    }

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
    ShiftedDeviceClock clock;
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

// Past its time limit an enrollment that nobody polled still runs in the
// disk, which would carry out another connection's command and answer it
// with the enrollment's progress (a deletion done and answered as malformed)
// or replace it by a start. That connection's command sends the disk's abort
// first and then goes ahead: its answer is the disk's to it.
TEST_P(OperationOwner, PastItsTimeLimitAnotherConnectionsCommandAbortsTheEnrollmentFirst)
{
    struct Row {
        const char *command;
        std::function<uint32_t(OperationOwner &)> call;
        std::function<void(OperationOwner &)> check;
    };
    const Row rows[] = {
        {"deletion",
         [](OperationOwner &t) {
             _COSAPI_FPRecord slot2 = indexRecord(2);
             return COSAPI_DeleteFP(t.b, nullptr, &slot2, 1);
         },
         [](OperationOwner &t) { EXPECT_FALSE(t.disk.fingers.count(2)) << "slot 2 is still on the disk"; }},
        {"name",
         [](OperationOwner &t) {
             _COSAPI_FPRecord slot2 = indexRecord(2);
             return COSAPI_WriteFPName(t.b, nullptr, &slot2, "bob");
         },
         [](OperationOwner &t) { EXPECT_EQ(t.nameOfSlot2().substr(0, 3), "bob"); }},
        {"list",
         [](OperationOwner &t) {
             _COSAPI_FPRecord list[8] = {};
             uint64_t count = 8;
             const uint32_t rc = COSAPI_GetFPList(t.b, nullptr, list, &count);
             EXPECT_EQ(count, 1u);
             if (rc == COSAPI_RET_OK && count == 1) {
                 EXPECT_EQ(list[0].value, 2u);
             }
             return rc;
         },
         [](OperationOwner &) {}},
        {"enrollment", [](OperationOwner &t) { return t.enroll(t.b, 7); },
         [](OperationOwner &t) {
             uint64_t slot = 0;
             EXPECT_RC(COSAPI_RET_OK, t.pollToTheEnd(t.b, &slot));
             EXPECT_EQ(slot, t.customer() ? 7u : 0u);
             EXPECT_TRUE(t.disk.fingers.count(slot)) << "the other connection's enrollment is not on the disk";
         }},
    };
    ShiftedDeviceClock clock;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.command);
        disk.fingers = {{2, true}};
        disk.enrollPresses = {0x21, 0x21};
        ASSERT_RC(COSAPI_RET_OK, enroll(a, 5));
        const size_t written = disk.framed.size();
        clock.pass(DeviceOperation::kEnrollmentLimitMs);
        EXPECT_RC(COSAPI_RET_OK, row.call(*this));
        ASSERT_GT(disk.framed.size(), written) << "nothing reached the disk";
        EXPECT_EQ(disk.framed[written].cmd, DISK_CMD_ABORT) << "the enrollment was not aborted before the command";
        row.check(*this);
        if (std::string(row.command) != "enrollment") {
            EXPECT_FALSE(disk.fingers.count(slotOf(customer(), 5))) << "the expired enrollment went on in the disk";
        }
        // The enrollment is over for its own connection too.
        _COSAPI_FPRecord newFP;
        COSAPI_InitFPRecord(&newFP);
        EXPECT_RC(COSAPI_RET_DEV_STATE_INVALID, COSAPI_GetEnrollFPState(a, nullptr, &newFP));
        COSAPI_FreeFPRecord(&newFP);
        // The next row begins on a disk that runs nothing.
        COSAPI_AbortFP(b, nullptr);
    }
}

// A disk that does not take that abort (its command times out, or the disk
// takes it and goes on) still runs the operation when the other connection's
// deletion or name reaches it: it carries the command out and answers it
// with the operation's progress, or with its end, echoing the operation's
// start. Such an answer claims nothing of the command: the call answers
// COSAPI_RET_DEV_DEV_OPERATING, never OK (the operation's end is no success
// of the deletion) and never a code that reads as refused or malformed,
// while the change was made. The abort of any connection then ends the
// operation, and the next command gets its own answer.
TEST_P(OperationOwner, PastItsTimeLimitADiskThatDoesNotTakeTheAbortAnswersTheOperationsProgress)
{
    struct Operation {
        const char *name;
        int64_t limitMs;
        std::function<uint32_t(OperationOwner &)> start;
        // What the disk answers while it runs: its progress (true) or its end.
        std::function<void(OperationOwner &, bool)> script;
    };
    const Operation operations[] = {
        {"enrollment", DeviceOperation::kEnrollmentLimitMs, [](OperationOwner &t) { return t.enroll(t.a, 5); },
         [](OperationOwner &t, bool progress) {
             t.disk.enrollPresses = progress ? std::deque<uint8_t>{0x21, 0x21} : std::deque<uint8_t>{};
         }},
        {"verification", DeviceOperation::kVerificationLimitMs,
         [](OperationOwner &t) { return COSAPI_VerifyFP(t.a, nullptr, nullptr); },
         [](OperationOwner &t, bool progress) {
             t.disk.verifyPresses = progress ? std::deque<uint8_t>{0x25} : std::deque<uint8_t>{};
             t.disk.verifyMatch = disksim::Bytes{2};
         }},
    };
    struct Command {
        const char *name;
        uint8_t byte;
        std::function<uint32_t(OperationOwner &)> call;
        std::function<bool(OperationOwner &)> done;
    };
    const Command commands[] = {
        {"deletion", DISK_CMD_DELETE,
         [](OperationOwner &t) {
             _COSAPI_FPRecord slot2 = indexRecord(2);
             return COSAPI_DeleteFP(t.b, nullptr, &slot2, 1);
         },
         [](OperationOwner &t) { return t.disk.fingers.count(2) == 0; }},
        {"name", DISK_CMD_WRITE_NAME,
         [](OperationOwner &t) {
             _COSAPI_FPRecord slot2 = indexRecord(2);
             return COSAPI_WriteFPName(t.b, nullptr, &slot2, "bob");
         },
         [](OperationOwner &t) { return t.nameOfSlot2().substr(0, 3) == "bob"; }},
    };
    const struct {
        const char *name;
        disksim::AbortFault fault;
    } aborts[] = {{"abort timed out", disksim::AbortFault::TimesOut}, {"abort ignored", disksim::AbortFault::Ignored}};

    ShiftedDeviceClock clock;
    for (const Operation &operation : operations)
        for (const Command &command : commands)
            for (const auto &abort : aborts)
                for (const bool progress : {true, false}) {
                    SCOPED_TRACE(std::string(operation.name) + ", " + command.name + ", " + abort.name + ", " +
                                 (progress ? "the operation's progress" : "the operation's end"));
                    disk.fingers = {{2, true}};
                    setNameOfSlot2("alice");
                    ASSERT_RC(COSAPI_RET_OK, operation.start(*this));
                    operation.script(*this, progress);
                    disk.faults.abort = abort.fault;
                    const size_t written = disk.framed.size();
                    clock.pass(operation.limitMs);

                    EXPECT_RC(COSAPI_RET_DEV_DEV_OPERATING, command.call(*this));
                    ASSERT_EQ(disk.framed.size(), written + 2) << "not the abort and the command";
                    EXPECT_EQ(disk.framed[written].cmd, DISK_CMD_ABORT) << "the operation was not aborted first";
                    EXPECT_EQ(disk.framed[written + 1].cmd, command.byte);
                    EXPECT_TRUE(command.done(*this)) << "the disk did not carry the command out";

                    // An abort the disk takes ends the operation; the same
                    // command then gets the disk's own answer to it.
                    disk.faults.abort = disksim::AbortFault::Taken;
                    EXPECT_RC(COSAPI_RET_OK, COSAPI_AbortFP(b, nullptr));
                    disk.fingers[2] = true;
                    EXPECT_RC(COSAPI_RET_OK, command.call(*this));
                }
}

// A command that the other connection's enrollment refuses, made on a thread
// of its own, leaves the disk's record free: the owner's polls on this
// thread (one that lives on, so that it is never taken for the other) go on,
// and its close returns.
TEST_P(OperationOwner, ACommandRefusedOnAnotherThreadLeavesTheDiskToTheOwner)
{
    ASSERT_RC(COSAPI_RET_OK, enroll(a, 5));
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, onAnotherThread([&] {
                  uint64_t count = 0;
                  return COSAPI_GetFPList(b, nullptr, nullptr, &count);
              }));
    COSAPI_CallBoundScope bound(kCallLimitMs);
    uint64_t slot = 0;
    EXPECT_RC(COSAPI_RET_OK, pollToTheEnd(a, &slot))
        << "the owner's poll did not get the disk's record after the refusal";
    EXPECT_EQ(slot, slotOf(customer(), 5));
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(a, nullptr));
    a = nullptr;
}

// An owner's abort that the disk did not answer ends the enrollment all the
// same: the other connection, on its own thread, is served at once, not
// refused until the time limit; its own abort and deletion reach the disk.
TEST_P(OperationOwner, AnAbortTheDiskDidNotAnswerStillEndsTheEnrollment)
{
    ASSERT_RC(COSAPI_RET_OK, enroll(a, 5));
    disk.faults.vanishAfter = 0;
    EXPECT_NE(COSAPI_AbortFP(a, nullptr), COSAPI_RET_OK) << "the abort was answered by a disk that was gone";
    disk.faults.vanishAfter = -1;
    const size_t written = disk.framed.size();
    EXPECT_RC(COSAPI_RET_OK, onAnotherThread([&] {
                  const uint32_t aborted = COSAPI_AbortFP(b, nullptr);
                  if (aborted != COSAPI_RET_OK)
                      return aborted;
                  _COSAPI_FPRecord slot2 = indexRecord(2);
                  return COSAPI_DeleteFP(b, nullptr, &slot2, 1);
              }))
        << "the other connection was refused after an abort the disk did not answer";
    EXPECT_GT(disk.framed.size(), written);
    EXPECT_FALSE(disk.fingers.count(2));
}

// A verification poll on the connection that enrolls is no poll of its
// operation: it is refused with nothing sent, and the enrollment stays the
// connection's (the other connection, on its own thread, is still refused)
// until its own final answer.
TEST_P(OperationOwner, AVerificationPollDuringTheConnectionsOwnEnrollmentIsRefused)
{
    ASSERT_RC(COSAPI_RET_OK, enroll(a, 5));
    disk.enrollPresses.clear();  // the next read of the disk answers the enrollment's end
    const size_t written = disk.framed.size(), read = disk.framedReads;
    uint64_t count = 1;
    _COSAPI_VerifyFPResult result;
    std::memset(&result, 0, sizeof result);
    EXPECT_RC(COSAPI_RET_DEV_STATE_INVALID, COSAPI_GetVerifyFPState(a, nullptr, &result, &count));
    EXPECT_EQ(disk.framed.size(), written) << "the verification poll was sent";
    EXPECT_EQ(disk.framedReads, read) << "the verification poll read the disk";
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, onAnotherThread([&] {
                  _COSAPI_FPRecord slot2 = indexRecord(2);
                  return COSAPI_DeleteFP(b, nullptr, &slot2, 1);
              }))
        << "the enrollment no longer belonged to its connection";
    EXPECT_TRUE(disk.fingers.count(2));
    uint64_t slot = 0;
    EXPECT_RC(COSAPI_RET_OK, pollToTheEnd(a, &slot));
    EXPECT_EQ(slot, slotOf(customer(), 5));
}

INSTANTIATE_TEST_SUITE_P(Disks, OperationOwner, ::testing::ValuesIn(kDisks),
                         [](const ::testing::TestParamInfo<DiskCase> &info) { return info.param.name; });

}  // namespace
