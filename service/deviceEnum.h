// Discovery of the service's fingerprint module: every enumerated module is
// opened and asked whether it is valid, each in a probing thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "COSAPI.h"

namespace tsfinger {

constexpr int64_t kProbeTimeoutMs = 650;

// The record of one probe. Shared between the collector and the probe
// thread, so it stays valid for as long as either still uses it.
struct _check_param {
    std::atomic<uint32_t> state{0};  // 0 created, 1 running, 2 finished, 3 collected
    _COSAPI_ENUM_ELEMENT element{};  // the probe's own copy of the candidate
    std::atomic<int32_t> result{static_cast<int32_t>(COSAPI_RET_UNKOWN)};
    std::atomic<int64_t> startTick{0};
    uint64_t nonce = 0;  // enumeration that started the probe
    // The library's code of a probe that failed, as soon as it is known
    // (a failed probe reports late); 0 while none is.
    std::atomic<uint32_t> failure{0};
};

// A candidate that did not pass its probe, and why: the library's code of
// the step that failed, COSAPI_RET_DEV_TIMEOUT for a probe that was still
// waiting for its device when its budget ran out.
struct ProbeFailure {
    _COSAPI_ENUM_ELEMENT element;
    uint32_t code;
};

void initCheckParam(_check_param *p);
std::vector<std::shared_ptr<_check_param>> newCheckParams(uint64_t count);

int32_t isUSBFPModule(int32_t cosType);
int32_t isSerialFPModule(int32_t cosType);
int32_t isSupportedFPModule(int32_t cosType);
uint32_t convertCOSTypeByMOCHFlag(int32_t cosType, _COSAPI_ENUM_ELEMENT *out);

int32_t common_init_dev_context(_deviceContext *ctx);
int32_t serial_get_connect_dev_context(_deviceContext *ctx, uint8_t withTimeout);
// Opens a serial module with the service's line settings at `baudRate`: 0,
// or the library's code of the failed open.
int32_t openSerialDevice(const _COSAPI_ENUM_ELEMENT *element, const _deviceContext *ctx, void **connection,
                         int32_t baudRate);

// Lists the modules that pass their probe within `budgetMs` (650 ms, or
// what is left of a caller's deadline when that is less: the search ends by
// then, and so does each probe's own exchange), in the order of the
// enumeration (not the order in which their probes finished). `devices` (may be null) holds *count elements on entry;
// *count is the number that passed on return. 0, or -1 on any failure
// (also when more passed than fit; nothing is copied then). `failures`
// (may be null) receives the candidates that did not pass.
int32_t deviceEnum(void *devices, uint64_t *count, std::vector<ProbeFailure> *failures = nullptr,
                   int64_t budgetMs = kProbeTimeoutMs);

// Whether a probe thread is still running: one that outlived the
// enumeration that gave up on it goes on until its own exchanges end, inside
// the library, with its device open.
bool probesRunning();

// The probing half of deviceEnum on a given candidate list, with the probe
// body and the way a probe thread is started replaceable (tests).
struct ProbeHooks {
    // Probes one candidate: 0 when it passes, else the library's code of
    // the step that failed.
    std::function<int32_t(const _COSAPI_ENUM_ELEMENT &)> probe;
    // Runs `body` on a new thread; false when no thread could be started.
    std::function<bool(std::function<void()> body)> startThread;
};
// The library's probe, each ending within `budgetMs`.
ProbeHooks defaultProbeHooks(int64_t budgetMs = kProbeTimeoutMs);
// Only the candidates of a family the service serves (isSupportedFPModule)
// are probed; the others are left alone, neither passed nor failed. A
// candidate whose probe has not passed `budgetMs` after it began failed
// (COSAPI_RET_DEV_TIMEOUT).
int32_t probeCandidates(_COSAPI_ENUM_ELEMENT *candidates, uint64_t n, void *devices, uint64_t *count,
                        const ProbeHooks &hooks, std::vector<ProbeFailure> *failures = nullptr,
                        int64_t budgetMs = kProbeTimeoutMs);

}  // namespace tsfinger
