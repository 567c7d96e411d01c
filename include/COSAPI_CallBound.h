/*
 * An explicit bound over whole library calls: a caller that must answer by a
 * point in time opens it on its thread, and every call it makes meanwhile ends by then.
 *
 * The time-out of a _deviceContext limits each transfer of a call; a call of
 * several exchanges, or one whose device asks for repeats, may take several
 * of them. A caller that needs the whole call to end within a time opens a
 * call bound around it:
 *
 *     uint64_t saved = COSAPI_BeginCallBound(2000);
 *     rc = COSAPI_GetFPList(handle, &ctx, list, &count);
 *     COSAPI_EndCallBound(saved);
 *
 * Under a bound:
 * - each transfer waits at most the time left (also one whose block sets no
 *   time-out, and the SCSI generic and mass-storage commands, whose waits are
 *   otherwise fixed); once the bound has passed a read still looks at the
 *   device once, so an answer that came in time is taken;
 * - no command is written once the bound has passed, the repeats a module
 *   asks for included; the call then answers COSAPI_RET_DEV_TIMEOUT;
 * - a HID message whose first report has gone out is written whole;
 * - the wait for another thread's call on the same handle ends with the
 *   bound (COSAPI_RET_DEV_TIMEOUT, nothing done); so does COSAPI_DisConnect's
 *   wait for such a call, which then leaves the handle open.
 *
 * The bound is the calling thread's own: other threads, and calls made
 * before it is opened or after it is ended, do not see it. A thread that
 * never opens one sees the library exactly as without this header. Bounds
 * nest: one opened under another ends no later than the enclosing one, and
 * ending it brings the enclosing one back.
 */
#ifndef COSAPI_COSAPI_CALLBOUND_H
#define COSAPI_COSAPI_CALLBOUND_H

#include <stdint.h>
#include "COSAPI_Export.h"

#ifdef __cplusplus
extern "C" {
#endif

COSAPI_EXPORT_BEGIN

/* Opens a bound ms milliseconds from now on the calling thread (0: the bound
   has already passed), or keeps the enclosing one where that ends earlier.
   Returns what COSAPI_EndCallBound needs to bring back the state before. */
uint64_t COSAPI_BeginCallBound(uint64_t ms);

/* Ends the bound that the COSAPI_BeginCallBound which returned `saved`
   opened, and brings back the one in force before it (or none). Bounds end
   in the reverse order of their opening. */
void COSAPI_EndCallBound(uint64_t saved);

COSAPI_EXPORT_END

#ifdef __cplusplus
}

/* A call bound over a C++ scope. */
class COSAPI_CallBoundScope {
public:
    explicit COSAPI_CallBoundScope(uint64_t ms) : saved_(COSAPI_BeginCallBound(ms)) {}
    ~COSAPI_CallBoundScope() { COSAPI_EndCallBound(saved_); }
    COSAPI_CallBoundScope(const COSAPI_CallBoundScope &) = delete;
    COSAPI_CallBoundScope &operator=(const COSAPI_CallBoundScope &) = delete;

private:
    uint64_t saved_;
};
#endif

#endif
