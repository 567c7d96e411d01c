/*
 * A recursive mutex of the process whose wait for another thread can be bounded, and that costs
 * no more than a plain mutex when it is free.
 */
#ifndef COSAPI_BOUNDEDRECURSIVEMUTEX_H
#define COSAPI_BOUNDEDRECURSIVEMUTEX_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <thread>

/*
 * A plain (non-recursive) mutex with its owner and depth beside it: a thread
 * that already holds it only counts one more level, a free one is taken with
 * one try, and only a wait for another thread's hold blocks, without limit
 * (lock) or for at most a given time on the monotonic clock (lockWithin,
 * try_lock_for). The timed wait goes through CommUtil_Inner_Mutex_TimedLock,
 * which ThreadSanitizer sees take the mutex.
 *
 * It meets the standard's TimedLockable requirements, so std::unique_lock
 * and std::lock_guard take it. Only the thread that holds it unlocks it.
 */
class BoundedRecursiveMutex {
public:
    BoundedRecursiveMutex() = default;
    ~BoundedRecursiveMutex() { pthread_mutex_destroy(&mutex_); }
    BoundedRecursiveMutex(const BoundedRecursiveMutex &) = delete;
    BoundedRecursiveMutex &operator=(const BoundedRecursiveMutex &) = delete;

    /* Waits as long as another thread holds it. */
    void lock()
    {
        if (try_lock())
            return;
        pthread_mutex_lock(&mutex_);
        own(std::this_thread::get_id());
    }

    /* Takes it when it is free or already the caller's; never waits. */
    bool try_lock()
    {
        const std::thread::id self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return true;
        }
        if (pthread_mutex_trylock(&mutex_) != 0)
            return false;
        own(self);
        return true;
    }

    /* Waits at most waitMs milliseconds for another thread to let it go (0:
     * only a try); false, and nothing changed, when that ran out. */
    bool lockWithin(uint64_t waitMs);

    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period> &wait)
    {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        return lockWithin(ms > 0 ? static_cast<uint64_t>(ms) : 0);
    }

    void unlock()
    {
        if (--depth_ > 0)
            return;
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        pthread_mutex_unlock(&mutex_);
    }

private:
    /* Mutex just taken by the calling thread, self. */
    void own(std::thread::id self)
    {
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }

    /* The holder, or no thread. Only the holder writes it, so a thread reads
     * its own id here only while it holds the mutex. */
    std::atomic<std::thread::id> owner_{};
    /* The holder's depth; read and written by the holder only. */
    unsigned depth_ = 0;
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

#endif
