// How long the service waits for its module: the limits of its exchanges,
// and the transfer block that carries a limit into every library call.
#pragma once

#include <cstdint>
#include <cstring>

#include "COSAPI.h"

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

// A transfer block with nothing but a time-out, made for one library call:
// pass `ExchangeBound()` where the call takes its `_deviceContext *`. A fresh
// block per call, since the library may write to the block it is given.
class ExchangeBound {
public:
    explicit ExchangeBound(uint64_t timeoutMs = kExchangeTimeoutMs)
    {
        std::memset(&block_, 0, sizeof block_);
        block_.timeoutValid = 1;
        block_.timeoutMs = timeoutMs;
    }
    operator _deviceContext *() { return &block_; }

private:
    _deviceContext block_;
};

}  // namespace tsfinger
