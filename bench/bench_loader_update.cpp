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
//
// Heap of an update of a large image (BM_LoaderHeap_*): the image is made of
// the shortest records the format has (the most records per MiB); the loader
// checks all of it and then either sends the first record, which the device
// refuses, or finds the last record cut short and sends nothing. The
// program's allocations are counted (operator new and delete are replaced
// below), so the figure is the library's working memory next to the image
// the caller holds:
//
//   heap_peak_B          the most heap the call held above what was live
//                        before it (a 16 MiB image)
//   heap_peak_B_per_MiB  the same per MiB of image
//   check_ns_per_MiB     thread CPU time of the call per MiB of image
//
// Heap of a raw command no loader line carries (BM_LoaderHeap_R874RawCommand):
// 256 MiB handed to the R874 loader's raw command, which is refused; the
// heap the call held above the caller's command:
//
//   heap_peak_B          the most heap the call held above what was live
//                        before it
//   command_B            the command's length
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "COSAPI.h"
#include "funclist/FuncListConnect.h"
#include "loader/LoaderAdapters.h"
#include "module/ModuleFrameCodec.h"

// Live and peak heap of the whole program, counted at operator new and
// delete (usable sizes, so that a delete without a size counts what its new
// counted).
std::atomic<int64_t> g_heapLive{0};
std::atomic<int64_t> g_heapPeak{0};

// Out of line, so that the compiler does not pair an inlined free with the
// operator new that handed the block out.
__attribute__((noinline)) void *heapTake(size_t size)
{
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    const int64_t live = g_heapLive += int64_t(malloc_usable_size(p));
    int64_t peak = g_heapPeak.load();
    while (live > peak && !g_heapPeak.compare_exchange_weak(peak, live)) {
    }
    return p;
}
__attribute__((noinline)) void heapGive(void *p)
{
    if (p == nullptr)
        return;
    g_heapLive -= int64_t(malloc_usable_size(p));
    std::free(p);
}

void *operator new(size_t size)
{
    return heapTake(size);
}
void *operator new[](size_t size)
{
    return heapTake(size);
}
void operator delete(void *p) noexcept
{
    heapGive(p);
}
void operator delete[](void *p) noexcept
{
    heapGive(p);
}
void operator delete(void *p, size_t) noexcept
{
    heapGive(p);
}
void operator delete[](void *p, size_t) noexcept
{
    heapGive(p);
}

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

// The heap a loader holds while it takes `image`, above what was live before.
template <class Fn>
int64_t heapAbove(Fn fn)
{
    const int64_t before = g_heapLive.load();
    g_heapPeak = before;
    fn();
    return g_heapPeak.load() - before;
}

constexpr size_t kHeapImageMiB = 16;

// An image of kHeapImageMiB MiB made of `record` repeated, the last copy cut
// short by one byte when `damaged`.
Bytes repeatedImage(const Bytes &record, bool damaged)
{
    const size_t count = (kHeapImageMiB << 20) / record.size();
    Bytes image;
    image.reserve(count * record.size());
    for (size_t i = 0; i < count; ++i)
        image.insert(image.end(), record.begin(), record.end());
    if (damaged)
        image.pop_back();
    return image;
}

template <class Loader, class Device>
void heapOfUpdate(benchmark::State &state, _COSAPI_COSTYPE cosType, const Bytes &record, uint32_t expected,
                  uint16_t refusal)
{
    const bool damaged = expected == COSAPI_RET_IN_DATA_INVALID;
    const Bytes image = repeatedImage(record, damaged);
    Loader loader;
    Device dev(loader);
    sim::FuncListRegistration reg(dev);
    void *h = nullptr;
    if (!reg.ok() || sim::connectLikeCOSAPI(reg, cosType, &h) != COSAPI_RET_OK) {
        state.SkipWithError("no connection");
        return;
    }
    int64_t peak = 0;
    int64_t ns = 0;
    size_t refused = 0;
    for (auto _ : state) {
        if (!damaged)
            loader.refuseRecord(refused++, refusal);
        uint32_t rc = 0;
        const int64_t start = threadCpuNs();
        peak = std::max(peak, heapAbove([&] {
                            rc = COSAPI_FPModule_UpdateCOS(h, nullptr, image.data(), image.size(), nullptr, nullptr);
                        }));
        ns += threadCpuNs() - start;
        if (rc != expected) {
            state.SkipWithError("unexpected result");
            break;
        }
    }
    COSAPI_DisConnect(h, nullptr);
    const double mib = double(image.size()) / double(1 << 20);
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["heap_peak_B"] = double(peak);
    state.counters["heap_peak_B_per_MiB"] = double(peak) / mib;
    state.counters["check_ns_per_MiB"] = double(ns) / n / mib;
}

// HID loader, records without data (7 bytes each).
void BM_LoaderHeap_HidRefusedFirstRecord(benchmark::State &state)
{
    heapOfUpdate<loadersim::HidApduLoader, loadersim::HidLoaderDevice>(
        state, COSTYPE_HID_EWALLET_LOADER, loadersim::makeApduImage(1, 0), COSAPI_RET_DEV_STORAGE_ERROR, 0x6581);
}
void BM_LoaderHeap_HidDamagedAtTheEnd(benchmark::State &state)
{
    heapOfUpdate<loadersim::HidApduLoader, loadersim::HidLoaderDevice>(
        state, COSTYPE_HID_EWALLET_LOADER, loadersim::makeApduImage(1, 0), COSAPI_RET_IN_DATA_INVALID, 0);
}
// R874 loader, stored frames of a command byte alone (11 bytes each).
void BM_LoaderHeap_R874RefusedFirstRecord(benchmark::State &state)
{
    heapOfUpdate<loadersim::R874Loader, loadersim::StreamLoaderDevice>(
        state, COSTYPE_SERIAL_R874_LOADER, modsim::buildFrame(Bytes{0x51}), COSAPI_RET_DEV_STORAGE_ERROR, 0xE9);
}
void BM_LoaderHeap_R874DamagedAtTheEnd(benchmark::State &state)
{
    heapOfUpdate<loadersim::R874Loader, loadersim::StreamLoaderDevice>(
        state, COSTYPE_SERIAL_R874_LOADER, modsim::buildFrame(Bytes{0x51}), COSAPI_RET_IN_DATA_INVALID, 0);
}

// R874 loader, a raw command of 256 MiB: refused before anything grows with
// it.
void BM_LoaderHeap_R874RawCommand(benchmark::State &state)
{
    const Bytes command(size_t(256) << 20, 0x11);
    loadersim::R874Loader loader;
    loadersim::StreamLoaderDevice dev(loader);
    sim::FuncListRegistration reg(dev);
    void *h = nullptr;
    if (!reg.ok() || sim::connectLikeCOSAPI(reg, COSTYPE_SERIAL_R874_LOADER, &h) != COSAPI_RET_OK) {
        state.SkipWithError("no connection");
        return;
    }
    int64_t peak = 0;
    for (auto _ : state) {
        uint8_t answer[64];
        uint64_t answerLen = sizeof answer;
        uint32_t rc = 0;
        peak = std::max(peak, heapAbove([&] {
                            rc = COSAPI_SendCommand(h, nullptr, command.data(), command.size(), answer, &answerLen);
                        }));
        if (rc == COSAPI_RET_OK) {
            state.SkipWithError("a command no line carries was sent");
            break;
        }
    }
    COSAPI_DisConnect(h, nullptr);
    state.counters["heap_peak_B"] = double(peak);
    state.counters["command_B"] = double(command.size());
}

}  // namespace

BENCHMARK(BM_LoaderHeap_HidRefusedFirstRecord)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderHeap_HidDamagedAtTheEnd)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderHeap_R874RefusedFirstRecord)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderHeap_R874DamagedAtTheEnd)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderHeap_R874RawCommand)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderUpdate_Hid)->Arg(256)->Arg(1024)->Arg(4096)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoaderUpdate_Serial)->Arg(1024)->Arg(4096)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
