// An enrollment or a verification that a match-on-chip module runs across
// calls belongs to the connection that started it: two connections of one
// process to one module, on each road. While one connection's enrollment
// runs, the other's start, deletion, list and abort answer
// COSAPI_RET_DEV_OTHER_OPERATION and the module receives nothing of them;
// the enrollment ends in the slot its own connection named; a connection
// closed in the middle ends its enrollment with the module's abort, within a
// state command's time even when the module does not answer it (an abort the
// module refuses, or one that did not reach it, leaves the enrollment to the
// other connection's next command); past the enrollment's time limit, the
// other connection's command ends it on the module with the abort before it
// goes ahead. Where a promise is about threads the two connections run on
// two.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "COSAPI_CallBound.h"
#include "CallDeadline.h"
#include "CommUtil.h"
#include "CutAfterTheWrite.h"
#include "DeviceClock.h"
#include "DeviceOperation.h"
#include "DeviceRecord.h"
#include "flat/COSAPI_Connect.h"
#include "ShiftedDeviceClock.h"
#include "SerialComm.h"
#include "SerialLineWaits.h"
#include "flat/OperationCall.h"
#include "ModuleKeySetting.h"
#include "OwnThreadCall.h"
#include "RoadTests.h"
#include "ReturnCodeAssert.h"

namespace moduleroad {
namespace {

// Every call a row makes on a thread of its own, and every wait for one,
// ends by this limit: the module answers within milliseconds, and what a
// silent module leaves owed is settled within 5 s on every road, so no busy
// machine reaches it, and a call that would wait without limit ends by it.
constexpr uint64_t kCallLimitMs = 20000;

// A call running on a thread of its own, under a call bound of boundMs (none
// for 0).
class Running {
public:
    Running(uint64_t boundMs, std::function<uint32_t()> call) : call_(boundMs, std::move(call)) {}

    // Its code. A call still running after kCallLimitMs waits without limit:
    // it is reported, and ended by pulling the module out.
    uint32_t result(SimulatedModule &module, const char *what)
    {
        if (!call_.answeredWithin(kCallLimitMs)) {
            ADD_FAILURE() << what << " did not return within " << kCallLimitMs
                          << " ms: it waited without limit (the module was pulled out to end it)";
            module.unplug();
        }
        return call_.code();
    }

private:
    ownthread::Call call_;
};

}  // namespace

// Two connections to one module holding slot 1, both keyed once both are
// open (the module keeps one session, which each opening starts anew).
class TwoConnections {
public:
    explicit TwoConnections(const RoadCase &road) : module(road), key(module.model().publicKey())
    {
        module.model().setEnrolled(1);
        a = connectTo(module);
        b = connectTo(module);
        for (void *h : {a, b})
            EXPECT_RC(COSAPI_RET_OK, COSAPI_SetCommCryptKey(h, ctx(), kSessionKey, sizeof kSessionKey));
    }
    ~TwoConnections()
    {
        // A module whose record a fault left held would keep a close without
        // a bound for ever.
        COSAPI_CallBoundScope bound(kCallLimitMs);
        for (void *h : {a, b})
            if (h != nullptr)
                COSAPI_DisConnect(h, ctx());
    }
    _deviceContext *ctx() { return module.context(); }
    uint32_t enroll(void *h, uint64_t slot)
    {
        module.model().queueGoodPresses(2);
        _COSAPI_EnrollFPMessage msg;
        COSAPI_InitEnrollFPMessage(&msg);
        COSAPI_InitFPRecord_Index(&msg.record, slot);
        msg.enrollCount = 2;
        const uint32_t rc = COSAPI_EnrollFP(h, ctx(), &msg);
        COSAPI_FreeEnrollFPMessage(&msg);
        return rc;
    }
    size_t commandsSeen() { return module.model().commands().size(); }
    // The codes of the commands the module received from the seen-th on.
    std::vector<uint8_t> codesSince(size_t seen)
    {
        const std::vector<uint8_t> codes = module.model().commandCodes();
        return seen < codes.size() ? std::vector<uint8_t>(codes.begin() + long(seen), codes.end())
                                   : std::vector<uint8_t>();
    }
    uint32_t listCount(void *h, uint64_t *count) { return listCount(h, count, ctx()); }
    uint32_t listCount(void *h, uint64_t *count, _deviceContext *block)
    {
        *count = 0;
        return COSAPI_GetFPList(h, block, nullptr, count);
    }
    // The road's block without a time-out of the caller's (null on the USB
    // roads, as ctx()): a call given it waits for what a silent module still
    // owes as long as that is owed. With a shorter time-out of its own it
    // would answer DEV_TIMEOUT, nothing written, while the answer is owed.
    _deviceContext *untimed()
    {
        if (ctx() == nullptr)
            return nullptr;
        untimedBlock = *ctx();
        untimedBlock.timeoutValid = 0;
        untimedBlock.timeoutMs = 0;
        return &untimedBlock;
    }
    uint32_t deleteSlot(void *h, uint64_t slot)
    {
        _COSAPI_FPRecord record{};
        COSAPI_InitFPRecord_Index(&record, slot);
        return COSAPI_DeleteFP(h, ctx(), &record, 1);
    }

    NoUsbPauses noPauses;
    SimulatedModule module;
    ModuleKeySetting key;
    void *a = nullptr;
    void *b = nullptr;
    _deviceContext untimedBlock{};
};

TEST_P(OperationOwnerTest, WhileOneConnectionEnrollsTheOtherIsRefusedWithNothingSent)
{
    TwoConnections two(GetParam());
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
    const size_t seen = two.commandsSeen();
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, two.enroll(two.b, 7));
    _COSAPI_FPRecord slot1{};
    COSAPI_InitFPRecord_Index(&slot1, 1);
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, COSAPI_DeleteFP(two.b, two.ctx(), &slot1, 1));
    uint64_t count = 0;
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, COSAPI_GetFPList(two.b, two.ctx(), nullptr, &count));
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, COSAPI_AbortFP(two.b, two.ctx()));
    EXPECT_EQ(two.commandsSeen(), seen) << "the module received a refused command";

    std::vector<uint32_t> codes;
    EXPECT_EQ(enrolledSlot(two.a, two.ctx(), &codes), 5u);
    ASSERT_FALSE(codes.empty());
    ASSERT_RC(COSAPI_RET_OK, codes.back());
    EXPECT_EQ(two.module.model().enrolledSlots(), (std::vector<unsigned>{1, 5}));

    // Once the enrollment has ended the module serves the other connection.
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DeleteFP(two.b, two.ctx(), &slot1, 1));
    EXPECT_EQ(listSlots(two.b, two.ctx()), (std::vector<uint64_t>{5}));
}

TEST_P(OperationOwnerTest, AConnectionClosedMidwayEndsItsEnrollmentWithTheModulesAbort)
{
    TwoConnections two(GetParam());
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(two.a, two.ctx()));
    two.a = nullptr;
    const std::vector<uint8_t> codes = two.module.model().commandCodes();
    const auto enrolled = std::find(codes.rbegin(), codes.rend(), cmd::Enroll);
    ASSERT_NE(enrolled, codes.rend());
    EXPECT_NE(std::find(codes.rbegin(), enrolled, cmd::Abort), enrolled) << "no abort after the enrollment";
    EXPECT_EQ(listSlots(two.b, two.ctx()), (std::vector<uint64_t>{1}));
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.b, 7));
    std::vector<uint32_t> polls;
    EXPECT_EQ(enrolledSlot(two.b, two.ctx(), &polls), 7u);
    ASSERT_FALSE(polls.empty());
    EXPECT_RC(COSAPI_RET_OK, polls.back());
}

}  // namespace moduleroad

namespace moduleroad {

// The module carries out the abort of a closing connection and does not
// answer it (a transport without a time-out of its own would wait for it for
// ever): the close returns within a state command's time, and the other
// connection, whose listing on another thread waited for the device behind
// the close, works once what the module still owes is settled by the road's
// rules (the listing has no time-out of its own that would end its wait for
// the owed answer first).
TEST_P(OperationOwnerTest, ACloseWhoseAbortTheModuleDoesNotAnswerReturnsAndLeavesTheModuleToTheOther)
{
    TwoConnections two(GetParam());
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
    std::promise<void> abortArrived;
    std::future<void> arrived = abortArrived.get_future();
    two.module.model().afterCommand(cmd::Abort, [&] {
        abortArrived.set_value();
        return true;  // carried out, and no answer
    });
    void *a = two.a;
    two.a = nullptr;
    Running close(0, [a] { return COSAPI_DisConnect(a, nullptr); });
    const bool sent = arrived.wait_for(std::chrono::milliseconds(kCallLimitMs)) == std::future_status::ready;
    EXPECT_TRUE(sent) << "the close sent no abort";
    uint64_t count = 0;
    Running listing(kCallLimitMs, [&] { return two.listCount(two.b, &count, two.untimed()); });
    EXPECT_RC(COSAPI_RET_OK, close.result(two.module, "the close"));
    EXPECT_RC(COSAPI_RET_OK, listing.result(two.module, "the other connection's listing"));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(two.module.model().activity(), modsim::ModuleModel::Activity::Idle);
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.b, 7));
    std::vector<uint32_t> polls;
    EXPECT_EQ(enrolledSlot(two.b, two.ctx(), &polls), 7u);
}

// Past its time limit an enrollment that nobody polled still runs in the
// module. The other connection's command sends the module's abort first and
// then goes ahead: its answer is the module's to it.
TEST_P(OperationOwnerTest, PastItsTimeLimitAnotherConnectionsCommandAbortsTheEnrollmentFirst)
{
    struct Row {
        const char *command;
        uint8_t code;
        std::function<uint32_t(TwoConnections &)> call;
        std::function<void(TwoConnections &)> check;
    };
    const Row rows[] = {
        {"deletion", cmd::DeleteRange, [](TwoConnections &t) { return t.deleteSlot(t.b, 1); },
         [](TwoConnections &t) { EXPECT_FALSE(t.module.model().isEnrolled(1)) << "slot 1 is still on the module"; }},
        {"list", cmd::IndexTable,
         [](TwoConnections &t) {
             uint64_t count = 0;
             const uint32_t rc = t.listCount(t.b, &count);
             EXPECT_EQ(count, 1u);
             return rc;
         },
         [](TwoConnections &) {}},
        {"enrollment", cmd::Enroll, [](TwoConnections &t) { return t.enroll(t.b, 7); },
         [](TwoConnections &t) {
             std::vector<uint32_t> polls;
             EXPECT_EQ(enrolledSlot(t.b, t.ctx(), &polls), 7u);
             EXPECT_TRUE(t.module.model().isEnrolled(7)) << "the other connection's enrollment is not on the module";
         }},
    };
    TwoConnections two(GetParam());
    ShiftedDeviceClock clock;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.command);
        two.module.model().setEnrolled(1);
        ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
        const size_t seen = two.commandsSeen();
        clock.pass(DeviceOperation::kEnrollmentLimitMs);
        EXPECT_RC(COSAPI_RET_OK, row.call(two));
        const std::vector<uint8_t> codes = two.codesSince(seen);
        const auto aborted = std::find(codes.begin(), codes.end(), cmd::Abort);
        EXPECT_TRUE(aborted != codes.end()) << "the enrollment was not aborted";
        EXPECT_TRUE(std::find(aborted, codes.end(), row.code) != codes.end()) << "the command did not follow the abort";
        row.check(two);
        EXPECT_FALSE(two.module.model().isEnrolled(5)) << "the expired enrollment went on in the module";
        // The enrollment is over for its own connection too.
        _COSAPI_FPRecord newFP;
        COSAPI_InitFPRecord(&newFP);
        EXPECT_RC(COSAPI_RET_DEV_STATE_INVALID, COSAPI_GetEnrollFPState(two.a, two.ctx(), &newFP));
        COSAPI_FreeFPRecord(&newFP);
        // The next row begins on a module that runs nothing.
        COSAPI_AbortFP(two.b, two.ctx());
    }
}

// A command that the other connection's enrollment refuses, made on a thread
// of its own, leaves the module's record free: the owner's polls on this
// thread (one that lives on, so that it is never taken for the other) go on
// to the enrollment's end, and its close returns.
TEST_P(OperationOwnerTest, ACommandRefusedOnAnotherThreadLeavesTheModuleToTheOwner)
{
    TwoConnections two(GetParam());
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
    uint64_t count = 0;
    Running refused(kCallLimitMs, [&] { return two.listCount(two.b, &count); });
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, refused.result(two.module, "the refused listing"));
    COSAPI_CallBoundScope bound(kCallLimitMs);
    std::vector<uint32_t> polls;
    EXPECT_EQ(enrolledSlot(two.a, two.ctx(), &polls), 5u);
    ASSERT_FALSE(polls.empty());
    EXPECT_RC(COSAPI_RET_OK, polls.back()) << "the owner's poll did not get the module's record after the refusal";
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(two.a, two.ctx()));
    two.a = nullptr;
}

// An owner's abort that the module did not answer ends the enrollment all
// the same: the other connection, on its own thread, is served once what
// the module owes is settled, not refused until the time limit (its listing
// has no time-out of its own that would end its wait for the owed answer
// first).
TEST_P(OperationOwnerTest, AnAbortTheModuleDidNotAnswerStillEndsTheEnrollment)
{
    TwoConnections two(GetParam());
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
    two.module.model().queueFault(Fault(FaultKind::Silence, cmd::Abort));
    const size_t aborts = two.module.model().count(cmd::Abort);
    // The bound must pass after the abort went out (the module takes it on a
    // line's thread of its own: it is awaited a while).
    const auto abortArrived = [&two, aborts] {
        for (int i = 0; i < 200 && two.module.model().count(cmd::Abort) == aborts; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return two.module.model().count(cmd::Abort) > aborts;
    };
    const bool landed = writecut::CutAfterTheWrite([] {},
                                                   [&two] {
                                                       // The module never answers: the bound ends the wait.
                                                       COSAPI_CallBoundScope bound(500);
                                                       EXPECT_NE(COSAPI_AbortFP(two.a, two.ctx()), COSAPI_RET_OK)
                                                           << "a silent module's abort was answered";
                                                   },
                                                   abortArrived, [] {});
    ASSERT_TRUE(landed) << writecut::kTooBusy;
    EXPECT_EQ(two.module.model().activity(), modsim::ModuleModel::Activity::Idle);
    uint64_t count = 0;
    Running other(kCallLimitMs, [&] { return two.listCount(two.b, &count, two.untimed()); });
    EXPECT_RC(COSAPI_RET_OK, other.result(two.module, "the other connection's listing"))
        << "the other connection was refused after an abort the module did not answer";
    EXPECT_EQ(count, 1u);
}

// A verification poll on the connection that enrolls is no poll of its
// operation: it is refused with nothing sent, and the enrollment stays the
// connection's (the other connection, on its own thread, is still refused)
// until its own final answer.
TEST_P(OperationOwnerTest, AVerificationPollDuringTheConnectionsOwnEnrollmentIsRefused)
{
    TwoConnections two(GetParam());
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
    const size_t seen = two.commandsSeen();
    uint64_t count = 1;
    _COSAPI_VerifyFPResult result;
    std::memset(&result, 0, sizeof result);
    EXPECT_RC(COSAPI_RET_DEV_STATE_INVALID, COSAPI_GetVerifyFPState(two.a, two.ctx(), &result, &count));
    EXPECT_EQ(two.commandsSeen(), seen) << "the verification poll was sent";
    Running other(kCallLimitMs, [&] { return two.deleteSlot(two.b, 1); });
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, other.result(two.module, "the other connection's deletion"))
        << "the enrollment no longer belonged to its connection";
    EXPECT_TRUE(two.module.model().isEnrolled(1));
    std::vector<uint32_t> polls;
    EXPECT_EQ(enrolledSlot(two.a, two.ctx(), &polls), 5u);
}

namespace {

// An enrollment that a closed connection left on the record still runs in
// the module: the other connection's listing, on its own thread, ends it
// with the module's abort first and then goes ahead (slot 1 listed), and
// leaves the module idle.
void expectTheOthersListingEndsTheEnrollmentFirst(TwoConnections &two)
{
    const size_t seen = two.commandsSeen();
    uint64_t count = 0;
    Running other(kCallLimitMs, [&] { return two.listCount(two.b, &count); });
    EXPECT_RC(COSAPI_RET_OK, other.result(two.module, "the other connection's listing"))
        << "the enrollment of the closed connection still refused the other one";
    EXPECT_EQ(count, 1u);
    const std::vector<uint8_t> codes = two.codesSince(seen);
    const auto aborted = std::find(codes.begin(), codes.end(), cmd::Abort);
    EXPECT_TRUE(aborted != codes.end()) << "the enrollment was not aborted";
    EXPECT_TRUE(std::find(aborted, codes.end(), cmd::IndexTable) != codes.end())
        << "the listing did not follow the abort";
    EXPECT_EQ(two.module.model().activity(), modsim::ModuleModel::Activity::Idle) << "the module still enrolls";
}

}  // namespace

// A close whose bound passes while another thread's exchange holds the
// module's record does not reach the module to end its connection's
// enrollment. The enrollment is then no connection's: the other connection's
// next command, on its own thread, ends it with the module's abort and goes
// ahead, instead of being refused until the enrollment's time limit.
TEST_P(OperationOwnerTest, AnEnrollmentWhoseCloseDidNotReachTheModuleIsEndedByTheOthersNextCommand)
{
    TwoConnections two(GetParam());
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
    DeviceRecord *record = DeviceIo_Inner_RecordOf(COSAPI_Inner_Context(two.a)->devHandle);
    ASSERT_NE(record, nullptr);
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        DeviceRecord::Hold hold(*record);
        held.set_value();
        release.get_future().wait_for(std::chrono::milliseconds(kCallLimitMs));
    });
    held.get_future().wait();
    void *a = two.a;
    two.a = nullptr;
    {
        Running close(50, [a] { return COSAPI_DisConnect(a, nullptr); });
        close.result(two.module, "the close under its bound");
    }
    release.set_value();
    holder.join();
    EXPECT_EQ(two.module.model().activity(), modsim::ModuleModel::Activity::Enrolling)
        << "the close reached the module: the row did not make its case";
    expectTheOthersListingEndsTheEnrollmentFirst(two);
}

// A close whose abort the module refuses (COMMAND_INVALID: it does not carry
// it out) has not ended its connection's enrollment, which the module still
// runs: the enrollment stays on the record, and the other connection's next
// command, on its own thread, ends it with the module's abort first and goes
// ahead.
TEST_P(OperationOwnerTest, AnEnrollmentWhoseCloseTheModuleRefusedIsEndedByTheOthersNextCommand)
{
    TwoConnections two(GetParam());
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
    const size_t aborts = two.module.model().count(cmd::Abort);
    two.module.model().queueCommandReply(cmd::Abort, modsim::Bytes{code::CommandInvalid});
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(two.a, two.ctx()));
    two.a = nullptr;
    EXPECT_EQ(two.module.model().count(cmd::Abort), aborts + 1) << "the close sent no abort";
    EXPECT_EQ(two.module.model().activity(), modsim::ModuleModel::Activity::Enrolling)
        << "the module carried out the refused abort: the row did not make its case";
    expectTheOthersListingEndsTheEnrollmentFirst(two);
}

// The connection type of each road's module that speaks raw module frames and
// has no fingerprint family of its own; none on the vendor-bulk road.
_COSAPI_COSTYPE rawFrameTypeOf(const RoadCase &road)
{
    switch (road.link) {
    case modsim::ModuleLink::UsbHid:
        return COSTYPE_HID_HALCYQ2_PURE;
    case modsim::ModuleLink::MassStorage:
        return COSTYPE_MASS_BHOLM_R562_PURE;
    case modsim::ModuleLink::Serial:
        return COSTYPE_SERIAL_FP_MODULE_PURE;
    default:
        return COSTYPE_COUNT;
    }
}

// A connection to the module as another COS type; null (and the code in *rc)
// when it fails.
void *connectAs(SimulatedModule &module, _COSAPI_COSTYPE type, uint32_t *rc)
{
    _COSAPI_ENUM_ELEMENT element;
    EXPECT_TRUE(module.element(element));
    element.cosType = type;
    void *h = nullptr;
    *rc = COSAPI_Connect(&element, module.context(), &h);
    return *rc == COSAPI_RET_OK ? h : nullptr;
}

// The module's system parameters asked in a raw frame, without its CRC.
uint32_t rawSysParam(void *h, _deviceContext *ctx)
{
    modsim::Bytes frame = modsim::buildFrame(modsim::Bytes{cmd::SysParam});
    frame.resize(frame.size() - 2);
    uint8_t answer[128];
    uint64_t len = sizeof answer;
    return COSAPI_SendCommand(h, ctx, frame.data(), frame.size(), answer, &len);
}

// Past its time limit, an enrollment is ended with the abort of the family
// that started it, whichever connection meets it first: a connection of the
// module's raw-frame type, which has no fingerprint family of its own, sends
// that abort before its connect, its raw frame or its close. The module is
// then idle, the owner's poll is refused, and the other connection is served.
TEST_P(OperationOwnerTest, PastItsTimeLimitARawFrameConnectionSendsTheEnrollmentsAbortFirst)
{
    const _COSAPI_COSTYPE raw = rawFrameTypeOf(GetParam());
    if (raw == COSTYPE_COUNT)
        GTEST_SKIP() << "no raw-frame type on this road";
    enum class Step { Connect, RawFrame, Close };
    struct Row {
        const char *name;
        Step step;
        int command;  // the command of the step that must follow the abort; -1 for none
    };
    const Row rows[] = {
        {"a connect", Step::Connect, -1},
        {"a raw frame", Step::RawFrame, cmd::SysParam},
        {"a close", Step::Close, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TwoConnections two(GetParam());
        ShiftedDeviceClock clock;
        uint32_t rc = COSAPI_RET_UNKOWN;
        void *c = nullptr;
        if (row.step != Step::Connect) {
            c = connectAs(two.module, raw, &rc);
            ASSERT_RC(COSAPI_RET_OK, rc);
        }
        ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
        const size_t seen = two.commandsSeen();
        clock.pass(DeviceOperation::kEnrollmentLimitMs);
        switch (row.step) {
        case Step::Connect:
            c = connectAs(two.module, raw, &rc);
            EXPECT_RC(COSAPI_RET_OK, rc);
            break;
        case Step::RawFrame:
            EXPECT_RC(COSAPI_RET_OK, rawSysParam(c, two.ctx()));
            break;
        case Step::Close:
            EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(c, two.ctx()));
            c = nullptr;
            break;
        }
        const std::vector<uint8_t> codes = two.codesSince(seen);
        const auto aborted = std::find(codes.begin(), codes.end(), cmd::Abort);
        EXPECT_TRUE(aborted != codes.end()) << "the expired enrollment was not aborted";
        if (row.command >= 0) {
            EXPECT_TRUE(std::find(aborted, codes.end(), uint8_t(row.command)) != codes.end())
                << "the step's command did not follow the abort";
        }
        EXPECT_EQ(two.module.model().activity(), modsim::ModuleModel::Activity::Idle) << "the module still enrolls";
        EXPECT_RC(COSAPI_RET_DEV_STATE_INVALID, COSAPI_GetEnrollFPState(two.a, two.ctx(), nullptr));
        uint64_t count = 0;
        EXPECT_RC(COSAPI_RET_OK, two.listCount(two.b, &count));
        EXPECT_EQ(count, 1u);
        if (c != nullptr) {
            EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(c, two.ctx()));
        }
    }
}

// An enrollment past its time limit whose abort cannot go out stays on the
// record, which says what the module runs: the other connection's call,
// whose bound has passed before anything was written, is refused as before
// the limit (nothing reaches the module), and the owner can still poll its
// enrollment to its end. The next call with time left sends the abort.
TEST_P(OperationOwnerTest, AnExpiredEnrollmentWhoseAbortCouldNotGoOutStaysOnTheRecord)
{
    TwoConnections two(GetParam());
    ShiftedDeviceClock clock;
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
    clock.pass(DeviceOperation::kEnrollmentLimitMs);
    const size_t seen = two.commandsSeen();
    uint64_t count = 0;
    // The call ends on its bound or on the enrollment, whichever it meets
    // first on the road; either way with nothing written.
    const auto refused = [](uint32_t rc) {
        return rc == COSAPI_RET_DEV_OTHER_OPERATION || rc == COSAPI_RET_DEV_TIMEOUT;
    };
    {
        COSAPI_CallBoundScope bound(100);
        clock.pass(200);
        const uint32_t rc = two.listCount(two.b, &count);
        EXPECT_TRUE(refused(rc)) << retnames::name(rc);
    }
    EXPECT_EQ(two.commandsSeen(), seen) << "a command reached the module after its bound had passed";
    EXPECT_EQ(two.module.model().activity(), modsim::ModuleModel::Activity::Enrolling);
    std::vector<uint32_t> polls;
    EXPECT_EQ(enrolledSlot(two.a, two.ctx(), &polls), 5u) << "the owner lost its enrollment";
    ASSERT_FALSE(polls.empty());
    EXPECT_RC(COSAPI_RET_OK, polls.back());
    EXPECT_EQ(two.module.model().enrolledSlots(), (std::vector<unsigned>{1, 5}));
    EXPECT_RC(COSAPI_RET_OK, two.listCount(two.b, &count));
    EXPECT_EQ(count, 2u);

    // Once more, and this time the other connection's call has its time.
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 6));
    clock.pass(DeviceOperation::kEnrollmentLimitMs);
    {
        COSAPI_CallBoundScope bound(100);
        clock.pass(200);
        const uint32_t rc = two.listCount(two.b, &count);
        EXPECT_TRUE(refused(rc)) << retnames::name(rc);
    }
    const size_t before = two.commandsSeen();
    EXPECT_RC(COSAPI_RET_OK, two.listCount(two.b, &count));
    const std::vector<uint8_t> codes = two.codesSince(before);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), cmd::Abort) << "the abort did not go first";
    EXPECT_EQ(two.module.model().activity(), modsim::ModuleModel::Activity::Idle);
    EXPECT_EQ(count, 2u);
}

// What the abort's exchange writes to settle an earlier command's debt (the
// read block that fetches the module's answer to a cut poll, on the bulk-only
// road) is none of the abort: when the bound passes as that answer is
// fetched, the abort itself is not written, and the enrollment stays on the
// record, the owner's to finish.
TEST_P(OperationOwnerTest, AnAbortThatOnlySettledAnEarlierDebtDidNotGoOut)
{
    if (GetParam().link != modsim::ModuleLink::MassStorage)
        GTEST_SKIP() << "only the bulk-only road fetches an owed answer with a write of its own";
    TwoConnections two(GetParam());
    ShiftedDeviceClock clock;
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
    // A's poll goes out and the bound passes before its answer is fetched:
    // the answer stays owed on the module.
    two.module.model().afterCommand(cmd::State, [&clock] {
        clock.pass(1000);
        return false;
    });
    {
        COSAPI_CallBoundScope bound(500);
        EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_GetEnrollFPState(two.a, two.ctx(), nullptr));
    }
    clock.pass(DeviceOperation::kEnrollmentLimitMs);

    // B's call meets the expired enrollment: its abort fetches the owed
    // answer first, and the bound passes just then.
    const size_t aborts = two.module.model().count(cmd::Abort);
    ASSERT_TRUE(two.module.onNextAnswerFetched([&clock] { clock.pass(2000); }));
    uint64_t count = 0;
    {
        COSAPI_CallBoundScope bound(5000);
        EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, two.listCount(two.b, &count));
    }
    EXPECT_EQ(two.module.model().count(cmd::Abort), aborts) << "the abort went out: the row did not make its case";
    EXPECT_EQ(two.module.model().activity(), modsim::ModuleModel::Activity::Enrolling);
    std::vector<uint32_t> polls;
    EXPECT_EQ(enrolledSlot(two.a, two.ctx(), &polls), 5u) << "the owner lost its enrollment";
    ASSERT_FALSE(polls.empty());
    EXPECT_RC(COSAPI_RET_OK, polls.back());
}

// Past its time limit an enrollment is ended by the first call of another
// connection of any kind, a connect and a close included: the abort goes out
// before their own exchanges, the connect succeeds, the close ends the
// enrollment, and the owner's poll is refused afterwards.
TEST_P(OperationOwnerTest, PastItsTimeLimitAConnectOrACloseAbortsTheEnrollmentFirst)
{
    for (const bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "a close" : "a connect");
        TwoConnections two(GetParam());
        ShiftedDeviceClock clock;
        ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
        const size_t seen = two.commandsSeen();
        clock.pass(DeviceOperation::kEnrollmentLimitMs);
        if (byClose) {
            EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(two.b, two.ctx()));
            two.b = nullptr;
        } else {
            uint32_t rc = COSAPI_RET_UNKOWN;
            void *c = connectAs(two.module, GetParam().connectAs, &rc);
            EXPECT_RC(COSAPI_RET_OK, rc) << "the connect was refused by the expired enrollment";
            if (c != nullptr) {
                EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(c, two.ctx()));
            }
        }
        const std::vector<uint8_t> codes = two.codesSince(seen);
        ASSERT_FALSE(codes.empty()) << "nothing was sent";
        EXPECT_EQ(codes.front(), cmd::Abort) << "the abort did not go first";
        EXPECT_EQ(two.module.model().activity(), modsim::ModuleModel::Activity::Idle);
        EXPECT_FALSE(two.module.model().isEnrolled(5));
        EXPECT_RC(COSAPI_RET_DEV_STATE_INVALID, COSAPI_GetEnrollFPState(two.a, two.ctx(), nullptr));
    }
}

}  // namespace moduleroad

namespace moduleroad {
namespace {

// The longest wait that the serial transport asked the line for while it
// lives, on the real clock and waits, and the most time that a call bound
// had left at any of those waits (the bound under which the waiting call
// ran, whatever its single waits).
class LongestLineWait {
public:
    LongestLineWait()
    {
        longest() = 0;
        boundLeft() = 0;
        const SerialCommTiming timing = {CommUtil_GetTickCount, waitReadable, waitWritable};
        SerialComm_Inner_SetTiming(&timing);
    }
    ~LongestLineWait() { SerialComm_Inner_SetTiming(nullptr); }
    LongestLineWait(const LongestLineWait &) = delete;
    LongestLineWait &operator=(const LongestLineWait &) = delete;
    int64_t ms() const { return longest().load(); }
    int64_t boundLeftMs() const { return boundLeft().load(); }

private:
    static std::atomic<int64_t> &longest()
    {
        static std::atomic<int64_t> ms{0};
        return ms;
    }
    static std::atomic<int64_t> &boundLeft()
    {
        static std::atomic<int64_t> ms{0};
        return ms;
    }
    static int waitReadable(int fd, int64_t timeoutMs)
    {
        linewaits::keepLongest(longest(), timeoutMs);
        // The wait runs on the calling thread, whose bound this is.
        if (CallDeadline::active())
            linewaits::keepLongest(boundLeft(), int64_t(std::min<uint64_t>(CallDeadline::leftMs(), INT64_MAX)));
        return linewaits::pollFor(fd, POLLIN, timeoutMs);
    }
    static int waitWritable(int fd, int64_t timeoutMs) { return linewaits::pollFor(fd, POLLOUT, timeoutMs); }
};

}  // namespace

// The abort that a close sends for its connection's enrollment, to a module
// that carries it out and does not answer it, waits no longer than a state
// command, or than the caller's shorter limit: the time-out of the block the
// close was given, or the call bound the caller opened. The waits that the
// serial transport asks the line for show it, whatever the machine's load.
TEST_P(OperationOwnerLineTest, AClosesAbortWaitsAStateCommandsTimeOrTheCallersShorterLimit)
{
    struct Row {
        const char *limit;
        uint64_t timeoutMs;  // of the block given to the close
        uint64_t boundMs;    // of a call bound around the close; 0: none
        int64_t longestWaitMs;
    };
    const Row rows[] = {
        {"the time-out longer than a state command", 3000, 0, int64_t(OperationCall::kStateCommandMs)},
        {"the shorter time-out", 200, 0, 200},
        {"the caller's bound", 3000, 300, 300},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.limit);
        TwoConnections two(GetParam());
        ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
        two.module.model().queueFault(Fault(FaultKind::Silence, cmd::Abort));
        _deviceContext block = *two.ctx();
        block.timeoutValid = 1;
        block.timeoutMs = row.timeoutMs;
        LongestLineWait waits;
        {
            std::optional<COSAPI_CallBoundScope> bound;
            if (row.boundMs != 0)
                bound.emplace(row.boundMs);
            COSAPI_DisConnect(two.a, &block);
        }
        two.a = nullptr;
        EXPECT_EQ(two.module.model().count(cmd::Abort), 1u) << "the close sent no abort";
        EXPECT_GT(waits.ms(), 0) << "the close awaited no answer";
        EXPECT_LE(waits.ms(), row.longestWaitMs) << "the close's abort waited longer than " << row.limit;
        // The bound of the close's abort: a wait of the line asked for less
        // (a read's own time-out), but the abort as a whole ends by then.
        EXPECT_GT(waits.boundLeftMs(), 0) << "the close's abort ran under no bound";
        EXPECT_LE(waits.boundLeftMs(), row.longestWaitMs) << "the close's abort had longer than " << row.limit;
    }
}

}  // namespace moduleroad
