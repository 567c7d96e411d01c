// Cost of a flat enumeration against a bare libusb scan of the same bus:
// 1, 8 and 32 simulated HID keys (umockdev), runs under umockdev-wrapper.
//
// "enum" is what a caller of the flat interface pays to list devices: a
// COSAPI_EnumDevice count query followed by a listing. "bare" is one libusb
// set-up, device list and device-descriptor read of every device, the least
// that any libusb program pays to see the bus. "connect" opens and closes the
// device at the last bus position through the device I/O layer (without the
// transport's pause after opening). The summary prints enum / bare and
// connect / bare. Times are the CPU time of the whole process (libusb's
// threads included), so that other load on the machine stays out of the
// ratio; compare medians of repetitions, e.g.
//   umockdev-wrapper bench_enum --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <libusb-1.0/libusb.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "DeviceIo.h"
#include "UsbCommon.h"
#include "usb/UsbSim.h"

namespace {

/* The testbed of the current device count; rebuilt when the count changes. */
std::unique_ptr<usbsim::UsbSimTestbed> g_bed;
int g_devices = -1;

void PutDevices(int n)
{
    if (n == g_devices)
        return;
    g_bed.reset();
    g_bed = std::make_unique<usbsim::UsbSimTestbed>();
    for (int i = 0; i < n; ++i) {
        usbsim::DeviceSpec spec;
        spec.vendorId = 0x3A7C;
        spec.productId = 0x0F01; /* fingerprint module, HID */
        spec.interfaces = {usbsim::HidInterface(0)};
        g_bed->AddDevice(1 + i / 16, 2 + i % 16, spec, nullptr);
    }
    g_devices = n;
}

void FlatEnum(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    PutDevices(n);
    std::vector<_COSAPI_ENUM_ELEMENT> elements(64);
    for (auto _ : state) {
        uint64_t count = 0;
        if (COSAPI_EnumDevice(nullptr, nullptr, &count) != COSAPI_RET_OK || count != static_cast<uint64_t>(n))
            state.SkipWithError("count query failed");
        count = elements.size();
        if (COSAPI_EnumDevice(nullptr, elements.data(), &count) != COSAPI_RET_OK || count != static_cast<uint64_t>(n))
            state.SkipWithError("listing failed");
    }
}

int32_t NoPause(uint32_t)
{
    return DEVIO_RET_OK;
}

/* Connect and disconnect of the device at the last bus position (the connect pause left out). */
void ConnectLast(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    PutDevices(n);
    UsbCommon_SetPauseHook(NoPause);
    _DEV_ENUM_ELEMENT element{};
    element.devType = DEVTYPE_HID_FPMODULE;
    snprintf(element.path, sizeof element.path, "%s", usbsim::UsbPath(1 + (n - 1) / 16, 2 + (n - 1) % 16, 0).c_str());
    for (auto _ : state) {
        void *handle = nullptr;
        if (DeviceIo_Connect_Ex(&element, nullptr, &handle) != DEVIO_RET_OK ||
            DeviceIo_DisConnect_Ex(handle, nullptr) != DEVIO_RET_OK)
            state.SkipWithError("connect failed");
    }
    UsbCommon_SetPauseHook(nullptr);
}

void BareScan(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    PutDevices(n);
    for (auto _ : state) {
        libusb_context *ctx = nullptr;
        if (libusb_init(&ctx) != LIBUSB_SUCCESS) {
            state.SkipWithError("libusb_init failed");
            break;
        }
        libusb_device **list = nullptr;
        ssize_t found = libusb_get_device_list(ctx, &list);
        int seen = 0;
        for (ssize_t i = 0; i < found; ++i) {
            libusb_device_descriptor descriptor;
            if (libusb_get_device_descriptor(list[i], &descriptor) == LIBUSB_SUCCESS && descriptor.idVendor == 0x3A7C)
                ++seen;
        }
        if (found >= 0)
            libusb_free_device_list(list, 1);
        libusb_exit(ctx);
        if (seen != n)
            state.SkipWithError("bare scan missed devices");
    }
}

/* Prints enum / bare for every device count. */
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred)
                continue;
            if (!median && run.repetitions > 1)
                continue;
            /* Names read "enum/devices/<n>/process_time". */
            const std::string name = run.run_name.str();
            const size_t slash = name.find('/');
            const size_t argAt = name.find("devices/");
            if (slash == std::string::npos || argAt == std::string::npos)
                continue;
            const std::string side = name.substr(0, slash);
            const int devices = std::atoi(name.c_str() + argAt + 8);
            const double us = run.GetAdjustedCPUTime() * (run.time_unit == benchmark::kMillisecond  ? 1e3
                                                          : run.time_unit == benchmark::kNanosecond ? 1e-3
                                                                                                    : 1.0);
            (side == "enum" ? enum_ : side == "connect" ? connect_ : bare_)[devices] = us;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%8s %16s %16s %10s %16s %14s\n", "devices", "enum us", "bare scan us", "ratio", "connect us",
                    "connect ratio");
        for (const auto &entry : enum_) {
            auto bare = bare_.find(entry.first);
            if (bare == bare_.end())
                continue;
            auto connect = connect_.find(entry.first);
            const double connectUs = connect == connect_.end() ? 0.0 : connect->second;
            std::printf("%8d %16.1f %16.1f %10.3f %16.1f %14.3f\n", entry.first, entry.second, bare->second,
                        entry.second / bare->second, connectUs, connectUs / bare->second);
        }
    }

private:
    std::map<int, double> enum_;
    std::map<int, double> bare_;
    std::map<int, double> connect_;
};

void Register()
{
    for (int n : {1, 8, 32}) {
        /* Both sides of one count run back to back on the same testbed. */
        benchmark::RegisterBenchmark("enum/devices", FlatEnum)
            ->Arg(n)
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("bare/devices", BareScan)
            ->Arg(n)
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("connect/devices", ConnectLast)
            ->Arg(n)
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_bed.reset();
    return 0;
}
