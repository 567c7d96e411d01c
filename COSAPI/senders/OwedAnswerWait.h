/*
 * How long a call waits for the answer that an exchange cut short left owed
 * on a device, and what the end of that wait means: the rule the HID and the
 * serial senders keep alike when the next call meets such a debt.
 *
 * The call that settles the debt has begun nothing of its own, and its own
 * limits hold for the wait: its time-out (the time-out of its transfer) and
 * its call bound, each when it has one. The debt's window is the device's and
 * does not shrink for a call with a shorter limit: a wait that the call's own
 * limit ended first leaves the answer owed as it was, since the device may
 * still send it and it would be taken for the call's own answer. The call
 * then answers COSAPI_RET_DEV_TIMEOUT with nothing written. Only the answer,
 * the window's end or the device leaving ends the debt.
 */
#ifndef COSAPI_OWEDANSWERWAIT_H
#define COSAPI_OWEDANSWERWAIT_H

#include <stdint.h>

class OwedAnswerWait {
public:
    /* The wait of a call whose own time-out is ownMs (0: none) for an answer
     * owed until untilMs (the window's end as this call awaits it), from now
     * on the device layer's clock. */
    OwedAnswerWait(int64_t untilMs, uint64_t ownMs);

    /* The window had passed when the wait began. */
    bool windowPassed() const { return windowPassed_; }
    /* The time-out of the wait: what the window has left, or the call's own
     * time-out when that is shorter; past the window a look
     * (CallDeadline::kLookMs). A call bound cuts it further where the
     * transfers meet it. */
    uint64_t ms() const { return ms_; }
    /* After a wait that brought nothing of the answer: the call's own
     * time-out or its bound ended it while the window still runs. The answer
     * stays owed, and the call answers COSAPI_RET_DEV_TIMEOUT with nothing
     * written. */
    bool endedBeforeTheWindow() const;

private:
    int64_t untilMs_;
    bool windowPassed_;
    bool windowEndsTheWait_;
    uint64_t ms_;
};

#endif
