/* The calling thread kept to one processor for a scope: threads of a row that contend for one
 * device take turns on it, so that a thread that lets the device go between two exchanges meets
 * the other's waiting exchange there, instead of taking the device again before the other runs. */
#ifndef COSAPI_TESTS_ONECPU_H
#define COSAPI_TESTS_ONECPU_H

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>

/*
 * The rows that show two threads' exchanges interleaving on one device
 * (where no hook of the test sits between two exchanges of one call) run
 * both threads on one processor: a thread woken as the device is let go is
 * then scheduled in turn with the one that let it go, which otherwise, on
 * a processor of its own, takes the device again at once. Nothing here
 * waits for time; a busy machine only slows the row down.
 */
class OneCpu {
public:
    /* Keeps the calling thread to `cpu` (by default the one it runs on). */
    explicit OneCpu(int cpu = sched_getcpu())
    {
        saved_ = pthread_getaffinity_np(pthread_self(), sizeof before_, &before_) == 0;
        CPU_ZERO(&mask_);
        CPU_SET(cpu < 0 ? 0 : cpu, &mask_);
        pthread_setaffinity_np(pthread_self(), sizeof mask_, &mask_);
        cpu_ = cpu < 0 ? 0 : cpu;
    }
    ~OneCpu()
    {
        if (saved_)
            pthread_setaffinity_np(pthread_self(), sizeof before_, &before_);
    }
    OneCpu(const OneCpu &) = delete;
    OneCpu &operator=(const OneCpu &) = delete;

    /* The processor, for another thread of the row to keep to as well. */
    int cpu() const { return cpu_; }

private:
    cpu_set_t before_;
    cpu_set_t mask_;
    bool saved_ = false;
    int cpu_ = 0;
};

/* How many calls of each thread of contendOnOneCpu did not work. */
struct Contention {
    int failedOfA = 0;
    int failedOfB = 0;
};

/* A's call `rounds` times on the calling thread while B's call is made
 * without pause on a thread of its own until A is done, both threads on
 * one processor (OneCpu). Each call answers whether it worked (it is given
 * its round; B's are counted from 0 too). */
template <class CallOfA, class CallOfB>
Contention contendOnOneCpu(int rounds, CallOfA callOfA, CallOfB callOfB)
{
    Contention out;
    std::atomic<bool> done{false};
    std::atomic<int> failedOfB{0};
    const OneCpu here;
    std::thread other([&] {
        const OneCpu there(here.cpu());
        for (int round = 0; !done.load(); ++round)
            if (!callOfB(round))
                ++failedOfB;
    });
    for (int round = 0; round < rounds; ++round)
        if (!callOfA(round))
            ++out.failedOfA;
    done = true;
    other.join();
    out.failedOfB = failedOfB.load();
    return out;
}

#endif
