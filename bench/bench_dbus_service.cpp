// Cost of the fingerprint service's D-Bus calls against a simulated USB
// module at zero wire delay (umockdev; run under umockdev-wrapper):
//   properties   Properties.Get of "Type": a bare D-Bus round trip to the service
//   list         ListFingers of a user with one finger (probe of the module,
//                its record list, the user's record file)
//   claim        Claim(id, true) + Claim(id, false) on an open connection
//   verify       Verify start until its VerifyStatus signal arrives (the worker
//                takes the module, lists, starts the search, polls to the match)
// Each prints its median per-call time (median_us) and the number of module
// commands one call costs (module_cmds); the summary prints the service's
// peak resident memory. The module answers at once, so what is
// measured is the host's cost: D-Bus, the service, the library and the
// module's own exchanges, with no sleeps or fixed polling delays on the way.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ServiceRig.h"

namespace {

struct Rig {
    svctest::TempDir records;
    std::unique_ptr<svctest::PrivateBus> bus;
    std::unique_ptr<svctest::SimulatedModule> module;
    std::unique_ptr<svctest::ServiceProcess> service;
    std::unique_ptr<svctest::Client> client;
};
Rig *g_rig = nullptr;

using Clock = std::chrono::steady_clock;

// Times each iteration of `body` and reports the median in microseconds.
template <typename Body>
void timed(benchmark::State &state, Body body)
{
    std::vector<double> us;
    const size_t commandsBefore = g_rig->module->model().commands().size();
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!body()) {
            state.SkipWithError("call failed");
            break;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        us.push_back(seconds * 1e6);
    }
    if (!us.empty()) {
        std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["module_cmds"] =
            static_cast<double>(g_rig->module->model().commands().size() - commandsBefore) / us.size();
    }
}

void BM_Properties(benchmark::State &state)
{
    timed(state, [] { return g_rig->client->property("Type").toInt() == 2; });
}

void BM_ListFingers(benchmark::State &state)
{
    timed(state, [] { return g_rig->client->listFingers("alice") == QStringList{"thumb"}; });
}

void BM_ClaimRelease(benchmark::State &state)
{
    timed(state, [] {
        return g_rig->client->ok("Claim", {QString("alice"), true}) &&
               g_rig->client->ok("Claim", {QString("alice"), false});
    });
    g_rig->client->ok("Claim", {QString("alice"), true});
}

void BM_VerifyToSignal(benchmark::State &state)
{
    svctest::Client &c = *g_rig->client;
    timed(state, [&c] {
        const size_t before = c.signalsNamed("VerifyStatus").size();
        g_rig->module->model().queueVerifyMatch();
        return c.ok("Verify", {QString("thumb")}) && c.waitVerifyStatus(static_cast<int>(before) + 1, 10000) &&
               c.signalsNamed("VerifyStatus").back().code == 0;
    });
    c.clearSignals();
}

BENCHMARK(BM_Properties)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ListFingers)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ClaimRelease)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_VerifyToSignal)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

long peakKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Rig rig;
    g_rig = &rig;
    modsim::ModuleConfig cfg;
    cfg.maxEnrollCount = 4;
    rig.bus = std::make_unique<svctest::PrivateBus>();
    rig.module = std::make_unique<svctest::SimulatedModule>(svctest::Road::Usb, cfg);
    rig.service = std::make_unique<svctest::ServiceProcess>(*rig.bus, rig.module.get(), rig.records.path() + "/base/",
                                                            std::vector<std::string>{"QT_LOGGING_RULES=*.debug=false"});
    if (!rig.bus->ok() || !rig.service->waitRegistered()) {
        std::fprintf(stderr, "the service did not start (run under umockdev-wrapper)\n%s\n",
                     rig.service->log().c_str());
        return 1;
    }
    rig.client = std::make_unique<svctest::Client>(rig.bus->address(), "bench");
    rig.module->model().queueGoodPresses(4);
    if (!rig.client->ok("Claim", {QString("alice"), true}) ||
        !rig.client->ok("Enroll", {QString("alice"), QString("thumb")}) || !rig.client->waitEnrollFinal(1, 10000) ||
        rig.client->signalsNamed("EnrollStatus").back().code != 0) {
        std::fprintf(stderr, "set-up enrollment failed\n%s\n", rig.service->log().c_str());
        return 1;
    }
    rig.client->clearSignals();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("service peak resident memory: %ld kB\n", peakKb(rig.service->pid()));
    benchmark::Shutdown();
    return 0;
}
