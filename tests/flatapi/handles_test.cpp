/*
 * Connection handles and the lock of a connection: calls and a second
 * disconnect on a closed or never-issued handle answer an error and touch
 * nothing; handles are never given out twice; a disconnect waits for the
 * call that runs on another thread; operations on one connection never
 * overlap while two connections run side by side; a progress callback may
 * call into its own connection but not close it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flat/COSAPI_Connect.h"
#include "FlatTestParts.h"
#include "funclist/FuncListDevice.h"

using namespace flattest;

namespace {

/* What the hooked objects do; set by each test. Hooks run on whatever thread
   calls the flat function. */
struct Hooks {
    std::function<uint32_t()> abortFP;
    std::function<uint32_t()> calibrateFP;
    std::mutex lock;
    std::vector<std::string> events;

    void event(const std::string &e)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(e);
    }
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
};

Hooks &hooks()
{
    static Hooks instance;
    return instance;
}

class HookFPAPI : public FPAPI {
public:
    explicit HookFPAPI(BaseAPIEx *) {}
    uint32_t abortFP(void *, _deviceContext *) override { return run(hooks().abortFP); }
    uint32_t calibrateFP(void *, _deviceContext *) override { return run(hooks().calibrateFP); }

private:
    /* Touches the object after the hook, so that an object freed under a
       running call shows up under AddressSanitizer. */
    uint32_t run(const std::function<uint32_t()> &hook)
    {
        uint32_t rc = hook ? hook() : COSAPI_RET_OK;
        ++calls_;
        return rc;
    }
    unsigned calls_ = 0;
};

class HookDevAPI : public DevAPI {
public:
    explicit HookDevAPI(BaseAPIEx *) {}
    uint32_t getSupportedDevInfo(uint32_t *mask) override
    {
        *mask = 0xFFFFFFFFu;
        return COSAPI_RET_OK;
    }
    uint32_t getDeviceInfo(void *, _deviceContext *, uint32_t, FPAPI *, _COSAPI_DevInfo *) override
    {
        return COSAPI_RET_OK;
    }
    /* Reports half way through the update. */
    uint32_t updateCOS(void *, _deviceContext *, const uint8_t *, uint64_t, COSAPI_PROGRESS_CALLBACK progress,
                       void *user) override
    {
        if (progress != nullptr)
            progress(user, 50);
        hooks().event("update done");
        return COSAPI_RET_OK;
    }
    uint32_t uninitdevice(void *devHandle, _deviceContext *ctx) override
    {
        hooks().event("uninitdevice");
        return DevAPI::uninitdevice(devHandle, ctx);
    }
};

class HookCore : public CommonCore {
public:
    using CommonCore::CommonCore;
    uint32_t getUserBaseAPI(BaseAPIEx **out) override { return makeSender<TestSender>(out); }
    uint32_t getFPAPI(FPAPI **out) override { return makeAPI<HookFPAPI, TestSender>(out); }
    uint32_t getDevAPI(DevAPI **out) override { return makeAPI<HookDevAPI, TestSender>(out); }
};

/* A COS type whose device type has no built-in transport, so that a test
   device can stand in for it. */
const _COSAPI_COSTYPE kCosType = 43;
const _DEV_DEVTYPE kDevType = DEVTYPE_CCORE_TFCARD;

/* A one-shot signal between threads. */
class Signal {
public:
    void raise()
    {
        std::lock_guard<std::mutex> guard(lock_);
        raised_ = true;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> guard(lock_);
        cv_.wait(guard, [this] { return raised_; });
    }
    /* True when raised within the time; a test that expects it not to be
       raised waits the whole time, so only a slow machine can hide a fault,
       never invent one. */
    bool waitFor(std::chrono::milliseconds time)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return cv_.wait_for(guard, time, [this] { return raised_; });
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool raised_ = false;
};

class HandleTest : public WorldTest {
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        hooks().abortFP = nullptr;
        hooks().calibrateFP = nullptr;
        hooks().events.clear();
        ASSERT_TRUE(reg.ok());
    }
    void TearDown() override
    {
        EXPECT_EQ(dev.openHandles(), 0) << "every channel opened was closed";
        WorldTest::TearDown();
    }
    void *connect()
    {
        _COSAPI_ENUM_ELEMENT element;
        std::memset(&element, 0, sizeof(element));
        element.cosType = kCosType;
        std::strcpy(element.path, "sim0");
        void *handle = nullptr;
        EXPECT_EQ(COSAPI_Connect(&element, nullptr, &handle), COSAPI_RET_OK);
        return handle;
    }

    COSCoreRegistration core{&COSFactory::makeCore<HookCore>, {kCosType}};
    sim::FuncListDevice dev;
    sim::FuncListRegistration reg{dev, kDevType};
};

/* Flat calls of several kinds, each on the handle given. */
struct FlatCall {
    const char *name;
    std::function<uint32_t(void *)> call;
};

std::vector<FlatCall> flatCalls()
{
    static _COSAPI_FPRecord record;
    static uint8_t bytes[16];
    return {
        {"AbortFP", [](void *h) { return COSAPI_AbortFP(h, nullptr); }},
        {"GetEnrollFPState (calls its Ex form)", [](void *h) { return COSAPI_GetEnrollFPState(h, nullptr, &record); }},
        {"FPModule_UpdateCOS",
         [](void *h) { return COSAPI_FPModule_UpdateCOS(h, nullptr, bytes, 16, nullptr, nullptr); }},
        {"Disk_Lock", [](void *h) { return COSAPI_Disk_Lock(h, nullptr, 1); }},
        {"SKF_GenRandom", [](void *h) { return COSAPI_SKF_GenRandom(h, nullptr, bytes, 16); }},
        {"EWallet_GetPublicKey", [](void *h) { return COSAPI_EWallet_GetPublicKey(h, nullptr, 0, 0, 0); }},
        {"GetDeviceInfo",
         [](void *h) {
             _COSAPI_DevInfo info;
             std::memset(&info, 0xAA, sizeof(info));
             uint32_t rc = COSAPI_GetDeviceInfo(h, nullptr, DEVINFO_COS_TYPE, &info);
             EXPECT_EQ(info.cosType, 0xAA) << "the record is untouched";
             return rc;
         }},
        {"DisConnect", [](void *h) { return COSAPI_DisConnect(h, nullptr); }},
    };
}

TEST_F(HandleTest, ClosedOrUnknownHandlesAnswerAnErrorAndTouchNothing)
{
    int reached = 0;
    hooks().abortFP = [&] {
        ++reached;
        return COSAPI_RET_OK;
    };
    void *closed = connect();
    ASSERT_EQ(COSAPI_AbortFP(closed, nullptr), COSAPI_RET_OK);
    ASSERT_EQ(COSAPI_DisConnect(closed, nullptr), COSAPI_RET_OK);
    ASSERT_EQ(reached, 1);

    /* A context that looks like a live one, made from real objects, whose
       address was never handed out as a handle. */
    COSInstance *objects = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, kCosType, &objects), COSAPI_RET_OK);
    _COSAPIContext lookalike{nullptr, objects, kCosType};
    void *live = connect();

    const struct {
        const char *name;
        void *handle;
    } handles[] = {
        {"closed", closed},
        {"lookalike context", &lookalike},
        {"never issued", reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(live) + 1000)},
    };
    for (const auto &h : handles) {
        for (const FlatCall &c : flatCalls()) {
            SCOPED_TRACE(std::string(h.name) + " / " + c.name);
            EXPECT_EQ(c.call(h.handle), COSAPI_RET_ARGUMENTBAD);
        }
    }
    EXPECT_EQ(reached, 1) << "no call reached an API object";
    EXPECT_EQ(hooks().seen(), std::vector<std::string>{"uninitdevice"}) << "one disconnect ran";
    EXPECT_EQ(dev.openHandles(), 1) << "only the live connection is open";

    EXPECT_EQ(COSAPI_AbortFP(live, nullptr), COSAPI_RET_OK) << "the live handle is unaffected";
    EXPECT_EQ(COSAPI_DisConnect(live, nullptr), COSAPI_RET_OK);
    COSFactory::releaseCOSInstance(objects);
}

TEST_F(HandleTest, AHandleIsNeverGivenOutTwice)
{
    std::vector<void *> seen;
    for (int i = 0; i < 50; ++i) {
        void *h = connect();
        for (void *old : seen) {
            ASSERT_NE(h, old) << "connection " << i;
            EXPECT_EQ(COSAPI_AbortFP(old, nullptr), COSAPI_RET_ARGUMENTBAD);
        }
        seen.push_back(h);
        EXPECT_EQ(COSAPI_AbortFP(h, nullptr), COSAPI_RET_OK);
        ASSERT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
    }
}

TEST_F(HandleTest, DisconnectWaitsForTheCallRunningOnAnotherThread)
{
    void *h = connect();
    Signal inside, release;
    hooks().abortFP = [&] {
        hooks().event("abort entered");
        inside.raise();
        release.wait();
        hooks().event("abort leaves");
        return COSAPI_RET_OK;
    };
    auto caller = std::async(std::launch::async, [h] { return COSAPI_AbortFP(h, nullptr); });
    inside.wait();
    auto closer = std::async(std::launch::async, [h] { return COSAPI_DisConnect(h, nullptr); });

    /* The handle leaves the table before the disconnect waits: from then on
       calls find nothing instead of queueing behind the running one. */
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (COSAPI_Inner_Context(h) != nullptr && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    if (COSAPI_Inner_Context(h) != nullptr) {
        release.raise();
        caller.get();
        closer.get();
        FAIL() << "the disconnect did not take the handle out";
    }
    EXPECT_EQ(COSAPI_CalibrateFP(h, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_ARGUMENTBAD) << "a second disconnect";
    EXPECT_EQ(hooks().seen(), std::vector<std::string>{"abort entered"}) << "the device is still initialised";

    release.raise();
    EXPECT_EQ(caller.get(), COSAPI_RET_OK);
    EXPECT_EQ(closer.get(), COSAPI_RET_OK);
    const std::vector<std::string> order = {"abort entered", "abort leaves", "uninitdevice"};
    EXPECT_EQ(hooks().seen(), order);
}

TEST_F(HandleTest, CallsOnOneConnectionNeverOverlapWhileConnectionsRunSideBySide)
{
    void *first = connect();
    void *second = connect();

    /* The call on the first connection stays inside until the other call has
       entered or the time is up; the other call enters at once if nothing
       holds it back. */
    auto overlaps = [&](void *other) {
        Signal inside, otherEntered;
        bool sawOther = false;
        hooks().abortFP = [&] {
            inside.raise();
            sawOther = otherEntered.waitFor(std::chrono::milliseconds(other == first ? 300 : 20000));
            return COSAPI_RET_OK;
        };
        hooks().calibrateFP = [&] {
            otherEntered.raise();
            return COSAPI_RET_OK;
        };
        auto running = std::async(std::launch::async, [first] { return COSAPI_AbortFP(first, nullptr); });
        inside.wait();
        EXPECT_EQ(COSAPI_CalibrateFP(other, nullptr), COSAPI_RET_OK);
        EXPECT_EQ(running.get(), COSAPI_RET_OK);
        hooks().abortFP = nullptr;
        hooks().calibrateFP = nullptr;
        return sawOther;
    };
    EXPECT_FALSE(overlaps(first)) << "a second call on the same connection waits for the first";
    EXPECT_TRUE(overlaps(second)) << "a call on another connection does not wait";

    EXPECT_EQ(COSAPI_DisConnect(first, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_DisConnect(second, nullptr), COSAPI_RET_OK);
}

/* The progress callback of an update on the same connection. */
struct Progress {
    void *handle;
    uint32_t nested = 0xFFFFFFFFu;
    uint32_t closeFromInside = 0xFFFFFFFFu;
};

void onProgress(void *user, unsigned long)
{
    auto *p = static_cast<Progress *>(user);
    p->nested = COSAPI_AbortFP(p->handle, nullptr);
    p->closeFromInside = COSAPI_DisConnect(p->handle, nullptr);
}

TEST_F(HandleTest, AProgressCallbackMayCallIntoItsConnectionButNotCloseIt)
{
    void *h = connect();
    hooks().abortFP = [] {
        hooks().event("nested abort");
        return COSAPI_RET_OK;
    };
    Progress progress{h};
    const uint8_t image[16] = {};
    EXPECT_EQ(COSAPI_FPModule_UpdateCOS(h, nullptr, image, sizeof(image), onProgress, &progress), COSAPI_RET_OK);
    EXPECT_EQ(progress.nested, COSAPI_RET_OK) << "a nested call runs on the thread that holds the lock";
    EXPECT_EQ(progress.closeFromInside, COSAPI_RET_DEV_BUSY) << "the update still uses the connection";
    const std::vector<std::string> order = {"nested abort", "update done"};
    EXPECT_EQ(hooks().seen(), order);

    EXPECT_EQ(COSAPI_AbortFP(h, nullptr), COSAPI_RET_OK) << "the handle is still open";
    EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_ARGUMENTBAD);
}

}  // namespace
