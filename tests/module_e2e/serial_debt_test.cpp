// A call on a serial module that meets the answer an exchange cut short left
// owed on the port waits for that answer no longer than its own time-out (the
// time-out of its transfer block) or its call bound. When the answer has not
// come by then, the call answers COSAPI_RET_DEV_TIMEOUT with nothing written,
// and the answer stays owed: the next call awaits it, drops it and gets its
// own answer. The owed window itself (5 s after the cut command) does not
// shrink for the shorter call.
//
// The module holds the cut command unanswered and lets its answer go only at
// the next call's first wait for an answer, so that a call that had written
// its command would find that answer before its own. Nothing here judges how
// long a call took on the machine's clock: the waits the library asked the
// line for show the limit, and the device layer's clock shows that the call
// returned before the owed window's end, which the rows are seconds away
// from.
#include <poll.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI_CallBound.h"
#include "CommUtil.h"
#include "CutAfterTheWrite.h"
#include "DeviceClock.h"
#include "ModuleRoads.h"
#include "ReturnCodeAssert.h"
#include "SerialComm.h"
#include "SerialLineWaits.h"
#include "senders/SerialLine.h"

namespace moduleroad {
namespace {

// The limit of the calls that meet the debt, and of the cuts that make it.
constexpr uint64_t kLimitMs = 300;
// Past an enrollment's time limit of two minutes.
constexpr int64_t kPastTheEnrollmentLimitMs = 121000;

// ---- The line's clock and waits ------------------------------------------------

// Installed for the life of an object: the device layer's clock (the real
// one, moved on where a row lets time pass) and the serial line's real waits,
// of which the longest asked for since reset() is kept. Once armed, the
// command the module holds goes at the first wait for an answer: a wait that
// may last longer than the wait for a quiet line does.
class DebtLine {
public:
    explicit DebtLine(modsim::ModuleModel &model)
    {
        shift() = 0;
        longest() = 0;
        pending() = nullptr;
        modelOf() = &model;
        const SerialCommTiming timing = {now, waitReadable, waitWritable};
        SerialComm_Inner_SetTiming(&timing);
    }
    ~DebtLine()
    {
        SerialComm_Inner_SetTiming(nullptr);
        if (modsim::ModuleModel *model = pending().exchange(nullptr))
            model->releaseHold();
    }
    DebtLine(const DebtLine &) = delete;
    DebtLine &operator=(const DebtLine &) = delete;

    void pass(int64_t ms) { shift() += ms; }
    void reset() { longest() = 0; }
    int64_t longestWaitMs() const { return longest().load(); }
    void releaseAtTheNextAwait() { pending() = modelOf().load(); }

private:
    static std::atomic<int64_t> &shift()
    {
        static std::atomic<int64_t> ms{0};
        return ms;
    }
    static std::atomic<int64_t> &longest()
    {
        static std::atomic<int64_t> ms{0};
        return ms;
    }
    static std::atomic<modsim::ModuleModel *> &pending()
    {
        static std::atomic<modsim::ModuleModel *> model{nullptr};
        return model;
    }
    static std::atomic<modsim::ModuleModel *> &modelOf()
    {
        static std::atomic<modsim::ModuleModel *> model{nullptr};
        return model;
    }
    static int64_t now() { return CommUtil_GetTickCount() + shift().load(); }
    static int waitReadable(int fd, int64_t timeoutMs)
    {
        linewaits::keepLongest(longest(), timeoutMs);
        if (timeoutMs > static_cast<int64_t>(SerialLine::kDiscardWaitMs))
            if (modsim::ModuleModel *model = pending().exchange(nullptr))
                model->releaseHold();
        return linewaits::pollFor(fd, POLLIN, timeoutMs);
    }
    static int waitWritable(int fd, int64_t timeoutMs) { return linewaits::pollFor(fd, POLLOUT, timeoutMs); }
};

// ---- What leaves the debt ------------------------------------------------------

enum class Debt {
    ListCutByItsTimeOut,     // A's listing, cut by the 300 ms time-out of its block
    ListCutByItsBound,       // A's listing, cut by a call bound of 300 ms
    UnansweredCloseOfA,      // A closes while it enrolls; the module does not answer the abort
    UnansweredExpiredAbort,  // A's enrollment past its limit: the meeting call's own abort goes unanswered
};

// ---- Who meets it --------------------------------------------------------------

enum class Caller {
    ListOfB,     // B, opened before the cut, lists with a time-out of 300 ms
    ConnectOfC,  // a new connection, COSAPI_Connect with a time-out of 300 ms
};

struct DebtRow {
    const char *name;
    Debt debt;
    Caller caller;
};

void PrintTo(const DebtRow &row, std::ostream *os)
{
    *os << row.name;
}

// The serial module holding slots 1 and 2, and connections A and B to it,
// both keyed (the module keeps one session, which each opening starts anew).
class SerialDebt : public ::testing::Test {
public:
    SimulatedModule module{kSerialRoad};
    ModuleKeySetting key{module.model().publicKey()};
    DebtLine line{module.model()};
    void *a = nullptr;
    void *b = nullptr;

    void SetUp() override
    {
        module.model().setEnrolled(1);
        module.model().setEnrolled(2);
        a = connectTo(module);
        b = connectTo(module);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        keyAll({a, b});
    }
    void TearDown() override
    {
        // Nothing a failed row leaves held keeps the closes for ever.
        module.model().releaseHold();
        COSAPI_CallBoundScope bound(20000);
        for (void *h : {a, b})
            if (h != nullptr)
                COSAPI_DisConnect(h, ctx());
    }
    _deviceContext *ctx() { return module.context(); }
    void keyAll(const std::vector<void *> &handles)
    {
        for (void *h : handles)
            EXPECT_RC(COSAPI_RET_OK, COSAPI_SetCommCryptKey(h, ctx(), kSessionKey, sizeof kSessionKey));
    }
    // The line's block with a time-out of ms for each read.
    _deviceContext limited(uint64_t ms)
    {
        _deviceContext block = *ctx();
        block.timeoutValid = 1;
        block.timeoutMs = ms;
        return block;
    }
    // The line's block without a time-out of the caller's.
    _deviceContext unlimited()
    {
        _deviceContext block = *ctx();
        block.timeoutValid = 0;
        block.timeoutMs = 0;
        return block;
    }
    uint32_t listCount(void *h, _deviceContext *block)
    {
        uint64_t count = 0;
        return COSAPI_GetFPList(h, block, nullptr, &count);
    }
    uint32_t enroll(void *h)
    {
        module.model().queueGoodPresses(2);
        _COSAPI_EnrollFPMessage msg;
        COSAPI_InitEnrollFPMessage(&msg);
        COSAPI_InitFPRecord_Index(&msg.record, 5);
        msg.enrollCount = 2;
        const uint32_t rc = COSAPI_EnrollFP(h, ctx(), &msg);
        COSAPI_FreeEnrollFPMessage(&msg);
        return rc;
    }
    uint32_t connectLimited(void **h)
    {
        _COSAPI_ENUM_ELEMENT element;
        EXPECT_TRUE(module.element(element));
        _deviceContext block = limited(kLimitMs);
        return COSAPI_Connect(&element, &block, h);
    }

    // Leaves the debt of the row; for a debt the meeting call makes itself
    // (the expired enrollment's abort), only what comes before. False when
    // no cut came after its command went out (a busy machine, every time).
    bool leave(Debt debt)
    {
        switch (debt) {
        case Debt::ListCutByItsTimeOut:
            return writecut::CutAfterTheWrite([this] { module.model().holdCommand(cmd::IndexTable); },
                                              [this] {
                                                  _deviceContext block = limited(kLimitMs);
                                                  EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, listCount(a, &block));
                                              },
                                              [this] { return module.model().waitHeld(2000); }, [] {});
        case Debt::ListCutByItsBound:
            return writecut::CutAfterTheWrite([this] { module.model().holdCommand(cmd::IndexTable); },
                                              [this] {
                                                  _deviceContext block = unlimited();
                                                  COSAPI_CallBoundScope bound(kLimitMs);
                                                  EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, listCount(a, &block));
                                              },
                                              [this] { return module.model().waitHeld(2000); }, [] {});
        case Debt::UnansweredCloseOfA:
            // A closes without a bound: its abort waits a state command's
            // time, which a busy machine does not reach before the write.
            if (enroll(a) != COSAPI_RET_OK)
                return false;
            module.model().holdCommand(cmd::Abort);
            EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(a, ctx()));
            a = nullptr;
            return module.model().waitHeld(2000);
        case Debt::UnansweredExpiredAbort:
            if (enroll(a) != COSAPI_RET_OK)
                return false;
            module.model().holdCommand(cmd::Abort);
            line.pass(kPastTheEnrollmentLimitMs);
            return true;
        }
        return false;
    }
};

class OwedAnswerMet : public SerialDebt, public ::testing::WithParamInterface<DebtRow> {};

TEST_P(OwedAnswerMet, CallEndsAtItsOwnTimeOutWithNothingWrittenAndTheDebtStays)
{
    const DebtRow &row = GetParam();
    int64_t cutAtMs = DeviceClock_NowMs();
    ASSERT_TRUE(leave(row.debt)) << writecut::kTooBusy;
    // The expired enrollment's abort is the meeting call's own, on the clock
    // moved past the enrollment's limit.
    if (row.debt == Debt::UnansweredExpiredAbort)
        cutAtMs = DeviceClock_NowMs();
    const uint8_t mine = row.caller == Caller::ListOfB ? cmd::IndexTable : cmd::LineCalibration;
    const size_t before = module.model().count(mine);
    const size_t abortsBefore = module.model().count(cmd::Abort);

    line.reset();
    void *c = nullptr;
    if (row.caller == Caller::ListOfB) {
        _deviceContext block = limited(kLimitMs);
        EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, listCount(b, &block));
    } else {
        EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, connectLimited(&c));
        EXPECT_EQ(c, nullptr);
    }
    const int64_t returnedAtMs = DeviceClock_NowMs();
    const int64_t longestWaitMs = line.longestWaitMs();
    if (row.debt == Debt::UnansweredExpiredAbort) {
        EXPECT_EQ(module.model().count(cmd::Abort), abortsBefore + 1) << "the expired enrollment was not aborted";
        ASSERT_TRUE(module.model().waitHeld(2000)) << "the abort the call sent never reached the module";
    }
    EXPECT_LE(longestWaitMs, int64_t(kLimitMs)) << "the call waited on the line longer than its time-out";
    EXPECT_LT(returnedAtMs, cutAtMs + SerialLine::kDefaultSyncBudgetMs)
        << "the call returned only at the owed window's end";

    // The answer is still owed: the next call, without a time-out of its
    // own, awaits it as the module lets it go, drops it, and gets its own.
    line.releaseAtTheNextAwait();
    _deviceContext block = unlimited();
    _COSAPI_DevInfo info{};
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetDeviceInfo(b, &block, DEVINFO_FP_INDEX_LIMIT, &info));
    EXPECT_EQ(info.fpIndexLimit, module.model().config().fpIndexLimit) << "answered with the owed answer";
    // The module takes no command while it holds one: what the call that
    // met the debt wrote would show only now.
    EXPECT_EQ(module.model().count(mine), before) << "the call that met the debt wrote its command";
    EXPECT_EQ(listSlots(b, ctx()), (std::vector<uint64_t>{1, 2}));
    if (row.caller == Caller::ConnectOfC) {
        c = connectTo(module);
        ASSERT_NE(c, nullptr);
        keyAll({c});
        EXPECT_EQ(listSlots(c, ctx()), (std::vector<uint64_t>{1, 2}));
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(c, ctx()));
    }
}

// A connection opened after the cut connection was closed awaits its answer
// only as long as it is handed on (half a second), which no 300 ms call can
// tell from its own limit: the unanswered close is met by B alone.
const DebtRow kDebtRows[] = {
    {"ListCutByItsTimeOutThenListOfB", Debt::ListCutByItsTimeOut, Caller::ListOfB},
    {"ListCutByItsTimeOutThenConnect", Debt::ListCutByItsTimeOut, Caller::ConnectOfC},
    {"ListCutByItsBoundThenListOfB", Debt::ListCutByItsBound, Caller::ListOfB},
    {"ListCutByItsBoundThenConnect", Debt::ListCutByItsBound, Caller::ConnectOfC},
    {"UnansweredCloseThenListOfB", Debt::UnansweredCloseOfA, Caller::ListOfB},
    {"UnansweredExpiredAbortOfListOfB", Debt::UnansweredExpiredAbort, Caller::ListOfB},
    {"UnansweredExpiredAbortOfConnect", Debt::UnansweredExpiredAbort, Caller::ConnectOfC},
};

INSTANTIATE_TEST_SUITE_P(SerialRoad, OwedAnswerMet, ::testing::ValuesIn(kDebtRows),
                         [](const ::testing::TestParamInfo<DebtRow> &info) { return std::string(info.param.name); });

// Three connections list at once, each on a thread of its own with a time-out
// of 300 ms, while A's cut listing is owed: each waits for the owed answer no
// longer than its time-out (the others' exchanges on the port it waits for
// as any exchange does), answers DEV_TIMEOUT with nothing written, and the
// answer stays owed to the call after them.
TEST_F(SerialDebt, ThreeCallsAtOnceEachEndAtItsTimeOut)
{
    void *c = connectTo(module);
    void *d = connectTo(module);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    keyAll({a, b, c, d});
    const int64_t cutAtMs = DeviceClock_NowMs();
    ASSERT_TRUE(leave(Debt::ListCutByItsTimeOut)) << writecut::kTooBusy;
    const size_t before = module.model().count(cmd::IndexTable);

    line.reset();
    std::vector<uint32_t> codes(3, COSAPI_RET_OK);
    std::vector<int64_t> returnedAtMs(3, 0);
    std::vector<std::thread> threads;
    const std::vector<void *> callers = {b, c, d};
    for (size_t i = 0; i < callers.size(); ++i)
        threads.emplace_back([&, i] {
            _deviceContext block = limited(kLimitMs);
            codes[i] = listCount(callers[i], &block);
            returnedAtMs[i] = DeviceClock_NowMs();
        });
    for (std::thread &thread : threads)
        thread.join();
    for (size_t i = 0; i < callers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, codes[i]);
        EXPECT_LT(returnedAtMs[i], cutAtMs + SerialLine::kDefaultSyncBudgetMs)
            << "the call returned only at the owed window's end";
    }
    EXPECT_LE(line.longestWaitMs(), int64_t(kLimitMs)) << "a call waited on the line longer than its time-out";

    line.releaseAtTheNextAwait();
    _deviceContext block = unlimited();
    _COSAPI_DevInfo info{};
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetDeviceInfo(d, &block, DEVINFO_FP_INDEX_LIMIT, &info));
    EXPECT_EQ(info.fpIndexLimit, module.model().config().fpIndexLimit) << "answered with the owed answer";
    EXPECT_EQ(module.model().count(cmd::IndexTable), before) << "a call that met the debt wrote its command";
    for (void *h : callers)
        EXPECT_EQ(listSlots(h, ctx()), (std::vector<uint64_t>{1, 2}));
    for (void *h : {c, d})
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, ctx()));
}

}  // namespace
}  // namespace moduleroad
