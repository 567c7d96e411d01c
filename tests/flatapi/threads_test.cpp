/*
 * Threads on one connection to a simulated HID fingerprint module behind the
 * transport function list (no preload, so this also runs under the address
 * and thread sanitizers): two threads never read each other's answers, and a
 * disconnect in the middle of their calls ends them cleanly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "COSAPI_CallBound.h"
#include "api/fingerprint/FPAPI.h"
#include "Hammer.h"
#include "HidModuleFixture.h"

using namespace flattest;

namespace {

/* The HID module, each transfer giving the other threads a turn first: at
   this seam a transfer takes so little time that two threads would rarely
   meet in the middle of a message otherwise. */
class TurnTakingHidModule : public modsim::HidModuleDevice {
public:
    using HidModuleDevice::HidModuleDevice;
    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     modsim::Bytes &answer) override
    {
        std::this_thread::yield();
        return HidModuleDevice::transfer(context, data, dataLength, answerCapacity, answer);
    }
};

using HidModule = HidModuleFixture<TurnTakingHidModule>;

TEST_F(HidModule, TwoThreadsOnOneConnectionGetOnlyTheirOwnAnswers)
{
    /* Many calls: at this seam a call is short, and a fault shows only when
       the two threads meet inside one exchange. */
    const int calls = hammerCalls(2000);
    const HammerOutcome r = hammer(handle, nullptr, calls, 3, model.config());
    EXPECT_EQ(r.calls, 2 * calls);
    EXPECT_EQ(r.failed, 0) << r.first;
    EXPECT_EQ(r.wrong, 0) << r.first;
}

/* Four threads on the connection, every call under a call bound far beyond
   its time: a thread waits for the connection's lock with the bound's timed
   wait (which ThreadSanitizer must see take the lock), and each still gets
   only its own answers. */
TEST_F(HidModule, ThreadsUnderCallBoundsGetOnlyTheirOwnAnswers)
{
    const int calls = hammerCalls(1000);
    const modsim::ModuleConfig cfg = model.config();
    HammerOutcome outcomes[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            HammerOutcome &r = outcomes[t];
            for (int i = 0; i < calls; ++i) {
                COSAPI_CallBoundScope bound(600000);
                const HammerOutcome one = hammerOneThread(handle, nullptr, 1, i + t, 3, cfg);
                r.calls += one.calls;
                r.failed += one.failed;
                r.wrong += one.wrong;
                if (r.first.empty())
                    r.first = one.first;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const HammerOutcome &r : outcomes) {
        EXPECT_EQ(r.calls, calls);
        EXPECT_EQ(r.failed, 0) << r.first;
        EXPECT_EQ(r.wrong, 0) << r.first;
    }
}

/* Below the flat functions: two threads on the fingerprint object of one
   connection share its sender, whose exchanges stay whole. */
TEST_F(HidModule, TheSenderKeepsEachExchangeWhole)
{
    _COSAPIContext *context = COSAPI_Inner_Context(handle);
    ASSERT_NE(context, nullptr);
    FPAPI *fp = context->instance->fpAPI;
    const int calls = hammerCalls(2000);
    auto count = [&](int *bad) {
        for (int i = 0; i < calls; ++i) {
            uint64_t n = 0;
            if (fp->getFPList(context->devHandle, nullptr, nullptr, &n) != COSAPI_RET_OK || n != 3)
                ++*bad;
        }
    };
    int badA = 0, badB = 0;
    std::thread other(count, &badA);
    count(&badB);
    other.join();
    EXPECT_EQ(badA + badB, 0);
}

/* Two threads keep calling until the handle is gone; the main thread closes
   it once they have made some calls. Every answer is right or says the
   handle is gone, and once gone it stays gone. */
TEST_F(HidModule, DisconnectWhileTwoThreadsCallEndsThemCleanly)
{
    std::atomic<int> calls{0};
    void *h = handle;
    const modsim::ModuleConfig cfg = model.config();
    struct Seen {
        int ok = 0, gone = 0, other = 0, afterGone = 0;
    };
    /* Bounded, so that a handle that never closes fails the test instead of
       keeping the threads calling for ever. */
    const int kMaxCalls = 100000;
    auto caller = [&](int offset, Seen *seen) {
        for (int i = 0; seen->gone < 3 && i < kMaxCalls; ++i) {
            HammerOutcome one = hammerOneThread(h, nullptr, 1, i + offset, 3, cfg);
            calls.fetch_add(1);
            if (one.failed == 0 && one.wrong == 0) {
                seen->ok++;
                seen->afterGone += seen->gone > 0;
            } else if (one.wrong == 0 && one.lastCode == COSAPI_RET_ARGUMENTBAD) {
                seen->gone++;
            } else {
                seen->other++;
                ADD_FAILURE() << one.first;
            }
        }
    };
    Seen a, b;
    std::thread first(caller, 0, &a);
    std::thread second(caller, 1, &b);
    while (calls.load() < 20)
        std::this_thread::yield();
    EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
    handle = nullptr;
    first.join();
    second.join();
    EXPECT_EQ(a.gone, 3);
    EXPECT_EQ(b.gone, 3);
    EXPECT_GT(a.ok + b.ok, 0);
    EXPECT_EQ(a.other + b.other, 0);
    EXPECT_EQ(a.afterGone + b.afterGone, 0) << "a closed handle stays closed";
    EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_ARGUMENTBAD);
}

}  // namespace
