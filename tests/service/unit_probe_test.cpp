// Discovery of the module by probing threads, with the probe body and the
// thread start replaced: timing out, failing thread starts, the order of
// the results and probes that outlive their enumeration.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "deviceEnum.h"

namespace svctest {
namespace {

using tsfinger::ProbeHooks;

_COSAPI_ENUM_ELEMENT element(_COSAPI_COSTYPE type, const char *path)
{
    _COSAPI_ENUM_ELEMENT e;
    std::memset(&e, 0, sizeof e);
    e.cosType = type;
    std::strncpy(e.path, path, sizeof e.path - 1);
    return e;
}

// A gate the blocked probes wait at until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait()
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return open; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }
};

TEST(Probing, PassingModulesAreKeptAndABlockedProbeTimesOut)
{
    std::vector<_COSAPI_ENUM_ELEMENT> cands = {
        element(COSTYPE_HID_FP_MODULE, "usb"), element(COSTYPE_SERIAL_MOH_FP_MODULE, "serial"),
        element(COSTYPE_HID_MOCH_QRV, "blocked"), element(COSTYPE_HID_FP_MODULE, "failing")};
    // The probe thread keeps its own copy of the hooks, and with it the gate:
    // it may still be leaving wait() after this test has returned.
    auto blocked = std::make_shared<Gate>();
    ProbeHooks hooks = tsfinger::defaultProbeHooks();
    hooks.probe = [blocked](const _COSAPI_ENUM_ELEMENT &e) -> int32_t {
        if (std::strcmp(e.path, "blocked") == 0)
            blocked->wait();  // never answers within the enumeration
        return std::strcmp(e.path, "failing") == 0 ? -1 : 0;
    };
    std::vector<_COSAPI_ENUM_ELEMENT> out(16);
    uint64_t count = out.size();
    EXPECT_EQ(tsfinger::probeCandidates(cands.data(), cands.size(), out.data(), &count, hooks), 0);
    ASSERT_EQ(count, 2u);
    std::set<std::string> paths{out[0].path, out[1].path};
    EXPECT_EQ(paths, (std::set<std::string>{"usb", "serial"}));
    for (uint64_t i = 0; i < count; ++i) {
        if (std::strcmp(out[i].path, "serial") == 0) {
            EXPECT_EQ(out[i].cosType, COSTYPE_SERIAL_MOC_FP_MODULE);  // the match-on-chip sibling
        }
    }
    // The blocked probe outlives the enumeration, and the process knows it
    // runs (the service must not end under it); when it answers now it
    // touches nothing the enumeration owned, and once it has ended no probe
    // is counted.
    EXPECT_TRUE(tsfinger::probesRunning());
    blocked->release();
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tsfinger::probesRunning() && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(tsfinger::probesRunning()) << "a probe that ended is still counted";
}

// Why each candidate that did not pass failed, as the service tells a module
// that is there but answered late or wrongly from one that is not there: the
// code its probe failed with, or the time-out for a probe still waiting for
// its device when the budget ran out.
TEST(Probing, ACandidateThatDidNotPassIsReportedWithWhyItFailed)
{
    std::vector<_COSAPI_ENUM_ELEMENT> cands = {
        element(COSTYPE_HID_FP_MODULE, "passes"), element(COSTYPE_HID_FP_MODULE, "blocked"),
        element(COSTYPE_HID_FP_MODULE, "gone"), element(COSTYPE_SERIAL_MOH_FP_MODULE, "late"),
        element(COSTYPE_HID_FP_MODULE, "garbled")};
    auto blocked = std::make_shared<Gate>();
    ProbeHooks hooks = tsfinger::defaultProbeHooks();
    hooks.probe = [blocked](const _COSAPI_ENUM_ELEMENT &e) -> int32_t {
        const std::string path = e.path;
        if (path == "blocked")
            blocked->wait();
        if (path == "gone")
            return static_cast<int32_t>(COSAPI_RET_CONNECT_FAIL);
        if (path == "late")
            return static_cast<int32_t>(COSAPI_RET_DEV_TIMEOUT);
        if (path == "garbled")
            return static_cast<int32_t>(COSAPI_RET_RECEIVE_DATA_INVALID);
        return 0;
    };
    std::vector<_COSAPI_ENUM_ELEMENT> out(16);
    uint64_t count = out.size();
    std::vector<tsfinger::ProbeFailure> failures;
    EXPECT_EQ(tsfinger::probeCandidates(cands.data(), cands.size(), out.data(), &count, hooks, &failures), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(out[0].path, "passes");
    std::map<std::string, uint32_t> why;
    for (const tsfinger::ProbeFailure &f : failures)
        why[f.element.path] = f.code;
    EXPECT_EQ(why, (std::map<std::string, uint32_t>{{"blocked", COSAPI_RET_DEV_TIMEOUT},
                                                    {"gone", COSAPI_RET_CONNECT_FAIL},
                                                    {"late", COSAPI_RET_DEV_TIMEOUT},
                                                    {"garbled", COSAPI_RET_RECEIVE_DATA_INVALID}}));
    blocked->release();
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tsfinger::probesRunning() && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(tsfinger::probesRunning());
}

// Devices of other families that the library lists beside a module (the
// firmware loaders of the modules, COS 35 and 38, a smart key) are never
// probed, nor reported as failed candidates: they are none.
TEST(Probing, OnlyTheFamiliesTheServiceServesAreProbed)
{
    std::vector<_COSAPI_ENUM_ELEMENT> cands = {
        element(COSTYPE_HID_HALCYQ2_LOADER, "loader"), element(COSTYPE_HID_FP_MODULE, "module"),
        element(COSTYPE_HID_WBF_LOADER, "wbf-loader"), element(COSTYPE_SERIAL_MOH_FP_MODULE, "serial")};
    auto probed = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    ProbeHooks hooks = tsfinger::defaultProbeHooks();
    hooks.probe = [probed, mutex](const _COSAPI_ENUM_ELEMENT &e) -> int32_t {
        std::lock_guard<std::mutex> lock(*mutex);
        probed->push_back(e.path);
        return 0;
    };
    std::vector<_COSAPI_ENUM_ELEMENT> out(16);
    uint64_t count = out.size();
    std::vector<tsfinger::ProbeFailure> failures;
    EXPECT_EQ(tsfinger::probeCandidates(cands.data(), cands.size(), out.data(), &count, hooks, &failures), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(out[0].path, "module");
    EXPECT_STREQ(out[1].path, "serial");
    EXPECT_TRUE(failures.empty());
    std::lock_guard<std::mutex> lock(*mutex);
    EXPECT_EQ(std::set<std::string>(probed->begin(), probed->end()), (std::set<std::string>{"module", "serial"}));
}

TEST(Probing, AThreadThatCannotStartCountsAsFailedAtOnce)
{
    // Run on a thread of its own with a bound, so that an enumeration that
    // waits for the missing probe fails the test instead of hanging it.
    struct Run {
        std::vector<_COSAPI_ENUM_ELEMENT> cands = {element(COSTYPE_HID_FP_MODULE, "a"),
                                                   element(COSTYPE_HID_FP_MODULE, "b")};
        std::vector<_COSAPI_ENUM_ELEMENT> out = std::vector<_COSAPI_ENUM_ELEMENT>(16);
        uint64_t count = 16;
        int32_t rc = -2;
        std::promise<void> done;
    };
    auto run = std::make_shared<Run>();
    std::future<void> finished = run->done.get_future();
    std::thread([run] {
        ProbeHooks hooks;
        hooks.probe = [](const _COSAPI_ENUM_ELEMENT &) { return 0; };
        auto starts = std::make_shared<int>(0);
        hooks.startThread = [starts](std::function<void()> body) {
            if ((*starts)++ == 0)
                return false;  // the first candidate gets no thread
            std::thread(std::move(body)).detach();
            return true;
        };
        run->rc = tsfinger::probeCandidates(run->cands.data(), run->cands.size(), run->out.data(), &run->count, hooks);
        run->done.set_value();
    }).detach();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the enumeration hangs";
    EXPECT_EQ(run->rc, 0);
    ASSERT_EQ(run->count, 1u);
    EXPECT_STREQ(run->out[0].path, "b");
}

TEST(Probing, MorePassingModulesThanRoomCopiesNothing)
{
    std::vector<_COSAPI_ENUM_ELEMENT> cands;
    for (int i = 0; i < 3; ++i)
        cands.push_back(element(COSTYPE_HID_FP_MODULE, std::to_string(i).c_str()));
    ProbeHooks hooks = tsfinger::defaultProbeHooks();
    hooks.probe = [](const _COSAPI_ENUM_ELEMENT &) { return 0; };
    std::vector<_COSAPI_ENUM_ELEMENT> out(2, element(0, "untouched"));
    uint64_t count = out.size();
    EXPECT_EQ(tsfinger::probeCandidates(cands.data(), cands.size(), out.data(), &count, hooks), -1);
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(out[0].path, "untouched");
}

TEST(Probing, ModuleTypes)
{
    for (int32_t t : {7, 16, 24, 25, 33, 36, 48, 51, 54, 55, 56, 57, 58})
        EXPECT_EQ(tsfinger::isUSBFPModule(t), 0) << t;
    for (int32_t t : {20, 52})
        EXPECT_EQ(tsfinger::isSerialFPModule(t), 0) << t;
    for (int32_t t : {9, 13, 18, 37, 45, 47})
        EXPECT_NE(tsfinger::isSupportedFPModule(t), 0) << t;
    _COSAPI_ENUM_ELEMENT e = element(0, "x");
    for (auto pair : {std::pair<int32_t, uint32_t>{52, 20}, {55, 56}, {57, 58}, {24, 24}}) {
        ASSERT_EQ(tsfinger::convertCOSTypeByMOCHFlag(pair.first, &e), COSAPI_RET_OK);
        EXPECT_EQ(e.cosType, pair.second);
    }
    EXPECT_EQ(tsfinger::convertCOSTypeByMOCHFlag(52, nullptr), COSAPI_RET_ARGUMENTBAD);
}

}  // namespace
}  // namespace svctest
