/*
 * The one clock of the device layer: every transport, the call bounds and the
 * device records measure time on it, so that a debt's window, a bound and a
 * read's deadline are comparable. Milliseconds of the monotonic clock.
 */
#ifndef COSAPI_DEVICECLOCK_H
#define COSAPI_DEVICECLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Now, in milliseconds. */
int64_t DeviceClock_NowMs(void);

/* Replaces the clock (tests that let time pass at a chosen point); null
 * restores the monotonic clock. */
typedef int64_t (*DeviceClockSource)(void);
void DeviceClock_Install(DeviceClockSource source);

/* The calling thread is about to wait (a transport whose transfer has not
 * come yet): a moment marked on it (DeviceClockMoment) is taken now. */
void DeviceClock_WaitBegins(void);

#ifdef __cplusplus
}

/*
 * A moment on the device layer's clock that is read only when it is needed:
 * the time of the first reading of the clock on this thread after it was
 * marked (a call bound's look at the time left, a transport's deadline), or
 * of the first wait that begins (DeviceClock_WaitBegins), whichever comes
 * first; at(), when neither came, reads the clock then. Work that runs
 * without waiting (its times are all one instant to the clock's
 * milliseconds) and needs the moment only on a rare road reads no clock on
 * the common one. Marked moments nest; each is the thread's own and lives
 * in one scope.
 */
class DeviceClockMoment {
public:
    /* Marking and unmarking are the caller's own code: an exchange marks one
     * on its common road. */
    DeviceClockMoment() : outer_(innermost_) { innermost_ = this; }
    ~DeviceClockMoment() { innermost_ = outer_; }
    DeviceClockMoment(const DeviceClockMoment &) = delete;
    DeviceClockMoment &operator=(const DeviceClockMoment &) = delete;

    /* The moment, in milliseconds. */
    int64_t at();
    /* The clock was read since it was marked. */
    bool taken() const { return taken_; }

    /* Every moment of this thread not taken yet is taken at nowMs. */
    static void takeAll(int64_t nowMs);
    /* The innermost moment marked on this thread; null without one. */
    static DeviceClockMoment *innermost() { return innermost_; }

private:
    int64_t ms_ = 0;
    bool taken_ = false;
    DeviceClockMoment *outer_;
    /* Constant-initialised, so that no access needs a thread's first-use check. */
    static __thread DeviceClockMoment *innermost_;
};
#endif

#endif
