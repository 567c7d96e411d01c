// Host cost of one verification poll (COSAPI_GetVerifyFPState) on an
// encrypted HID module connection, beside the time that the same poll's
// 64-byte reports take on a full-speed USB link (one report per 1 ms frame).
//
// The module is simulated behind the transport function list with no
// latency at all, so everything measured is CPU: the flat call, the API
// object, the sender, the framer, SM4 both ways, the CRC, and the simulated
// module's own work. The module's share is timed separately: one poll's
// reports are recorded and replayed to the module alone, as many times as
// there were polls, and that batch's thread CPU time is left out of the host
// figure. Every figure comes from clock reads around whole batches.
//
// The module sits on the HID device type 0x2A (COS type 48, a match-on-chip
// HID module): the function list stands in for that type's built-in USB row,
// so COSAPI_Connect itself opens it and the factory builds the same objects
// as for a module on the bus. No device type that has a COS type of a module
// family is free of a built-in row.
//
// Counters, per poll:
//   reports            64-byte reports moved (written and read)
//   wire_us            their time on a full-speed link, 1000 us each
//   host_cpu_us        thread CPU of the call without the module's share
//   module_cpu_us      the simulated module's share
//   wire_per_host_cpu  wire_us / host_cpu_us: how many times over the link
//                      time exceeds the host's work
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "COSAPI.h"
#include "funclist/FuncListDevice.h"
#include "module/ModuleFuncListDevices.h"
#include "proto/ProtoCodecs.h"

namespace {

constexpr double kFullSpeedReportUs = 1000.0;

uint64_t threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// The HID module, counting the reports that cross the link. While recording
// it keeps the reports the host writes, so that one poll's traffic can be
// replayed to the module alone.
class MeteredHidModule : public modsim::HidModuleDevice {
public:
    using modsim::HidModuleDevice::HidModuleDevice;
    uint64_t reports() const { return reports_; }
    void record(bool on)
    {
        recording_ = on;
        if (on) {
            written_.clear();
            reads_ = 0;
        }
    }
    // The module's side of the recorded poll, without the host: the same
    // reports in, the same number of reports out.
    bool replay()
    {
        for (const modsim::Bytes &report : written_)
            modsim::HidModuleDevice::hostWrite(report.data(), report.size());
        modsim::Bytes answer;
        for (uint64_t i = 0; i < reads_; ++i)
            if (!modsim::HidModuleDevice::hostRead(DEVCTX_RECEIVE_ONLY, 64, answer))
                return false;
        return true;
    }

protected:
    void hostWrite(const uint8_t *data, size_t len) override
    {
        modsim::HidModuleDevice::hostWrite(data, len);
        ++reports_;
        if (recording_)
            written_.emplace_back(data, data + len);
    }
    bool hostRead(uint32_t direction, uint64_t capacity, modsim::Bytes &answer) override
    {
        const bool delivered = modsim::HidModuleDevice::hostRead(direction, capacity, answer);
        if (delivered) {
            ++reports_;  // a read with nothing to deliver moves no report
            if (recording_)
                ++reads_;
        }
        return delivered;
    }

private:
    uint64_t reports_ = 0;
    bool recording_ = false;
    std::vector<modsim::Bytes> written_;
    uint64_t reads_ = 0;
};

void BM_VerifyPoll(benchmark::State &state)
{
    modsim::ModuleModel model;  // an empty verification script answers "waiting" to every poll
    model.setEnrolled(1);
    MeteredHidModule device(model);
    sim::FuncListRegistration registration(device, DEVTYPE_HID_HALCYQ2_QRV);
    if (!registration.ok()) {
        state.SkipWithError("cannot register the simulated module");
        return;
    }
    setenv("COSAPI_FPMODULE_SM2_PUBKEY", protosim::hexDigits(model.publicKey(), false).c_str(), 1);

    _COSAPI_ENUM_ELEMENT element;
    std::memset(&element, 0, sizeof element);
    element.cosType = COSTYPE_HID_HALCYQ2_QRV;
    const _DEV_ENUM_ELEMENT transport = registration.element();
    std::memcpy(element.path, transport.path, sizeof element.path);
    void *connection = nullptr;
    if (COSAPI_Connect(&element, nullptr, &connection) != COSAPI_RET_OK) {
        state.SkipWithError("COSAPI_Connect failed");
        return;
    }
    const uint8_t sessionKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    _COSAPI_VerifyFPMessage verify;
    COSAPI_InitVerifyFPMessage(&verify);
    verify.type = VERIFY_BY_RANGE;
    COSAPI_InitFPRecord_Index(&verify.startRecord, 0);
    verify.searchCount = 10;
    if (COSAPI_SetCommCryptKey(connection, nullptr, sessionKey, sizeof sessionKey) != COSAPI_RET_OK ||
        !model.sessionChannel() || COSAPI_VerifyFP(connection, nullptr, &verify) != COSAPI_RET_OK) {
        state.SkipWithError("channel or verification set-up failed");
        COSAPI_DisConnect(connection, nullptr);
        return;
    }

    _COSAPI_VerifyFPResult result;
    COSAPI_InitVerifyFPResult(&result);
    uint64_t count = 1;  // room for one result

    // One poll recorded, for the module's share below.
    device.record(true);
    const uint32_t recorded = COSAPI_GetVerifyFPState(connection, nullptr, &result, &count);
    device.record(false);
    if (recorded != COSAPI_RET_DEV_WAITING) {
        state.SkipWithError("the recorded poll did not answer \"waiting\"");
        COSAPI_DisConnect(connection, nullptr);
        return;
    }

    // The clock is read once per batch, not around every report: its reads
    // are system calls that would cost more than what they time.
    const uint64_t reportsBefore = device.reports();
    const uint64_t cpuBefore = threadCpuNs();
    for (auto _ : state) {
        const uint32_t rc = COSAPI_GetVerifyFPState(connection, nullptr, &result, &count);
        if (rc != COSAPI_RET_DEV_WAITING) {
            state.SkipWithError("a poll did not answer \"waiting\"");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    const uint64_t cpuNs = threadCpuNs() - cpuBefore;
    const uint64_t polls = state.iterations();
    const double reports = polls > 0 ? static_cast<double>(device.reports() - reportsBefore) / polls : 0;

    // The module's share: the recorded poll's reports replayed to the
    // module alone, as many times, in one batch.
    const uint64_t moduleBefore = threadCpuNs();
    for (uint64_t i = 0; i < polls; ++i)
        if (!device.replay()) {
            state.SkipWithError("the module did not answer a replayed poll");
            break;
        }
    const uint64_t moduleNs = threadCpuNs() - moduleBefore;

    if (polls > 0) {
        const double moduleUs = static_cast<double>(moduleNs) / 1000.0 / polls;
        const double hostUs = static_cast<double>(cpuNs) / 1000.0 / polls - moduleUs;
        const double wireUs = reports * kFullSpeedReportUs;
        state.counters["reports"] = reports;
        state.counters["wire_us"] = wireUs;
        state.counters["host_cpu_us"] = hostUs;
        state.counters["module_cpu_us"] = moduleUs;
        state.counters["wire_per_host_cpu"] = hostUs > 0 ? wireUs / hostUs : 0;
    }
    COSAPI_DisConnect(connection, nullptr);
    unsetenv("COSAPI_FPMODULE_SM2_PUBKEY");
}
BENCHMARK(BM_VerifyPoll)->Unit(benchmark::kMicrosecond);

}  // namespace
