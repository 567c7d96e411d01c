// Discovery of the fingerprint module: enumeration, one probing thread per
// candidate, and the collector that keeps the candidates that answer in time.
#include "deviceEnum.h"

#include <QtGlobal>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "COSAPI_CallBound.h"
#include "CommUtil.h"
#include "DeviceTable.h"
#include "ModuleCodes.h"

namespace tsfinger {

namespace {

// Generation of the enumerations: a probe whose enumeration has returned
// writes nothing.
std::atomic<uint64_t> g_EnumNonce{0};

// Wakes the collector when a probe has started or finished. Shared by every
// enumeration; a waiter always rechecks its own records.
std::mutex g_probeMutex;
std::condition_variable g_probeChanged;

void notifyCollector()
{
    std::lock_guard<std::mutex> lock(g_probeMutex);
    g_probeChanged.notify_all();
}

// Probe threads that have not ended yet, those that outlived their
// enumeration included.
std::atomic<int> g_liveProbes{0};

// The probe of one candidate: open it, ask whether it is valid, close it.
// 0, or the library's code of the step that failed.
int32_t probeDevice(const _COSAPI_ENUM_ELEMENT &element, int64_t budgetMs)
{
    // An answer later than the probe's budget counts for nothing, so the
    // whole probe ends by then, every exchange of the connection and of the
    // check included: a module that has gone silent, or one that asks for
    // every answer again, keeps neither this thread nor the module's
    // transfer lock, which every later connection to it needs.
    COSAPI_CallBoundScope bound(static_cast<uint64_t>(budgetMs));
    _deviceContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    qDebug("checking %s", element.path);
    void *handle = nullptr;
    int32_t opened;
    if (isSerialFPModule(static_cast<int32_t>(element.cosType)) == 0) {
        opened = openSerialDevice(&element, &ctx, &handle, 57600);
    } else {
        ctx.timeoutValid = 1;
        ctx.timeoutMs = static_cast<uint64_t>(budgetMs);
        opened = static_cast<int32_t>(COSAPI_Connect(&element, &ctx, &handle));
    }
    if (opened != 0)
        return opened;
    uint32_t result = COSAPI_RET_OK;
    ctx.timeoutValid = 1;
    ctx.timeoutMs = static_cast<uint64_t>(budgetMs);
    // The WBF key passes as soon as it opens; it has no validity command.
    if (element.cosType != COSTYPE_USBWBF_KEY)
        result = COSAPI_Test_CheckDeviceValid(handle, &ctx);
    COSAPI_DisConnect(handle, nullptr);
    return static_cast<int32_t>(result);
}

void check_thread_func(const std::shared_ptr<_check_param> &param, const ProbeHooks &hooks)
{
    struct Ended {
        ~Ended()
        {
            g_liveProbes.fetch_sub(1);
            notifyCollector();
        }
    } ended;
    const uint64_t nonce = g_EnumNonce.load();
    param->startTick = CommUtil_GetTickCount();
    param->state = 1;
    notifyCollector();
    int32_t result = hooks.probe ? hooks.probe(param->element) : -1;
    if (result != 0) {
        // A failed probe reports late, so that the collector normally
        // reports a failing candidate as timed out; why it failed is known
        // at once.
        param->failure = static_cast<uint32_t>(result);
        CommUtil_Sleep(kProbeTimeoutMs);
        result = -1;
    }
    if (g_EnumNonce.load() != nonce || param->nonce != nonce)
        return;  // the enumeration that wanted this answer is over
    param->result = result;
    uint32_t running = 1;
    param->state.compare_exchange_strong(running, 2);
    notifyCollector();
}

}  // namespace

void initCheckParam(_check_param *p)
{
    if (!p)
        return;
    p->state = 0;
    std::memset(&p->element, 0, sizeof p->element);
    p->result = static_cast<int32_t>(COSAPI_RET_UNKOWN);
    p->startTick = 0;
    p->failure = 0;
}

std::vector<std::shared_ptr<_check_param>> newCheckParams(uint64_t count)
{
    std::vector<std::shared_ptr<_check_param>> params;
    params.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        params.push_back(std::make_shared<_check_param>());
        initCheckParam(params.back().get());
    }
    return params;
}

// The service's fingerprint modules and their roads are the "service" column of the device table.
int32_t isUSBFPModule(int32_t cosType)
{
    const devtable::CosType *row = devtable::cosType(static_cast<uint32_t>(cosType));
    return row != nullptr && row->road == devtable::ServiceRoad::Usb ? 0
                                                                     : static_cast<int32_t>(COSAPI_RET_NOT_SUPPORTED);
}

int32_t isSerialFPModule(int32_t cosType)
{
    const devtable::CosType *row = devtable::cosType(static_cast<uint32_t>(cosType));
    return row != nullptr && row->road == devtable::ServiceRoad::Serial
               ? 0
               : static_cast<int32_t>(COSAPI_RET_NOT_SUPPORTED);
}

int32_t isSupportedFPModule(int32_t cosType)
{
    return isUSBFPModule(cosType) == 0 || isSerialFPModule(cosType) == 0
               ? 0
               : static_cast<int32_t>(COSAPI_RET_NOT_SUPPORTED);
}

uint32_t convertCOSTypeByMOCHFlag(int32_t cosType, _COSAPI_ENUM_ELEMENT *out)
{
    if (!out)
        return COSAPI_RET_ARGUMENTBAD;
    const devtable::CosType *row = devtable::cosType(static_cast<uint32_t>(cosType));
    out->cosType = row != nullptr ? row->serviceAs : static_cast<_COSAPI_COSTYPE>(cosType);
    return COSAPI_RET_OK;
}

int32_t common_init_dev_context(_deviceContext *ctx)
{
    if (!ctx)
        return -1;
    std::memset(ctx, 0, sizeof *ctx);
    ctx->baudRate = 57600;
    ctx->dataBits = 3;
    ctx->timeoutValid = 1;
    ctx->timeoutMs = 100;
    return 0;
}

int32_t serial_get_connect_dev_context(_deviceContext *ctx, uint8_t withTimeout)
{
    if (!ctx)
        return -1;
    ctx->baudRate = 115200;
    ctx->flowControl = 0;
    ctx->dataBits = 3;
    ctx->parity = 0;
    ctx->stopBits = 0;
    ctx->timeoutValid = withTimeout ? 1 : 0;
    ctx->timeoutMs = withTimeout ? 100 : 0;
    return 0;
}

int32_t openSerialDevice(const _COSAPI_ENUM_ELEMENT *element, const _deviceContext *ctx, void **connection,
                         int32_t baudRate)
{
    if (!element || !connection)
        return static_cast<int32_t>(COSAPI_RET_ARGUMENTBAD);
    _deviceContext local;
    common_init_dev_context(&local);
    if (ctx)
        std::memcpy(&local, ctx, sizeof local);
    serial_get_connect_dev_context(&local, 1);
    local.baudRate = static_cast<uint32_t>(baudRate);
    void *handle = nullptr;
    const uint32_t rc = COSAPI_Connect(element, &local, &handle);
    if (rc != COSAPI_RET_OK)
        return static_cast<int32_t>(rc);
    *connection = handle;
    return 0;
}

ProbeHooks defaultProbeHooks(int64_t budgetMs)
{
    ProbeHooks hooks;
    hooks.probe = [budgetMs](const _COSAPI_ENUM_ELEMENT &element) { return probeDevice(element, budgetMs); };
    hooks.startThread = [](std::function<void()> body) {
        try {
            // Detached: a probe that outlives its enumeration keeps its
            // record alive through shared ownership and writes nothing.
            std::thread(std::move(body)).detach();
            return true;
        } catch (const std::system_error &) {
            return false;
        }
    };
    return hooks;
}

int32_t probeCandidates(_COSAPI_ENUM_ELEMENT *candidates, uint64_t n, void *devices, uint64_t *count,
                        const ProbeHooks &hooks, std::vector<ProbeFailure> *failures, int64_t budgetMs)
{
    struct NonceOnExit {
        ~NonceOnExit() { g_EnumNonce.fetch_add(1); }
    } nonceOnExit;
    if (!count || (!candidates && n))
        return -1;
    // Only the families the service serves are probed: another device the
    // library lists (a firmware loader beside the module) would take a
    // module's command for nonsense, answer at best at the probe's deadline
    // and keep its probe thread past the search.
    std::vector<_COSAPI_ENUM_ELEMENT> modules;
    for (uint64_t i = 0; i < n; ++i)
        if (isSupportedFPModule(static_cast<int32_t>(candidates[i].cosType)) == 0)
            modules.push_back(candidates[i]);
    candidates = modules.data();
    n = modules.size();
    const uint64_t nonce = g_EnumNonce.load();
    std::vector<std::shared_ptr<_check_param>> params = newCheckParams(n);
    std::vector<bool> counted(n, false), passedProbe(n, false);
    uint64_t started = 0, failed = 0, passedCount = 0;
    if (failures)
        failures->clear();
    auto failedWith = [&](const _check_param &p, uint32_t code) {
        ++failed;
        if (failures)
            failures->push_back({p.element, code});
    };
    // A failed candidate, said with the reason: "timeout" for a probe that
    // ran out of time.
    auto logFailure = [](uint64_t i, const _check_param &p, uint32_t code, int64_t elapsed) {
        if (code == COSAPI_RET_DEV_TIMEOUT)
            qDebug("device[%zd]:%s timeout, time=%ld", static_cast<ssize_t>(i), p.element.path,
                   static_cast<long>(elapsed));
        else
            qDebug("device[%zd]:%s failed, iRtn=0x%x %s, time=%ld", static_cast<ssize_t>(i), p.element.path, code,
                   codeName(code), static_cast<long>(elapsed));
    };

    for (uint64_t i = 0; i < n; ++i) {
        convertCOSTypeByMOCHFlag(static_cast<int32_t>(candidates[i].cosType), &candidates[i]);
        const std::shared_ptr<_check_param> p = params[i];
        p->element = candidates[i];
        p->nonce = nonce;
        g_liveProbes.fetch_add(1);
        if (!hooks.startThread || !hooks.startThread([p, hooks] { check_thread_func(p, hooks); })) {
            g_liveProbes.fetch_sub(1);
            // No thread: the candidate counts as failed at once.
            qDebug("device[%zd]:%s no probe thread", static_cast<ssize_t>(i), p->element.path);
            p->state = 3;
            counted[i] = true;
            failedWith(*p, COSAPI_RET_UNKOWN);
            continue;
        }
        ++started;
        // Probes start one after the other, each once its predecessor has
        // taken its start time.
        std::unique_lock<std::mutex> lock(g_probeMutex);
        g_probeChanged.wait(lock, [&] { return p->state.load() != 0; });
    }

    // Collect: wait for a probe to finish or for the next deadline.
    const uint64_t total = started + failed;
    std::unique_lock<std::mutex> lock(g_probeMutex);
    while (passedCount + failed < total) {
        const int64_t now = CommUtil_GetTickCount();
        int64_t nextDeadline = -1;
        for (uint64_t i = 0; i < n; ++i) {
            if (counted[i])
                continue;
            _check_param &p = *params[i];
            const int64_t elapsed = now - p.startTick.load();
            if (p.state.load() == 2 && p.result.load() == 0) {
                p.state = 3;
                counted[i] = true;
                qDebug("device[%zd]:%s, time=%ld, ret=0", static_cast<ssize_t>(i), p.element.path,
                       static_cast<long>(elapsed));
                passedProbe[i] = true;
                ++passedCount;
            } else if (p.state.load() == 2 || (p.state.load() == 1 && elapsed >= budgetMs)) {
                p.state = 3;
                counted[i] = true;
                // Failed (reported or not yet), or still waiting for its device.
                const uint32_t code = p.failure.load() != 0 ? p.failure.load() : COSAPI_RET_DEV_TIMEOUT;
                logFailure(i, p, code, elapsed);
                failedWith(p, code);
            } else {
                const int64_t deadline = p.startTick.load() + budgetMs;
                if (nextDeadline < 0 || deadline < nextDeadline)
                    nextDeadline = deadline;
            }
        }
        if (passedCount + failed >= total)
            break;
        const int64_t wait = std::max<int64_t>(1, nextDeadline - CommUtil_GetTickCount());
        g_probeChanged.wait_for(lock, std::chrono::milliseconds(wait));
    }
    lock.unlock();

    // The passing modules in the order of the enumeration, whichever probe
    // finished first: which module the service serves must not depend on
    // how fast two modules happened to answer.
    std::vector<_COSAPI_ENUM_ELEMENT> passed;
    for (uint64_t i = 0; i < n; ++i)
        if (passedProbe[i])
            passed.push_back(params[i]->element);

    if (devices) {
        if (*count < passed.size()) {
            *count = passed.size();
            return -1;
        }
        if (!passed.empty())
            std::memcpy(devices, passed.data(), passed.size() * sizeof(_COSAPI_ENUM_ELEMENT));
    }
    *count = passed.size();
    return 0;
}

bool probesRunning()
{
    return g_liveProbes.load() > 0;
}

int32_t deviceEnum(void *devices, uint64_t *count, std::vector<ProbeFailure> *failures, int64_t budgetMs)
{
    if (failures)
        failures->clear();
    if (!count)
        return -1;
    uint64_t n = 0;
    if (COSAPI_EnumDevice(nullptr, nullptr, &n) != COSAPI_RET_OK) {
        g_EnumNonce.fetch_add(1);
        return -1;
    }
    if (n == 0) {
        *count = 0;
        g_EnumNonce.fetch_add(1);
        return 0;
    }
    std::vector<_COSAPI_ENUM_ELEMENT> enumeration(n);
    if (COSAPI_EnumDevice(nullptr, enumeration.data(), &n) != COSAPI_RET_OK) {
        g_EnumNonce.fetch_add(1);
        return -1;
    }
    return probeCandidates(enumeration.data(), std::min<uint64_t>(n, enumeration.size()), devices, count,
                           defaultProbeHooks(budgetMs), failures, budgetMs);
}

}  // namespace tsfinger
