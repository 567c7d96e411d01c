// Named mutexes: one mutex per name, counted holders, recursion, the 256-slot table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CommUtil.h"
#include "CommUtil_Mutex.h"

namespace {

/* Runs `fn` on another thread and waits for it. */
template <typename Fn>
void OnOtherThread(Fn fn)
{
    std::thread t(fn);
    t.join();
}

/* Every test leaves the table empty: filling it shows that no slot leaked. */
void ExpectTableEmpty()
{
    std::vector<void *> handles;
    for (int i = 0; i < 256; ++i) {
        void *h = nullptr;
        ASSERT_EQ(CommUtil_Mutex_Init(("leakcheck_" + std::to_string(i)).c_str(), &h), COMMUTIL_RET_OK) << i;
        handles.push_back(h);
    }
    for (void *h : handles)
        EXPECT_EQ(CommUtil_Mutex_Destroy(h), COMMUTIL_RET_OK);
}

TEST(NamedMutex, ArgumentsAndNames)
{
    void *h = nullptr;
    EXPECT_EQ(CommUtil_Mutex_Init(nullptr, &h), COMMUTIL_RET_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_Mutex_Init("x", nullptr), COMMUTIL_RET_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_Mutex_Destroy(nullptr), COMMUTIL_RET_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_Mutex_Lock(nullptr), COMMUTIL_RET_ARGUMENTBAD);
    EXPECT_EQ(CommUtil_Mutex_Unlock(nullptr), COMMUTIL_RET_ARGUMENTBAD);

    const std::string longest(4096, 'n');
    const std::string tooLong(4097, 'n');
    EXPECT_EQ(CommUtil_Mutex_Init(tooLong.c_str(), &h), COMMUTIL_RET_ARGUMENTBAD);

    void *a = nullptr, *b = nullptr, *empty = nullptr, *lng = nullptr;
    ASSERT_EQ(CommUtil_Mutex_Init("Hid_Lock_0001:0002:00", &a), COMMUTIL_RET_OK);
    ASSERT_EQ(CommUtil_Mutex_Init("HID_LOCK_0001:0002:00", &b), COMMUTIL_RET_OK);
    ASSERT_EQ(CommUtil_Mutex_Init("", &empty), COMMUTIL_RET_OK);
    ASSERT_EQ(CommUtil_Mutex_Init(longest.c_str(), &lng), COMMUTIL_RET_OK);
    EXPECT_NE(a, b) << "names are case-sensitive";
    EXPECT_NE(empty, a);
    EXPECT_NE(lng, a);
    for (void *m : {a, b, empty, lng})
        EXPECT_EQ(CommUtil_Mutex_Destroy(m), COMMUTIL_RET_OK);

    int local = 0;
    EXPECT_EQ(CommUtil_Mutex_Destroy(&local), COMMUTIL_RET_MUTEX_NOT_FOUND) << "not a handle of the table";
    EXPECT_EQ(CommUtil_Mutex_Destroy(a), COMMUTIL_RET_MUTEX_NOT_FOUND) << "already destroyed";
    ExpectTableEmpty();
}

TEST(NamedMutex, InitTwiceNeedsDestroyTwice)
{
    void *first = nullptr, *second = nullptr, *again = nullptr;
    ASSERT_EQ(CommUtil_Mutex_Init("SerialComm_Lock_/dev/ttyS0", &first), COMMUTIL_RET_OK);
    ASSERT_EQ(CommUtil_Mutex_Init("SerialComm_Lock_/dev/ttyS0", &second), COMMUTIL_RET_OK);
    EXPECT_EQ(first, second);

    ASSERT_EQ(CommUtil_Mutex_Destroy(first), COMMUTIL_RET_OK);
    // The other holder's mutex is still the name's mutex and still works.
    ASSERT_EQ(CommUtil_Mutex_Init("SerialComm_Lock_/dev/ttyS0", &again), COMMUTIL_RET_OK);
    EXPECT_EQ(again, second);
    EXPECT_EQ(CommUtil_Mutex_Lock(second), COMMUTIL_RET_OK);
    EXPECT_EQ(CommUtil_Mutex_Unlock(second), COMMUTIL_RET_OK);

    EXPECT_EQ(CommUtil_Mutex_Destroy(again), COMMUTIL_RET_OK);
    EXPECT_EQ(CommUtil_Mutex_Destroy(second), COMMUTIL_RET_OK);
    EXPECT_EQ(CommUtil_Mutex_Destroy(second), COMMUTIL_RET_MUTEX_NOT_FOUND) << "more Destroys than Inits";
    ExpectTableEmpty();
}

TEST(NamedMutex, RecursiveLockExcludesOtherThreadsUntilFullyUnlocked)
{
    void *h = nullptr;
    ASSERT_EQ(CommUtil_Mutex_Init("recursive", &h), COMMUTIL_RET_OK);
    ASSERT_EQ(CommUtil_Mutex_Lock(h), COMMUTIL_RET_OK);
    ASSERT_EQ(CommUtil_Mutex_Lock(h), COMMUTIL_RET_OK);

    // Another thread cannot unlock it, and cannot take it.
    OnOtherThread([h] { EXPECT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_MUTEX_UNLOCK_FAIL); });

    std::atomic<bool> acquired{false};
    std::thread waiter([h, &acquired] {
        ASSERT_EQ(CommUtil_Mutex_Lock(h), COMMUTIL_RET_OK);
        acquired = true;
        EXPECT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_OK);
    });
    ASSERT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_OK);
    EXPECT_FALSE(acquired.load()) << "still held once";
    ASSERT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_OK);
    waiter.join();
    EXPECT_TRUE(acquired.load());

    EXPECT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_MUTEX_UNLOCK_FAIL) << "unlock without holding";
    EXPECT_EQ(CommUtil_Mutex_Destroy(h), COMMUTIL_RET_OK);
    ExpectTableEmpty();
}

// The lock that waits no longer than a given time (a transport's lock under
// a call bound): it takes a free mutex, nests for its owner, ends its wait
// with nothing changed when another thread holds the mutex throughout, and
// takes the mutex once the holder lets it go within the wait.
TEST(NamedMutex, LockWithinATime)
{
    int timedOut = -1;
    EXPECT_EQ(CommUtil_Inner_Mutex_LockWithin(nullptr, 0, &timedOut), COMMUTIL_RET_ARGUMENTBAD);
    EXPECT_EQ(timedOut, 0);
    int local = 0;
    EXPECT_EQ(CommUtil_Inner_Mutex_LockWithin(&local, 0, &timedOut), COMMUTIL_RET_MUTEX_LOCK_FAIL);
    EXPECT_EQ(timedOut, 0) << "not a handle of the table: no wait ran out";

    void *h = nullptr;
    ASSERT_EQ(CommUtil_Mutex_Init("USBCCID_Lock_0001:0009:00", &h), COMMUTIL_RET_OK);
    // Free: taken at once, also with no time to wait; and again by its owner.
    ASSERT_EQ(CommUtil_Inner_Mutex_LockWithin(h, 0, &timedOut), COMMUTIL_RET_OK);
    EXPECT_EQ(timedOut, 0);
    ASSERT_EQ(CommUtil_Inner_Mutex_LockWithin(h, 0, &timedOut), COMMUTIL_RET_OK) << "recursive for its owner";
    ASSERT_EQ(CommUtil_Mutex_Lock(h), COMMUTIL_RET_OK);

    // Held by this thread three deep: another thread's waits run out, with
    // and without time to wait, and change nothing of the owner's count.
    constexpr uint64_t kWaitMs = 150;
    OnOtherThread([h] {
        for (uint64_t waitMs : {uint64_t(0), kWaitMs}) {
            int out = -1;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(CommUtil_Inner_Mutex_LockWithin(h, waitMs, &out), COMMUTIL_RET_MUTEX_LOCK_FAIL) << waitMs;
            const auto waited = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(out, 1) << waitMs;
            EXPECT_GE(waited, std::chrono::milliseconds(waitMs)) << "the wait ended early";
            EXPECT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_MUTEX_UNLOCK_FAIL) << "the wait that ran out took nothing";
        }
    });
    EXPECT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_OK);
    EXPECT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_OK);

    // Still held once: a waiter with time enough takes it when it is let go.
    std::atomic<bool> took{false};
    std::thread waiter([h, &took] {
        int out = -1;
        // Far longer than the holder keeps it, however busy the machine.
        EXPECT_EQ(CommUtil_Inner_Mutex_LockWithin(h, 120000, &out), COMMUTIL_RET_OK);
        EXPECT_EQ(out, 0);
        took = true;
        EXPECT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_OK);
        EXPECT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_MUTEX_UNLOCK_FAIL) << "taken once, let go once";
    });
    EXPECT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_OK);
    waiter.join();
    EXPECT_TRUE(took.load());
    EXPECT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_MUTEX_UNLOCK_FAIL) << "unlock without holding";
    EXPECT_EQ(CommUtil_Mutex_Destroy(h), COMMUTIL_RET_OK);
    ExpectTableEmpty();
}

TEST(NamedMutex, TableOf256Names)
{
    std::vector<void *> handles(256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(CommUtil_Mutex_Init(("slot_" + std::to_string(i)).c_str(), &handles[i]), COMMUTIL_RET_OK);
    void *h = nullptr;
    EXPECT_EQ(CommUtil_Mutex_Init("one_too_many", &h), COMMUTIL_RET_MUTEX_TABLE_FULL);
    void *existing = nullptr;
    EXPECT_EQ(CommUtil_Mutex_Init("slot_17", &existing), COMMUTIL_RET_OK) << "known names still open";
    EXPECT_EQ(existing, handles[17]);
    EXPECT_EQ(CommUtil_Mutex_Destroy(existing), COMMUTIL_RET_OK);

    // Freeing one slot makes room, and the new name takes exactly that slot.
    ASSERT_EQ(CommUtil_Mutex_Destroy(handles[40]), COMMUTIL_RET_OK);
    ASSERT_EQ(CommUtil_Mutex_Init("one_too_many", &h), COMMUTIL_RET_OK);
    EXPECT_EQ(h, handles[40]);
    handles[40] = h;
    for (void *m : handles)
        EXPECT_EQ(CommUtil_Mutex_Destroy(m), COMMUTIL_RET_OK);
    ExpectTableEmpty();
}

TEST(NamedMutex, HolderNeverSeesItsMutexDestroyed)
{
    // Two connections to one path: the probe's connection goes away while the
    // live connection's transfer holds the lock.
    void *live = nullptr, *probe = nullptr;
    ASSERT_EQ(CommUtil_Mutex_Init("Hid_Lock_0001:0003:00", &live), COMMUTIL_RET_OK);
    ASSERT_EQ(CommUtil_Mutex_Init("Hid_Lock_0001:0003:00", &probe), COMMUTIL_RET_OK);

    std::mutex m;
    std::condition_variable cv;
    int stage = 0;
    std::thread holder([&] {
        ASSERT_EQ(CommUtil_Mutex_Lock(live), COMMUTIL_RET_OK);
        {
            std::unique_lock<std::mutex> l(m);
            stage = 1;
            cv.notify_all();
            cv.wait(l, [&] { return stage == 2; });
        }
        // The lock is still a working mutex and another name never got its slot.
        EXPECT_EQ(CommUtil_Mutex_Lock(live), COMMUTIL_RET_OK);
        EXPECT_EQ(CommUtil_Mutex_Unlock(live), COMMUTIL_RET_OK);
        EXPECT_EQ(CommUtil_Mutex_Unlock(live), COMMUTIL_RET_OK);
    });
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return stage == 1; });
    }
    EXPECT_EQ(CommUtil_Mutex_Destroy(probe), COMMUTIL_RET_OK);
    // Even the last Destroy while the lock is held leaves the slot alone.
    EXPECT_EQ(CommUtil_Mutex_Destroy(live), COMMUTIL_RET_OK);
    std::vector<void *> others;
    for (int i = 0; i < 255; ++i) {
        void *h = nullptr;
        ASSERT_EQ(CommUtil_Mutex_Init(("other_" + std::to_string(i)).c_str(), &h), COMMUTIL_RET_OK);
        EXPECT_NE(h, live);
        others.push_back(h);
    }
    void *h = nullptr;
    EXPECT_EQ(CommUtil_Mutex_Init("other_255", &h), COMMUTIL_RET_MUTEX_TABLE_FULL) << "the held slot is kept";
    {
        std::lock_guard<std::mutex> l(m);
        stage = 2;
        cv.notify_all();
    }
    holder.join();
    // The holder's last Unlock released the slot.
    EXPECT_EQ(CommUtil_Mutex_Init("other_255", &h), COMMUTIL_RET_OK);
    EXPECT_EQ(h, live);
    others.push_back(h);
    for (void *o : others)
        EXPECT_EQ(CommUtil_Mutex_Destroy(o), COMMUTIL_RET_OK);
    ExpectTableEmpty();
}

TEST(NamedMutex, LastDestroyByTheHolderItselfIsDeferred)
{
    void *h = nullptr, *again = nullptr;
    ASSERT_EQ(CommUtil_Mutex_Init("self_held", &h), COMMUTIL_RET_OK);
    ASSERT_EQ(CommUtil_Mutex_Lock(h), COMMUTIL_RET_OK);
    EXPECT_EQ(CommUtil_Mutex_Destroy(h), COMMUTIL_RET_OK);
    // A new holder of the name takes over the same mutex while it is held.
    ASSERT_EQ(CommUtil_Mutex_Init("self_held", &again), COMMUTIL_RET_OK);
    EXPECT_EQ(again, h);
    EXPECT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_OK);
    EXPECT_EQ(CommUtil_Mutex_Destroy(again), COMMUTIL_RET_OK);
    ExpectTableEmpty();
}

TEST(NamedMutex, ConcurrentHoldersOfOneNameExcludeEachOther)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    int counter = 0;  // guarded only by the named mutex
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&counter] {
            for (int r = 0; r < kRounds / 100; ++r) {
                void *h = nullptr;
                ASSERT_EQ(CommUtil_Mutex_Init("shared_device", &h), COMMUTIL_RET_OK);
                for (int i = 0; i < 100; ++i) {
                    ASSERT_EQ(CommUtil_Mutex_Lock(h), COMMUTIL_RET_OK);
                    ++counter;
                    ASSERT_EQ(CommUtil_Mutex_Unlock(h), COMMUTIL_RET_OK);
                }
                ASSERT_EQ(CommUtil_Mutex_Destroy(h), COMMUTIL_RET_OK);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, kThreads * kRounds);
    ExpectTableEmpty();
}

}  // namespace
