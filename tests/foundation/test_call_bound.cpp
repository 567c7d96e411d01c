/*
 * The calling thread's call bound at the device I/O dispatcher: the block a
 * transfer reaches its transport with under a bound (its own time-out cut to
 * the time left, a block without one given the time left), no write once the
 * bound has passed, nested bounds, a read past the bound that still takes an
 * answer waiting on a serial line, no effect at all on a thread that opened
 * none, bounds ended in the wrong order, and the finite wait of the further
 * reports of a begun message. The bound runs on the serial transport's clock,
 * which these tests move by hand.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "COSAPI_CallBound.h"
#include "CallDeadline.h"
#include "DeviceIo.h"
#include "SerialComm.h"
#include "funclist/FuncListDevice.h"
#include "serial/PtyDevice.h"

namespace {

/* The serial transport's clock, moved only by the test and by a wait for
   input that finds nothing: such a wait lets the time it was given pass. A
   wait looks at the line without waiting in real time. */
struct HandClock {
    static int64_t now;

    static int64_t Now() { return now; }
    static int WaitReadable(int fd, int64_t timeoutMs)
    {
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, 0);
        if (ready == 0)
            now += timeoutMs;
        return ready;
    }
    static int WaitWritable(int, int64_t) { return 1; }
};
int64_t HandClock::now = 0;

/* A device handle of the dispatcher, on the hand-moved clock; the test
   opens it (Open) and it is closed at the end. */
class OnHandClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        HandClock::now = 1000000;
        const SerialCommTiming timing = {HandClock::Now, HandClock::WaitReadable, HandClock::WaitWritable};
        SerialComm_Inner_SetTiming(&timing);
    }
    void TearDown() override
    {
        if (handle != nullptr) {
            EXPECT_EQ(DEVIO_RET_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
        }
        SerialComm_Inner_SetTiming(nullptr);
    }
    void Open(const _DEV_ENUM_ELEMENT &element)
    {
        ASSERT_EQ(DEVIO_RET_OK, DeviceIo_Connect_Ex(&element, nullptr, &handle));
    }

    void *handle = nullptr;
};

/* A transport that keeps the block each transfer reached it with and
   answers every transfer that receives. */
class BlockRecorder : public sim::FuncListDevice {
public:
    struct Seen {
        bool hadBlock;
        _deviceContext block;
    };

    int32_t transfer(const _deviceContext *context, const uint8_t *, uint64_t, uint64_t, sim::Bytes &answer) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back({context != nullptr, context != nullptr ? *context : _deviceContext{}});
        if (context == nullptr || context->direction != DEVCTX_SEND_ONLY)
            answer = {0x90, 0x00};
        return DEVIO_RET_OK;
    }
    std::vector<Seen> seen() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    void forget()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.clear();
    }

private:
    std::vector<Seen> seen_;
};

/* A caller's block, its other fields set so that a block rebuilt from
   nothing would show. */
_deviceContext Block(uint32_t direction, uint8_t timeoutValid, uint64_t timeoutMs)
{
    _deviceContext block;
    std::memset(&block, 0, sizeof block);
    block.direction = direction;
    block.baudRate = 57600;
    block.parity = 2;
    block.timeoutValid = timeoutValid;
    block.timeoutMs = timeoutMs;
    block.lunValid = 1;
    block.lun = 3;
    return block;
}

bool SameBlock(const _deviceContext &a, const _deviceContext &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class AtTheDispatcher : public OnHandClock {
protected:
    void SetUp() override
    {
        OnHandClock::SetUp();
        ASSERT_TRUE(reg.ok());
        Open(reg.element());
    }

    /* One transfer with the block given (null: none); a receive-only one
       sends no data. */
    int32_t Transfer(_deviceContext *block)
    {
        static const uint8_t command[] = {0x00, 0x84, 0x00, 0x00, 0x08};
        const bool sends = block == nullptr || block->direction != DEVCTX_RECEIVE_ONLY;
        uint8_t answer[16];
        uint64_t answerLength = sizeof answer;
        return DeviceIo_SendCmd_Ex(handle, block, sends ? command : nullptr, sends ? sizeof command : 0, answer,
                                   &answerLength);
    }
    /* The time-out the last transfer reached the transport with: -1 when
       none reached it, -2 when it came with no time-out. */
    int64_t SentWithMs(_deviceContext *block)
    {
        dev.forget();
        const int32_t rc = Transfer(block);
        const std::vector<BlockRecorder::Seen> seen = dev.seen();
        if (seen.empty()) {
            EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, rc) << "a transfer held back answers DEV_TIMEOUT";
            return -1;
        }
        EXPECT_EQ(DEVIO_RET_OK, rc);
        EXPECT_TRUE(seen.back().hadBlock);
        return seen.back().block.timeoutValid ? static_cast<int64_t>(seen.back().block.timeoutMs) : -2;
    }

    BlockRecorder dev;
    sim::FuncListRegistration reg{dev};
};

const uint8_t kSet = 1;
const uint64_t kSame = UINT64_MAX;     /* the transport gets the caller's block as it is */
const uint64_t kHeld = UINT64_MAX - 1; /* the transfer never reaches the transport */

TEST_F(AtTheDispatcher, TheBlockATransferReachesItsTransportWith)
{
    const struct {
        const char *name;
        int64_t boundMs; /* -1: no bound */
        int64_t elapsedMs;
        bool noBlock;
        uint32_t direction;
        uint8_t timeoutValid;
        uint64_t timeoutMs;
        uint64_t seenMs; /* with timeoutValid set, else kSame or kHeld */
    } rows[] = {
        /* Without a bound a time-out limits each transfer, as the caller gave it. */
        {"no bound, own time-out", -1, 0, false, DEVCTX_SEND_RECEIVE, kSet, 3000, kSame},
        {"no bound, send only", -1, 0, false, DEVCTX_SEND_ONLY, kSet, 3000, kSame},
        {"no bound, no time-out", -1, 0, false, DEVCTX_SEND_RECEIVE, 0, 0, kSame},
        {"no bound, time-out of zero", -1, 0, false, DEVCTX_RECEIVE_ONLY, kSet, 0, kSame},
        {"no bound, no block", -1, 0, true, 0, 0, 0, kSame},
        /* Under a bound each transfer waits no longer than the time left. */
        {"own time-out longer than the bound", 200, 0, false, DEVCTX_SEND_RECEIVE, kSet, 3000, 200},
        {"send only", 200, 0, false, DEVCTX_SEND_ONLY, kSet, 3000, 200},
        {"receive only", 200, 0, false, DEVCTX_RECEIVE_ONLY, kSet, 3000, 200},
        {"own time-out shorter than the bound", 200, 0, false, DEVCTX_SEND_RECEIVE, kSet, 50, 50},
        {"no time-out", 200, 0, false, DEVCTX_SEND_RECEIVE, 0, 3000, 200},
        {"time-out of zero (no limit here)", 200, 0, false, DEVCTX_SEND_RECEIVE, kSet, 0, 200},
        {"no block", 200, 0, true, 0, 0, 0, 200},
        {"own time-out, 150 ms gone", 200, 150, false, DEVCTX_SEND_RECEIVE, kSet, 3000, 50},
        {"no time-out, 150 ms gone", 200, 150, false, DEVCTX_RECEIVE_ONLY, 0, 0, 50},
        /* Past the bound nothing is written; a read looks once. */
        {"passed: send and receive", 200, 200, false, DEVCTX_SEND_RECEIVE, kSet, 3000, kHeld},
        {"passed: send only", 200, 250, false, DEVCTX_SEND_ONLY, kSet, 3000, kHeld},
        {"passed: no block", 200, 250, true, 0, 0, 0, kHeld},
        {"opened passed: send only", 0, 0, false, DEVCTX_SEND_ONLY, 0, 0, kHeld},
        {"passed: receive only", 200, 250, false, DEVCTX_RECEIVE_ONLY, kSet, 3000, 1},
        {"passed: receive only, no time-out", 200, 250, false, DEVCTX_RECEIVE_ONLY, 0, 0, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        dev.forget();
        _deviceContext block = Block(r.direction, r.timeoutValid, r.timeoutMs);
        const _deviceContext given = block;
        int32_t rc;
        if (r.boundMs >= 0) {
            COSAPI_CallBoundScope bound(static_cast<uint64_t>(r.boundMs));
            HandClock::now += r.elapsedMs;
            rc = Transfer(r.noBlock ? nullptr : &block);
        } else {
            rc = Transfer(r.noBlock ? nullptr : &block);
        }
        EXPECT_TRUE(SameBlock(given, block)) << "the caller's block is left as it was";
        const std::vector<BlockRecorder::Seen> seen = dev.seen();
        if (r.seenMs == kHeld) {
            EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, rc);
            EXPECT_TRUE(seen.empty()) << "nothing reached the transport";
            continue;
        }
        EXPECT_EQ(DEVIO_RET_OK, rc);
        ASSERT_EQ(1u, seen.size());
        if (r.seenMs == kSame) {
            EXPECT_EQ(!r.noBlock, seen[0].hadBlock);
            if (!r.noBlock) {
                EXPECT_TRUE(SameBlock(given, seen[0].block));
            }
            continue;
        }
        ASSERT_TRUE(seen[0].hadBlock) << "a block carries the time left";
        _deviceContext expected = r.noBlock ? _deviceContext{} : given;
        expected.timeoutValid = 1;
        expected.timeoutMs = r.seenMs;
        EXPECT_TRUE(SameBlock(expected, seen[0].block))
            << "time-out " << seen[0].block.timeoutMs << " (valid " << int(seen[0].block.timeoutValid)
            << "), the other fields the caller's";
    }
}

TEST_F(AtTheDispatcher, AnInnerBoundEndsNoLaterThanTheOuterAndEndingItBringsTheOuterBack)
{
    _deviceContext block = Block(DEVCTX_SEND_RECEIVE, kSet, 3000);
    const uint64_t outer = COSAPI_BeginCallBound(200);
    HandClock::now += 100;
    EXPECT_EQ(100, SentWithMs(&block));
    {
        COSAPI_CallBoundScope later(1000);
        EXPECT_EQ(100, SentWithMs(&block)) << "an inner bound that would end later";
        {
            COSAPI_CallBoundScope earlier(40);
            EXPECT_EQ(40, SentWithMs(&block)) << "an inner bound that ends earlier";
            {
                COSAPI_CallBoundScope passed(0);
                EXPECT_EQ(-1, SentWithMs(&block)) << "an inner bound that has passed";
            }
            EXPECT_EQ(40, SentWithMs(&block)) << "ending the passed bound";
        }
        EXPECT_EQ(100, SentWithMs(&block)) << "ending the earlier bound";
    }
    EXPECT_EQ(100, SentWithMs(&block)) << "ending the later bound";
    COSAPI_EndCallBound(outer);
    EXPECT_EQ(3000, SentWithMs(&block)) << "ending the outer bound: the caller's own time-out";
}

TEST_F(AtTheDispatcher, ABoundIsTheOpeningThreadsOwn)
{
    COSAPI_CallBoundScope passed(0);
    _deviceContext mine = Block(DEVCTX_SEND_RECEIVE, kSet, 3000);
    EXPECT_EQ(-1, SentWithMs(&mine)) << "on the thread that opened it";

    dev.forget();
    _deviceContext theirs = Block(DEVCTX_SEND_RECEIVE, kSet, 3000);
    int32_t rc = DEVIO_RET_UNKOWN;
    std::thread other([&] { rc = Transfer(&theirs); });
    other.join();
    EXPECT_EQ(DEVIO_RET_OK, rc) << "another thread never opened one";
    const std::vector<BlockRecorder::Seen> seen = dev.seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_TRUE(SameBlock(theirs, seen[0].block)) << "and its block reaches the transport as it gave it";
}

/* Bounds ended out of order, ended twice, or with a value that names no open
   bound: what stays in force is what the values that did name a bound leave,
   and once the outermost one has ended the thread is unbounded again. */
TEST_F(AtTheDispatcher, AWrongEndLeavesNoBoundBehind)
{
    constexpr int kZero = -1;       /* COSAPI_EndCallBound(0) */
    constexpr int kMadeUp = -2;     /* a value no Begin returned */
    constexpr int kTheirs = -3;     /* a bound another thread opened and has open */
    constexpr int64_t kNone = 3000; /* the caller's own time-out: no bound in force */
    const struct {
        const char *name;
        std::vector<uint64_t> opened;              /* bounds opened in this order, in ms */
        std::vector<std::pair<int, int64_t>> ends; /* what is ended, and the time-out a transfer gets then */
    } rows[] = {
        {"the outer one first", {200, 40}, {{0, kNone}, {1, kNone}}},
        {"the outer one only", {200, 100, 40}, {{0, kNone}}},
        {"a middle one first", {200, 100, 40}, {{1, 200}, {2, 200}, {0, kNone}}},
        {"0", {200, 40}, {{kZero, 40}, {1, 200}, {kZero, 200}, {0, kNone}}},
        {"a made-up value", {200}, {{kMadeUp, 200}, {0, kNone}}},
        {"the inner one twice", {200, 40}, {{1, 200}, {1, 200}, {0, kNone}}},
        {"another thread's", {200}, {{kTheirs, 200}, {0, kNone}}},
    };
    _deviceContext block = Block(DEVCTX_SEND_RECEIVE, kSet, 3000);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        /* Another thread keeps a bound of its own open meanwhile. */
        std::mutex gate;
        std::condition_variable changed;
        uint64_t theirs = 0;
        bool done = false;
        std::thread other([&] {
            std::unique_lock<std::mutex> lock(gate);
            theirs = COSAPI_BeginCallBound(500);
            changed.notify_all();
            changed.wait(lock, [&] { return done; });
            COSAPI_EndCallBound(theirs);
        });
        {
            std::unique_lock<std::mutex> lock(gate);
            changed.wait(lock, [&] { return theirs != 0; });
        }
        std::vector<uint64_t> tokens;
        for (uint64_t ms : r.opened)
            tokens.push_back(COSAPI_BeginCallBound(ms));
        for (const auto &end : r.ends) {
            const uint64_t value = end.first >= 0         ? tokens[end.first]
                                   : end.first == kZero   ? 0
                                   : end.first == kTheirs ? theirs
                                                          : tokens.back() + 1000;
            COSAPI_EndCallBound(value);
            EXPECT_EQ(end.second, SentWithMs(&block)) << "after ending " << end.first;
        }
        EXPECT_EQ(0u, CallDeadline::openCount());
        /* Long after every bound opened here would have passed. */
        HandClock::now += 1000;
        EXPECT_EQ(kNone, SentWithMs(&block)) << "a bound was left behind";
        {
            std::lock_guard<std::mutex> lock(gate);
            done = true;
        }
        changed.notify_all();
        other.join();
    }
}

/* Nesting deeper than the bounds a thread keeps: a bound opened beyond them
   narrows the innermost one kept and ends with it, whichever of them is
   ended first. Bound k (1-based) is opened 1001 - k ms ahead, so each ends
   earlier than the one around it. Ended in reverse, ending the last one
   already brings back the bound of the 63rd; ending the two before it
   changes nothing more; the rest end one by one, down to no bound. */
TEST_F(AtTheDispatcher, BoundsNestedBeyondTheDeepestKeptEndWithTheInnermostKept)
{
    _deviceContext block = Block(DEVCTX_SEND_RECEIVE, kSet, 3000);
    constexpr int64_t kNone = 3000; /* the caller's own time-out */
    const unsigned kept = CallDeadline::kMaxOpen;
    const unsigned opened = kept + 2;
    const auto boundMs = [](unsigned k) { return int64_t(1001) - int64_t(k); };
    const struct {
        const char *name;
        std::vector<unsigned> ends; /* the bounds ended first, 1-based */
        unsigned open;              /* bounds open afterwards */
    } rows[] = {
        {"the last one", {opened}, kept - 1},
        {"the one before the last", {kept + 1}, kept - 1},
        {"the innermost kept", {kept}, kept - 1},
        {"the last one, then the one before it, then the innermost kept", {opened, kept + 1, kept}, kept - 1},
        {"the one before the innermost kept", {kept - 1}, kept - 2},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint64_t> tokens;
        for (unsigned k = 1; k <= opened; ++k)
            tokens.push_back(COSAPI_BeginCallBound(static_cast<uint64_t>(boundMs(k))));
        EXPECT_EQ(kept, CallDeadline::openCount());
        EXPECT_EQ(boundMs(opened), SentWithMs(&block)) << "the last bound opened is in force";
        for (unsigned k : r.ends)
            COSAPI_EndCallBound(tokens[k - 1]);
        EXPECT_EQ(r.open, CallDeadline::openCount());
        EXPECT_TRUE(CallDeadline::active());
        EXPECT_EQ(static_cast<uint64_t>(boundMs(r.open)), CallDeadline::leftMs());
        EXPECT_EQ(boundMs(r.open), SentWithMs(&block)) << "the bound of the " << r.open << "th is in force";
        /* The rest, ended in reverse: each end brings back the bound around
           it; an end of one already ended changes nothing. */
        for (unsigned k = opened; k > 0; --k) {
            COSAPI_EndCallBound(tokens[k - 1]);
            const unsigned open = std::min(r.open, k - 1);
            EXPECT_EQ(open, CallDeadline::openCount()) << "after ending bound " << k;
            EXPECT_EQ(open > 0 ? boundMs(open) : kNone, SentWithMs(&block)) << "after ending bound " << k;
        }
        EXPECT_FALSE(CallDeadline::active());
        EXPECT_EQ(UINT64_MAX, CallDeadline::leftMs());
    }
}

/* A thread of a pool runs one task that ends its bounds in the wrong order
   (the outer one first, or only the outer one), then, after a while, another
   task that opens none: that task runs unbounded. */
TEST_F(AtTheDispatcher, APooledThreadIsUnboundedForItsNextTaskAfterAWrongEnd)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::function<void()>> tasks;
    bool stop = false;
    std::thread worker([&] {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || !tasks.empty(); });
                if (tasks.empty())
                    return;
                task = std::move(tasks.front());
                tasks.erase(tasks.begin());
            }
            task();
            changed.notify_all();
        }
    });
    auto run = [&](std::function<void()> task) {
        std::unique_lock<std::mutex> lock(mutex);
        tasks.push_back(std::move(task));
        changed.notify_all();
        changed.wait(lock, [&] { return tasks.empty(); });
    };

    _deviceContext block = Block(DEVCTX_SEND_RECEIVE, kSet, 3000);
    const struct {
        const char *name;
        bool endInner; /* after the outer one */
    } wrongEnds[] = {{"outer, then inner", true}, {"outer only", false}};
    for (const auto &w : wrongEnds) {
        SCOPED_TRACE(w.name);
        int64_t firstTask = 0;
        run([&] {
            const uint64_t outer = COSAPI_BeginCallBound(100);
            const uint64_t inner = COSAPI_BeginCallBound(50);
            COSAPI_EndCallBound(outer);
            if (w.endInner)
                COSAPI_EndCallBound(inner);
            firstTask = SentWithMs(&block);
        });
        EXPECT_EQ(3000, firstTask);
        HandClock::now += 500;
        int64_t nextTask = 0;
        unsigned open = 1;
        run([&] {
            nextTask = SentWithMs(&block);
            open = CallDeadline::openCount();
        });
        EXPECT_EQ(3000, nextTask) << "the next task met a bound it never opened";
        EXPECT_EQ(0u, open);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    changed.notify_all();
    worker.join();
}

/* The further transfers of a message that has begun (CallDeadline::
   WholeMessage) are written past the bound, each within its own time-out,
   or within the finite wait of a begun message where it has none. */
TEST_F(AtTheDispatcher, AFurtherReportOfABegunMessageWaitsItsOwnTimeOutOrTheFiniteWait)
{
    const struct {
        const char *name;
        bool noBlock;
        uint8_t timeoutValid;
        uint64_t timeoutMs;
        int64_t seenMs;
    } rows[] = {
        {"own time-out", false, kSet, 3000, 3000},
        {"no time-out", false, 0, 0, COSAPI_BOUND_BEGUN_MESSAGE_WAIT_MS},
        {"time-out of zero (no limit)", false, kSet, 0, COSAPI_BOUND_BEGUN_MESSAGE_WAIT_MS},
        {"no block", true, 0, 0, COSAPI_BOUND_BEGUN_MESSAGE_WAIT_MS},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        _deviceContext block = Block(DEVCTX_SEND_ONLY, r.timeoutValid, r.timeoutMs);
        COSAPI_CallBoundScope bound(200);
        HandClock::now += 500;
        CallDeadline::WholeMessage whole;
        EXPECT_EQ(r.seenMs, SentWithMs(r.noBlock ? nullptr : &block));
    }
}

/* A serial line on a pseudo-terminal behind the serial transport, opened
   through the dispatcher. */
class SerialPastTheBound : public OnHandClock {
protected:
    void SetUp() override
    {
        OnHandClock::SetUp();
        ASSERT_TRUE(device.ok());
        _DEV_ENUM_ELEMENT element;
        std::memset(&element, 0, sizeof element);
        element.devType = DEVTYPE_SERIAL_COMM;
        std::snprintf(element.path, sizeof element.path, "%s", device.path().c_str());
        Open(element);
    }

    std::shared_ptr<cosapi_sim::ScriptedSerialModel> model = std::make_shared<cosapi_sim::ScriptedSerialModel>();
    cosapi_sim::PtyDevice device{model};
};

/* The device answered within the bound, but the host runs again only after
   the bound has passed: the answer is on the line and is taken. Nothing is
   written from then on. */
TEST_F(SerialPastTheBound, AnAnswerWaitingOnTheLineIsStillTaken)
{
    const cosapi_sim::Bytes answer = {0xEF, 0x01, 0x5A, 0xA5};
    const struct {
        const char *name;
        uint8_t timeoutValid;
        uint64_t timeoutMs;
    } rows[] = {
        {"own time-out", kSet, 80},
        {"no time-out", 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        COSAPI_CallBoundScope bound(100);
        device.play(cosapi_sim::SerialScript().send(answer));
        ASSERT_TRUE(device.waitHostPending(answer.size(), 10000));
        HandClock::now += 500;

        _deviceContext rx = Block(DEVCTX_RECEIVE_ONLY, r.timeoutValid, r.timeoutMs);
        cosapi_sim::Bytes got(answer.size(), 0xEE);
        uint64_t length = got.size();
        EXPECT_EQ(DEVIO_RET_OK, DeviceIo_SendCmd_Ex(handle, &rx, nullptr, 0, got.data(), &length));
        EXPECT_EQ(answer, got);

        const uint8_t command[] = {0xEF, 0x01, 0x00, 0x01};
        _deviceContext tx = Block(DEVCTX_SEND_ONLY, r.timeoutValid, r.timeoutMs);
        EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, DeviceIo_SendCmd_Ex(handle, &tx, command, sizeof command, nullptr, nullptr));
    }
    EXPECT_TRUE(device.received().empty()) << "no command went out past the bound";
}

}  // namespace
