/*
 * The device layer's clock: the monotonic clock, or the one a test installed.
 */
#include "DeviceClock.h"

#include <atomic>

#include "CommUtil.h"

namespace {

int64_t MonotonicNow(void)
{
    return CommUtil_GetTickCount();
}

std::atomic<DeviceClockSource> g_source{MonotonicNow};

}  // namespace

extern "C" int64_t DeviceClock_NowMs(void)
{
    return g_source.load(std::memory_order_relaxed)();
}

extern "C" void DeviceClock_Install(DeviceClockSource source)
{
    g_source.store(source ? source : MonotonicNow, std::memory_order_relaxed);
}
