/*
 * The deadline of one library call on the calling thread: the time a caller gives a flat call
 * (_deviceContext.timeoutValid/timeoutMs) bounds the whole call, every exchange and repeat in it.
 */
#ifndef COSAPI_CALLDEADLINE_H
#define COSAPI_CALLDEADLINE_H

#include <stdint.h>

#include "DeviceIo.h"

/*
 * A flat call opens a Scope where it enters the library; the device I/O
 * dispatcher consults the deadline of the calling thread for every transfer:
 * a transfer that writes is refused (DEVIO_RET_DEV_TIMEOUT, nothing sent)
 * once the deadline has passed, and each transfer waits no longer than its
 * own time-out or the time left, whichever is shorter. A read past the
 * deadline still looks at the line once (kLookMs): the deadline ends the
 * waiting for an answer, not the taking of one that came in time.
 *
 * Only a block with a time-out above zero sets a deadline; a call without
 * one keeps the per-exchange time-outs (or an enclosing call's deadline). A
 * nested flat call (a progress callback, a call made by a call) runs under
 * the earlier of its own and the enclosing deadline. The deadline is the
 * calling thread's own: threads the library runs (the HID IN queue) never
 * see one. Measured on the serial transport's clock (SerialComm_Inner_Now),
 * which the serial senders and the serial reads measure theirs by too.
 */
class CallDeadline {
public:
    class Scope {
    public:
        explicit Scope(const _deviceContext *ctx);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        int64_t previous_;
    };

    /* The time-out of a read made once the deadline has passed: the
     * shortest wait a transport gives (a time-out of zero reads nothing on
     * the serial line). */
    static constexpr uint64_t kLookMs = 1;

    /* A deadline is set on this thread. */
    static bool active();
    /* It is set and has passed. */
    static bool passed();
    /* Milliseconds left, 0 once passed; UINT64_MAX without a deadline. */
    static uint64_t leftMs();
    /* At most ownMs, at most the time left (at least kLookMs once passed). */
    static uint64_t capMs(uint64_t ownMs);

    /* The transfer block of one transfer under the deadline, in *out: the
     * caller's (or a cleared one for null) with the shorter of its time-out
     * and the time left; a block without a time-out gets the time left, one
     * with a time-out of zero is left as it is. DEVIO_RET_DEV_TIMEOUT when
     * the transfer writes and the deadline has passed. Without a deadline
     * *used is the caller's block unchanged. */
    static int32_t boundTransfer(_deviceContext *context, bool writes, _deviceContext *out, _deviceContext **used);
};

#endif
