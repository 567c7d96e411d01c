/*
 * The call bound of the calling thread: a point in time that a caller opens explicitly
 * (COSAPI_BeginCallBound) and that bounds every library call it makes until it ends it.
 */
#ifndef COSAPI_CALLDEADLINE_H
#define COSAPI_CALLDEADLINE_H

#include <stdint.h>

#include "BoundedRecursiveMutex.h"
#include "COSAPI_CallBound.h"
#include "DeviceIo.h"

/*
 * Nothing in the library opens a bound by itself but around the abort it
 * sends on its own (OperationCall): the time-out of a caller's
 * _deviceContext keeps its own meaning (a limit of each transfer), and a
 * thread that never opens a bound sees no other effect of this class.
 *
 * Under a bound the device I/O dispatcher consults it for every transfer: a
 * transfer that writes is refused (DEVIO_RET_DEV_TIMEOUT, nothing sent) once
 * the bound has passed, and each transfer waits no longer than its own
 * time-out or the time left, whichever is shorter; a transfer without a
 * time-out of its own (or with a time-out of zero, "no limit" to every
 * transport but the serial one, where it waits for nothing) gets the time
 * left. A read past the bound still looks at the line once (kLookMs): the
 * bound ends the waiting for an answer, not the taking of one that came in
 * time. The transports whose wait the caller's block does not set (SCSI
 * generic, bulk-only mass storage) cap their own with capMs. Every transport
 * takes its device's lock through lockDevice, whose wait for another
 * connection's transfer ends with the bound too; what the transfer waits
 * after that is cut to the time then left (capFurtherMs, or the transport's
 * own reading of the time left), and so is the repeat of a USB transfer that
 * failed.
 *
 * A message that a sender moves as several transfers (the reports of one
 * HID message) is written whole once begun: its first transfer is bounded as
 * any other (nothing of the message is sent when it does not go out), and
 * the sender holds a WholeMessage over the rest, under which writes are not
 * refused and wait their own time-out, or kBegunMessageWaitMs where they
 * have none, whatever the bound has left.
 *
 * Bounds nest: one opened under another ends no later than the enclosing one,
 * and ending it brings the enclosing one back. Each thread keeps its open
 * bounds as a stack; the token that begin() returns names one entry, so that
 * ending a bound out of order cannot leave a stale one behind: ending an outer
 * bound ends the ones opened inside it, and a token that names no open bound
 * of the thread changes nothing. The bound is the calling thread's own; it is
 * measured on the device layer's clock (DeviceClock_NowMs), which the
 * transports, the senders and the device records measure theirs by too.
 */
class CallDeadline {
public:
    /* Opens a bound ms from now, or the one in force when that is earlier;
     * returns its token (never 0). Callers reach both through
     * COSAPI_BeginCallBound / COSAPI_EndCallBound (or their scope object). */
    static uint64_t begin(uint64_t ms);
    /* Ends the open bound of this thread that token names and every bound
     * opened inside it; false, and nothing changed, when it names none. */
    static bool end(uint64_t token);
    /* Bounds open on this thread. */
    static unsigned openCount();
    /* The deepest nesting kept per thread; a bound opened beyond it narrows
     * the innermost one, shares its token and ends with it. */
    static constexpr unsigned kMaxOpen = 64;

    /* Held while the transfers of one message that has begun go out: their
     * writes are not refused and wait their own time-out, or
     * kBegunMessageWaitMs without one (never without limit). */
    class WholeMessage {
    public:
        WholeMessage();
        ~WholeMessage();
        WholeMessage(const WholeMessage &) = delete;
        WholeMessage &operator=(const WholeMessage &) = delete;

    private:
        bool previous_;
    };

    /*
     * Takes a transport's lock of one device (the named mutex that every
     * connection of the process to that device shares) for one transfer.
     * Without a bound it waits as long as another connection's transfer
     * holds it. Under a bound it waits at most the time left (the rest of a
     * begun message: at most kBegunMessageWaitMs) and answers
     * DEVIO_RET_DEV_TIMEOUT, nothing sent, when that ran out; other failures
     * come converted by DEVComm_CommUtilRetConvert.
     */
    static int32_t lockDevice(void *lock);
    /* The same for a device's lock of its own (a device record's): a free
     * lock, or one the thread already holds, is taken at once; only a wait
     * for another thread's hold is bounded. */
    static int32_t lockDevice(BoundedRecursiveMutex &lock);
    /* The wait of a further step of a transfer that has begun (the
     * transfer itself after the wait for its device's lock, or its repeat
     * after a failure): ownMs (0: no limit) cut to the time left as
     * capWaitMs does; a write of a begun message keeps its own. */
    static uint32_t capFurtherMs(uint32_t ownMs, bool writes);
    /* A further write of a transfer that has begun may start: no bound, the
     * rest of a begun message, or time left. */
    static bool mayWriteFurther();

    /* The time-out of a read made once the bound has passed: the shortest
     * wait a transport gives (a time-out of zero reads nothing on the serial
     * line). */
    static constexpr uint64_t kLookMs = 1;

    /* A bound is in force on this thread. */
    static bool active();
    /* It is in force and has passed. */
    static bool passed();
    /* Milliseconds left, 0 once passed; UINT64_MAX without a bound. */
    static uint64_t leftMs();
    /* At most ownMs, at most the time left (at least kLookMs once passed). */
    static uint64_t capMs(uint64_t ownMs);
    /* A transport's wait of ownMs (0: no limit) cut to the time left, for a
     * further wait inside one transfer (the read after a write); ownMs
     * unchanged without a bound. */
    static uint32_t capWaitMs(uint32_t ownMs);
    /* The wait of each further transfer of a begun message that has no
     * time-out of its own. */
    static constexpr uint64_t kBegunMessageWaitMs = COSAPI_BOUND_BEGUN_MESSAGE_WAIT_MS;

    /* The transfer block of one transfer under the bound, in *out: the
     * caller's (or a cleared one for null) with the shorter of its time-out
     * and the time left. zeroWaitsNothing: the transport reads a time-out of
     * zero as "wait for nothing" (serial), so such a block stays as it is;
     * elsewhere zero is "no limit" and gets the time left, as a block without
     * a time-out does. DEVIO_RET_DEV_TIMEOUT when the transfer writes, the
     * bound has passed and no begun message is being written. Without a
     * bound *used is the caller's block unchanged. */
    static int32_t boundTransfer(_deviceContext *context, bool writes, bool zeroWaitsNothing, _deviceContext *out,
                                 _deviceContext **used);
};

#endif
