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

#ifdef __cplusplus
}
#endif

#endif
