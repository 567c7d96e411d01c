/*
 * The clock that call bounds are measured on (the serial transport's), for
 * tests that let a bound pass at one chosen point: the real monotonic clock
 * plus a shift that the test, or a simulated device as it takes a transfer,
 * moves on. Installed for the life of a ShiftedBoundClock.
 */
#ifndef COSAPI_TESTS_SHIFTEDBOUNDCLOCK_H
#define COSAPI_TESTS_SHIFTEDBOUNDCLOCK_H

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "SerialComm.h"

class ShiftedBoundClock {
public:
    static constexpr int64_t kHourMs = 3600 * 1000;

    ShiftedBoundClock()
    {
        shift() = 0;
        const SerialCommTiming timing = {now, waitReadable, waitWritable};
        SerialComm_Inner_SetTiming(&timing);
    }
    ~ShiftedBoundClock() { SerialComm_Inner_SetTiming(nullptr); }
    ShiftedBoundClock(const ShiftedBoundClock &) = delete;
    ShiftedBoundClock &operator=(const ShiftedBoundClock &) = delete;

    static void moveOn(int64_t ms) { shift() += ms; }
    static void passAnHour() { moveOn(kHourMs); }

private:
    static std::atomic<int64_t> &shift()
    {
        static std::atomic<int64_t> ms{0};
        return ms;
    }
    static int64_t now()
    {
        const auto real = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::milliseconds>(real).count() + shift().load();
    }
    static int pollFor(int fd, short events, int64_t timeoutMs)
    {
        pollfd p{fd, events, 0};
        return poll(&p, 1, timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeoutMs));
    }
    static int waitReadable(int fd, int64_t timeoutMs) { return pollFor(fd, POLLIN, timeoutMs); }
    static int waitWritable(int fd, int64_t timeoutMs) { return pollFor(fd, POLLOUT, timeoutMs); }
};

#endif
