/*
 * The deadline of one library call on the calling thread, and the transfer blocks the device I/O
 * dispatcher derives from it.
 */
#include "CallDeadline.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "SerialComm.h"

namespace {

constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
/* Time-outs are kept far below the int64 range, so that now + time-out cannot overflow. */
constexpr uint64_t kFarMs = uint64_t(1) << 40;

/* The deadline of the flat call running on this thread; kNone without one. */
thread_local int64_t t_deadline = kNone;

}  // namespace

CallDeadline::Scope::Scope(const _deviceContext *ctx) : previous_(t_deadline)
{
    if (ctx == nullptr || !ctx->timeoutValid || ctx->timeoutMs == 0)
        return;
    const int64_t at = SerialComm_Inner_Now() + static_cast<int64_t>(std::min(ctx->timeoutMs, kFarMs));
    t_deadline = std::min(previous_, at);
}

CallDeadline::Scope::~Scope()
{
    t_deadline = previous_;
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

int32_t CallDeadline::boundTransfer(_deviceContext *context, bool writes, _deviceContext *out, _deviceContext **used)
{
    *used = context;
    if (!active())
        return DEVIO_RET_OK;
    const uint64_t left = leftMs();
    if (left == 0 && writes)
        return DEVIO_RET_DEV_TIMEOUT;
    if (context != nullptr)
        std::memcpy(out, context, sizeof *out);
    else
        std::memset(out, 0, sizeof *out);
    /* A time-out of zero means "no read" on the serial line and "no limit"
     * to libusb; which one is the transport's to say, so it stays. */
    if (out->timeoutValid && out->timeoutMs == 0)
        return DEVIO_RET_OK;
    out->timeoutMs = out->timeoutValid ? capMs(out->timeoutMs) : std::max(left, kLookMs);
    out->timeoutValid = 1;
    *used = out;
    return DEVIO_RET_OK;
}
