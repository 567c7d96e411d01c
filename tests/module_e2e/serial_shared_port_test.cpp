// Two connections of one process to one serial module: an exchange that one
// of them cut short leaves the module's answer owed on the port, and
// whichever connection takes the port next awaits that answer and drops it
// before its own command, so that no call answers with the other
// connection's answer. The same when the connection that cut its exchange
// has been closed since.
//
// The rows of the first table drive the cut by the module's script: the
// module holds the cut command and lets its answer go only when the other
// connection waits on the line for an answer. The second table runs many
// threads on both connections under random call bounds or random time-outs
// of each transfer and counts the calls that answered OK with the wrong
// answer; it judges nothing by time.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI_CallBound.h"
#include "senders/BaseAPIEx_SerialFPModule.h"
#include "ModuleRoads.h"
#include "ReleaseAtRead.h"
#include "ReturnCodeAssert.h"
#include "ReturnCodeNames.h"

namespace moduleroad {
namespace {

// The two questions, whose answers differ: the listing of the module that
// holds slots 1 and 2, and the index limit (100).
enum class Ask { Listing, IndexLimit };

struct Answer {
    uint32_t rc;
    bool right;  // meaningful when rc is OK
};

// The serial module holding slots 1 and 2.
class SharedPort : public ::testing::Test {
public:
    SimulatedModule module{kSerialRoad};
    ModuleKeySetting key{module.model().publicKey()};

    void SetUp() override
    {
        module.model().setEnrolled(1);
        module.model().setEnrolled(2);
    }
    _deviceContext *ctx() { return module.context(); }

    // A connection without its session key: the module keeps one session,
    // which each connection's opening starts anew (keyAll sets it once all
    // are open).
    void *open() { return connectTo(module); }
    void keyAll(const std::vector<void *> &handles)
    {
        for (void *h : handles)
            EXPECT_RC(COSAPI_RET_OK, COSAPI_SetCommCryptKey(h, ctx(), kSessionKey, sizeof kSessionKey));
    }

    // Changes the mode of the port's node until its change time has moved
    // (a clock that ticks coarsely may take a few tries).
    void changeModeOfThePortsNode()
    {
        _COSAPI_ENUM_ELEMENT element;
        ASSERT_TRUE(module.element(element));
        struct stat before;
        ASSERT_EQ(0, stat(element.path, &before));
        for (int attempt = 0; attempt < 100; ++attempt) {
            ASSERT_EQ(0, chmod(element.path, attempt % 2 == 0 ? 0660 : 0600));
            struct stat after;
            ASSERT_EQ(0, stat(element.path, &after));
            if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        FAIL() << "the change time of " << element.path << " did not move";
    }

    Answer ask(void *h, _deviceContext *block, Ask what)
    {
        if (what == Ask::Listing) {
            uint64_t count = 0;
            const uint32_t rc = COSAPI_GetFPList(h, block, nullptr, &count);
            return {rc, count == 2};
        }
        _COSAPI_DevInfo info{};
        const uint32_t rc = COSAPI_GetDeviceInfo(h, block, DEVINFO_FP_INDEX_LIMIT, &info);
        return {rc, info.fpIndexLimit == module.model().config().fpIndexLimit};
    }
};

uint8_t commandOf(Ask what)
{
    return what == Ask::Listing ? cmd::IndexTable : cmd::SysParam;
}

Ask otherThan(Ask what)
{
    return what == Ask::Listing ? Ask::IndexLimit : Ask::Listing;
}

// ---- An answer owed by one connection, met by another -------------------------

enum class CutConnection {
    StaysOpen,    // the other connection meets the debt while it is open
    ClosedFirst,  // closed after its cut; the other was opened before the close
};

struct OwedRow {
    const char *name;
    Ask cut;  // what the first connection asks, cut short by its bound
    CutConnection cutConnection;
};

void PrintTo(const OwedRow &row, std::ostream *os)
{
    *os << row.name;
}

class AnswerOwedOnThePort : public SharedPort, public ::testing::WithParamInterface<OwedRow> {};

// The module holds the first connection's command past its bound; its answer
// goes only once the other connection waits on the line for an answer longer
// than the wait for a quiet line does. That connection's command, written
// meanwhile, would find the held answer before its own.
TEST_P(AnswerOwedOnThePort, TheOtherConnectionGetsItsOwnAnswers)
{
    const OwedRow &row = GetParam();
    void *first = open();
    void *other = open();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(other, nullptr);
    keyAll({first, other});

    const size_t before = module.model().count(commandOf(row.cut));
    // The module holds the command whenever it comes; the bound only has to
    // pass after the call wrote it. On a busy machine (or under a sanitizer)
    // it can pass before: such a call owes nothing, and the cut is made again
    // under a bound twice as long, until the module holds the command. Every
    // bound tried ends well within the answer's owed window.
    bool cut = false;
    for (uint64_t boundMs = 50; boundMs <= 1600 && !cut; boundMs *= 2) {
        module.model().holdCommand(commandOf(row.cut));
        {
            COSAPI_CallBoundScope bound(boundMs);
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, ask(first, ctx(), row.cut).rc);
        }
        cut = module.model().waitHeld(2000);
    }
    ASSERT_TRUE(cut) << "no cut call wrote the held command";
    if (row.cutConnection == CutConnection::ClosedFirst) {
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(first, ctx()));
        first = nullptr;
    }

    const Ask mine = otherThan(row.cut);
    {
        ReleaseAtRead release(module.model(), BaseAPIEx_SerialFPModule::kDiscardWaitMs);
        const Answer answer = ask(other, ctx(), mine);
        EXPECT_TRUE(release.released());
        EXPECT_RC(COSAPI_RET_OK, answer.rc);
        EXPECT_TRUE(answer.right) << "answered with the other connection's answer";
    }
    for (Ask again : {mine, row.cut}) {
        const Answer answer = ask(other, ctx(), again);
        EXPECT_RC(COSAPI_RET_OK, answer.rc);
        EXPECT_TRUE(answer.right);
    }
    if (first) {
        const Answer answer = ask(first, ctx(), row.cut);
        EXPECT_RC(COSAPI_RET_OK, answer.rc);
        EXPECT_TRUE(answer.right);
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(first, ctx()));
    }
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(other, ctx()));
    EXPECT_EQ(module.model().count(commandOf(row.cut)), before + (first ? 3u : 2u));
}

const OwedRow kOwedRows[] = {
    {"ListingCutOtherOpen", Ask::Listing, CutConnection::StaysOpen},
    {"IndexLimitCutOtherOpen", Ask::IndexLimit, CutConnection::StaysOpen},
    {"ListingCutThenClosed", Ask::Listing, CutConnection::ClosedFirst},
    {"IndexLimitCutThenClosed", Ask::IndexLimit, CutConnection::ClosedFirst},
};

INSTANTIATE_TEST_SUITE_P(SerialRoad, AnswerOwedOnThePort, ::testing::ValuesIn(kOwedRows),
                         [](const ::testing::TestParamInfo<OwedRow> &info) { return std::string(info.param.name); });

// A connection opened after the cut connection was closed, while the module
// still holds the cut command: its opening awaits the owed answer and drops
// it, and its calls get their own answers. The cut command is a listing in
// the channel (an answer that came later than it is awaited would also be
// known in the channel for what it is) or the line calibration of an opening
// cut by its bound, whose plain answer the next opening's own calibration
// would take for its own.
struct AfterCloseRow {
    const char *name;
    bool cutAtOpening;
};

void PrintTo(const AfterCloseRow &row, std::ostream *os)
{
    *os << row.name;
}

class OwedAfterTheClose : public SharedPort, public ::testing::WithParamInterface<AfterCloseRow> {};

TEST_P(OwedAfterTheClose, ConnectionOpenedAfterTheCutOneClosedGetsItsOwnAnswers)
{
    const AfterCloseRow &row = GetParam();
    const uint8_t held = row.cutAtOpening ? cmd::LineCalibration : cmd::IndexTable;
    const size_t before = module.model().count(held);
    // On a busy machine the bound can pass before the cut call has written
    // the held command: such a call owes nothing, and the cut is made again
    // until the module holds the command.
    bool cut = false;
    for (int attempt = 0; attempt < 8 && !cut; ++attempt) {
        if (row.cutAtOpening) {
            module.model().holdCommand(held);
            _COSAPI_ENUM_ELEMENT element;
            ASSERT_TRUE(module.element(element));
            void *first = nullptr;
            COSAPI_CallBoundScope bound(30);
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_Connect(&element, ctx(), &first));
            ASSERT_EQ(first, nullptr);
        } else {
            void *first = open();
            ASSERT_NE(first, nullptr);
            keyAll({first});
            module.model().holdCommand(held);
            {
                COSAPI_CallBoundScope bound(50);
                EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, ask(first, ctx(), Ask::Listing).rc);
            }
            EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(first, ctx()));
        }
        cut = module.model().waitHeld(2000);
    }
    ASSERT_TRUE(cut) << "no cut call wrote the held command";

    void *next = nullptr;
    {
        ReleaseAtRead release(module.model(), BaseAPIEx_SerialFPModule::kDiscardWaitMs);
        next = open();
        EXPECT_TRUE(release.released());
    }
    ASSERT_NE(next, nullptr);
    keyAll({next});
    for (Ask what : {Ask::IndexLimit, Ask::Listing}) {
        const Answer answer = ask(next, ctx(), what);
        EXPECT_RC(COSAPI_RET_OK, answer.rc);
        EXPECT_TRUE(answer.right);
    }
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(next, ctx()));
    EXPECT_EQ(module.model().count(held), before + 2);
}

const AfterCloseRow kAfterCloseRows[] = {
    {"ListingInTheChannel", false},
    {"PlainCalibrationOfAnOpening", true},
};

INSTANTIATE_TEST_SUITE_P(SerialRoad, OwedAfterTheClose, ::testing::ValuesIn(kAfterCloseRows),
                         [](const ::testing::TestParamInfo<AfterCloseRow> &info) {
                             return std::string(info.param.name);
                         });

// ---- Many threads on two connections ----------------------------------------

enum class Cut {
    RandomCallBounds,        // 30-300 ms around each call; each transfer 3 s
    RandomTransferTimeOuts,  // 10-120 ms for each transfer; no bound
};

struct StormRow {
    const char *name;
    Cut cut;
    // The port's node has its mode changed between the two connections'
    // openings (as a udev rule does): the port is still one device.
    bool modeChangedBetweenOpenings;
};

void PrintTo(const StormRow &row, std::ostream *os)
{
    *os << row.name;
}

class ManyThreadsOnTwoConnections : public SharedPort, public ::testing::WithParamInterface<StormRow> {};

// 16 threads, 8 on each connection: one connection lists, the other asks the
// index limit, 320 calls in all, while the module answers the listing 60 ms
// and the index limit 40 ms after their commands. Many calls are cut short;
// none may answer OK with an answer that is not its own.
TEST_P(ManyThreadsOnTwoConnections, NoCallAnswersOkWithTheOtherConnectionsAnswer)
{
    constexpr unsigned kThreadsPerConnection = 8;
    constexpr unsigned kCallsPerThread = 20;
    const StormRow &row = GetParam();
    void *lister = open();
    if (row.modeChangedBetweenOpenings)
        changeModeOfThePortsNode();
    void *asker = open();
    ASSERT_NE(lister, nullptr);
    ASSERT_NE(asker, nullptr);
    keyAll({lister, asker});
    module.model().setAnswerDelay(0, {{cmd::IndexTable, 60}, {cmd::SysParam, 40}});

    std::mutex tallyMutex;
    std::map<uint32_t, unsigned> codes;
    unsigned okRight = 0;
    unsigned okWrong = 0;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 2 * kThreadsPerConnection; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t * 7919u + 17u);
            const Ask what = t % 2 == 0 ? Ask::Listing : Ask::IndexLimit;
            void *h = what == Ask::Listing ? lister : asker;
            for (unsigned call = 0; call < kCallsPerThread; ++call) {
                _deviceContext block = *ctx();
                Answer answer{};
                if (row.cut == Cut::RandomCallBounds) {
                    COSAPI_CallBoundScope bound(std::uniform_int_distribution<uint64_t>(30, 300)(random));
                    answer = ask(h, &block, what);
                } else {
                    block.timeoutMs = std::uniform_int_distribution<uint64_t>(10, 120)(random);
                    answer = ask(h, &block, what);
                }
                std::lock_guard<std::mutex> lock(tallyMutex);
                ++codes[answer.rc];
                if (answer.rc == COSAPI_RET_OK)
                    ++(answer.right ? okRight : okWrong);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    std::string figures;
    for (const auto &code : codes)
        figures += std::string(" ") + retnames::name(code.first) + "=" + std::to_string(code.second);
    std::cout << row.name << ": " << 2 * kThreadsPerConnection * kCallsPerThread << " calls, OK right " << okRight
              << ", OK wrong " << okWrong << ";" << figures << "\n";
    EXPECT_EQ(okWrong, 0u) << "calls answered OK with the other connection's answer";
    EXPECT_GT(okRight, 0u);

    // Once the storm is over, both connections get their own answers.
    module.model().setAnswerDelay(0);
    for (void *h : {lister, asker})
        for (Ask what : {Ask::Listing, Ask::IndexLimit}) {
            const Answer answer = ask(h, ctx(), what);
            EXPECT_RC(COSAPI_RET_OK, answer.rc);
            EXPECT_TRUE(answer.right);
        }
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(lister, ctx()));
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(asker, ctx()));
}

const StormRow kStormRows[] = {
    {"RandomCallBounds", Cut::RandomCallBounds, false},
    {"RandomTransferTimeOuts", Cut::RandomTransferTimeOuts, false},
    {"RandomCallBoundsModeChangedBetweenOpenings", Cut::RandomCallBounds, true},
    {"RandomTransferTimeOutsModeChangedBetweenOpenings", Cut::RandomTransferTimeOuts, true},
};

INSTANTIATE_TEST_SUITE_P(SerialRoad, ManyThreadsOnTwoConnections, ::testing::ValuesIn(kStormRows),
                         [](const ::testing::TestParamInfo<StormRow> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace moduleroad
