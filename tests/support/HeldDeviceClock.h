/*
 * The device layer's clock held still, for tests that place a point in time
 * to the millisecond (the end of a debt's window, a bound): it reads what
 * the test set and moves only when the test moves it, however long the
 * machine takes in between. The waits the transports hand the operating
 * system stay real: a wait of 1000 ms on it is 1000 ms of real time that the
 * clock does not see. Installed for the life of a HeldDeviceClock.
 */
#ifndef COSAPI_TESTS_HELDDEVICECLOCK_H
#define COSAPI_TESTS_HELDDEVICECLOCK_H

#include <atomic>
#include <cstdint>

#include "DeviceClock.h"

class HeldDeviceClock {
public:
    explicit HeldDeviceClock(int64_t startMs = 1000000)
    {
        at().store(startMs);
        DeviceClock_Install(now);
    }
    ~HeldDeviceClock() { DeviceClock_Install(nullptr); }
    HeldDeviceClock(const HeldDeviceClock &) = delete;
    HeldDeviceClock &operator=(const HeldDeviceClock &) = delete;

    static int64_t nowMs() { return at().load(); }
    static void setTo(int64_t ms) { at().store(ms); }

private:
    static std::atomic<int64_t> &at()
    {
        static std::atomic<int64_t> ms{0};
        return ms;
    }
    static int64_t now() { return at().load(); }
};

#endif
