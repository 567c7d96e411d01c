// Host CPU of a firmware update through the flat interface against the
// loader simulators at zero wire delay, per KiB of image, beside the cost of
// sending the same records as raw frames through the same connection
// (COSAPI_SendCommand): the loader's own work (image walk, record framing,
// progress) should add next to nothing to what its framing costs.
//
// The device models run on the calling thread behind the transport function
// list; their CPU time is measured around every transfer and left out, so
// the figures are the library's. Thread CPU time, so that the serial
// sender's pauses between write and read (sleeps) and other load on the
// machine stay out.
//
//   update_ns_per_KiB  one update of the image, divided by its KiB
//   raw_ns_per_KiB     the same records as raw frames, likewise
//   raw_ns_per_frame   one raw frame exchange (one record)
//   update/raw         their ratio
#include <benchmark/benchmark.h>

#include <time.h>

#include <vector>

#include "COSAPI.h"
#include "funclist/FuncListConnect.h"
#include "loader/LoaderAdapters.h"
#include "module/ModuleFrameCodec.h"

namespace {

using loadersim::Bytes;

int64_t threadCpuNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A device whose transfers' CPU time is kept apart.
template <class Device>
class TimedDevice : public Device {
public:
    using Device::Device;
    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     Bytes &answer) override
    {
        const int64_t start = threadCpuNs();
        const int32_t rc = Device::transfer(context, data, dataLength, answerCapacity, answer);
        deviceNs += threadCpuNs() - start;
        return rc;
    }
    int64_t deviceNs = 0;
};

// Host CPU of fn(), device time left out.
template <class Device, class Fn>
int64_t hostNs(TimedDevice<Device> &dev, Fn fn)
{
    dev.deviceNs = 0;
    const int64_t start = threadCpuNs();
    fn();
    return threadCpuNs() - start - dev.deviceNs;
}

// The records of an APDU-record image, each as its own slice.
std::vector<Bytes> recordsOf(const Bytes &image, size_t count)
{
    std::vector<Bytes> out;
    const size_t len = image.size() / count;
    for (size_t i = 0; i < count; ++i)
        out.emplace_back(image.begin() + i * len, image.begin() + (i + 1) * len);
    return out;
}

// rawFrame: a record as the raw command that puts the same bytes on the wire.
template <class Loader, class Device, class RawFrame>
void updateAgainstRaw(benchmark::State &state, _COSAPI_COSTYPE cosType, size_t records, RawFrame rawFrame)
{
    const size_t dataLen = size_t(state.range(0));
    Loader loader;
    TimedDevice<Device> dev(loader);
    sim::FuncListRegistration reg(dev);
    void *h = nullptr;
    if (!reg.ok() || sim::connectLikeCOSAPI(reg, cosType, &h) != COSAPI_RET_OK) {
        state.SkipWithError("no connection");
        return;
    }
    const Bytes image = loadersim::makeApduImage(records, dataLen);
    const double kib = double(image.size()) / 1024.0;
    int64_t updateNs = 0;
    for (auto _ : state) {
        uint32_t rc = 0;
        const int64_t ns = hostNs(
            dev, [&] { rc = COSAPI_FPModule_UpdateCOS(h, nullptr, image.data(), image.size(), nullptr, nullptr); });
        if (rc != COSAPI_RET_OK) {
            state.SkipWithError("update failed");
            break;
        }
        loader.clearImage();
        updateNs += ns;
        state.SetIterationTime(double(ns) * 1e-9);
    }
    // The same records as raw frames, as many times.
    int64_t rawNs = 0;
    Bytes answer(64);
    const std::vector<Bytes> frames = [&] {
        std::vector<Bytes> f;
        for (const Bytes &r : recordsOf(image, records))
            f.push_back(rawFrame(r));
        return f;
    }();
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
        rawNs += hostNs(dev, [&] {
            for (const Bytes &f : frames) {
                uint64_t len = answer.size();
                COSAPI_SendCommand(h, nullptr, f.data(), f.size(), answer.data(), &len);
            }
        });
        loader.clearImage();
    }
    COSAPI_DisConnect(h, nullptr);
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["update_ns_per_KiB"] = double(updateNs) / n / kib;
    state.counters["raw_ns_per_KiB"] = double(rawNs) / n / kib;
    state.counters["raw_ns_per_frame"] = double(rawNs) / n / double(records);
    state.counters["update/raw"] = rawNs > 0 ? double(updateNs) / double(rawNs) : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}

// HID loader: a record travels as the little-endian extended APDU, which is
// the record itself with byte 4 zero; the raw command sends exactly that.
void BM_LoaderUpdate_Hid(benchmark::State &state)
{
    updateAgainstRaw<loadersim::HidApduLoader, loadersim::HidLoaderDevice>(state, COSTYPE_HID_EWALLET_LOADER, 32,
                                                                           [](const Bytes &record) { return record; });
}

// Serial module loader: a record is the data of module command 0xEE; the raw
// command is the caller-built frame of that command (the CRC is added).
void BM_LoaderUpdate_Serial(benchmark::State &state)
{
    updateAgainstRaw<loadersim::SerialApduLoader, loadersim::StreamLoaderDevice>(
        state, COSTYPE_SERIAL_FP_LOADER, 8, [](const Bytes &record) {
            Bytes payload{0xEE};
            payload.insert(payload.end(), record.begin(), record.end());
            Bytes frame = modsim::buildFrame(payload);
            frame.resize(frame.size() - 2);  // without its CRC
            return frame;
        });
}

}  // namespace

BENCHMARK(BM_LoaderUpdate_Hid)->Arg(256)->Arg(1024)->Arg(4096)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoaderUpdate_Serial)->Arg(1024)->Arg(4096)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
