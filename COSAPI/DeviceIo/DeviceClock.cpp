/*
 * The device layer's clock: the monotonic clock, or the one a test installed, and the moments
 * taken on it only when they are needed.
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

__thread DeviceClockMoment *DeviceClockMoment::innermost_ = nullptr;

/* An outer moment is taken no later than an inner one, so the walk ends at
 * the first taken. */
void DeviceClockMoment::takeAll(int64_t nowMs)
{
    for (DeviceClockMoment *m = innermost_; m != nullptr && !m->taken_; m = m->outer_) {
        m->ms_ = nowMs;
        m->taken_ = true;
    }
}

extern "C" int64_t DeviceClock_NowMs(void)
{
    const int64_t now = g_source.load(std::memory_order_relaxed)();
    if (DeviceClockMoment::innermost() != nullptr)
        DeviceClockMoment::takeAll(now);
    return now;
}

extern "C" void DeviceClock_Install(DeviceClockSource source)
{
    g_source.store(source ? source : MonotonicNow, std::memory_order_relaxed);
}

extern "C" void DeviceClock_WaitBegins(void)
{
    const DeviceClockMoment *moment = DeviceClockMoment::innermost();
    if (moment != nullptr && !moment->taken())
        DeviceClock_NowMs();
}

int64_t DeviceClockMoment::at()
{
    if (!taken_)
        DeviceClock_NowMs();
    return ms_;
}
