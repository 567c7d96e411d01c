// A call bound (COSAPI_CallBound.h) end to end on the real transports under
// umockdev: the HID fingerprint module (HID reports), the WBF key (vendor
// bulk), the Sage disk (SCSI generic) and the secure disk (bulk-only mass
// storage), each found by COSAPI_EnumDevice and driven through one flat call.
//
// What a call did is judged by what the device received and by whether the
// call came back before the device answered, never by how long it took: a
// device told to keep its answer back lets it go seconds after the bound
// has passed, so a call that waited past its bound meets that answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI.h"
#include "COSAPI_CallBound.h"
#include "COSAPI_Ops.h"
#include "ReturnCodeAssert.h"
#include "UsbCommon.h"
#include "api/shared/DiskCommand.h"
#include "disk/DiskDevice.h"
#include "keys/WbfFingerKey.h"
#include "module/ModuleModel.h"
#include "module/ModuleUsbAdapters.h"
#include "proto/EnvelopeAdapters.h"
#include "scsi/ScsiTestbed.h"
#include "usb/BulkOnly.h"
#include "usb/ListedElement.h"
#include "usb/UsbSim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// Long enough for a call to reach its first transfer on a busy machine.
constexpr uint64_t kBoundMs = 1000;

// Runs fn once `after` has passed, unless it is destroyed first.
class LateRelease {
public:
    LateRelease(milliseconds after, std::function<void()> fn)
        : thread_([this, after, fn] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (ended_.wait_for(lock, after, [this] { return cancelled_; }))
                  return;
              fired_ = true;
              lock.unlock();
              fn();
          })
    {}
    ~LateRelease()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }
    LateRelease(const LateRelease &) = delete;
    LateRelease &operator=(const LateRelease &) = delete;

    bool fired() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool cancelled_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// A USB device whose answers can be kept back: while held, every IN
// transfer of the host waits.
class HeldAnswers : public usbsim::UsbDeviceModel {
public:
    explicit HeldAnswers(std::shared_ptr<usbsim::UsbDeviceModel> device) : device_(std::move(device)) {}
    void hold(bool on) { holding_ = on; }
    usbsim::Outcome OnOut(uint8_t endpoint, const std::vector<uint8_t> &data) override
    {
        return device_->OnOut(endpoint, data);
    }
    usbsim::Outcome OnIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t> &out) override
    {
        if (holding_)
            return usbsim::Outcome::Pending;
        return device_->OnIn(endpoint, maxLength, out);
    }
    void OnClearHalt(uint8_t endpoint) override { device_->OnClearHalt(endpoint); }

private:
    std::shared_ptr<usbsim::UsbDeviceModel> device_;
    std::atomic<bool> holding_{false};
};

// A bulk-only target that can keep its answer to the next command back
// (data phase and status) until the road lets it go.
class HeldTarget : public usbsim::ScsiTarget {
public:
    explicit HeldTarget(std::shared_ptr<usbsim::ScsiTarget> disk) : disk_(std::move(disk)) {}
    void holdNext()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdNext_ = true;
    }
    // The answer held back.
    void held(Bytes &data, uint8_t &status) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        data = data_;
        status = status_;
    }
    int OnCommand(uint8_t lun, const std::vector<uint8_t> &cdb, const std::vector<uint8_t> &dataOut,
                  uint32_t dataInLength, std::vector<uint8_t> &dataIn) override
    {
        const int status = disk_->OnCommand(lun, cdb, dataOut, dataInLength, dataIn);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!holdNext_ || status == kHold)
            return status;
        holdNext_ = false;
        data_ = dataIn;
        status_ = static_cast<uint8_t>(status);
        return kHold;
    }

private:
    std::shared_ptr<usbsim::ScsiTarget> disk_;
    mutable std::mutex mutex_;
    bool holdNext_ = false;
    Bytes data_;
    uint8_t status_ = 0;
};

using FlatCall = std::function<uint32_t(void *, _deviceContext *)>;

uint32_t countFingerprints(void *h, _deviceContext *ctx)
{
    uint64_t count = 0;
    return COSAPI_GetFPList(h, ctx, nullptr, &count);
}

uint32_t readOneSector(void *h, _deviceContext *ctx)
{
    Bytes sector(512);
    return COSAPI_Disk_ReadBlockData(h, ctx, 100, sector.data(), 1);
}

// A simulated device on its transport, connected as a caller connects, and
// the flat call the tests make on it.
class Road {
public:
    virtual ~Road() = default;

    ::testing::AssertionResult connect()
    {
        _COSAPI_ENUM_ELEMENT element;
        const std::string why = sim::findListedElement(path_, cosType_, element);
        if (!why.empty())
            return ::testing::AssertionFailure() << why;
        const uint32_t rc = COSAPI_Connect(&element, nullptr, &handle_);
        if (rc != COSAPI_RET_OK)
            return ::testing::AssertionFailure() << "connect answered " << retnames::describe(rc);
        return ::testing::AssertionSuccess();
    }
    uint32_t call(_deviceContext *ctx) { return call_(handle_, ctx); }

    // Transfers (reports, envelopes, command blocks) the device took from the host.
    virtual size_t taken() const = 0;
    // The device keeps its answer to the next command back until release().
    virtual void holdAnswer() = 0;
    virtual void release() = 0;

protected:
    Road(std::string path, _COSAPI_COSTYPE cosType, FlatCall call)
        : path_(std::move(path)), cosType_(cosType), call_(std::move(call))
    {}
    // Before the device goes: a caller closes its connection first.
    void disconnect()
    {
        if (handle_ != nullptr) {
            EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(handle_, nullptr));
        }
        handle_ = nullptr;
    }

private:
    std::string path_;
    _COSAPI_COSTYPE cosType_;
    FlatCall call_;
    void *handle_ = nullptr;
};

class UsbRoad : public Road {
public:
    // model: what the device's adapter works on (kept while the device lives).
    UsbRoad(std::shared_ptr<void> model, const usbsim::DeviceSpec &spec,
            std::shared_ptr<usbsim::UsbDeviceModel> adapter, _COSAPI_COSTYPE cosType, FlatCall call)
        : Road(usbsim::UsbPath(1, 9, 0), cosType, std::move(call)), model_(std::move(model)),
          held_(std::make_shared<HeldAnswers>(std::move(adapter))), device_(bed_.AddDevice(1, 9, spec, held_))
    {}
    ~UsbRoad() override { disconnect(); }

    size_t taken() const override { return device_.OutTransfers().size(); }
    void holdAnswer() override { held_->hold(true); }
    void release() override
    {
        held_->hold(false);
        device_.Kick();
    }

private:
    std::shared_ptr<void> model_;
    usbsim::UsbSimTestbed bed_;
    std::shared_ptr<HeldAnswers> held_;
    usbsim::UsbSimDevice &device_;
};

class ScsiGenericRoad : public Road {
public:
    ScsiGenericRoad()
        : Road("/dev/sg0", COSTYPE_MASS_SAGE_3639, countFingerprints), disk_(disksim::DiskKind::Sage),
          held_(std::make_shared<cosapi_sim::HoldingDiskModel>(std::make_shared<protosim::EnvelopeScsiModel>(disk_)))
    {
        cosapi_sim::ScsiDeviceSpec spec;
        spec.vendor = "Sage    ";
        spec.disk = held_;
        EXPECT_TRUE(bed_.add(spec)) << bed_.error();
    }
    ~ScsiGenericRoad() override { disconnect(); }

    size_t taken() const override { return bed_.commands().size(); }
    void holdAnswer() override { held_->holdNext(); }
    void release() override { held_->release(); }

private:
    disksim::DiskDevice disk_;
    std::shared_ptr<cosapi_sim::HoldingDiskModel> held_;
    cosapi_sim::ScsiTestbed bed_;
};

class BulkOnlyRoad : public Road {
public:
    BulkOnlyRoad()
        : Road(usbsim::UsbPath(1, 7, 0), COSTYPE_MASS_BLOCKDISK, readOneSector), disk_(disksim::DiskKind::Safe),
          target_(std::make_shared<HeldTarget>(std::make_shared<protosim::EnvelopeUsbTarget>(disk_))),
          adapter_(std::make_shared<usbsim::BulkOnlyAdapter>(target_)), device_(bed_.AddDevice(1, 7, spec(), adapter_))
    {}
    ~BulkOnlyRoad() override { disconnect(); }

    size_t taken() const override { return device_.OutTransfers().size(); }
    void holdAnswer() override { target_->holdNext(); }
    void release() override
    {
        Bytes data;
        uint8_t status = 0;
        target_->held(data, status);
        adapter_->ReleaseHeld(data, status);
        device_.Kick();
    }

private:
    static usbsim::DeviceSpec spec()
    {
        usbsim::DeviceSpec s;
        s.vendorId = 0x3A7C;
        s.productId = 0x0D10;
        s.interfaces.push_back(usbsim::MassStorageInterface(0));
        return s;
    }

    disksim::DiskDevice disk_;
    std::shared_ptr<HeldTarget> target_;
    std::shared_ptr<usbsim::BulkOnlyAdapter> adapter_;
    usbsim::UsbSimTestbed bed_;
    usbsim::UsbSimDevice &device_;
};

std::unique_ptr<Road> hidModule()
{
    auto module = std::make_shared<modsim::ModuleModel>();
    module->setEnrolled(2);
    auto usb = modsim::makeUsbHidModule(*module);
    return std::make_unique<UsbRoad>(module, modsim::usbHidModuleSpec(), usb.adapter, COSTYPE_HID_FP_MODULE,
                                     countFingerprints);
}

std::unique_ptr<Road> wbfKey()
{
    auto key = std::make_shared<keysim::WbfFingerKey>();
    auto usb = keysim::makeUsbWbfKey(*key);
    return std::make_unique<UsbRoad>(key, modsim::usbWbfModuleSpec(keysim::kWbfKeyProductId), usb.adapter,
                                     COSTYPE_USBWBF_KEY, countFingerprints);
}

std::unique_ptr<Road> sageDisk()
{
    return std::make_unique<ScsiGenericRoad>();
}

std::unique_ptr<Road> secureDisk()
{
    return std::make_unique<BulkOnlyRoad>();
}

struct RoadRow {
    const char *name;
    std::unique_ptr<Road> (*make)();
};

// One call under a bound of kBoundMs to a device that keeps its answer back
// until `answerAfter` has passed.
struct LateAnswerCall {
    uint32_t rc;
    bool answeredFirst;  // the device let its answer go before the call came back
    bool wentOut;        // the device received the command
};

LateAnswerCall callWithLateAnswer(Road &road, milliseconds answerAfter, _deviceContext *ctx)
{
    const size_t before = road.taken();
    road.holdAnswer();
    LateRelease answer(answerAfter, [&road] { road.release(); });
    LateAnswerCall out{};
    {
        COSAPI_CallBoundScope bound(kBoundMs);
        out.rc = road.call(ctx);
    }
    out.answeredFirst = answer.fired();
    out.wentOut = road.taken() > before;
    return out;
}

int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

void noDiskPause(uint32_t) {}

class CallBoundRoads : public ::testing::Test {
protected:
    void SetUp() override
    {
        UsbCommon_SetPauseHook(noPause);
        previousDiskPause_ = Disk_SetPauseHook(noDiskPause);
    }
    void TearDown() override
    {
        Disk_SetPauseHook(previousDiskPause_);
        UsbCommon_SetPauseHook(nullptr);
    }

private:
    DiskPauseHook previousDiskPause_ = nullptr;
};

TEST_F(CallBoundRoads, ACallMadePastItsBoundWritesNothingToTheDevice)
{
    const RoadRow roads[] = {
        {"HID fingerprint module", hidModule},
        {"WBF key", wbfKey},
        {"Sage disk on SCSI generic", sageDisk},
        {"secure disk on bulk-only mass storage", secureDisk},
    };
    for (const RoadRow &row : roads) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<Road> road = row.make();
        ASSERT_TRUE(road->connect());
        const size_t before = road->taken();
        {
            COSAPI_CallBoundScope bound(0);
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, road->call(nullptr));
        }
        EXPECT_EQ(road->taken(), before) << "the device received a command";
        // The bound ended with its scope: the device answers the same call.
        EXPECT_RC(COSAPI_RET_OK, road->call(nullptr));
    }
}

// A device that answers late: the call's transfers wait no longer than the
// bound has left, whether the caller's block sets a time-out far beyond the
// bound or none at all.
TEST_F(CallBoundRoads, AnAnswerDueAfterTheBoundEndsTheCallAtTheBound)
{
    const RoadRow roads[] = {
        {"HID fingerprint module", hidModule},
        {"WBF key", wbfKey},
    };
    struct Block {
        const char *name;
        _deviceContext ctx;
    };
    Block blocks[2] = {{"a time-out of 20 s", {}}, {"no time-out", {}}};
    blocks[0].ctx.timeoutValid = 1;
    blocks[0].ctx.timeoutMs = 20000;
    for (const RoadRow &row : roads) {
        for (Block &block : blocks) {
            SCOPED_TRACE(std::string(row.name) + ", block with " + block.name);
            std::unique_ptr<Road> road = row.make();
            ASSERT_TRUE(road->connect());
            const LateAnswerCall call = callWithLateAnswer(*road, milliseconds(8000), &block.ctx);
            EXPECT_FALSE(call.answeredFirst) << "the call waited past its bound for the device's answer";
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, call.rc);
            EXPECT_TRUE(call.wentOut) << "the command never went out";
        }
    }
}

// A disk command that the device does not complete waits what the bound
// has left, not the transport's own 60 s.
TEST_F(CallBoundRoads, ADiskCommandNotCompletedWaitsNoLongerThanTheBound)
{
    struct Row {
        const char *name;
        std::unique_ptr<Road> (*make)();
        uint32_t timedOut;  // what the road answers a command that did not complete
    };
    const Row roads[] = {
        {"Sage disk on SCSI generic", sageDisk, COSAPI_RET_DEV_TIMEOUT},
        {"secure disk on bulk-only mass storage", secureDisk, COSAPI_RET_DEV_TIMEOUT},
    };
    for (const Row &row : roads) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<Road> road = row.make();
        ASSERT_TRUE(road->connect());
        const LateAnswerCall call = callWithLateAnswer(*road, milliseconds(20000), nullptr);
        EXPECT_FALSE(call.answeredFirst) << "the command waited past the call's bound";
        EXPECT_RC(row.timedOut, call.rc);
        EXPECT_TRUE(call.wentOut) << "the command never went out";
    }
}

}  // namespace
