/*
 * Named mutexes, inside the library: a lock that waits no longer than a given
 * time, for the transports' per-device locks under a call bound.
 */
#ifndef COSAPI_COMMUTIL_MUTEX_H
#define COSAPI_COMMUTIL_MUTEX_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Locks the named mutex as CommUtil_Mutex_Lock does (recursively, counting
 * the owner's depth), but waits at most waitMs milliseconds on the monotonic
 * clock for another thread to let it go (0: takes it only when it is free or
 * already the caller's). COMMUTIL_RET_OK when the caller holds it; when the
 * wait ran out, COMMUTIL_RET_MUTEX_LOCK_FAIL with *timedOut set and nothing
 * changed; other failures as CommUtil_Mutex_Lock's, *timedOut clear.
 */
uint32_t CommUtil_Inner_Mutex_LockWithin(void *handle, uint64_t waitMs, int *timedOut);

/*
 * Locks a process-local mutex, waiting at most waitMs milliseconds on the
 * monotonic clock (0: takes it only when it is free); pthread's code (0, or
 * ETIMEDOUT when the wait ran out). Every timed wait of the library's locks
 * goes through it, so that ThreadSanitizer sees the mutex taken.
 */
int CommUtil_Inner_Mutex_TimedLock(pthread_mutex_t *mutex, uint64_t waitMs);

#ifdef __cplusplus
}
#endif

#endif
