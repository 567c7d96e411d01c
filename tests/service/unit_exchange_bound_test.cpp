// The limits of the service's library calls (ExchangeBound.h): a call cut
// short by a method's deadline answers only once the deadline has passed,
// also when the library's clock ended the call's bound a millisecond or two
// before the deadline, so that the method tells the cut by its deadline and
// answers the time-out's code, not a failure of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CallDeadline.h"
#include "DeviceClock.h"
#include "ExchangeBound.h"

namespace tsfinger {
namespace {

// The device layer's clock chosen for the test: the monotonic clock (as the
// service's deadlines read it) plus a lead that a call moves on once its
// bound is open, so that the library's bound passes that much before the
// deadline it was opened for.
std::atomic<int64_t> g_leadMs{0};

int64_t leadingClock()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + g_leadMs.load();
}

class ChosenClock {
public:
    ChosenClock()
    {
        g_leadMs = 0;
        DeviceClock_Install(leadingClock);
    }
    ~ChosenClock() { DeviceClock_Install(nullptr); }
};

// A library call on a module that does not answer: it waits until its bound
// (the one exchange() opened) has passed on the library's clock, which leads
// the deadline's by leadMs from the moment the call begins.
uint32_t silentModuleCall(_deviceContext *block, int64_t leadMs)
{
    EXPECT_NE(block, nullptr);
    EXPECT_TRUE(CallDeadline::active());
    g_leadMs = leadMs;
    while (!CallDeadline::passed())
        std::this_thread::yield();
    g_leadMs = 0;
    return COSAPI_RET_DEV_TIMEOUT;
}

TEST(ExchangeUnderADeadline, ACallCutByTheDeadlineAnswersOnceTheDeadlineHasPassed)
{
    ChosenClock clock;
    struct Case {
        const char *name;
        uint64_t deadlineMs;
        uint64_t boundMs;  // the command's own limit
        int64_t leadMs;    // how much sooner the library's clock ends the bound
        bool deadlinePassed;
    } cases[] = {
        {"bound ends with the deadline", 40, kExchangeTimeoutMs, 0, true},
        {"bound ends 1 ms before the deadline", 40, kExchangeTimeoutMs, 1, true},
        {"bound ends 2 ms before the deadline", 40, kExchangeTimeoutMs, 2, true},
        // The command's own limit is the shorter: its time-out is the
        // module's, and the deadline is not waited for.
        {"own limit shorter than the deadline", 5000, 40, 2, false},
    };
    // A thread that loses the processor just before the deadline's check
    // would see the deadline passed even without the wait: each case runs a
    // few times, so that a missing wait shows in some run.
    constexpr int kRuns = 5;
    for (const Case &c : cases) {
        for (int run = 0; run < kRuns; ++run) {
            const Deadline deadline = Deadline::in(c.deadlineMs);
            const uint32_t rc =
                exchange(deadline, c.boundMs, [&](_deviceContext *block) { return silentModuleCall(block, c.leadMs); });
            EXPECT_EQ(rc, uint32_t(COSAPI_RET_DEV_TIMEOUT)) << c.name;
            EXPECT_EQ(deadline.passed(), c.deadlinePassed)
                << c.name << " (run " << run << "): " << deadline.leftMs() << " ms of the deadline left";
            EXPECT_FALSE(CallDeadline::active()) << c.name << ": the bound outlived the call";
        }
    }
}

// No time left: the call is not made and the answer is the time-out's.
TEST(ExchangeUnderADeadline, NoCallOnceTheDeadlineHasPassed)
{
    const Deadline deadline = Deadline::in(0);
    bool called = false;
    EXPECT_EQ(exchange(deadline, kExchangeTimeoutMs,
                       [&](_deviceContext *) {
                           called = true;
                           return uint32_t(COSAPI_RET_OK);
                       }),
              uint32_t(COSAPI_RET_DEV_TIMEOUT));
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tsfinger
