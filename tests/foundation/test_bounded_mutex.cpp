// BoundedRecursiveMutex: recursion counted per owner, other threads kept out until the last
// level goes, a wait that a time ends, and the standard lock types over it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "BoundedRecursiveMutex.h"

namespace {

/* What another thread gets from try_lock now (it lets the lock go again). */
bool OtherThreadTakes(BoundedRecursiveMutex &m)
{
    bool took = false;
    std::thread t([&] {
        took = m.try_lock();
        if (took)
            m.unlock();
    });
    t.join();
    return took;
}

TEST(BoundedRecursiveMutex, TheOwnerNestsAndOthersWaitForItsLastLevel)
{
    BoundedRecursiveMutex m;
    m.lock();
    EXPECT_TRUE(m.try_lock());
    EXPECT_TRUE(m.lockWithin(0));
    EXPECT_FALSE(OtherThreadTakes(m));
    m.unlock();
    m.unlock();
    EXPECT_FALSE(OtherThreadTakes(m));
    m.unlock();
    EXPECT_TRUE(OtherThreadTakes(m));
    /* Taken and let go by another thread, it is the owner's again at once. */
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}

/* Held by another thread: each way of a bounded wait ends without it, and
 * changes nothing; one that lasts until the holder lets go gets it. */
TEST(BoundedRecursiveMutex, AWaitForAnotherThreadEndsWithItsTime)
{
    BoundedRecursiveMutex m;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        std::lock_guard<BoundedRecursiveMutex> guard(m);
        held = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!held)
        std::this_thread::yield();
    EXPECT_FALSE(m.try_lock());
    EXPECT_FALSE(m.lockWithin(0));
    EXPECT_FALSE(m.lockWithin(20));
    {
        std::unique_lock<BoundedRecursiveMutex> guard(m, std::defer_lock);
        EXPECT_FALSE(guard.try_lock_for(std::chrono::microseconds(300)));
        EXPECT_FALSE(guard.try_lock_for(std::chrono::milliseconds(0)));
        EXPECT_FALSE(guard.try_lock_for(std::chrono::milliseconds(-5)));
        EXPECT_FALSE(guard.owns_lock());
    }
    release = true;
    EXPECT_TRUE(m.lockWithin(60000));
    holder.join();
    /* The failed waits left no level behind: one unlock lets it go. */
    m.unlock();
    EXPECT_TRUE(OtherThreadTakes(m));
}

/* Threads that nest it and wait for it in every way never run their
 * sections at once. */
TEST(BoundedRecursiveMutex, ThreadsThatNestAndWaitExcludeEachOther)
{
    BoundedRecursiveMutex m;
    int inside = 0;
    long sections = 0;
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                if (t % 2 == 0)
                    m.lock();
                else if (!m.lockWithin(60000))
                    continue;
                {
                    std::lock_guard<BoundedRecursiveMutex> nested(m);
                    if (++inside != 1)
                        ++overlaps;
                    ++sections;
                    --inside;
                }
                m.unlock();
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(sections, 4 * 5000);
}

}  // namespace
