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

/* The innermost moment marked on this thread; null without one. */
thread_local DeviceClockMoment *t_moment = nullptr;

}  // namespace

/* An outer moment is taken no later than an inner one, so the walk ends at
 * the first taken. */
void DeviceClockMoment::takeAll(int64_t nowMs)
{
    for (DeviceClockMoment *m = t_moment; m != nullptr && !m->taken_; m = m->outer_) {
        m->ms_ = nowMs;
        m->taken_ = true;
    }
}

extern "C" int64_t DeviceClock_NowMs(void)
{
    const int64_t now = g_source.load(std::memory_order_relaxed)();
    if (t_moment != nullptr)
        DeviceClockMoment::takeAll(now);
    return now;
}

extern "C" void DeviceClock_Install(DeviceClockSource source)
{
    g_source.store(source ? source : MonotonicNow, std::memory_order_relaxed);
}

extern "C" void DeviceClock_WaitBegins(void)
{
    if (t_moment != nullptr && !t_moment->taken())
        DeviceClock_NowMs();
}

DeviceClockMoment::DeviceClockMoment() : outer_(t_moment)
{
    t_moment = this;
}

DeviceClockMoment::~DeviceClockMoment()
{
    t_moment = outer_;
}

int64_t DeviceClockMoment::at()
{
    if (!taken_)
        DeviceClock_NowMs();
    return ms_;
}
