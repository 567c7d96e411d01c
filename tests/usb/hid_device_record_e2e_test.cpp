// Several connections of one process to one HID fingerprint module, under
// umockdev, through the flat interface: what one connection leaves on the
// module (the IN transfers it keeps standing, the rest of a message cut
// between its reports) is met by whichever connection takes the module next.
//
// The module answers with known values: its list holds slots 1 to 3, its
// index limit is 100; a connection that read another one's answer would see
// the other value. Where the module stops taking reports, a late release
// lets it take again long after any bound of the test: a call that waited
// for that has waited past its bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI.h"
#include "COSAPI_CallBound.h"
#include "COSAPI_Ops.h"
#include "CutAfterTheWrite.h"
#include "DeviceRecord.h"
#include "ModuleKeySetting.h"
#include "ReturnCodeAssert.h"
#include "ShiftedBoundClock.h"
#include "ShiftedDeviceClock.h"
#include "DeviceOperation.h"
#include "UsbBoundRigs.h"
#include "UsbCommon.h"
#include "module/ModuleFrameCodec.h"
#include "module/ModuleModel.h"
#include "module/ModuleUsbAdapters.h"
#include "usb/ListedElement.h"
#include "usb/UsbSim.h"
#include "senders/BaseAPIEx_USBKey.h"

namespace {

using std::chrono::milliseconds;
using usbbound::Gate;
using usbbound::LateRelease;
using usbbound::verifyAgainst150Slots;

constexpr uint64_t kListed = 3;
constexpr int32_t kIndexLimit = 100;
// Far beyond every bound of these tests and the finite wait of a begun
// message, on a busy machine.
constexpr milliseconds kLongAfter{20 * COSAPI_BOUND_BEGUN_MESSAGE_WAIT_MS};

// A transfer block with a time-out of the caller's own.
_deviceContext timeOutOf(uint64_t ms)
{
    _deviceContext ctx{};
    ctx.timeoutValid = 1;
    ctx.timeoutMs = ms;
    return ctx;
}

_deviceContext fiveSeconds()
{
    return timeOutOf(5000);
}

int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

long long msSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<long long>(
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The module behind a gate at one USB path, and the connections made to it.
class HidModuleRig {
public:
    HidModuleRig()
        : gate(std::make_shared<Gate>(modsim::makeUsbHidModule(module).adapter)),
          device(bed_.AddDevice(1, 9, modsim::usbHidModuleSpec(), gate))
    {
        for (unsigned slot = 1; slot <= kListed; ++slot)
            module.setEnrolled(slot);
    }
    ~HidModuleRig()
    {
        open();
        for (void *h : handles_) {
            EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, nullptr));
        }
    }

    // COSAPI_Connect as a caller makes it, under a bound of boundMs (0: none).
    uint32_t connect(void **handle, uint64_t boundMs = 0, _deviceContext *ctx = nullptr)
    {
        *handle = nullptr;
        _COSAPI_ENUM_ELEMENT element;
        const std::string why = sim::findListedElement(usbsim::UsbPath(1, 9, 0), COSTYPE_HID_FP_MODULE, element);
        EXPECT_TRUE(why.empty()) << why;
        if (!why.empty())
            return COSAPI_RET_UNKOWN;
        uint32_t rc;
        if (boundMs != 0) {
            COSAPI_CallBoundScope bound(boundMs);
            rc = COSAPI_Connect(&element, ctx, handle);
        } else {
            rc = COSAPI_Connect(&element, ctx, handle);
        }
        if (rc == COSAPI_RET_OK)
            handles_.push_back(*handle);
        return rc;
    }
    uint32_t disconnect(void *handle)
    {
        for (auto it = handles_.begin(); it != handles_.end(); ++it) {
            if (*it == handle) {
                handles_.erase(it);
                break;
            }
        }
        return COSAPI_DisConnect(handle, nullptr);
    }
    // The module takes and answers again.
    void open()
    {
        gate->open();
        device.Kick();
    }

    modsim::ModuleModel module;
    std::shared_ptr<Gate> gate;

private:
    usbsim::UsbSimTestbed bed_;
    std::vector<void *> handles_;

public:
    usbsim::UsbSimDevice &device;
};

// The module's list: its count, or a failure.
uint32_t listCount(void *h, uint64_t *count)
{
    _deviceContext ctx = fiveSeconds();
    *count = 0;
    return COSAPI_GetFPList(h, &ctx, nullptr, count);
}

uint32_t indexLimit(void *h, int32_t *limit)
{
    _deviceContext ctx = fiveSeconds();
    _COSAPI_DevInfo info{};
    const uint32_t rc = COSAPI_GetDeviceInfo(h, &ctx, DEVINFO_FP_INDEX_LIMIT, &info);
    *limit = info.fpIndexLimit;
    return rc;
}

// The module behind `gate` takes the first report of a verification by a
// list of 150 slots and no more: the call ends with the finite wait of a
// begun message, the module holding the first part of the message. letGo
// makes the module take again.
::testing::AssertionResult cutAVerification(Gate &gate, const std::function<void()> &letGo, void *h)
{
    const size_t before = gate.taken();
    uint32_t rc = COSAPI_RET_OK;
    bool tookAgainFirst = false;
    const bool cut = usbbound::cutAfterTheWrite(
        gate, [&gate] { gate.takeThenHold(1); },
        [&] {
            LateRelease takes(kLongAfter, letGo);
            COSAPI_CallBoundScope bound(300);
            rc = verifyAgainst150Slots(h, nullptr);
            tookAgainFirst = takes.fired();
        });
    if (!cut)
        return ::testing::AssertionFailure() << writecut::kTooBusy;
    if (tookAgainFirst)
        return ::testing::AssertionFailure() << "a report of the begun message waited without limit";
    if (rc != COSAPI_RET_DEV_TIMEOUT)
        return ::testing::AssertionFailure() << "the cut call answered " << retnames::describe(rc);
    if (gate.taken() - before != 1)
        return ::testing::AssertionFailure() << "the module took " << gate.taken() - before << " reports";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult cutAVerification(HidModuleRig &rig, void *h)
{
    return cutAVerification(
        *rig.gate, [&rig] { rig.open(); }, h);
}

// The module met the cut verification whole, once, and nothing broken.
void expectTheCutMessageWholeOnce(const HidModuleRig &rig)
{
    EXPECT_EQ(rig.module.count(modsim::cmd::VerifyList), 1u) << "the cut message reached the module whole once";
    EXPECT_EQ(rig.module.verifyCandidates().size(), 150u);
    EXPECT_TRUE(rig.module.rejectedFrames().empty()) << "the module met a broken frame";
}

class HidDeviceRecord : public ::testing::Test {
protected:
    void SetUp() override { UsbCommon_SetPauseHook(noPause); }
    void TearDown() override { UsbCommon_SetPauseHook(nullptr); }
};

// A second connection to a module that a first connection holds (its IN
// transfers standing on the module): it connects, and the two get their own
// answers, used in turn and from two threads at once.
TEST_F(HidDeviceRecord, ASecondConnectionToAHeldModuleGetsItsOwnAnswers)
{
    HidModuleRig rig;
    void *first = nullptr;
    ASSERT_RC(COSAPI_RET_OK, rig.connect(&first));
    uint64_t count = 0;
    ASSERT_RC(COSAPI_RET_OK, listCount(first, &count));
    EXPECT_EQ(count, kListed);

    void *second = nullptr;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_RC(COSAPI_RET_OK, rig.connect(&second, 5000));
    std::printf("[ figure ] second connection's connect: %lld ms\n", msSince(start));

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        int32_t limit = 0;
        EXPECT_RC(COSAPI_RET_OK, listCount(round % 2 ? second : first, &count));
        EXPECT_EQ(count, kListed);
        EXPECT_RC(COSAPI_RET_OK, indexLimit(round % 2 ? first : second, &limit));
        EXPECT_EQ(limit, kIndexLimit);
    }

    constexpr int kCalls = 40;
    std::atomic<int> failed{0}, wrong{0};
    std::thread lister([&] {
        for (int i = 0; i < kCalls; ++i) {
            uint64_t n = 0;
            if (listCount(first, &n) != COSAPI_RET_OK)
                ++failed;
            else if (n != kListed)
                ++wrong;
        }
    });
    std::thread asker([&] {
        for (int i = 0; i < kCalls; ++i) {
            int32_t limit = 0;
            if (indexLimit(second, &limit) != COSAPI_RET_OK)
                ++failed;
            else if (limit != kIndexLimit)
                ++wrong;
        }
    });
    lister.join();
    asker.join();
    EXPECT_EQ(wrong.load(), 0) << "answers of the other connection taken as success";
    EXPECT_EQ(failed.load(), 0);
}

// What the abort of an expired enrollment writes to pay the rest of an
// earlier message (cut after its first report) is none of the abort: when
// the bound passes while the module answers that message, the abort itself
// is not written, and the enrollment stays on the record, its owner's to
// end; the other connection's call is refused with nothing of its own sent.
TEST_F(HidDeviceRecord, AnAbortThatOnlyPaidTheRestOfACutMessageDidNotGoOut)
{
    ShiftedDeviceClock clock;
    HidModuleRig rig;
    void *a = nullptr;
    void *b = nullptr;
    ASSERT_RC(COSAPI_RET_OK, rig.connect(&a));
    ASSERT_RC(COSAPI_RET_OK, rig.connect(&b));
    _deviceContext ctx = fiveSeconds();
    _COSAPI_EnrollFPMessage msg;
    COSAPI_InitEnrollFPMessage(&msg);
    COSAPI_InitFPRecord_Index(&msg.record, 9);
    msg.enrollCount = 2;
    ASSERT_RC(COSAPI_RET_OK, COSAPI_EnrollFP(a, &ctx, &msg));
    COSAPI_FreeEnrollFPMessage(&msg);
    // Past the enrollment's limit A's next message is cut after its first
    // report: its rest is owed, within a window the enrollment's limit
    // does not end.
    clock.pass(DeviceOperation::kEnrollmentLimitMs);
    ASSERT_TRUE(cutAVerification(rig, a));
    rig.open();

    // B's call meets the expired enrollment; its abort pays the rest first,
    // and the bound passes as the module carries that message out.
    rig.module.afterCommand(modsim::cmd::VerifyList, [&clock] {
        clock.pass(2000);
        return false;
    });
    const size_t aborts = rig.module.count(modsim::cmd::Abort);
    const size_t lists = rig.module.count(modsim::cmd::IndexTable);
    uint64_t count = 0;
    uint32_t rc = COSAPI_RET_OK;
    {
        COSAPI_CallBoundScope bound(5000);
        rc = COSAPI_GetFPList(b, &ctx, nullptr, &count);
    }
    EXPECT_TRUE(rc == COSAPI_RET_DEV_OTHER_OPERATION || rc == COSAPI_RET_DEV_TIMEOUT) << retnames::describe(rc);
    EXPECT_EQ(rig.module.count(modsim::cmd::VerifyList), 1u)
        << "the rest of the cut message did not go out: the row did not make its case";
    EXPECT_EQ(rig.module.count(modsim::cmd::Abort), aborts) << "the abort went out";
    EXPECT_EQ(rig.module.count(modsim::cmd::IndexTable), lists) << "B's list reached the module";
    // The enrollment is still A's: A's abort ends it, and B is served.
    EXPECT_RC(COSAPI_RET_OK, COSAPI_AbortFP(a, &ctx));
    EXPECT_RC(COSAPI_RET_OK, listCount(b, &count));
}

// A message cut between its reports, then the connection closes: the rest
// stays owed on the module, and the next connection (its connect's own
// exchanges) writes it first, within the connect's bound or the time-out of
// its transfers. The module gets the cut message whole once; the connect
// and the calls after it get their own answers, and so does a further one.
TEST_F(HidDeviceRecord, TheRestOfAMessageCutBeforeADisconnectGoesBeforeTheNextConnection)
{
    _deviceContext timeOut = fiveSeconds();
    const struct {
        const char *name;
        uint64_t boundMs;
        _deviceContext *ctx;
    } rows[] = {
        {"a connect under a bound of 3 s", 3000, nullptr},
        {"a connect without bound, transfers of 5 s", 0, &timeOut},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        HidModuleRig rig;
        void *cut = nullptr;
        ASSERT_RC(COSAPI_RET_OK, rig.connect(&cut));
        ASSERT_TRUE(cutAVerification(rig, cut));
        ASSERT_RC(COSAPI_RET_OK, rig.disconnect(cut));
        rig.open();

        void *next = nullptr;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_RC(COSAPI_RET_OK, rig.connect(&next, row.boundMs, row.ctx));
        std::printf("[ figure ] %s: %lld ms\n", row.name, msSince(start));
        uint64_t count = 0;
        EXPECT_RC(COSAPI_RET_OK, listCount(next, &count));
        EXPECT_EQ(count, kListed);
        expectTheCutMessageWholeOnce(rig);

        void *further = nullptr;
        ASSERT_RC(COSAPI_RET_OK, rig.connect(&further, row.boundMs, row.ctx));
        int32_t limit = 0;
        EXPECT_RC(COSAPI_RET_OK, indexLimit(further, &limit));
        EXPECT_EQ(limit, kIndexLimit);
        EXPECT_RC(COSAPI_RET_OK, listCount(next, &count));
        EXPECT_EQ(count, kListed);
        EXPECT_EQ(rig.module.count(modsim::cmd::VerifyList), 1u);
    }
}

// The call that pays the rest of a cut message, while the module still takes
// nothing, has begun nothing of its own: it ends with its bound (not the
// finite wait of a begun message), with nothing taken, and the debt stays
// for a call with time to pay it. On the connection that cut the message,
// and on a new connection after it closed (its connect pays).
TEST_F(HidDeviceRecord, TheCallThatPaysTheRestEndsWithItsBound)
{
    for (bool newConnection : {false, true}) {
        SCOPED_TRACE(newConnection ? "a new connection's connect" : "the same connection's next call");
        HidModuleRig rig;
        void *h = nullptr;
        ASSERT_RC(COSAPI_RET_OK, rig.connect(&h));
        ASSERT_TRUE(cutAVerification(rig, h));
        if (newConnection) {
            ASSERT_RC(COSAPI_RET_OK, rig.disconnect(h));
            h = nullptr;
        }
        const size_t taken = rig.gate->taken();
        for (uint64_t boundMs : {uint64_t{300}, uint64_t{200}}) {
            uint32_t rc;
            bool tookAgainFirst;
            const auto start = std::chrono::steady_clock::now();
            {
                LateRelease takes(kLongAfter, [&rig] { rig.open(); });
                if (newConnection) {
                    void *attempt = nullptr;
                    rc = rig.connect(&attempt, boundMs);
                } else {
                    COSAPI_CallBoundScope bound(boundMs);
                    uint64_t count = 0;
                    rc = COSAPI_GetFPList(h, nullptr, nullptr, &count);
                }
                tookAgainFirst = takes.fired();
            }
            std::printf("[ figure ] %s, bound %llu ms: %lld ms\n",
                        newConnection ? "connect paying the rest" : "call paying the rest",
                        static_cast<unsigned long long>(boundMs), msSince(start));
            EXPECT_FALSE(tookAgainFirst) << "the call waited past its bound for the module to take the rest";
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, rc);
            EXPECT_EQ(rig.gate->taken(), taken) << "the module took something";
        }

        rig.open();
        if (newConnection) {
            ASSERT_RC(COSAPI_RET_OK, rig.connect(&h, 3000));
        }
        uint64_t count = 0;
        EXPECT_RC(COSAPI_RET_OK, listCount(h, &count));
        EXPECT_EQ(count, kListed);
        expectTheCutMessageWholeOnce(rig);
    }
}

// IN transfers of the device that brought data.
size_t answeredIns(const usbsim::UsbSimDevice &device)
{
    size_t n = 0;
    for (const usbsim::TransferRecord &t : device.Transfers())
        if ((t.endpoint & 0x80) != 0 && !t.data.empty())
            ++n;
    return n;
}

// The rest of a cut message went out and the bound of the call that paid it
// passed while it waited for the module's answer; the answer then came into
// the IN transfers the connection keeps standing, and the connection closed.
// What those transfers brought stays with the module's record: the next
// connection's connect takes it as the answer it owes, and does not wait for
// an answer that has come already.
TEST_F(HidDeviceRecord, AnOwedAnswerThatCameBeforeADisconnectPaysTheDebtOfTheNextConnection)
{
    HidModuleRig rig;
    void *cut = nullptr;
    ASSERT_RC(COSAPI_RET_OK, rig.connect(&cut));
    ASSERT_TRUE(cutAVerification(rig, cut));
    // The listing pays the rest of the cut message before the bound passes.
    const bool landed = usbbound::cutAfterTheWrite(
        *rig.gate,
        [&rig] {
            rig.gate->open();
            rig.gate->holdAnswers();
        },
        [cut] {
            COSAPI_CallBoundScope bound(300);
            uint64_t count = 0;
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_GetFPList(cut, nullptr, nullptr, &count));
        });
    ASSERT_TRUE(landed) << writecut::kTooBusy;
    ASSERT_EQ(rig.module.count(modsim::cmd::VerifyList), 1u) << "the rest of the cut message did not go out";
    const size_t before = answeredIns(rig.device);
    rig.open();
    // The answer and the report that trails it.
    for (int i = 0; i < 500 && answeredIns(rig.device) < before + 2; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_GE(answeredIns(rig.device), before + 2) << "the module's answer did not reach the standing transfers";
    ASSERT_RC(COSAPI_RET_OK, rig.disconnect(cut));

    void *next = nullptr;
    ASSERT_RC(COSAPI_RET_OK, rig.connect(&next, 3000));
    uint64_t count = 0;
    EXPECT_RC(COSAPI_RET_OK, listCount(next, &count));
    EXPECT_EQ(count, kListed);
    expectTheCutMessageWholeOnce(rig);
}

// ---- An answer cut short is owed -------------------------------------------------

constexpr uint8_t kSessionKey[16] = {0x5E, 0x55, 0x10, 0x4E, 0x2B, 0x7D, 0x91, 0xC3,
                                     0x08, 0xA6, 0x3F, 0xE4, 0x1C, 0x62, 0xD9, 0x07};
// The slot enrolled between the cut listing and the next call: the next
// listing counts it, the cut one did not.
constexpr unsigned kEnrolledAfterTheCut = 20;

// Waits until the module's answer and the report that trails it (or the
// first `reports` of them) reached the IN transfers the connection keeps
// standing.
::testing::AssertionResult answerArrived(HidModuleRig &rig, size_t before, size_t reports = 2)
{
    for (int i = 0; i < 500 && answeredIns(rig.device) < before + reports; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    if (answeredIns(rig.device) < before + reports)
        return ::testing::AssertionFailure() << "the module's answer did not reach the standing transfers";
    return ::testing::AssertionSuccess();
}

// A listing on h under a bound of 300 ms.
uint32_t listWithin300ms(void *h)
{
    COSAPI_CallBoundScope bound(300);
    uint64_t count = 0;
    return COSAPI_GetFPList(h, nullptr, nullptr, &count);
}

// A listing cut by its bound once arm() has set the module not to answer
// it (the gate keeps answers back, or a silence is queued for its command):
// the listing went out before the bound passed, so that its answer is owed.
::testing::AssertionResult cutAListing(HidModuleRig &rig, void *h, const std::function<void()> &arm)
{
    uint32_t rc = COSAPI_RET_OK;
    if (!usbbound::cutAfterTheWrite(*rig.gate, arm, [&rc, h] { rc = listWithin300ms(h); }))
        return ::testing::AssertionFailure() << writecut::kTooBusy;
    if (rc != COSAPI_RET_DEV_TIMEOUT)
        return ::testing::AssertionFailure() << "the cut listing answered " << retnames::describe(rc);
    return ::testing::AssertionSuccess();
}

// The module keeps its answers back and a listing is cut by its bound; then
// a slot is enrolled, which the cut listing did not count.
::testing::AssertionResult cutAListingThenEnroll(HidModuleRig &rig, void *h)
{
    ::testing::AssertionResult cut = cutAListing(rig, h, [&rig] { rig.gate->holdAnswers(); });
    if (cut)
        rig.module.setEnrolled(kEnrolledAfterTheCut);
    return cut;
}

// A listing that the module never answers (a silence is queued for its
// command) cut by its bound.
::testing::AssertionResult cutASilentListing(HidModuleRig &rig, void *h)
{
    return cutAListing(rig, h, [] {});
}

// A connection to the rig's module, plain or in the channel (a session key
// set; the module's public key is the library's, ModuleKeySetting).
::testing::AssertionResult connectPlainOrInTheChannel(HidModuleRig &rig, void **h, bool channel)
{
    const uint32_t rc = rig.connect(h);
    if (rc != COSAPI_RET_OK)
        return ::testing::AssertionFailure() << "the connect answered " << retnames::describe(rc);
    _deviceContext ctx = fiveSeconds();
    if (channel) {
        const uint32_t keyed = COSAPI_SetCommCryptKey(*h, &ctx, kSessionKey, sizeof kSessionKey);
        if (keyed != COSAPI_RET_OK)
            return ::testing::AssertionFailure() << "the session key answered " << retnames::describe(keyed);
    }
    return ::testing::AssertionSuccess();
}

// Test names from the rows' names.
template <class Row>
std::string rowName(const ::testing::TestParamInfo<Row> &info)
{
    return info.param.name;
}

// A listing cut by a bound of 300 ms while the module keeps its answer back;
// a slot is enrolled; the module sends the kept answer (and then the answers
// after it) before the next call, as it starts, or 50 ms into it, when a
// command written at once is out. The next call (a listing, or the question
// of the index limit) gets its own answer, plain and in the channel.
struct LateAnswerRow {
    const char *name;
    bool indexQuestionNext;
    bool channel;
    int releaseMs;  // into the next call; -1: the answer arrived before it
};

void PrintTo(const LateAnswerRow &row, std::ostream *os)
{
    *os << row.name;
}

class HidAnswerOwed : public HidDeviceRecord, public ::testing::WithParamInterface<LateAnswerRow> {};

TEST_P(HidAnswerOwed, TheNextCallGetsItsOwnAnswer)
{
    const LateAnswerRow &row = GetParam();
    HidModuleRig rig;
    ModuleKeySetting key(rig.module.publicKey());
    void *h = nullptr;
    ASSERT_TRUE(connectPlainOrInTheChannel(rig, &h, row.channel));
    ASSERT_TRUE(cutAListingThenEnroll(rig, h));
    if (row.releaseMs < 0) {
        const size_t before = answeredIns(rig.device);
        rig.open();
        ASSERT_TRUE(answerArrived(rig, before));
    }

    uint32_t rc;
    uint64_t count = 0;
    int32_t limit = 0;
    {
        LateRelease answers(milliseconds(std::max(row.releaseMs, 0)), [&rig] { rig.open(); });
        rc = row.indexQuestionNext ? indexLimit(h, &limit) : listCount(h, &count);
    }
    rig.open();
    std::printf("[ figure ] %s: %s, count %llu, index limit %d\n", row.name, retnames::name(rc),
                static_cast<unsigned long long>(count), limit);
    EXPECT_RC(COSAPI_RET_OK, rc);
    if (row.indexQuestionNext)
        EXPECT_EQ(limit, kIndexLimit);
    else
        EXPECT_EQ(count, kListed + 1) << "the cut listing's answer was taken as this one's";
    // And the call after it.
    EXPECT_RC(COSAPI_RET_OK, listCount(h, &count));
    EXPECT_EQ(count, kListed + 1);
}

const LateAnswerRow kLateAnswerRows[] = {
    {"ListingNext_AnswerBefore", false, false, -1},
    {"ListingNext_AnswerAsItStarts", false, false, 0},
    {"ListingNext_Answer50msIn", false, false, 50},
    {"ListingNextInTheChannel_AnswerBefore", false, true, -1},
    {"ListingNextInTheChannel_AnswerAsItStarts", false, true, 0},
    {"ListingNextInTheChannel_Answer50msIn", false, true, 50},
    {"IndexQuestionNext_AnswerBefore", true, false, -1},
    {"IndexQuestionNext_AnswerAsItStarts", true, false, 0},
    {"IndexQuestionNext_Answer50msIn", true, false, 50},
    {"IndexQuestionNextInTheChannel_AnswerBefore", true, true, -1},
    {"IndexQuestionNextInTheChannel_AnswerAsItStarts", true, true, 0},
    {"IndexQuestionNextInTheChannel_Answer50msIn", true, true, 50},
};
INSTANTIATE_TEST_SUITE_P(HidRoad, HidAnswerOwed, ::testing::ValuesIn(kLateAnswerRows), rowName<LateAnswerRow>);

// The call that settles an owed answer while the module still keeps it
// back is cut by its bound, with the bound's last millisecond or past it:
// it writes nothing, and the answer stays owed. The module sends it 50 ms
// into the call after: that call drops it and gets its own answer.
TEST_F(HidDeviceRecord, ASettlementCutByTheBoundLeavesTheAnswerOwed)
{
    HidModuleRig rig;
    void *h = nullptr;
    ASSERT_RC(COSAPI_RET_OK, rig.connect(&h));
    ASSERT_TRUE(cutAListingThenEnroll(rig, h));
    const size_t taken = rig.gate->taken();
    for (uint64_t boundMs : {uint64_t{300}, uint64_t{200}, uint64_t{1}}) {
        const auto start = std::chrono::steady_clock::now();
        uint32_t rc;
        {
            COSAPI_CallBoundScope bound(boundMs);
            uint64_t count = 0;
            rc = COSAPI_GetFPList(h, nullptr, nullptr, &count);
        }
        std::printf("[ figure ] settlement under a bound of %llu ms: %s after %lld ms\n",
                    static_cast<unsigned long long>(boundMs), retnames::name(rc), msSince(start));
        EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, rc);
        EXPECT_EQ(rig.gate->taken(), taken) << "a command was written while the answer was owed";
    }
    uint64_t count = 0;
    uint32_t rc;
    {
        LateRelease answers(milliseconds(50), [&rig] { rig.open(); });
        rc = listCount(h, &count);
    }
    EXPECT_RC(COSAPI_RET_OK, rc);
    EXPECT_EQ(count, kListed + 1) << "the cut listing's answer was taken as this one's";
}

// A listing cut by a bound of 300 ms while the module keeps its answer back;
// a slot is enrolled; the next call, with a time-out of 150 ms of its own and
// no bound, ends its wait for the owed answer with that time-out, long before
// the owed window: the answer stays owed and the call writes nothing (a
// listing written then would be answered after the owed answer, which a
// later call would take for its own). Another slot is enrolled, and the
// third call, a listing, must count both. The module sends what it holds
// before the third call: all at once, or in turn (one answer then, what
// follows it once the third call's command is taken), plain and in the
// channel.
struct OwnTimeOutRow {
    const char *name;
    bool channel;
    bool inTurn;
};

void PrintTo(const OwnTimeOutRow &row, std::ostream *os)
{
    *os << row.name;
}

class HidSettlementCutByItsTimeOut : public HidDeviceRecord, public ::testing::WithParamInterface<OwnTimeOutRow> {};

TEST_P(HidSettlementCutByItsTimeOut, LeavesTheAnswerOwedAndWritesNothing)
{
    const OwnTimeOutRow &row = GetParam();
    HidModuleRig rig;
    ModuleKeySetting key(rig.module.publicKey());
    void *h = nullptr;
    ASSERT_TRUE(connectPlainOrInTheChannel(rig, &h, row.channel));
    // The reports of one listing's answer, the trailing one included.
    uint64_t count = 0;
    const size_t beforeListing = answeredIns(rig.device);
    ASSERT_RC(COSAPI_RET_OK, listCount(h, &count));
    const size_t answerReports = answeredIns(rig.device) - beforeListing;
    ASSERT_GT(answerReports, 0u);

    ASSERT_TRUE(cutAListingThenEnroll(rig, h));
    const size_t taken = rig.gate->taken();
    _deviceContext ownTimeOut = timeOutOf(150);
    auto start = std::chrono::steady_clock::now();
    uint32_t rc = COSAPI_GetFPList(h, &ownTimeOut, nullptr, &count);
    std::printf("[ figure ] %s: the call with a time-out of 150 ms: %s after %lld ms\n", row.name, retnames::name(rc),
                msSince(start));
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, rc);
    EXPECT_EQ(rig.gate->taken(), taken) << "a command was written while an answer was owed";
    rig.module.setEnrolled(kEnrolledAfterTheCut + 1);

    const size_t before = answeredIns(rig.device);
    if (row.inTurn) {
        rig.gate->passAnswers(answerReports);
        rig.gate->onTaken([&rig] { rig.gate->open(); });
    } else {
        rig.gate->open();
    }
    rig.device.Kick();
    ASSERT_TRUE(answerArrived(rig, before, 1));
    start = std::chrono::steady_clock::now();
    rc = listCount(h, &count);
    rig.gate->onTaken(nullptr);
    rig.open();
    std::printf("[ figure ] %s: the third listing: %s, count %llu, after %lld ms\n", row.name, retnames::name(rc),
                static_cast<unsigned long long>(count), msSince(start));
    EXPECT_RC(COSAPI_RET_OK, rc);
    EXPECT_EQ(count, kListed + 2) << "an earlier listing's answer was taken as this one's";
    EXPECT_RC(COSAPI_RET_OK, listCount(h, &count));
    EXPECT_EQ(count, kListed + 2);
}

const OwnTimeOutRow kOwnTimeOutRows[] = {
    {"Plain_AnswersTogether", false, false},
    {"Plain_AnswersInTurn", false, true},
    {"InTheChannel_AnswersTogether", true, false},
    {"InTheChannel_AnswersInTurn", true, true},
};
INSTANTIATE_TEST_SUITE_P(HidRoad, HidSettlementCutByItsTimeOut, ::testing::ValuesIn(kOwnTimeOutRows),
                         rowName<OwnTimeOutRow>);

// A module that never answers a cut listing: calls with a time-out of their
// own far shorter than the owed window end their wait with it and write
// nothing, as long as the window lasts; once it has passed (on the device
// layer's clock), the debt is given up and the next call gets its own
// answer.
TEST_F(HidDeviceRecord, AnAnswerNeverGivenIsOwedUntilItsWindowEnds)
{
    ShiftedBoundClock clock;
    HidModuleRig rig;
    void *h = nullptr;
    ASSERT_RC(COSAPI_RET_OK, rig.connect(&h));
    rig.module.queueFault(modsim::Fault{modsim::FaultKind::Silence, modsim::cmd::IndexTable});
    ASSERT_TRUE(cutASilentListing(rig, h));
    const size_t taken = rig.gate->taken();
    _deviceContext ownTimeOut = timeOutOf(150);
    uint64_t count = 0;
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_GetFPList(h, &ownTimeOut, nullptr, &count));
        EXPECT_EQ(rig.gate->taken(), taken) << "a command was written while an answer was owed";
        ShiftedBoundClock::moveOn(BaseAPIEx_USBKey::kOwedWindowMs / 4);
    }
    ShiftedBoundClock::moveOn(BaseAPIEx_USBKey::kOwedWindowMs);
    EXPECT_RC(COSAPI_RET_OK, listCount(h, &count));
    EXPECT_EQ(count, kListed);
}

// ---- A debt is one device's, and it ends ---------------------------------------

// A module on a bus of several: its model, its pipe, the gate in front of it.
struct BusModule {
    explicit BusModule(std::initializer_list<unsigned> slots)
        : usb(modsim::makeUsbHidModule(model)), gate(std::make_shared<Gate>(usb.adapter))
    {
        for (unsigned slot : slots)
            model.setEnrolled(slot);
    }
    modsim::ModuleModel model;
    modsim::UsbModule<modsim::UsbHidModuleHandler> usb;
    std::shared_ptr<Gate> gate;
    usbsim::UsbSimDevice *device = nullptr;
    int address = 0;
};

class ModuleBus {
public:
    BusModule &plug(int address, std::initializer_list<unsigned> slots)
    {
        modules_.push_back(std::make_unique<BusModule>(slots));
        BusModule &m = *modules_.back();
        m.address = address;
        m.device = &bed_.AddDevice(1, address, modsim::usbHidModuleSpec(), m.gate);
        return m;
    }
    // COSAPI_Connect to the module listed at the address, under a bound of
    // boundMs (0: none) and with the block ctx (null: none).
    uint32_t connect(int address, void **handle, uint64_t boundMs = 0, _deviceContext *ctx = nullptr)
    {
        *handle = nullptr;
        _COSAPI_ENUM_ELEMENT element;
        const std::string why = sim::findListedElement(usbsim::UsbPath(1, address, 0), COSTYPE_HID_FP_MODULE, element);
        EXPECT_TRUE(why.empty()) << why;
        if (!why.empty())
            return COSAPI_RET_UNKOWN;
        if (boundMs == 0)
            return COSAPI_Connect(&element, ctx, handle);
        COSAPI_CallBoundScope bound(boundMs);
        return COSAPI_Connect(&element, ctx, handle);
    }

private:
    usbsim::UsbSimTestbed bed_;
    std::vector<std::unique_ptr<BusModule>> modules_;
};

::testing::AssertionResult cutAVerification(BusModule &m, void *h)
{
    return cutAVerification(
        *m.gate,
        [&m] {
            m.gate->open();
            m.device->Kick();
        },
        h);
}

// The module sends an answer after all (to end a wait that had no limit).
void answerAfterAll(BusModule &m)
{
    m.usb.handler->pipe().injectMessage(modsim::buildFrame({0x00}));
    while (std::optional<modsim::Report> r = m.usb.handler->pipe().hostReads())
        m.usb.adapter->QueueAnswer(std::vector<uint8_t>(r->begin(), r->end()));
    m.device->Kick();
}

// Module A's verification is cut after its first report; A is closed and
// unplugged, and module B is plugged in at A's bus and address. B gets no
// report of A's message: its connect writes only its own commands, at once,
// and B answers them.
TEST_F(HidDeviceRecord, AModulePluggedInWhereACutOneLeftGetsOnlyItsOwnReports)
{
    ModuleBus bus;
    BusModule &a = bus.plug(9, {1, 2, 3});
    void *cut = nullptr;
    ASSERT_RC(COSAPI_RET_OK, bus.connect(9, &cut));
    ASSERT_TRUE(cutAVerification(a, cut));
    ASSERT_RC(COSAPI_RET_OK, COSAPI_DisConnect(cut, nullptr));
    a.device->UnplugAndFreeAddress();

    BusModule &b = bus.plug(9, {5, 6});
    b.usb.handler->pipe().rejectReportsThatStartNoMessage();
    for (uint64_t boundMs : {uint64_t{3000}, uint64_t{0}}) {
        SCOPED_TRACE(boundMs != 0 ? "a connect under a bound of 3 s" : "a connect without bound or time-out");
        void *h = nullptr;
        const auto start = std::chrono::steady_clock::now();
        uint32_t rc;
        {
            LateRelease answers(kLongAfter, [&b] { answerAfterAll(b); });
            rc = bus.connect(9, &h, boundMs);
            EXPECT_FALSE(answers.fired()) << "the connect waited for an answer B never owed";
        }
        std::printf("[ figure ] connect to B at A's address%s: %s after %lld ms\n",
                    boundMs != 0 ? " under a bound of 3 s" : "", retnames::name(rc), msSince(start));
        ASSERT_RC(COSAPI_RET_OK, rc);
        uint64_t count = 0;
        EXPECT_RC(COSAPI_RET_OK, listCount(h, &count));
        EXPECT_EQ(count, 2u);
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, nullptr));
    }
    const std::vector<modsim::Report> reports = b.usb.handler->pipe().hostReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front()[4], modsim::kHostFirstMarker) << "B's first report continued A's message";
    EXPECT_EQ(b.usb.handler->pipe().rejectedReports(), 0u) << "B got reports of A's message";
    EXPECT_EQ(b.model.count(modsim::cmd::VerifyList), 0u);
    EXPECT_TRUE(b.model.rejectedFrames().empty()) << "B met a broken frame";
}

// A module whose message was cut after its first report drops what it has
// of it (it reset itself, or gave up on the rest) and stays at its address;
// or it takes the rest and never answers the message; or it takes no report
// for longer than the window, then drops what it has. Either way the debt is
// never settled: the next connect, with neither a bound nor a time-out of
// its own, waits for it no longer than its window, and then the module
// answers that connection's commands (or the next one's) as its own.
TEST_F(HidDeviceRecord, ADebtThatIsNeverSettledEndsWithItsWindow)
{
    enum class Module { DropsTheHalf, NeverAnswers, TakesNoMore };
    const struct {
        const char *name;
        Module module;
    } rows[] = {
        {"the module drops the half message", Module::DropsTheHalf},
        {"the module never answers the message", Module::NeverAnswers},
        {"the module takes no report any more", Module::TakesNoMore},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBus bus;
        BusModule &m = bus.plug(9, {1, 2, 3});
        m.usb.handler->pipe().rejectReportsThatStartNoMessage();
        void *cut = nullptr;
        ASSERT_RC(COSAPI_RET_OK, bus.connect(9, &cut));
        ASSERT_TRUE(cutAVerification(m, cut));
        if (row.module == Module::DropsTheHalf)
            m.usb.handler->pipe().flush();
        if (row.module == Module::NeverAnswers)
            m.model.queueFault(modsim::Fault{modsim::FaultKind::Silence});
        ASSERT_RC(COSAPI_RET_OK, COSAPI_DisConnect(cut, nullptr));
        // The module that takes no more drops what it has and takes again
        // only when a wait without limit has gone on for long.
        const auto takesAgain = [&m] {
            m.usb.handler->pipe().flush();
            m.gate->open();
            m.device->Kick();
        };
        if (row.module != Module::TakesNoMore) {
            m.gate->open();
            m.device->Kick();
        }

        void *h = nullptr;
        uint32_t rc;
        bool waitedOn;
        const auto start = std::chrono::steady_clock::now();
        {
            // A wait without limit ends only when the module answers after all.
            LateRelease answers(kLongAfter, [&m, &row, &takesAgain] {
                if (row.module == Module::TakesNoMore)
                    takesAgain();
                else
                    answerAfterAll(m);
            });
            rc = bus.connect(9, &h);
            waitedOn = answers.fired();
        }
        std::printf("[ figure ] %s: connect without bound or time-out %s after %lld ms\n", row.name, retnames::name(rc),
                    msSince(start));
        EXPECT_FALSE(waitedOn) << "the connect waited for the debt without limit";
        if (row.module == Module::TakesNoMore) {
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, rc) << "the module took nothing";
            if (!waitedOn)
                takesAgain();
            ASSERT_RC(COSAPI_RET_OK, bus.connect(9, &h));
        } else {
            ASSERT_RC(COSAPI_RET_OK, rc);
        }
        uint64_t count = 0;
        EXPECT_RC(COSAPI_RET_OK, listCount(h, &count));
        EXPECT_EQ(count, kListed);
        EXPECT_EQ(m.model.count(modsim::cmd::VerifyList), row.module == Module::NeverAnswers ? 1u : 0u);
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, nullptr));
    }
}

// Five modules, each with a debt (a message cut after its first report, or
// a listing whose answer it keeps back), are closed and unplugged. Their
// records outlive them no longer than the debts' window: once it has passed,
// the next connection's look-up leaves only the records in use.
TEST_F(HidDeviceRecord, TheRecordsOfUnpluggedModulesGoOnceTheirDebtsEnd)
{
    ShiftedBoundClock clock;
    // Records of earlier tests whose debts have ended go with this look-up;
    // the one it makes is held, so that it stays.
    ShiftedBoundClock::moveOn(BaseAPIEx_USBKey::kOwedWindowMs + 1000);
    const std::shared_ptr<DeviceRecord> held = DeviceRecord::of("hid-record-test:held");
    const size_t baseline = DeviceRecord::count();

    ModuleBus bus;
    for (int address = 10; address < 15; ++address) {
        SCOPED_TRACE(address);
        BusModule &m = bus.plug(address, {1, 2, 3});
        void *h = nullptr;
        ASSERT_RC(COSAPI_RET_OK, bus.connect(address, &h));
        if (address % 2 == 0) {
            ASSERT_TRUE(cutAVerification(m, h));
        } else {
            const bool landed = usbbound::cutAfterTheWrite(
                *m.gate, [&m] { m.gate->holdAnswers(); },
                [h] {
                    COSAPI_CallBoundScope bound(300);
                    uint64_t count = 0;
                    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_GetFPList(h, nullptr, nullptr, &count));
                });
            ASSERT_TRUE(landed) << writecut::kTooBusy;
        }
        ASSERT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, nullptr));
        m.device->UnplugAndFreeAddress();
    }
    const size_t withDebts = DeviceRecord::count();
    ShiftedBoundClock::moveOn(BaseAPIEx_USBKey::kOwedWindowMs + 1000);
    bus.plug(15, {1});
    void *h = nullptr;
    ASSERT_RC(COSAPI_RET_OK, bus.connect(15, &h));
    const size_t after = DeviceRecord::count();
    std::printf("[ figure ] records: %zu before, %zu with five unplugged modules' debts, %zu after their window\n",
                baseline, withDebts, after);
    EXPECT_EQ(withDebts, baseline + 5) << "a debt did not keep its record while it was owed";
    EXPECT_EQ(after, baseline + 1) << "records of unplugged modules stayed";
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, nullptr));
}

// ---- Connections that take the module over ---------------------------------------

// A time-out of the caller's own: longer than the time an answer is handed
// on, far shorter than the owed window.
_deviceContext handOverPlusOneSecond()
{
    static_assert(BaseAPIEx_USBKey::kHandOverMs + 1000 < BaseAPIEx_USBKey::kOwedWindowMs / 2,
                  "a time-out between the time an answer is handed on and the owed window");
    return timeOutOf(BaseAPIEx_USBKey::kHandOverMs + 1000);
}

// Connections A and B are open; A's listing is cut while the module keeps its
// answer back, a slot is enrolled, and A is closed. B was opened before A
// closed: it awaits A's answer for the whole owed window, not only while it
// is handed on to connections opened after the close. The module answers
// after the hand-over time (on the device layer's clock) and B lists at
// once: B drops A's answer and counts the new slot. Were the answer not
// awaited, B's command would go out and A's answer, which the module lets
// go as it takes that command, would be taken for B's.
TEST_F(HidDeviceRecord, AConnectionOpenBeforeTheWriterClosedAwaitsTheAnswerForTheWholeWindow)
{
    ShiftedBoundClock clock;
    HidModuleRig rig;
    void *a = nullptr;
    void *b = nullptr;
    ASSERT_RC(COSAPI_RET_OK, rig.connect(&a));
    ASSERT_RC(COSAPI_RET_OK, rig.connect(&b));
    ASSERT_TRUE(cutAListingThenEnroll(rig, a));
    uint64_t count = 0;
    ASSERT_RC(COSAPI_RET_OK, rig.disconnect(a));
    ShiftedBoundClock::moveOn(BaseAPIEx_USBKey::kHandOverMs + 500);

    rig.gate->onTaken([&rig] { rig.gate->open(); });
    uint32_t rc;
    const auto start = std::chrono::steady_clock::now();
    {
        LateRelease answers(milliseconds(200), [&rig] { rig.open(); });
        rc = listCount(b, &count);
    }
    rig.gate->onTaken(nullptr);
    rig.open();
    std::printf("[ figure ] B's listing: %s, count %llu, after %lld ms\n", retnames::name(rc),
                static_cast<unsigned long long>(count), msSince(start));
    EXPECT_RC(COSAPI_RET_OK, rc);
    EXPECT_EQ(count, kListed + 1) << "A's answer was taken as B's";
}

// A's listing is cut and the module never answers it; A is closed. The next
// connection, opened after the close, awaits that answer only while it is
// handed on: its connect, with a time-out of its own longer than that and
// far shorter than the owed window, gives the answer up and gets the
// module's answers to its own commands.
TEST_F(HidDeviceRecord, AModuleThatNeverAnsweredIsHeardAgainSoonByTheNextConnection)
{
    HidModuleRig rig;
    void *a = nullptr;
    ASSERT_RC(COSAPI_RET_OK, rig.connect(&a));
    rig.module.queueFault(modsim::Fault{modsim::FaultKind::Silence, modsim::cmd::IndexTable});
    ASSERT_TRUE(cutASilentListing(rig, a));
    ASSERT_RC(COSAPI_RET_OK, rig.disconnect(a));
    uint64_t count = 0;

    _deviceContext ctx = handOverPlusOneSecond();
    void *next = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const uint32_t rc = rig.connect(&next, 0, &ctx);
    std::printf("[ figure ] the next connection's connect: %s after %lld ms\n", retnames::name(rc), msSince(start));
    ASSERT_RC(COSAPI_RET_OK, rc) << "the connect awaited the answer past the time it is handed on";
    EXPECT_RC(COSAPI_RET_OK, listCount(next, &count));
    EXPECT_EQ(count, kListed);
}

// Connections A and B are open; A's listing is cut while the module keeps its
// answer back, a slot is enrolled, and the answer arrives in the IN
// transfers A keeps standing. B's listing takes the module over with what
// those transfers brought: it drops A's answer at once and counts the new
// slot, with a time-out of its own far shorter than the owed window (an
// answer lost on the way would leave B awaiting it until that time-out).
TEST_F(HidDeviceRecord, AnAnswerThatCameInTheOtherConnectionsTransfersIsTakenOver)
{
    HidModuleRig rig;
    void *a = nullptr;
    void *b = nullptr;
    ASSERT_RC(COSAPI_RET_OK, rig.connect(&a));
    ASSERT_RC(COSAPI_RET_OK, rig.connect(&b));
    ASSERT_TRUE(cutAListingThenEnroll(rig, a));
    uint64_t count = 0;
    const size_t before = answeredIns(rig.device);
    rig.open();
    // The first report of the answer: A's one transfer left standing by the
    // cut read takes it.
    ASSERT_TRUE(answerArrived(rig, before, 1));

    _deviceContext ctx = handOverPlusOneSecond();
    const auto start = std::chrono::steady_clock::now();
    const uint32_t rc = COSAPI_GetFPList(b, &ctx, nullptr, &count);
    std::printf("[ figure ] B's listing: %s, count %llu, after %lld ms\n", retnames::name(rc),
                static_cast<unsigned long long>(count), msSince(start));
    EXPECT_RC(COSAPI_RET_OK, rc) << "B awaited an answer that had come";
    EXPECT_EQ(count, kListed + 1);
    EXPECT_RC(COSAPI_RET_OK, listCount(a, &count));
    EXPECT_EQ(count, kListed + 1);
}

}  // namespace
