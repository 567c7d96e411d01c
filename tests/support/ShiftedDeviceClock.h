/*
 * The device layer's clock moved on by a test: the real monotonic clock plus
 * a shift that the test adds to at the point where time is to pass (an
 * operation's time limit, a debt's window), while the waits the transports
 * hand the operating system stay real. Installed for the life of a
 * ShiftedDeviceClock.
 */
#ifndef COSAPI_TESTS_SHIFTEDDEVICECLOCK_H
#define COSAPI_TESTS_SHIFTEDDEVICECLOCK_H

#include <atomic>
#include <cstdint>

#include "CommUtil.h"
#include "DeviceClock.h"

class ShiftedDeviceClock {
public:
    ShiftedDeviceClock()
    {
        shift() = 0;
        DeviceClock_Install(now);
    }
    ~ShiftedDeviceClock() { DeviceClock_Install(nullptr); }
    ShiftedDeviceClock(const ShiftedDeviceClock &) = delete;
    ShiftedDeviceClock &operator=(const ShiftedDeviceClock &) = delete;

    void pass(int64_t ms) { shift() += ms; }

private:
    static std::atomic<int64_t> &shift()
    {
        static std::atomic<int64_t> ms{0};
        return ms;
    }
    static int64_t now() { return CommUtil_GetTickCount() + shift().load(); }
};

#endif
