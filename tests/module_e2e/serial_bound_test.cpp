// A call bound that the caller opens (COSAPI_BeginCallBound) ends a whole
// call on the serial road, its repeats and its several commands included,
// and an exchange cut short by that bound never hands its late answer to the
// next command. The time-out of the caller's block stays a limit of each
// read: 3 s here, far above every bound.
//
// No test here judges how long anything took: the module answers a command
// a known time after it came, so the commands it received within a call's
// bound are at most bound / delay + 1, whatever the machine's load.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI_CallBound.h"
#include "CommUtil.h"
#include "CutAfterTheWrite.h"
#include "SerialComm.h"
#include "senders/BaseAPIEx_SerialFPModule.h"
#include "ModuleRoads.h"
#include "ReleaseAtRead.h"
#include "ReturnCodeAssert.h"

namespace moduleroad {
namespace {

// The serial module holding slots 1 and 2; connected with the session key
// set unless a test connects itself.
class SerialBound : public ::testing::Test {
public:  // the rows of a table check through it
    SimulatedModule module{kSerialRoad};
    ModuleKeySetting key{module.model().publicKey()};
    void *h = nullptr;

    void SetUp() override
    {
        module.model().setEnrolled(1);
        module.model().setEnrolled(2);
    }
    void TearDown() override
    {
        if (h)
            COSAPI_DisConnect(h, ctx());
    }
    void connect()
    {
        _COSAPI_ENUM_ELEMENT element;
        ASSERT_TRUE(module.element(element));
        ASSERT_RC(COSAPI_RET_OK, COSAPI_Connect(&element, ctx(), &h));
        ASSERT_RC(COSAPI_RET_OK, COSAPI_SetCommCryptKey(h, ctx(), kSessionKey, sizeof kSessionKey));
    }
    _deviceContext *ctx() { return module.context(); }
    // The caller's block, for one call under a call bound of ms: made as the
    // call's argument, the bound is opened before the call and ends with it.
    struct Bounded {
        Bounded(_deviceContext *block, uint64_t ms) : bound(ms), ctx(block) {}
        operator _deviceContext *() const { return ctx; }
        COSAPI_CallBoundScope bound;
        _deviceContext *ctx;
    };
    Bounded bounded(uint64_t ms) { return Bounded(ctx(), ms); }
    Bounded bounded(_deviceContext *block, uint64_t ms) { return Bounded(block, ms); }
    // Commands the module received with this code.
    size_t received(uint8_t code) { return module.model().count(code); }
};

// ---- A module that keeps asking for a repeat -------------------------------

struct RepeatRow {
    const char *name;
    FaultKind fault;  // the answer to every list read
    int delayMs;      // after which it leaves the module
    uint64_t boundMs;
};

void PrintTo(const RepeatRow &row, std::ostream *os)
{
    *os << row.name;
}

class RepeatsWithinTheBound : public SerialBound, public ::testing::WithParamInterface<RepeatRow> {};

TEST_P(RepeatsWithinTheBound, EndsTheCallWithinItsBoundAndLeavesTheLineToTheNextCommand)
{
    const RepeatRow &row = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    module.model().queueFault(Fault(row.fault, cmd::IndexTable), 20);
    module.model().setAnswerDelay(0, {{cmd::IndexTable, row.delayMs}});
    uint64_t count = 0;
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_GetFPList(h, bounded(row.boundMs), nullptr, &count));
    // The n-th command leaves the host (n - 1) delays after the first.
    EXPECT_LE(received(cmd::IndexTable), row.boundMs / row.delayMs + 1);

    // The module answers again: the next listing gets its own answer.
    module.model().clearScripts();
    module.model().setAnswerDelay(0);
    EXPECT_EQ(listSlots(h, ctx()), (std::vector<uint64_t>{1, 2}));
}

const RepeatRow kRepeatRows[] = {
    {"ResendAfterADelay", FaultKind::Resend, 300, 1000},
    {"UndecryptableAfterADelay", FaultKind::Undecryptable, 400, 600},
};

INSTANTIATE_TEST_SUITE_P(SerialRoad, RepeatsWithinTheBound, ::testing::ValuesIn(kRepeatRows),
                         [](const ::testing::TestParamInfo<RepeatRow> &info) { return std::string(info.param.name); });

// ---- Calls that send several commands --------------------------------------

// The device information of the 0xA1 group and the press count: two
// commands, each answered in time for its own exchange, too late for both.
TEST_F(SerialBound, DeviceInformationOfTwoCommandsWithinItsBound)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    module.model().setAnswerDelay(400);
    const size_t before = received(cmd::SysParam);
    _COSAPI_DevInfo info{};
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT,
              COSAPI_GetDeviceInfo(h, bounded(600), DEVINFO_SERIAL_NUMBER | DEVINFO_MAX_ENROLL_COUNT, &info));
    EXPECT_EQ(received(cmd::SysParam), before + 1);
    EXPECT_LE(received(cmd::MaxEnroll), 1u);
}

// Opening the line: the calibration, the system parameters and the channel
// IV share the connect's bound.
TEST_F(SerialBound, ConnectWithinItsBound)
{
    module.model().setAnswerDelay(300);
    _COSAPI_ENUM_ELEMENT element;
    ASSERT_TRUE(module.element(element));
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_Connect(&element, bounded(500), &h));
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(received(cmd::GetIv), 0u) << "the third command is never written";

    module.model().setAnswerDelay(0);
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(listSlots(h, ctx()), (std::vector<uint64_t>{1, 2}));
}

// ---- The late answer of an exchange cut short ------------------------------

struct CutRow {
    const char *name;
    uint8_t slowCode;  // the command whose answer comes late
    // The call cut short by its bound.
    std::function<uint32_t(void *, _deviceContext *)> cut;
    // The next call, on the caller's block without a bound, and what it must see.
    std::function<void(SerialBound &, void *, _deviceContext *)> next;
};

void PrintTo(const CutRow &row, std::ostream *os)
{
    *os << row.name;
}

uint32_t deleteSlot2(void *h, _deviceContext *ctx)
{
    _COSAPI_FPRecord gone{};
    COSAPI_InitFPRecord_Index(&gone, 2);
    return COSAPI_DeleteFP(h, ctx, &gone, 1);
}

uint32_t enrollSlot5(void *h, _deviceContext *ctx)
{
    _COSAPI_EnrollFPMessage enroll;
    COSAPI_InitEnrollFPMessage(&enroll);
    COSAPI_InitFPRecord_Index(&enroll.record, 5);
    enroll.enrollCount = 4;
    return COSAPI_EnrollFP(h, ctx, &enroll);
}

class CutExchange : public SerialBound, public ::testing::WithParamInterface<CutRow> {};

TEST_P(CutExchange, ItsLateAnswerIsNeverTakenForTheNextCommands)
{
    const CutRow &row = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    module.model().setAnswerDelay(0, {{row.slowCode, 800}});
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, row.cut(h, bounded(300)));
    ASSERT_EQ(received(row.slowCode), 1u);
    // From now on every answer comes a little late: a command written before
    // the late answer came finds it there, and its own answer comes after
    // the line's reset before the next command.
    module.model().setAnswerDelay(150);

    // A call whose time runs out while the answer is still owed writes
    // nothing.
    const size_t before = module.model().commands().size();
    uint64_t count = 0;
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_GetFPList(h, bounded(100), nullptr, &count));
    EXPECT_EQ(module.model().commands().size(), before);

    row.next(*this, h, ctx());
}

const CutRow kCutRows[] = {
    {"DeletionThenListing", cmd::DeleteRange, deleteSlot2,
     [](SerialBound &, void *h, _deviceContext *ctx) {
         EXPECT_EQ(listSlots(h, ctx), (std::vector<uint64_t>{1}));
         EXPECT_EQ(listSlots(h, ctx), (std::vector<uint64_t>{1}));
     }},
    {"EnrollmentThenEnrollment", cmd::Enroll, enrollSlot5,
     [](SerialBound &t, void *h, _deviceContext *ctx) {
         ASSERT_RC(COSAPI_RET_OK, COSAPI_AbortFP(h, ctx));
         t.module.model().queueGoodPresses(4);
         ASSERT_RC(COSAPI_RET_OK, enrollSlot5(h, ctx));
         _COSAPI_FPRecord enrolled;
         COSAPI_InitFPRecord(&enrolled);
         const std::vector<uint32_t> polls = pollEnrollment(h, ctx, &enrolled);
         ASSERT_FALSE(polls.empty());
         EXPECT_RC(COSAPI_RET_OK, polls.back());
         EXPECT_EQ(enrolled.value, 5u);
         EXPECT_EQ(listSlots(h, ctx), (std::vector<uint64_t>{1, 2, 5}));
     }},
    {"ListingThenDeviceInformation", cmd::IndexTable,
     [](void *h, _deviceContext *ctx) {
         uint64_t count = 0;
         return COSAPI_GetFPList(h, ctx, nullptr, &count);
     },
     [](SerialBound &t, void *h, _deviceContext *ctx) {
         _COSAPI_DevInfo info{};
         EXPECT_RC(COSAPI_RET_OK, COSAPI_GetDeviceInfo(h, ctx, DEVINFO_FP_INDEX_LIMIT, &info));
         EXPECT_EQ(info.fpIndexLimit, t.module.model().config().fpIndexLimit);
     }},
};

INSTANTIATE_TEST_SUITE_P(SerialRoad, CutExchange, ::testing::ValuesIn(kCutRows),
                         [](const ::testing::TestParamInfo<CutRow> &info) { return std::string(info.param.name); });

// ---- A connection cut by its bound, and the connections after it ------------

// Connects, sets the session key, checks that two calls get their own
// answers and closes the connection again.
void connectAndCheck(SerialBound &t)
{
    ASSERT_NO_FATAL_FAILURE(t.connect());
    EXPECT_EQ(listSlots(t.h, t.ctx()), (std::vector<uint64_t>{1, 2}));
    _COSAPI_DevInfo info{};
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetDeviceInfo(t.h, t.ctx(), DEVINFO_FP_INDEX_LIMIT, &info));
    EXPECT_EQ(info.fpIndexLimit, t.module.model().config().fpIndexLimit);
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(t.h, t.ctx()));
    t.h = nullptr;
}

// A module that answers every command 40 ms late, connected under bounds
// that cut the connection at its first, second or third command: the cut
// command's answer is still on its way when the connection is closed. The
// next connection to the port awaits it and drops it before its first
// command, so that neither it nor the connection after it takes that answer
// for one of its own.
TEST_F(SerialBound, ConnectionCutByItsBoundLeavesTheNextConnectionsAQuietLine)
{
    module.model().setAnswerDelay(40);
    for (uint64_t boundMs : {20, 60, 120}) {
        SCOPED_TRACE(boundMs);
        _COSAPI_ENUM_ELEMENT element;
        ASSERT_TRUE(module.element(element));
        EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_Connect(&element, bounded(boundMs), &h));
        ASSERT_EQ(h, nullptr);
        for (int connection = 0; connection < 2; ++connection) {
            SCOPED_TRACE(connection);
            ASSERT_NO_FATAL_FAILURE(connectAndCheck(*this));
        }
    }
}

// The cut command's answer came while no connection had the port open, and
// the next connection's opening dropped it with what else waited there: that
// connection does not wait for it as long as it would be handed on (its
// bound, shorter than that, would pass first).
TEST_F(SerialBound, AnswerThatCameBeforeTheNextConnectionIsNotAwaited)
{
    _COSAPI_ENUM_ELEMENT element;
    ASSERT_TRUE(module.element(element));
    // The module holds the command until the cut connection has closed, so
    // that its answer comes while no connection has the port open, however
    // long the close takes; the bound must pass after the command went out.
    const bool landed =
        writecut::CutAfterTheWrite([this] { module.model().holdCommand(cmd::LineCalibration); },
                                   [this, &element] {
                                       EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_Connect(&element, bounded(20), &h));
                                       EXPECT_EQ(h, nullptr);
                                   },
                                   [this] { return module.model().waitHeld(2000); }, [] {});
    ASSERT_TRUE(landed) << writecut::kTooBusy;
    module.model().releaseHold();
    ASSERT_TRUE(module.waitAnswersOnLine(5000)) << "the module's answer to the cut command did not reach the line";

    module.model().setAnswerDelay(0);
    EXPECT_RC(COSAPI_RET_OK, COSAPI_Connect(&element, bounded(300), &h));
    ASSERT_NE(h, nullptr);
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, ctx()));
    h = nullptr;
    ASSERT_NO_FATAL_FAILURE(connectAndCheck(*this));
}

// A connection whose bound ends before the answer that the cut connection
// left owed writes nothing and leaves that answer owed to the connection
// after it, which awaits it and gets its own answers.
TEST_F(SerialBound, ConnectionWhoseBoundEndsFirstLeavesTheAnswerOwed)
{
    _COSAPI_ENUM_ELEMENT element;
    ASSERT_TRUE(module.element(element));
    // The first connection's bound must pass after it wrote the held command.
    const bool landed = writecut::CutAfterTheWrite(
        [this] { module.model().holdCommand(cmd::LineCalibration); },
        [this, &element] { EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_Connect(&element, bounded(30), &h)); },
        [this] { return module.model().waitHeld(2000); }, [] {});
    ASSERT_TRUE(landed) << writecut::kTooBusy;

    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_Connect(&element, bounded(30), &h));
    EXPECT_EQ(h, nullptr);

    module.model().releaseHold();
    ASSERT_NO_FATAL_FAILURE(connectAndCheck(*this));
    // The module takes no command while it holds one: what the second
    // connection wrote would show only now.
    EXPECT_EQ(received(cmd::LineCalibration), 2u) << "a command was written while an answer was owed";
}

// A module that took a command and never answered it (it went silent, then
// came back) is heard again by the next connection soon after: the answer is
// handed on for kHandOverMs after its command, not for the whole time it is
// owed, which this connection's bound is far shorter than.
TEST_F(SerialBound, ModuleThatNeverAnsweredTheCutCommandIsHeardAgainSoon)
{
    static_assert(BaseAPIEx_SerialFPModule::kHandOverMs + 1000 < BaseAPIEx_SerialFPModule::kDefaultSyncBudgetMs,
                  "a bound between the time an answer is handed on and the time it is owed");
    module.model().queueFault(Fault(FaultKind::Silence, cmd::LineCalibration));
    _COSAPI_ENUM_ELEMENT element;
    ASSERT_TRUE(module.element(element));
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_Connect(&element, bounded(20), &h));
    ASSERT_EQ(h, nullptr);

    EXPECT_RC(COSAPI_RET_OK, COSAPI_Connect(&element, bounded(BaseAPIEx_SerialFPModule::kHandOverMs + 1000), &h));
    ASSERT_NE(h, nullptr);
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, ctx()));
    h = nullptr;
    ASSERT_NO_FATAL_FAILURE(connectAndCheck(*this));
}

// The answer of a command cut short in the channel, which the module sends
// only after the time it is handed on has passed, reaches the next
// connection while that connection (still plain) awaits the answer to its
// first command: an answer in the channel to a command written plain is not
// its answer. It is dropped, and the connection gets its own answers.
TEST_F(SerialBound, LateAnswerInTheChannelIsNotTakenByTheNextPlainConnection)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    module.model().holdCommand(cmd::IndexTable);
    uint64_t count = 0;
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_GetFPList(h, bounded(50), nullptr, &count));
    ASSERT_TRUE(module.model().waitHeld(5000));
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, ctx()));
    h = nullptr;
    // The next connection comes once the cut command's answer is no longer
    // handed on; the module lets that answer go as soon as the connection
    // waits for the answer to its first command, which it has then written.
    std::this_thread::sleep_for(std::chrono::milliseconds(BaseAPIEx_SerialFPModule::kHandOverMs + 100));
    ReleaseAtRead release(module.model());

    _COSAPI_ENUM_ELEMENT element;
    ASSERT_TRUE(module.element(element));
    ASSERT_RC(COSAPI_RET_OK, COSAPI_Connect(&element, ctx(), &h));
    EXPECT_TRUE(release.released());
    ASSERT_RC(COSAPI_RET_OK, COSAPI_SetCommCryptKey(h, ctx(), kSessionKey, sizeof kSessionKey));
    EXPECT_EQ(listSlots(h, ctx()), (std::vector<uint64_t>{1, 2}));
}

// What a cut connection left owed belongs to its port, not to the path: a
// port found later at the same path (here a pseudo-terminal that got the
// number of one that is gone) is another port, which owes nothing. Its first
// connection does not wait for the answer of a command it never received
// (its bound, shorter than the time that answer would be handed on, would
// pass first).
TEST(SerialPortDebt, PortFoundLaterAtTheSamePathOwesNothing)
{
    std::string pathOfTheFirst;
    {
        SimulatedModule first{kSerialRoad};
        first.model().queueFault(Fault(FaultKind::Silence, cmd::LineCalibration));
        _COSAPI_ENUM_ELEMENT element;
        ASSERT_TRUE(first.element(element));
        pathOfTheFirst = element.path;
        void *h = nullptr;
        COSAPI_CallBoundScope bound(20);
        EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_Connect(&element, first.context(), &h));
        ASSERT_EQ(h, nullptr);
    }
    SimulatedModule second{kSerialRoad};
    _COSAPI_ENUM_ELEMENT element;
    ASSERT_TRUE(second.element(element));
    if (pathOfTheFirst != element.path)
        GTEST_SKIP() << "the pseudo-terminal's number went to another process";
    void *h = nullptr;
    {
        COSAPI_CallBoundScope bound(300);
        EXPECT_RC(COSAPI_RET_OK, COSAPI_Connect(&element, second.context(), &h));
    }
    if (h) {
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, second.context()));
    }
}

// ---- A time-out of zero -----------------------------------------------------

// A caller's block with timeoutValid set and a time-out of 0 ms gives the
// call no time-out: each read waits as long as without one, so a module that
// answers a little late is still heard, and a deletion it carried out is
// reported done.
TEST_F(SerialBound, ZeroTimeOutIsNoTimeOut)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    module.model().setAnswerDelay(100);
    _deviceContext block = *ctx();
    block.timeoutMs = 0;
    _deviceContext *zero = &block;
    ASSERT_EQ(zero->timeoutValid, 1u);
    EXPECT_RC(COSAPI_RET_OK, deleteSlot2(h, zero));
    EXPECT_FALSE(module.model().isEnrolled(2));
    EXPECT_EQ(listSlots(h, zero), (std::vector<uint64_t>{1}));
    EXPECT_EQ(received(cmd::DeleteRange), 1u);
}

// The same block, and answers whose rest of the header and body reach the
// line only after pauses: every read of a frame waits for its bytes as a
// read without a time-out does, not only the first, without a call bound and
// under one.
TEST_F(SerialBound, ZeroTimeOutWaitsForEachPieceOfAnAnswer)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    // Cut after the sync bytes and after the header.
    ASSERT_TRUE(module.splitAnswers({2, 8}, 100));
    _deviceContext zero = *ctx();
    zero.timeoutMs = 0;
    EXPECT_EQ(listSlots(h, &zero), (std::vector<uint64_t>{1, 2}));
    _COSAPI_DevInfo info{};
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetDeviceInfo(h, bounded(&zero, 5000), DEVINFO_FP_INDEX_LIMIT, &info));
    EXPECT_EQ(info.fpIndexLimit, module.model().config().fpIndexLimit);
}

}  // namespace
}  // namespace moduleroad
