// How long the service waits for its module: the limits of its exchanges,
// the deadline of a whole method, and the transfer block that carries a
// limit into every library call.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

#include "COSAPI.h"
#include "COSAPI_CallBound.h"

namespace tsfinger {

// Any command of the module. The longest the service sends (the signature of
// the genuineness check, reading and deleting records, starting an
// enrollment or verification) take a fraction of this; a module that has
// not answered by then is taken as lost, so that no method and no worker
// waits for it without end.
constexpr uint64_t kExchangeTimeoutMs = 3000;

// The commands a module answers at once whatever it is doing: the state poll
// of a running enrollment or verification, the abort, and the validity probe
// of an open connection. Their shorter limit is what keeps a stop request, or
// a method that needs the module between two polls, within
// kExchangeTimeoutMs on a module that stops answering.
constexpr uint64_t kStateTimeoutMs = 1000;

// All the module exchanges of one D-Bus method together, the wait for a
// running worker's exchange included. The longest sequence a method sends is
// the first connection after the module was lost (Claim, ListFingers): the
// validity probe of the old connection (up to its 1 s), a probe round of the
// enumeration (650 ms) and its pause (128 ms), then the device information,
// the session key, the signature, the calibration and the record list of the
// reconciliation, which a module answers in tens of milliseconds each, the
// signature and the calibration in a few hundred: about 3 s. The deadline
// leaves room beyond that for any one command of it to take up to its whole
// bound (kExchangeTimeoutMs). A module slower than that, even one that
// answers each command just within its bound, no longer keeps the method
// (and with it every other client of the bus, and a stop signal) waiting:
// the method answers a time-out once its deadline has passed. A
// verification's worker has the same for the connection it makes before it
// reads the user's fingers.
constexpr uint64_t kMethodDeadlineMs = 6000;

// A point in time after which no exchange is started. Without one (the
// default) each exchange has its own limit only, as a worker's operation has
// until it is stopped. Thread-safe: a stop may move a worker's deadline
// earlier (tighten) while the worker reads it.
class Deadline {
public:
    Deadline() = default;
    Deadline(const Deadline &other) : at_(other.at_.load()) {}
    Deadline &operator=(const Deadline &other)
    {
        at_.store(other.at_.load());
        return *this;
    }

    // `ms` from now.
    static Deadline in(uint64_t ms)
    {
        Deadline d;
        d.at_.store(nowMs() + static_cast<int64_t>(std::min<uint64_t>(ms, kFar)));
        return d;
    }
    // The same deadline `ms` earlier: what a step may use when it must leave
    // that much to the steps after it.
    Deadline less(uint64_t ms) const
    {
        Deadline d(*this);
        const int64_t at = at_.load();
        if (at != kNone)
            d.at_.store(at - static_cast<int64_t>(std::min<uint64_t>(ms, kFar)));
        return d;
    }
    // Moves the deadline to `other`'s when that is earlier.
    void tighten(const Deadline &other)
    {
        const int64_t wanted = other.at_.load();
        int64_t at = at_.load();
        while (wanted < at && !at_.compare_exchange_weak(at, wanted)) {
        }
    }

    bool bounded() const { return at_.load() != kNone; }
    // Milliseconds left, 0 once the deadline has passed; the largest value
    // without a deadline.
    uint64_t leftMs() const
    {
        const int64_t at = at_.load();
        if (at == kNone)
            return std::numeric_limits<uint64_t>::max();
        const int64_t left = at - nowMs();
        return left > 0 ? static_cast<uint64_t>(left) : 0;
    }
    bool passed() const { return leftMs() == 0; }

private:
    static constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
    static constexpr uint64_t kFar = uint64_t(1) << 40;  // about 35 years
    static int64_t nowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::atomic<int64_t> at_{kNone};
};

// The limits of one library call: a transfer block whose time-out limits
// each transfer, and a call bound of the same length on the calling thread,
// which ends the whole call by then (its repeats and its several commands
// included: the block alone would let a module that asks for every answer
// again keep the call for many limits). Pass `ExchangeBound()` where the call
// takes its `_deviceContext *`: made as the call's argument, it is opened
// just before the call and ended with it. A fresh one per call, since the
// library may write to the block it is given.
class ExchangeBound {
public:
    explicit ExchangeBound(uint64_t timeoutMs = kExchangeTimeoutMs) : bound_(timeoutMs)
    {
        std::memset(&block_, 0, sizeof block_);
        block_.timeoutValid = 1;
        block_.timeoutMs = timeoutMs;
    }
    operator _deviceContext *() { return &block_; }

private:
    COSAPI_CallBoundScope bound_;
    _deviceContext block_;
};

// One library call that talks to the module, under a deadline: its time-out
// is the smaller of `boundMs` (the command's own limit) and the time left.
// Once no time is left the call is not made at all and the answer is
// COSAPI_RET_DEV_TIMEOUT, as for a module that did not answer in time.
// `call` takes the transfer block and returns the library's code.
// A call that the deadline bounded and that ran out of time was cut short by
// the deadline, and answers only once the deadline has passed: the library
// ends its bound by its own reading of the clock, up to a millisecond before
// the deadline's, and the caller, which tells a call cut short by its
// deadline by the deadline having passed, would take it for a failure of its
// own.
template <typename Call>
uint32_t exchange(const Deadline &deadline, uint64_t boundMs, Call &&call)
{
    const uint64_t left = deadline.leftMs();
    if (left == 0)
        return COSAPI_RET_DEV_TIMEOUT;
    uint32_t rc;
    {
        ExchangeBound bound(std::min(boundMs, left));
        rc = call(static_cast<_deviceContext *>(bound));
    }
    constexpr uint64_t kClockRoundingMs = 2;
    const uint64_t rest = deadline.leftMs();
    if (rc == COSAPI_RET_DEV_TIMEOUT && left < boundMs && rest > 0 && rest <= kClockRoundingMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(rest));
    return rc;
}

}  // namespace tsfinger
