/*
 * The wait of a call for an answer that an exchange cut short left owed: its
 * length, and whether the call's own limit or the debt's window ended it.
 */
#include "senders/OwedAnswerWait.h"

#include "CallDeadline.h"
#include "DeviceClock.h"

OwedAnswerWait::OwedAnswerWait(int64_t untilMs, uint64_t ownMs) : untilMs_(untilMs)
{
    const int64_t windowLeft = untilMs - DeviceClock_NowMs();
    windowPassed_ = windowLeft <= 0;
    windowEndsTheWait_ = windowPassed_ || ownMs == 0 || ownMs >= (uint64_t)windowLeft;
    ms_ = windowPassed_ ? CallDeadline::kLookMs : windowEndsTheWait_ ? (uint64_t)windowLeft : ownMs;
}

bool OwedAnswerWait::endedBeforeTheWindow() const
{
    /* The call's own time-out ended the wait when it was shorter than what
     * the window had left; the bound ended it when it left less than the
     * wait's own time (each transfer's wait is cut to the time left), with
     * its last millisecond as readily as past it. Either way the device has
     * not had its window to answer yet. */
    const bool cutByTheBound = CallDeadline::active() && CallDeadline::leftMs() < ms_;
    return (cutByTheBound || !windowEndsTheWait_) && untilMs_ - DeviceClock_NowMs() > 0;
}
