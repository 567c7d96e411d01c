/* Shared set-up of the USB transport tests: a testbed and a pause that does not sleep. */
#ifndef COSAPI_TESTS_USB_SUPPORT_H
#define COSAPI_TESTS_USB_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "UsbCommon.h"
#include "usb/PacketPipe.h"
#include "usb/UsbSim.h"

namespace usbtest {

inline std::atomic<uint32_t> g_lastPause{0};
inline std::atomic<int> g_pauseCount{0};

inline int32_t RecordPause(uint32_t ms)
{
    g_lastPause = ms;
    ++g_pauseCount;
    return DEVIO_RET_OK;
}

class UsbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lastPause = 0;
        g_pauseCount = 0;
        UsbCommon_SetPauseHook(RecordPause);
        bed_ = std::make_unique<usbsim::UsbSimTestbed>();
    }
    void TearDown() override
    {
        bed_.reset();
        UsbCommon_SetPauseHook(nullptr);
    }
    std::unique_ptr<usbsim::UsbSimTestbed> bed_;
};

inline usbsim::DeviceSpec Spec(uint16_t vid, uint16_t pid, std::vector<usbsim::InterfaceSpec> interfaces)
{
    usbsim::DeviceSpec spec;
    spec.vendorId = vid;
    spec.productId = pid;
    spec.interfaces = std::move(interfaces);
    return spec;
}

/* Splits a path list into its paths, as many as count says. */
inline std::vector<std::string> Paths(const std::vector<char> &list, uint64_t length, uint64_t count)
{
    std::vector<std::string> out;
    size_t offset = 0;
    for (uint64_t i = 0; i < count && offset < length; ++i) {
        std::string path(&list[offset]);
        offset += path.size() + 1;
        out.push_back(path);
    }
    return out;
}

/*
 * Runs exchange(name, round) for rounds 0..rounds-1 on two threads at once,
 * one with each name, and returns how many exchanges failed their check.
 */
template <typename Exchange>
int FailuresOnTwoThreads(int rounds, uint8_t firstName, uint8_t secondName, Exchange exchange)
{
    std::atomic<int> failures{0};
    auto worker = [&](uint8_t name) {
        for (int i = 0; i < rounds; ++i)
            if (!exchange(name, i))
                ++failures;
    };
    std::thread a(worker, firstName), b(worker, secondName);
    a.join();
    b.join();
    return failures.load();
}

inline _deviceContext Context(uint32_t direction, uint64_t timeoutMs = 0)
{
    _deviceContext ctx{};
    ctx.direction = direction;
    if (timeoutMs) {
        ctx.timeoutValid = 1;
        ctx.timeoutMs = timeoutMs;
    }
    return ctx;
}

}  // namespace usbtest

#endif

#include "CommUtil.h"

namespace usbtest {

/* The connection's lock is the named mutex of that name (same handle for the same name). */
inline void ExpectLockNamed(void *connectionLock, const std::string &name)
{
    void *mine = nullptr;
    ASSERT_EQ(CommUtil_Mutex_Init(name.c_str(), &mine), 0u);
    EXPECT_EQ(mine, connectionLock) << name;
    CommUtil_Mutex_Destroy(mine);
}

}  // namespace usbtest
