/*
 * The wait for a connection's lock under a call bound, on a simulated HID
 * fingerprint module behind the transport function list: while a slow call
 * of another thread holds the connection, a call or a disconnect under a
 * bound gives up when the bound passes and leaves the connection as it was;
 * a caller without a bound waits for as long as the other call runs; and a
 * call that starts while a disconnect waits is refused at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "COSAPI_CallBound.h"
#include "HidModuleFixture.h"
#include "ReturnCodeAssert.h"

namespace {

/* The HID module, whose next transfer, once the test holds it, stays at the
   device until the test lets it go on: a device that answers as late as the
   test wants. A held transfer goes on by itself after kLongest, so that a
   call that wrongly waits for it ends the test instead of hanging it. */
class LateHidModule : public modsim::HidModuleDevice {
public:
    using HidModuleDevice::HidModuleDevice;
    static constexpr std::chrono::seconds kLongest{20};

    void holdNext()
    {
        std::lock_guard<std::mutex> guard(gate_);
        armed_ = true;
    }
    bool waitHeld()
    {
        std::unique_lock<std::mutex> guard(gate_);
        return changed_.wait_for(guard, kLongest, [this] { return holding_; });
    }
    bool holding()
    {
        std::lock_guard<std::mutex> guard(gate_);
        return holding_;
    }
    void letGo()
    {
        std::lock_guard<std::mutex> guard(gate_);
        letGo_ = true;
        changed_.notify_all();
    }
    int transfers()
    {
        std::lock_guard<std::mutex> guard(gate_);
        return transfers_;
    }

    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     modsim::Bytes &answer) override
    {
        {
            std::unique_lock<std::mutex> guard(gate_);
            ++transfers_;
            if (armed_) {
                armed_ = false;
                holding_ = true;
                changed_.notify_all();
                changed_.wait_for(guard, kLongest, [this] { return letGo_; });
                holding_ = false;
                letGo_ = false;
            }
        }
        return HidModuleDevice::transfer(context, data, dataLength, answerCapacity, answer);
    }

private:
    std::mutex gate_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool holding_ = false;
    bool letGo_ = false;
    int transfers_ = 0;
};

struct Listed {
    uint32_t rc;
    uint64_t count;
};

Listed listFingers(void *handle)
{
    Listed out{0, 0};
    out.rc = COSAPI_GetFPList(handle, nullptr, nullptr, &out.count);
    return out;
}

/* The connected module, with a call of another thread (no bound) held
   inside it. */
class ConnectionInUse : public flattest::HidModuleFixture<LateHidModule> {
protected:
    void SetUp() override
    {
        HidModuleFixture::SetUp();
        if (HasFatalFailure())
            return;
        dev.holdNext();
        slow = std::async(std::launch::async, [this] { return listFingers(handle); });
        ASSERT_TRUE(dev.waitHeld()) << "the slow call reached the module";
    }
    void TearDown() override
    {
        dev.letGo();
        if (slow.valid()) {
            const Listed s = slow.get();
            EXPECT_RC(COSAPI_RET_OK, s.rc) << "the slow call";
            EXPECT_EQ(3u, s.count);
        }
        HidModuleFixture::TearDown();
    }

    std::future<Listed> slow;
};

TEST_F(ConnectionInUse, ACallUnderABoundGivesUpWaitingForTheConnection)
{
    const int before = dev.transfers();
    Listed bounded;
    bool slowStillRunning;
    {
        COSAPI_CallBoundScope bound(200);
        bounded = listFingers(handle);
        slowStillRunning = dev.holding();
    }
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, bounded.rc);
    EXPECT_TRUE(slowStillRunning) << "the bounded call returned while the slow one still ran";
    EXPECT_EQ(before, dev.transfers()) << "the bounded call reached no device";
}

TEST_F(ConnectionInUse, ADisconnectUnderABoundGivesUpAndLeavesTheHandleOpen)
{
    uint32_t rc;
    bool slowStillRunning;
    {
        COSAPI_CallBoundScope bound(200);
        rc = COSAPI_DisConnect(handle, nullptr);
        slowStillRunning = dev.holding();
    }
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, rc);
    EXPECT_TRUE(slowStillRunning) << "the disconnect returned while the slow call still ran";

    dev.letGo();
    const Listed s = slow.get();
    EXPECT_RC(COSAPI_RET_OK, s.rc) << "the slow call ended as it would have";
    const Listed after = listFingers(handle);
    EXPECT_RC(COSAPI_RET_OK, after.rc) << "the handle is still open";
    EXPECT_EQ(3u, after.count);
}

/* One rule for closing, with a bound or without: from the moment a
   disconnect starts, a call that starts on the handle answers ARGUMENTBAD at
   once (here: while the running call still holds the connection), bounded
   or not. A disconnect whose bound runs out before the running call ends
   answers DEV_TIMEOUT and leaves the handle open and usable; one without a
   bound closes it once the running call has ended. */
TEST_F(ConnectionInUse, CallsThatStartWhileADisconnectWaitsAreRefusedAtOnce)
{
    const struct {
        const char *name;
        int64_t boundMs; /* of the disconnect; -1: none */
        uint32_t disconnected;
        bool openAfter;
    } rows[] = {
        {"a disconnect under a bound that runs out", 6000, COSAPI_RET_DEV_TIMEOUT, true},
        {"a disconnect without a bound", -1, COSAPI_RET_OK, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        if (!slow.valid()) {
            dev.holdNext();
            slow = std::async(std::launch::async, [this] { return listFingers(handle); });
            ASSERT_TRUE(dev.waitHeld()) << "the slow call reached the module";
        }
        std::future<uint32_t> disconnect = std::async(std::launch::async, [this, &r] {
            if (r.boundMs < 0)
                return COSAPI_DisConnect(handle, nullptr);
            COSAPI_CallBoundScope bound(static_cast<uint64_t>(r.boundMs));
            return COSAPI_DisConnect(handle, nullptr);
        });
        /* Until the disconnect has started, a probe under a short bound
           waits for the connection and gives up. */
        Listed probe{COSAPI_RET_DEV_TIMEOUT, 0};
        for (int i = 0; i < 200 && probe.rc == COSAPI_RET_DEV_TIMEOUT; ++i) {
            COSAPI_CallBoundScope bound(10);
            probe = listFingers(handle);
        }
        EXPECT_RC(COSAPI_RET_ARGUMENTBAD, probe.rc) << "a call while the disconnect waits";

        const Listed unbounded = std::async(std::launch::async, [this] { return listFingers(handle); }).get();
        Listed bounded;
        {
            COSAPI_CallBoundScope bound(2000);
            bounded = listFingers(handle);
        }
        uint64_t count = 0;
        const uint32_t secondDisconnect = COSAPI_DisConnect(handle, nullptr);
        const bool stillRunning = dev.holding();
        EXPECT_RC(COSAPI_RET_ARGUMENTBAD, unbounded.rc) << "a call without a bound";
        EXPECT_RC(COSAPI_RET_ARGUMENTBAD, bounded.rc) << "a call under a bound";
        EXPECT_RC(COSAPI_RET_ARGUMENTBAD, secondDisconnect) << "a second disconnect";
        EXPECT_TRUE(stillRunning) << "they were answered only after the running call had ended";

        if (r.openAfter) {
            EXPECT_RC(r.disconnected, disconnect.get());
            dev.letGo();
            EXPECT_RC(COSAPI_RET_OK, slow.get().rc);
            EXPECT_RC(COSAPI_RET_OK, COSAPI_GetFPList(handle, nullptr, nullptr, &count)) << "the handle is open";
            EXPECT_EQ(3u, count);
        } else {
            dev.letGo();
            EXPECT_RC(COSAPI_RET_OK, slow.get().rc);
            EXPECT_RC(r.disconnected, disconnect.get());
            EXPECT_RC(COSAPI_RET_ARGUMENTBAD, COSAPI_GetFPList(handle, nullptr, nullptr, &count))
                << "the handle is closed";
            handle = nullptr;
        }
    }
}

/* Without a bound the wait has no end of its own: the call is still waiting
   after a while (however long the machine takes, it cannot have been let
   in), and runs once the slow call is done. */
TEST_F(ConnectionInUse, ACallWithoutABoundWaitsAsLongAsTheOtherRuns)
{
    auto unbounded = std::async(std::launch::async, [this] { return listFingers(handle); });
    EXPECT_EQ(std::future_status::timeout, unbounded.wait_for(std::chrono::milliseconds(500)))
        << "it answered while the other call held the connection";
    dev.letGo();
    const Listed s = slow.get();
    EXPECT_RC(COSAPI_RET_OK, s.rc);
    const Listed u = unbounded.get();
    EXPECT_RC(COSAPI_RET_OK, u.rc);
    EXPECT_EQ(3u, u.count);
}

}  // namespace
