// A bulk-only command cut short, end to end: the match-on-chip module behind
// USB mass storage (COS type 33) on the real libusb transport under
// umockdev, driven through the flat interface only.
//
// A call bound runs out while the device keeps back the data phase of an
// answer, or the status of a command with a data-out phase, and lets it go
// later or never; or the device stops a data phase with its IN endpoint
// halted. The device works through its commands in order, so whatever it
// still owes stands ahead of every later answer until the host resets it.
// Each later call must get its own answer. A device that refuses the reset
// leaves the connection failing with a clear code, sending no command,
// until it takes one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BulkOnlyCut.h"
#include "COSAPI.h"
#include "COSAPI_CallBound.h"
#include "COSAPI_Ops.h"
#include "MassStorage.h"
#include "ReturnCodeAssert.h"
#include "ShiftedBoundClock.h"
#include "UsbCommon.h"
#include "module/ModuleModel.h"
#include "module/ModuleUsbAdapters.h"
#include "usb/BulkOnly.h"
#include "usb/ListedElement.h"
#include "usb/UsbSim.h"

namespace {

using usbsim::BulkOnlyAdapter;
using Clock = BulkOnlyAdapter::Clock;
using std::chrono::milliseconds;

// The bound of the call that is cut short.
constexpr uint64_t kBoundMs = 200;
// The bound of a call that a step of the device ends (the test's clock moves
// on past it): never reached by the clock alone.
constexpr uint64_t kFarBoundMs = 20000;
// Each transfer's own limit here (the transport's is a minute): a call that
// met a device waiting on an earlier command fails in seconds, not minutes.
constexpr uint32_t kTransferLimitMs = 3000;
// What the module holds.
const std::vector<uint64_t> kEnrolled = {3, 7, 12};

int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

// The module on the bus and a caller's connection to it.
class MassModule {
public:
    MassModule()
        : model_(config()), usb_(modsim::makeUsbMassStorageModule(model_)),
          device_(bed_.AddDevice(1, 7, modsim::usbMassStorageModuleSpec(), usb_.adapter))
    {
        for (uint64_t slot : kEnrolled)
            model_.setEnrolled(static_cast<unsigned>(slot));
    }
    ~MassModule()
    {
        if (handle_ != nullptr)
            COSAPI_DisConnect(handle_, nullptr);
    }
    MassModule(const MassModule &) = delete;
    MassModule &operator=(const MassModule &) = delete;

    ::testing::AssertionResult connect()
    {
        const std::string why = sim::connectListedElement(usbsim::UsbPath(1, 7, 0), COSTYPE_MASS_BHOLM_R562, &handle_);
        if (!why.empty())
            return ::testing::AssertionFailure() << why;
        return ::testing::AssertionSuccess();
    }

    // Closes the connection; a later connect() opens a new one to the same device.
    uint32_t disconnect()
    {
        const uint32_t rc = COSAPI_DisConnect(handle_, nullptr);
        handle_ = nullptr;
        return rc;
    }

    // A further connection of this process to the same module; the caller closes it.
    void *connectAnother()
    {
        void *h = nullptr;
        const std::string why = sim::connectListedElement(usbsim::UsbPath(1, 7, 0), COSTYPE_MASS_BHOLM_R562, &h);
        EXPECT_EQ(why, "");
        return h;
    }

    void *h() const { return handle_; }
    modsim::ModuleModel &model() { return model_; }
    BulkOnlyAdapter &adapter() { return *usb_.adapter; }
    // Whether the module keeps its queued answers across the bulk-only reset (it drops them by default).
    void keepAnswersAcrossReset(bool keep) { usb_.target->keepAnswersAcrossReset(keep); }

    // What the host did to the device since the last call of this.
    std::vector<std::string> newEvents()
    {
        const std::vector<std::string> all = usb_.adapter->Events();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
        seen_ = all.size();
        return fresh;
    }

private:
    static modsim::ModuleConfig config()
    {
        modsim::ModuleConfig cfg;
        cfg.link = modsim::ModuleLink::MassStorage;
        return cfg;
    }

    modsim::ModuleModel model_;
    modsim::UsbMassStorageModule usb_;
    usbsim::UsbSimTestbed bed_;
    usbsim::UsbSimDevice &device_;
    void *handle_ = nullptr;
    size_t seen_ = 0;
};

uint32_t countFingerprints(void *h)
{
    uint64_t count = 0;
    return COSAPI_GetFPList(h, nullptr, nullptr, &count);
}

bool isCommandBlock(const std::string &event)
{
    return event.compare(0, 4, "cbw ") == 0;
}

// The three calls after a cut, on the connection h (the module's first by
// default): each must get its own right answer.
void expectOwnAnswers(MassModule &m, void *h = nullptr)
{
    if (h == nullptr)
        h = m.h();
    m.model().setEnrolled(7);
    const modsim::ModuleConfig cfg = m.model().config();
    _COSAPI_DevInfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetDeviceInfo(h, nullptr, DEVINFO_SERIAL_NUMBER | DEVINFO_FP_INDEX_LIMIT, &info))
        << "device information";
    EXPECT_EQ(0, std::memcmp(info.serialNumber, cfg.serialNumber.data(), cfg.serialNumber.size()))
        << "the serial number is another answer's";
    EXPECT_EQ(info.fpIndexLimit, cfg.fpIndexLimit);

    uint64_t count = 0;
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetFPList(h, nullptr, nullptr, &count)) << "count of the fingerprint list";
    EXPECT_EQ(count, kEnrolled.size());
    std::vector<_COSAPI_FPRecord> records(kEnrolled.size() + 1);
    uint64_t capacity = records.size();
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetFPList(h, nullptr, records.data(), &capacity)) << "fingerprint list";
    std::vector<uint64_t> slots;
    for (uint64_t i = 0; i < capacity && i < records.size(); ++i)
        slots.push_back(records[i].value);
    EXPECT_EQ(slots, kEnrolled);

    _COSAPI_FPRecord seven;
    COSAPI_InitFPRecord(&seven);
    COSAPI_InitFPRecord_Index(&seven, 7);
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DeleteFP(h, nullptr, &seven, 1)) << "deletion of slot 7";
    EXPECT_EQ(m.model().enrolledSlots(), (std::vector<unsigned>{3, 12})) << "another template went";
}

// The recovery that must come before the first command after a cut: the
// class's reset request to the module's interface (0), then the halts of
// the bulk-in and the bulk-out endpoint cleared.
void expectRecoveryFirst(const std::vector<std::string> &events)
{
    const std::vector<std::string> recovery = {"reset", "clear-halt 81", "clear-halt 02"};
    ASSERT_GE(events.size(), recovery.size() + 1);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3), recovery);
    EXPECT_TRUE(isCommandBlock(events[3])) << events[3];
    EXPECT_EQ(std::count(events.begin(), events.end(), "reset"), 1) << "one recovery is enough";
}

// A call cut by the bound while the device keeps back the status of a
// command with a data-out phase; what the host did so far counts as seen.
void cutAtTheStatus(MassModule &m)
{
    const bool landed = bulkonlycut::CutAfterTheWrite(
        m.adapter(), [&m] { m.adapter().HoldNextDataOutStatus(); },
        [&m] {
            COSAPI_CallBoundScope bound(kBoundMs);
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, countFingerprints(m.h())) << "the cut call";
        });
    ASSERT_TRUE(landed) << bulkonlycut::kTooBusy;
    m.newEvents();
}

class MassRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        UsbCommon_SetPauseHook(noPause);
        MassStorage_Inner_SetTimeoutForTest(kTransferLimitMs);
    }
    void TearDown() override
    {
        MassStorage_Inner_SetTimeoutForTest(0);
        UsbCommon_SetPauseHook(nullptr);
    }
};

enum class Cut {
    DataInHeld,           // the data phase of the list's answer (a data-in command) is kept back
    DataOutStatusHeld,    // the status of the list's request (a data-out command) is kept back
    DataInStalledMidway,  // the data phase stops after one packet with the IN endpoint halted
};

struct CutRow {
    const char *name;
    Cut cut;
    int releaseAfterBoundMs;  // when the device lets the held phase go; -1: never
    uint32_t cutAnswer;       // what the cut call answers
};

void script(BulkOnlyAdapter &adapter, const CutRow &row, Clock::time_point callStart)
{
    const Clock::time_point release = row.releaseAfterBoundMs < 0
                                          ? BulkOnlyAdapter::kNever
                                          : callStart + milliseconds(kBoundMs + row.releaseAfterBoundMs);
    switch (row.cut) {
    case Cut::DataInHeld:
        adapter.HoldNextDataIn(release);
        break;
    case Cut::DataOutStatusHeld:
        adapter.HoldNextDataOutStatus(release);
        break;
    case Cut::DataInStalledMidway:
        adapter.StallNextDataInAfter(512);
        break;
    }
}

TEST_F(MassRecovery, CallsAfterACommandCutShortGetTheirOwnAnswers)
{
    const CutRow rows[] = {
        // A data phase or a status cut by the bound is a wait that timed out.
        {"data phase held, let go 100 ms after the bound", Cut::DataInHeld, 100, COSAPI_RET_DEV_TIMEOUT},
        {"data phase held, let go 400 ms after the bound", Cut::DataInHeld, 400, COSAPI_RET_DEV_TIMEOUT},
        {"data phase held, let go 1 s after the bound", Cut::DataInHeld, 1000, COSAPI_RET_DEV_TIMEOUT},
        {"data phase held for ever", Cut::DataInHeld, -1, COSAPI_RET_DEV_TIMEOUT},
        {"status held, let go 100 ms after the bound", Cut::DataOutStatusHeld, 100, COSAPI_RET_DEV_TIMEOUT},
        {"status held, let go 400 ms after the bound", Cut::DataOutStatusHeld, 400, COSAPI_RET_DEV_TIMEOUT},
        {"status held, let go 1 s after the bound", Cut::DataOutStatusHeld, 1000, COSAPI_RET_DEV_TIMEOUT},
        {"status held for ever", Cut::DataOutStatusHeld, -1, COSAPI_RET_DEV_TIMEOUT},
        // The rest of the data never comes after the halt: the phase stays
        // short of what was asked until the bound ends it.
        {"data phase stalled midway", Cut::DataInStalledMidway, -1, COSAPI_RET_DEV_TIMEOUT},
    };
    for (const CutRow &row : rows) {
        SCOPED_TRACE(row.name);
        MassModule m;
        ASSERT_TRUE(m.connect());
        uint32_t rc = COSAPI_RET_OK;
        const bool landed = bulkonlycut::CutAfterTheWrite(
            m.adapter(),
            [&] {
                m.newEvents();
                script(m.adapter(), row, Clock::now());
            },
            [&] {
                COSAPI_CallBoundScope bound(kBoundMs);
                rc = countFingerprints(m.h());
            });
        ASSERT_TRUE(landed) << bulkonlycut::kTooBusy;
        EXPECT_RC(row.cutAnswer, rc) << "the cut call";
        const std::vector<std::string> cut = m.newEvents();
        EXPECT_EQ(std::count(cut.begin(), cut.end(), "reset"), 0) << "the cut call reset the device itself";

        expectOwnAnswers(m);
        expectRecoveryFirst(m.newEvents());
    }
}

// A connection closed right after a cut call resets the device as it closes,
// so that a new connection to it starts clean. Closed under the bound that
// cut the call, it sends nothing more: the new connection then resets the
// device before its first command. Either way every call of the new
// connection gets its own answer.
TEST_F(MassRecovery, AConnectionClosedAfterACutLeavesTheNextConnectionClean)
{
    const std::vector<std::string> recovery = {"reset", "clear-halt 81", "clear-halt 02"};
    struct Row {
        const char *name;
        Cut cut;
        bool closedUnderTheBound;
    };
    const Row rows[] = {
        {"data phase held, closed after the bound", Cut::DataInHeld, false},
        {"status held, closed after the bound", Cut::DataOutStatusHeld, false},
        {"data phase held, closed under the bound", Cut::DataInHeld, true},
        {"status held, closed under the bound", Cut::DataOutStatusHeld, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MassModule m;
        ASSERT_TRUE(m.connect());
        uint32_t closed = COSAPI_RET_OK;
        {
            std::unique_ptr<COSAPI_CallBoundScope> bound;
            const bool landed = bulkonlycut::CutAfterTheWrite(
                m.adapter(),
                [&] {
                    script(m.adapter(), {row.name, row.cut, -1, 0}, Clock::now());
                },
                [&] {
                    bound.reset();
                    bound = std::make_unique<COSAPI_CallBoundScope>(kBoundMs);
                    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, countFingerprints(m.h())) << "the cut call";
                });
            ASSERT_TRUE(landed) << bulkonlycut::kTooBusy;
            m.newEvents();
            if (row.closedUnderTheBound)
                closed = m.disconnect();
        }
        if (!row.closedUnderTheBound)
            closed = m.disconnect();
        EXPECT_RC(COSAPI_RET_OK, closed) << "the disconnect";
        EXPECT_EQ(m.newEvents(), row.closedUnderTheBound ? std::vector<std::string>{} : recovery)
            << "what the disconnect sent";

        ASSERT_TRUE(m.connect());
        expectOwnAnswers(m);
        const std::vector<std::string> next = m.newEvents();
        if (row.closedUnderTheBound)
            expectRecoveryFirst(next);
        else
            EXPECT_EQ(std::count(next.begin(), next.end(), "reset"), 0) << "the device was reset twice";
    }
}

// A device that refuses the reset when the connection closes: the disconnect
// ends all the same, and a new connection never answers with another
// command's data. While the device refuses, the new connection's first
// command (its set-up inside COSAPI_Connect) tries the reset, is not sent,
// and the connect fails with a clear code; once the device takes a reset,
// every call gets its own answer.
TEST_F(MassRecovery, ARecoveryRefusedAtCloseLeavesNoOtherCommandsDataToTheNextConnection)
{
    struct Row {
        const char *name;
        BulkOnlyAdapter::ResetAnswer refusal;
        uint64_t closeBoundMs;  // 0: closed without a bound
        uint32_t answer;        // what a new connection answers while the device refuses
    };
    const Row rows[] = {
        {"reset stalled", BulkOnlyAdapter::ResetAnswer::Stall, 0, COSAPI_RET_COMMUNICATE_FAIL},
        {"reset unanswered, closed under a bound", BulkOnlyAdapter::ResetAnswer::Ignore, 300, COSAPI_RET_DEV_TIMEOUT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MassModule m;
        ASSERT_TRUE(m.connect());
        ASSERT_NO_FATAL_FAILURE(cutAtTheStatus(m));
        const size_t commandsBefore = m.model().commands().size();
        m.adapter().SetResetAnswer(row.refusal);
        {
            const uint64_t token = row.closeBoundMs ? COSAPI_BeginCallBound(row.closeBoundMs) : 0;
            const uint32_t closed = m.disconnect();
            if (token)
                COSAPI_EndCallBound(token);
            EXPECT_RC(COSAPI_RET_OK, closed) << "the disconnect";
        }
        EXPECT_EQ(m.newEvents(), std::vector<std::string>{"reset"}) << "what the disconnect sent";

        MassStorage_Inner_SetTimeoutForTest(300);
        _COSAPI_ENUM_ELEMENT element;
        ASSERT_EQ(sim::findListedElement(usbsim::UsbPath(1, 7, 0), COSTYPE_MASS_BHOLM_R562, element), "");
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE("connect while the device refuses, attempt " + std::to_string(attempt + 1));
            void *h = nullptr;
            EXPECT_RC(row.answer, COSAPI_Connect(&element, nullptr, &h));
            const std::vector<std::string> events = m.newEvents();
            EXPECT_FALSE(events.empty()) << "no reset was tried";
            EXPECT_EQ(std::count(events.begin(), events.end(), "reset"), static_cast<long>(events.size()))
                << "something but the reset reached the device";
        }
        EXPECT_EQ(m.model().commands().size(), commandsBefore) << "a command reached the module";
        MassStorage_Inner_SetTimeoutForTest(kTransferLimitMs);

        m.adapter().SetResetAnswer(BulkOnlyAdapter::ResetAnswer::Accept);
        ASSERT_TRUE(m.connect());
        expectOwnAnswers(m);
        expectRecoveryFirst(m.newEvents());
    }
}

// The reset request as it goes on the wire, and a command that ended with a
// valid status is followed by no reset.
TEST_F(MassRecovery, TheResetRequestIsTheClassRequestToTheInterface)
{
    MassModule m;
    ASSERT_TRUE(m.connect());
    EXPECT_RC(COSAPI_RET_OK, countFingerprints(m.h()));
    EXPECT_TRUE(m.adapter().ResetRequests().empty()) << "a command that ended well is followed by no reset";

    const bool landed = bulkonlycut::CutAfterTheWrite(
        m.adapter(), [&m] { m.adapter().HoldNextDataIn(); },
        [&m] {
            COSAPI_CallBoundScope bound(kBoundMs);
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, countFingerprints(m.h()));
        });
    ASSERT_TRUE(landed) << bulkonlycut::kTooBusy;
    EXPECT_RC(COSAPI_RET_OK, countFingerprints(m.h()));
    // bmRequestType 0x21 (class, interface, to the device), bRequest 0xFF,
    // wValue 0, wIndex the interface (0), wLength 0.
    const std::vector<std::vector<uint8_t>> expected = {{0x21, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
    EXPECT_EQ(m.adapter().ResetRequests(), expected);
}

// A device that refuses the reset: every later call fails with a clear code
// and sends the module nothing, until the device takes a reset again.
TEST_F(MassRecovery, ARefusedRecoveryFailsEveryCallUntilTheDeviceTakesAReset)
{
    struct Row {
        const char *name;
        BulkOnlyAdapter::ResetAnswer refusal;
        uint64_t callBoundMs;    // 0: the later calls run without a bound
        uint32_t transferLimit;  // the transport's own limit of each transfer
        uint32_t answer;
    };
    const Row rows[] = {
        {"reset stalled", BulkOnlyAdapter::ResetAnswer::Stall, 0, kTransferLimitMs, COSAPI_RET_COMMUNICATE_FAIL},
        // A recovery that cannot finish under the call's bound ends with it
        // and leaves the connection to recover at its next call.
        {"reset unanswered, calls under a bound", BulkOnlyAdapter::ResetAnswer::Ignore, 300, kTransferLimitMs,
         COSAPI_RET_DEV_TIMEOUT},
        // Without a bound the reset waits the transport's own limit.
        {"reset unanswered, calls without a bound", BulkOnlyAdapter::ResetAnswer::Ignore, 0, 300,
         COSAPI_RET_DEV_TIMEOUT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MassModule m;
        ASSERT_TRUE(m.connect());
        ASSERT_NO_FATAL_FAILURE(cutAtTheStatus(m));
        const size_t commandsBefore = m.model().commands().size();
        m.adapter().SetResetAnswer(row.refusal);
        MassStorage_Inner_SetTimeoutForTest(row.transferLimit);
        for (int call = 0; call < 2; ++call) {
            SCOPED_TRACE("later call " + std::to_string(call + 1));
            const uint64_t saved = row.callBoundMs ? COSAPI_BeginCallBound(row.callBoundMs) : 0;
            _COSAPI_DevInfo info;
            const uint32_t rc = call == 0 ? COSAPI_GetDeviceInfo(m.h(), nullptr, DEVINFO_SERIAL_NUMBER, &info)
                                          : countFingerprints(m.h());
            if (row.callBoundMs)
                COSAPI_EndCallBound(saved);
            EXPECT_RC(row.answer, rc);
            const std::vector<std::string> events = m.newEvents();
            EXPECT_EQ(events, std::vector<std::string>{"reset"}) << "only the reset is tried, no command follows";
        }
        EXPECT_EQ(m.model().commands().size(), commandsBefore) << "a command reached the module";
        MassStorage_Inner_SetTimeoutForTest(kTransferLimitMs);

        m.adapter().SetResetAnswer(BulkOnlyAdapter::ResetAnswer::Accept);
        expectOwnAnswers(m);
        expectRecoveryFirst(m.newEvents());
    }
}

// Where the bound cuts a module command: its write exchange took the
// module's frame, and its read exchange, which fetches the answer the module
// queued for it, was not made or was cut.
enum class ModuleCut {
    BetweenExchanges,    // the bound passes as the write's status goes out, before the read exchange
    WriteStatusLetGo,    // the device holds the write's status until 100 ms after the bound
    WriteStatusForEver,  // the device holds the write's status for ever
};

struct ModuleCutRow {
    const char *name;
    ModuleCut cut;
    bool keepsAnswerAcrossReset;  // the module keeps its queued answer across the bulk-only reset
};

// Cuts the list call on connection h at the row's point; the module then
// holds the list's answer (unless the device's reset drops it).
void cutModuleCommand(MassModule &m, void *h, const ModuleCutRow &row)
{
    const size_t commandsBefore = m.model().commands().size();
    const auto arm = [&m, &row] {
        const Clock::time_point callStart = Clock::now();
        switch (row.cut) {
        case ModuleCut::BetweenExchanges:
            m.adapter().AtNextDataOutStatus(ShiftedBoundClock::passAnHour);
            break;
        case ModuleCut::WriteStatusLetGo:
            m.adapter().HoldNextDataOutStatus(callStart + milliseconds(kBoundMs + 100));
            break;
        case ModuleCut::WriteStatusForEver:
            m.adapter().HoldNextDataOutStatus();
            break;
        }
    };
    const bool landed = bulkonlycut::CutAfterTheWrite(m.adapter(), arm, [h, &row] {
        // Where the device's step ends the bound, the bound itself is far
        // enough off that the write always ends before it on a busy machine.
        COSAPI_CallBoundScope bound(row.cut == ModuleCut::BetweenExchanges ? kFarBoundMs : kBoundMs);
        EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, countFingerprints(h)) << "the cut call";
    });
    ASSERT_TRUE(landed) << bulkonlycut::kTooBusy;
    EXPECT_EQ(m.model().commands().size(), commandsBefore + 1) << "the module did not take the cut command";
    m.newEvents();
}

const ModuleCutRow kModuleCutRows[] = {
    {"between the exchanges, module drops its answer at a reset", ModuleCut::BetweenExchanges, false},
    {"between the exchanges, module keeps its answer across a reset", ModuleCut::BetweenExchanges, true},
    {"write's status let go after the bound, module drops its answer at a reset", ModuleCut::WriteStatusLetGo, false},
    {"write's status let go after the bound, module keeps its answer across a reset", ModuleCut::WriteStatusLetGo,
     true},
    {"write's status held for ever, module drops its answer at a reset", ModuleCut::WriteStatusForEver, false},
    {"write's status held for ever, module keeps its answer across a reset", ModuleCut::WriteStatusForEver, true},
};

class ModuleAnswerOwed : public MassRecovery {
protected:
    ShiftedBoundClock clock_;
};

// The module keeps the answer of a command whose read exchange the bound
// cut off; whether the device keeps it across the bulk-only reset or drops
// it there, every later call gets its own answer, and none answers OK with
// another command's.
TEST_F(ModuleAnswerOwed, EveryCallAfterACutModuleCommandGetsItsOwnAnswer)
{
    for (const ModuleCutRow &row : kModuleCutRows) {
        SCOPED_TRACE(row.name);
        MassModule m;
        m.keepAnswersAcrossReset(row.keepsAnswerAcrossReset);
        ASSERT_TRUE(m.connect());
        ASSERT_NO_FATAL_FAILURE(cutModuleCommand(m, m.h(), row));
        expectOwnAnswers(m);
    }
}

// The answer a cut command left is the device's: a second connection of the
// process meets it whether the first is still open or has closed (a close
// after the bound recovers the transport as it closes, and leaves the
// module's answer to whoever speaks to the module next).
TEST_F(ModuleAnswerOwed, ASecondConnectionMeetsTheAnswerTheFirstLeft)
{
    for (const ModuleCutRow &row : kModuleCutRows) {
        for (const bool firstClosed : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (firstClosed ? ", first connection closed" : ", first still open"));
            MassModule m;
            m.keepAnswersAcrossReset(row.keepsAnswerAcrossReset);
            ASSERT_TRUE(m.connect());
            ASSERT_NO_FATAL_FAILURE(cutModuleCommand(m, m.h(), row));
            if (firstClosed) {
                EXPECT_RC(COSAPI_RET_OK, m.disconnect());
            }
            void *second = m.connectAnother();
            if (second == nullptr)
                continue;
            expectOwnAnswers(m, second);
            if (!firstClosed)
                expectOwnAnswers(m, m.h());
            EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(second, nullptr));
        }
    }
}

// The answer left owed is fetched within the next call's bound: when that
// bound passes first (here: the device takes the reset only as the bound
// passes, so the recovery ends after it), the call writes no command, not
// even the read that fetches the answer, and the answer stays owed for the
// call after it.
TEST_F(ModuleAnswerOwed, AnAnswerNotFetchedWithinTheNextCallsBoundStaysOwed)
{
    for (const bool keeps : {false, true}) {
        SCOPED_TRACE(keeps ? "module keeps its answer across a reset" : "module drops its answer at a reset");
        MassModule m;
        m.keepAnswersAcrossReset(keeps);
        ASSERT_TRUE(m.connect());
        ASSERT_NO_FATAL_FAILURE(cutModuleCommand(m, m.h(), {"status held", ModuleCut::WriteStatusForEver, keeps}));
        const size_t commandsBefore = m.model().commands().size();
        m.adapter().AtNextResetAccepted(ShiftedBoundClock::passAnHour);
        {
            COSAPI_CallBoundScope bound(kFarBoundMs);
            _COSAPI_DevInfo info;
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_GetDeviceInfo(m.h(), nullptr, DEVINFO_SERIAL_NUMBER, &info));
        }
        EXPECT_EQ(m.newEvents(), (std::vector<std::string>{"reset", "clear-halt 81", "clear-halt 02"}))
            << "a command went out after the bound had passed";
        EXPECT_EQ(m.model().commands().size(), commandsBefore);
        expectOwnAnswers(m);
    }
}

}  // namespace
