/*
 * An explicit bound over whole library calls: a caller that must answer by a
 * point in time opens it on its thread, and every call it makes meanwhile ends by then.
 *
 * The time-out of a _deviceContext limits each transfer of a call; a call of
 * several exchanges, or one whose device asks for repeats, may take several
 * of them. A caller that needs the whole call to end within a time opens a
 * call bound around it:
 *
 *     uint64_t bound = COSAPI_BeginCallBound(2000);
 *     rc = COSAPI_GetFPList(handle, &ctx, list, &count);
 *     COSAPI_EndCallBound(bound);
 *
 * Under a bound:
 * - each transfer waits at most the time left (also one whose block sets no
 *   time-out, or a time-out of 0, "no limit"); once the bound has passed a
 *   read still looks at the device once, so an answer that came in time is
 *   taken;
 * - no command is written once the bound has passed, the repeats a module
 *   asks for included; the call then answers COSAPI_RET_DEV_TIMEOUT;
 * - the wait for another thread's call on the same handle ends with the
 *   bound (COSAPI_RET_DEV_TIMEOUT, nothing done); so does
 *   COSAPI_DisConnect's wait for such a call (see "Closing a handle" below);
 * - so does the wait for another handle's transfer on the same device: the
 *   handles of a process to one device share the device's lock, which each
 *   transfer holds (one write, one read, or a write and its read; a CCID
 *   exchange, a bulk-only command, a SCSI command), also one of a thread
 *   without a bound that waits without limit. When the lock is not free by
 *   the bound, the call answers COSAPI_RET_DEV_TIMEOUT and nothing of the
 *   transfer was sent; a transfer that gets it in time waits for the device
 *   at most what is then left. The rest of a begun HID message waits for the
 *   lock at most COSAPI_BOUND_BEGUN_MESSAGE_WAIT_MS;
 *
 * Each transport under a bound:
 * - HID: the first report of a message waits at most the time left; when it
 *   does not go out, nothing of the message was sent and the call answers
 *   COSAPI_RET_DEV_TIMEOUT. Once it has gone out, the message is written
 *   whole, past the bound if need be: each further report waits its own
 *   time-out, or COSAPI_BOUND_BEGUN_MESSAGE_WAIT_MS where it has none, never
 *   without limit. A report not taken within that ends the call with
 *   COSAPI_RET_DEV_TIMEOUT, and the device holds the first part of a
 *   message: the next exchange with the device, on whichever connection of
 *   the process, first writes the rest and drops the device's answer to it,
 *   each report within that call's own time-out and bound; past the bound
 *   what is left stays owed to the call after it (see "What a cut command
 *   leaves on a device" in COSAPI.h). The answers of a message are read
 *   report by report, each report at most the time left.
 * - CCID: an exchange (the APDU and its GET RESPONSE, and the power
 *   exchanges of COSAPI_Connect and COSAPI_DisConnect) ends by the bound; no
 *   message is written once it has passed, whichever direction the block
 *   names.
 * - Vendor bulk (WBF): the write and the read of one transfer together wait
 *   at most the time left.
 * - HID and vendor bulk: a transfer that fails with an I/O error is
 *   repeated once (the interface claimed again); under a bound the repeat
 *   waits at most the time left, and a write is not repeated once the bound
 *   has passed (the call answers COSAPI_RET_DEV_TIMEOUT). A further report of
 *   a begun HID message is repeated within its own wait.
 * - Bulk-only mass storage: each transfer of a command (command block, data,
 *   status) waits at most the time left rather than the transport's fixed
 *   60 s; every transfer counts as a write, so none starts once the bound
 *   has passed. A command cut by the bound answers COSAPI_RET_DEV_TIMEOUT,
 *   in whichever phase it was. A command that did not end with a valid
 *   status (cut by the bound, or failed) leaves a reset due, and a module
 *   command whose answer was not fetched leaves that answer owed; both are
 *   settled before the next command of the process to the device, on
 *   whichever connection (see "What a cut command leaves on a device" in
 *   COSAPI.h). The reset waits at most 5 s or the time left, and one that
 *   cannot finish answers COSAPI_RET_DEV_TIMEOUT with nothing sent, the next
 *   call trying again; no command is written after a reset that ended past
 *   the bound. No command ever meets an earlier command's data, status or
 *   answer, on the same connection or another one.
 * - SCSI generic: each command is one request that waits at most the time
 *   left rather than its fixed 60 s; the kernel ends it there and the call
 *   answers COSAPI_RET_DEV_TIMEOUT. Every command counts as a write, the
 *   read of an answer included (it sends a read command), so none is sent
 *   once the bound has passed.
 * - Serial: each read waits at most the time left, also one whose block sets
 *   no time-out or a time-out of 0, and a read past the bound still looks at
 *   the line once. A write that has begun is not cut (it would leave half a
 *   frame on the line): it waits its own limit, the block's time on the wire
 *   twice plus 5 s. The answer of an exchange cut short is awaited and
 *   dropped before anything more is written on the port, by whichever
 *   connection of the process writes next, within that command's own bound
 *   (see "What a cut command leaves on a device" in COSAPI.h).
 *
 * Closing a handle: from the moment COSAPI_DisConnect starts, every call on
 * the handle that starts answers COSAPI_RET_ARGUMENTBAD at once, under a
 * bound or not, and so does a second COSAPI_DisConnect. COSAPI_DisConnect
 * waits for a call that another thread is making on the handle; under a
 * call bound no longer than the bound: when that call has not ended by then,
 * it answers COSAPI_RET_DEV_TIMEOUT and leaves the handle open and usable, as
 * it was before it started (the running call goes on; the calls refused
 * meanwhile may be made again). Otherwise the handle is gone afterwards,
 * whatever the result.
 *
 * The bound is the calling thread's own: other threads, and calls made
 * before it is opened or after it is ended, do not see it. A thread that
 * never opens one sees the library exactly as without this header. Bounds
 * nest: one opened under another ends no later than the enclosing one, and
 * ending it brings the enclosing one back. COSAPI_BeginCallBound returns a
 * token that names the bound it opened. Ending a bound also ends the bounds
 * opened inside it that are still open (an outer bound ended first takes
 * the inner ones with it); a value that names no bound open on the thread
 * (0, one already ended, one from another thread) changes nothing. So a
 * wrong end never leaves a bound behind: once the outermost bound is ended,
 * the thread's calls are unbounded again, also on a thread that a pool
 * reuses. At most 64 bounds are kept open on a thread; one opened beyond
 * that narrows the innermost one and ends with it.
 */
#ifndef COSAPI_COSAPI_CALLBOUND_H
#define COSAPI_COSAPI_CALLBOUND_H

#include <stdint.h>
#include "COSAPI_Export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest a further report of a HID message that has begun waits
   under a bound when it has no time-out of its own (milliseconds). */
#define COSAPI_BOUND_BEGUN_MESSAGE_WAIT_MS 1000

COSAPI_EXPORT_BEGIN

/* Opens a bound ms milliseconds from now on the calling thread (0: the bound
   has already passed), or keeps the enclosing one where that ends earlier.
   Returns the token that names it for COSAPI_EndCallBound (never 0). */
uint64_t COSAPI_BeginCallBound(uint64_t ms);

/* Ends the bound that `token` names and the bounds opened inside it, and
   brings back the one in force before it (or none). A token that names no
   bound open on the calling thread changes nothing. Bounds are meant to end
   in the reverse order of their opening. */
void COSAPI_EndCallBound(uint64_t token);

COSAPI_EXPORT_END

#ifdef __cplusplus
}

/* A call bound over a C++ scope. */
class COSAPI_CallBoundScope {
public:
    explicit COSAPI_CallBoundScope(uint64_t ms) : token_(COSAPI_BeginCallBound(ms)) {}
    ~COSAPI_CallBoundScope() { COSAPI_EndCallBound(token_); }
    COSAPI_CallBoundScope(const COSAPI_CallBoundScope &) = delete;
    COSAPI_CallBoundScope &operator=(const COSAPI_CallBoundScope &) = delete;

private:
    uint64_t token_;
};
#endif

#endif
