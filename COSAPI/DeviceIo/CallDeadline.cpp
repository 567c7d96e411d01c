/*
 * The call bound of the calling thread, and the transfer blocks the device I/O dispatcher derives
 * from it.
 */
#include "CallDeadline.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "SerialComm.h"

namespace {

constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
/* Bounds are kept far below the int64 range, so that now + ms cannot overflow. */
constexpr uint64_t kFarMs = uint64_t(1) << 40;

/* The bound in force on this thread; kNone without one. */
thread_local int64_t t_deadline = kNone;
/* The transfers of a begun message are going out on this thread. */
thread_local bool t_wholeMessage = false;

}  // namespace

int64_t CallDeadline::begin(uint64_t ms)
{
    const int64_t previous = t_deadline;
    const int64_t at = SerialComm_Inner_Now() + static_cast<int64_t>(std::min(ms, kFarMs));
    t_deadline = std::min(previous, at);
    return previous;
}

void CallDeadline::end(int64_t previous)
{
    t_deadline = previous;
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
    const int64_t left = t_deadline - SerialComm_Inner_Now();
    return left > 0 ? static_cast<uint64_t>(left) : 0;
}

uint64_t CallDeadline::capMs(uint64_t ownMs)
{
    return std::min(ownMs, std::max(leftMs(), kLookMs));
}

int32_t CallDeadline::boundTransfer(_deviceContext *context, bool writes, bool zeroWaitsNothing, _deviceContext *out,
                                    _deviceContext **used)
{
    *used = context;
    if (!active())
        return DEVIO_RET_OK;
    /* The rest of a message that has begun goes out as the message began. */
    if (writes && t_wholeMessage)
        return DEVIO_RET_OK;
    const uint64_t left = leftMs();
    if (left == 0 && writes)
        return DEVIO_RET_DEV_TIMEOUT;
    if (context != nullptr)
        std::memcpy(out, context, sizeof *out);
    else
        std::memset(out, 0, sizeof *out);
    if (out->timeoutValid && out->timeoutMs == 0 && zeroWaitsNothing)
        return DEVIO_RET_OK;
    const bool ownLimit = out->timeoutValid && out->timeoutMs != 0;
    out->timeoutMs = ownLimit ? capMs(out->timeoutMs) : std::max(left, kLookMs);
    out->timeoutValid = 1;
    *used = out;
    return DEVIO_RET_OK;
}
