/*
 * The call bound of the calling thread, and the transfer blocks the device I/O dispatcher derives
 * from it.
 */
#include "CallDeadline.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "COSAPI_CallBound.h"
#include "CommUtil.h"
#include "CommUtil_Mutex.h"
#include "DeviceClock.h"

namespace {

constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
/* Bounds are kept far below the int64 range, so that now + ms cannot overflow. */
constexpr uint64_t kFarMs = uint64_t(1) << 40;

/* One open bound of a thread: the token its opening returned and the point
 * in time in force while it is the innermost. */
struct OpenBound {
    uint64_t token;
    int64_t deadline;
};

/* The bounds open on this thread, outermost first. */
thread_local OpenBound t_bounds[CallDeadline::kMaxOpen];
thread_local unsigned t_open = 0;
/* The bound in force on this thread (the innermost one's); kNone without one. */
thread_local int64_t t_deadline = kNone;
/* The transfers of a begun message are going out on this thread. */
thread_local bool t_wholeMessage = false;

/* Tokens are unique in the process, so that a value from another thread, or
 * one already ended, matches no bound of this one; 0 is never handed out. */
std::atomic<uint64_t> g_nextToken{1};

}  // namespace

uint64_t CallDeadline::begin(uint64_t ms)
{
    const int64_t at = std::min(t_deadline, DeviceClock_NowMs() + static_cast<int64_t>(std::min(ms, kFarMs)));
    /* Past the deepest nesting kept, a bound narrows the innermost one and
     * ends with it. */
    if (t_open == kMaxOpen) {
        t_bounds[t_open - 1].deadline = at;
        t_deadline = at;
        return t_bounds[t_open - 1].token;
    }
    const uint64_t token = g_nextToken.fetch_add(1, std::memory_order_relaxed);
    t_bounds[t_open++] = {token, at};
    t_deadline = at;
    return token;
}

bool CallDeadline::end(uint64_t token)
{
    for (unsigned i = t_open; i-- > 0;) {
        if (t_bounds[i].token != token)
            continue;
        /* The bounds opened inside this one end with it. */
        t_open = i;
        t_deadline = t_open > 0 ? t_bounds[t_open - 1].deadline : kNone;
        return true;
    }
    return false;
}

unsigned CallDeadline::openCount()
{
    return t_open;
}

CallDeadline::WholeMessage::WholeMessage() : previous_(t_wholeMessage)
{
    t_wholeMessage = true;
}

CallDeadline::WholeMessage::~WholeMessage()
{
    t_wholeMessage = previous_;
}

bool CallDeadline::active()
{
    return t_deadline != kNone;
}

bool CallDeadline::passed()
{
    return active() && leftMs() == 0;
}

uint64_t CallDeadline::leftMs()
{
    if (!active())
        return std::numeric_limits<uint64_t>::max();
    const int64_t left = t_deadline - DeviceClock_NowMs();
    return left > 0 ? static_cast<uint64_t>(left) : 0;
}

uint64_t CallDeadline::capMs(uint64_t ownMs)
{
    return std::min(ownMs, std::max(leftMs(), kLookMs));
}

uint32_t CallDeadline::capWaitMs(uint32_t ownMs)
{
    if (!active())
        return ownMs;
    const uint64_t capped = capMs(ownMs != 0 ? ownMs : std::numeric_limits<uint64_t>::max());
    return static_cast<uint32_t>(std::min<uint64_t>(capped, UINT32_MAX));
}

namespace {

/* How long a device's lock is waited for under the bound in force. */
uint64_t lockWaitMs()
{
    return t_wholeMessage ? CallDeadline::kBegunMessageWaitMs : CallDeadline::leftMs();
}

}  // namespace

int32_t CallDeadline::lockDevice(BoundedRecursiveMutex &lock)
{
    if (lock.try_lock())
        return DEVIO_RET_OK;
    if (!active()) {
        lock.lock();
        return DEVIO_RET_OK;
    }
    return lock.lockWithin(lockWaitMs()) ? DEVIO_RET_OK : DEVIO_RET_DEV_TIMEOUT;
}

int32_t CallDeadline::lockDevice(void *lock)
{
    if (!active())
        return DEVComm_CommUtilRetConvert(CommUtil_Mutex_Lock(lock));
    int timedOut = 0;
    const uint32_t rc = CommUtil_Inner_Mutex_LockWithin(lock, lockWaitMs(), &timedOut);
    if (timedOut)
        return DEVIO_RET_DEV_TIMEOUT;
    return DEVComm_CommUtilRetConvert(rc);
}

uint32_t CallDeadline::capFurtherMs(uint32_t ownMs, bool writes)
{
    if (writes && t_wholeMessage)
        return ownMs;
    return capWaitMs(ownMs);
}

bool CallDeadline::mayWriteFurther()
{
    return !passed() || t_wholeMessage;
}

int32_t CallDeadline::boundTransfer(_deviceContext *context, bool writes, bool zeroWaitsNothing, _deviceContext *out,
                                    _deviceContext **used)
{
    *used = context;
    if (!active())
        return DEVIO_RET_OK;
    const uint64_t left = leftMs();
    if (left == 0 && writes && !t_wholeMessage)
        return DEVIO_RET_DEV_TIMEOUT;
    if (context != nullptr)
        std::memcpy(out, context, sizeof *out);
    else
        std::memset(out, 0, sizeof *out);
    if (out->timeoutValid && out->timeoutMs == 0 && zeroWaitsNothing)
        return DEVIO_RET_OK;
    const bool ownLimit = out->timeoutValid && out->timeoutMs != 0;
    if (writes && t_wholeMessage) {
        /* The rest of a message that has begun goes out whatever the bound
         * has left, each transfer within its own time-out, or within the
         * finite wait of a begun message where it has none. */
        if (ownLimit)
            return DEVIO_RET_OK;
        out->timeoutMs = kBegunMessageWaitMs;
    } else {
        out->timeoutMs = ownLimit ? capMs(out->timeoutMs) : std::max(left, kLookMs);
    }
    out->timeoutValid = 1;
    *used = out;
    return DEVIO_RET_OK;
}
