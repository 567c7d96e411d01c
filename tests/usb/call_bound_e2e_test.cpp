// A call bound (COSAPI_CallBound.h) end to end on the real transports under
// umockdev: the HID fingerprint module (HID reports), the WBF key (vendor
// bulk), the Sage disk (SCSI generic) and the secure disk (bulk-only mass
// storage), each found by COSAPI_EnumDevice and driven through one flat call.
//
// What a call did is judged by what the device received and by whether the
// call came back before the device answered, never by how long it took: a
// device told to keep its answer back (or not to take the host's transfers)
// lets it go seconds after the bound has passed, so a call that waited past
// its bound meets that answer.
//
// Further: a device that does not take what the host writes (a HID report,
// a WBF command, a CCID message), a HID message cut after its first report
// and what the connection's next call makes of it, and the transfers that
// the dispatcher counts as writes although their block says receive-only
// (a CCID exchange, the answer read of SCSI generic). Where a bound must
// pass at one chosen point, the device moves the clock that bounds are
// measured on (the serial transport's) an hour on as it takes a transfer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI.h"
#include "COSAPI_CallBound.h"
#include "COSAPI_Ops.h"
#include "CcidCut.h"
#include "CutAfterTheWrite.h"
#include "DeviceIo.h"
#include "ModuleKeySetting.h"
#include "ReturnCodeAssert.h"
#include "ShiftedBoundClock.h"
#include "UsbBoundRigs.h"
#include "UsbCommon.h"
#include "api/shared/DiskCommand.h"
#include "disk/DiskDevice.h"
#include "keys/WbfFingerKey.h"
#include "module/ModuleModel.h"
#include "module/ModuleUsbAdapters.h"
#include "proto/EnvelopeAdapters.h"
#include "proto/ProtoCodecs.h"
#include "scsi/ScsiTestbed.h"
#include "usb/BulkOnly.h"
#include "usb/Ccid.h"
#include "usb/ListedElement.h"
#include "usb/UsbSim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;
using usbbound::Gate;
using usbbound::LateRelease;
using usbbound::verifyAgainst150Slots;

// Long enough for a call to reach its first transfer on a busy machine.
constexpr uint64_t kBoundMs = 1000;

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
          held_(std::make_shared<Gate>(std::move(adapter))), device_(bed_.AddDevice(1, 9, spec, held_))
    {}
    ~UsbRoad() override { disconnect(); }

    size_t taken() const override { return device_.OutTransfers().size(); }
    void holdAnswer() override { held_->holdAnswers(); }
    void release() override
    {
        held_->open();
        device_.Kick();
    }

private:
    std::shared_ptr<void> model_;
    usbsim::UsbSimTestbed bed_;
    std::shared_ptr<Gate> held_;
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
// until `answerAfter` has passed. A bound that passed before the command
// went out is no cut of the wait for the answer: the call is made again.
struct LateAnswerCall {
    uint32_t rc;
    bool answeredFirst;  // the device let its answer go before the call came back
    bool wentOut;        // the device received the command
};

LateAnswerCall callWithLateAnswer(Road &road, milliseconds answerAfter, _deviceContext *ctx)
{
    LateAnswerCall out{};
    size_t before = 0;
    writecut::CutAfterTheWrite(
        [&road, &before] {
            before = road.taken();
            road.holdAnswer();
        },
        [&] {
            LateRelease answer(answerAfter, [&road] { road.release(); });
            {
                COSAPI_CallBoundScope bound(kBoundMs);
                out.rc = road.call(ctx);
            }
            out.answeredFirst = answer.fired();
        },
        [&] { return out.wentOut = road.taken() > before; }, [&road] { road.release(); });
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
            EXPECT_TRUE(call.wentOut) << writecut::kTooBusy;
            EXPECT_FALSE(call.answeredFirst) << "the call waited past its bound for the device's answer";
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, call.rc);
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
        EXPECT_TRUE(call.wentOut) << writecut::kTooBusy;
        EXPECT_FALSE(call.answeredFirst) << "the command waited past the call's bound";
        EXPECT_RC(row.timedOut, call.rc);
    }
}

// ---- Devices that do not take what the host writes ---------------------------

constexpr int64_t kHourMs = ShiftedBoundClock::kHourMs;

// A simulated USB device behind a gate, connected through the flat API.
class GatedDevice {
public:
    GatedDevice(const usbsim::DeviceSpec &spec, std::shared_ptr<usbsim::UsbDeviceModel> adapter,
                _COSAPI_COSTYPE cosType)
        : cosType_(cosType), gate(std::make_shared<Gate>(std::move(adapter))), device(bed_.AddDevice(1, 9, spec, gate))
    {}
    ~GatedDevice()
    {
        open();
        if (handle != nullptr) {
            EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(handle, nullptr));
        }
    }
    ::testing::AssertionResult connect()
    {
        _COSAPI_ENUM_ELEMENT element;
        const std::string why = sim::findListedElement(usbsim::UsbPath(1, 9, 0), cosType_, element);
        if (!why.empty())
            return ::testing::AssertionFailure() << why;
        const uint32_t rc = COSAPI_Connect(&element, nullptr, &handle);
        if (rc != COSAPI_RET_OK)
            return ::testing::AssertionFailure() << "connect answered " << retnames::describe(rc);
        return ::testing::AssertionSuccess();
    }
    // The device takes and answers again.
    void open()
    {
        gate->open();
        device.Kick();
    }

private:
    usbsim::UsbSimTestbed bed_;
    _COSAPI_COSTYPE cosType_;

public:
    std::shared_ptr<Gate> gate;
    usbsim::UsbSimDevice &device;
    void *handle = nullptr;
};

_deviceContext fiveSeconds()
{
    _deviceContext ctx{};
    ctx.timeoutValid = 1;
    ctx.timeoutMs = 5000;
    return ctx;
}

// A device that takes nothing the host writes for seconds: a call under a
// bound, with no _deviceContext (no time-out of its own), ends at the bound
// with nothing of its message at the device; the device is then right for
// the next call.
TEST_F(CallBoundRoads, AWriteTheDeviceDoesNotTakeEndsAtTheBoundWithNothingSent)
{
    struct Row {
        const char *name;
        std::function<std::unique_ptr<GatedDevice>(std::shared_ptr<void> &)> make;
        FlatCall call;
    };
    const Row rows[] = {
        {"HID fingerprint module, a verification by a list of 150 slots",
         [](std::shared_ptr<void> &keep) {
             auto module = std::make_shared<modsim::ModuleModel>();
             module->setEnrolled(3);
             keep = module;
             return std::make_unique<GatedDevice>(modsim::usbHidModuleSpec(), modsim::makeUsbHidModule(*module).adapter,
                                                  COSTYPE_HID_FP_MODULE);
         },
         verifyAgainst150Slots},
        {"WBF key, the list of fingerprints",
         [](std::shared_ptr<void> &keep) {
             auto key = std::make_shared<keysim::WbfFingerKey>();
             keep = key;
             return std::make_unique<GatedDevice>(modsim::usbWbfModuleSpec(keysim::kWbfKeyProductId),
                                                  keysim::makeUsbWbfKey(*key).adapter, COSTYPE_USBWBF_KEY);
         },
         countFingerprints},
    };
    // No block: no time-out of its own; and one far beyond the bound.
    _deviceContext twentySeconds{};
    twentySeconds.timeoutValid = 1;
    twentySeconds.timeoutMs = 20000;
    const struct {
        const char *name;
        _deviceContext *ctx;
    } blocks[] = {{"no block", nullptr}, {"a time-out of 20 s", &twentySeconds}};
    for (const Row &row : rows) {
        for (const auto &block : blocks) {
            SCOPED_TRACE(std::string(row.name) + ", " + block.name);
            std::shared_ptr<void> model;
            std::unique_ptr<GatedDevice> dev = row.make(model);
            ASSERT_TRUE(dev->connect());
            const size_t before = dev->gate->taken();
            uint32_t rc = COSAPI_RET_OK;
            bool tookFirst = false;
            // The message must meet the closed gate before the bound passes.
            const bool cut = writecut::CutAfterTheWrite(
                [&dev] { dev->gate->takeThenHold(0); },
                [&] {
                    LateRelease takes(milliseconds(8000), [&dev] { dev->open(); });
                    const auto start = std::chrono::steady_clock::now();
                    {
                        COSAPI_CallBoundScope bound(300);
                        rc = row.call(dev->handle, block.ctx);
                    }
                    const auto took = std::chrono::steady_clock::now() - start;
                    tookFirst = takes.fired();
                    std::printf("[ figure ] %s, %s: %lld ms\n", row.name, block.name,
                                static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()));
                },
                [&dev] { return dev->gate->heldOut(); }, [] {});
            EXPECT_TRUE(cut) << writecut::kTooBusy;
            EXPECT_FALSE(tookFirst) << "the call waited past its bound for the device to take its message";
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, rc);
            EXPECT_EQ(dev->gate->taken(), before) << "some of the message reached the device";

            dev->open();
            _deviceContext ctx = fiveSeconds();
            EXPECT_RC(COSAPI_RET_OK, row.call(dev->handle, &ctx)) << "the next call, the device taking again";
        }
    }
}

// A HID message whose first report went out, and then the device stopped
// taking reports: the call ends within the finite wait of a begun message,
// not when the device takes again. The next call on the connection first
// completes that message, so the device gets it whole, drops its answer, and
// then gets its own answer.
TEST_F(CallBoundRoads, AHidMessageCutAfterItsFirstReportIsCompletedByTheNextCall)
{
    modsim::ModuleModel module;
    for (unsigned slot : {1u, 2u, 3u})
        module.setEnrolled(slot);
    GatedDevice dev(modsim::usbHidModuleSpec(), modsim::makeUsbHidModule(module).adapter, COSTYPE_HID_FP_MODULE);
    ASSERT_TRUE(dev.connect());
    const size_t before = dev.gate->taken();
    uint32_t rc = COSAPI_RET_OK;
    bool tookAgainFirst = false;
    const bool landed = usbbound::cutAfterTheWrite(
        *dev.gate, [&dev] { dev.gate->takeThenHold(1); },
        [&] {
            // Far beyond the finite wait of a begun message on a busy machine.
            LateRelease takes(milliseconds(20 * COSAPI_BOUND_BEGUN_MESSAGE_WAIT_MS), [&dev] { dev.open(); });
            const auto start = std::chrono::steady_clock::now();
            {
                COSAPI_CallBoundScope bound(300);
                rc = verifyAgainst150Slots(dev.handle, nullptr);
            }
            const auto took = std::chrono::steady_clock::now() - start;
            tookAgainFirst = takes.fired();
            std::printf("[ figure ] cut after the first report: %lld ms\n",
                        static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()));
        });
    ASSERT_TRUE(landed) << writecut::kTooBusy;
    EXPECT_FALSE(tookAgainFirst) << "a report of the begun message waited without limit";
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, rc);
    EXPECT_EQ(dev.gate->taken() - before, 1u) << "the device took the first report only";
    EXPECT_EQ(module.count(modsim::cmd::VerifyList), 0u);

    dev.open();
    _deviceContext ctx = fiveSeconds();
    uint64_t count = 0;
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetFPList(dev.handle, &ctx, nullptr, &count));
    EXPECT_EQ(count, 3u) << "the next call got its own answer";
    EXPECT_EQ(module.count(modsim::cmd::VerifyList), 1u) << "the cut message reached the module whole";
    EXPECT_EQ(module.verifyCandidates().size(), 150u);
    EXPECT_TRUE(module.rejectedFrames().empty()) << "the module met a broken frame";
    // And the call after it as well.
    count = 0;
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetFPList(dev.handle, &ctx, nullptr, &count));
    EXPECT_EQ(count, 3u);
}

// A listing in the channel that the bound cut short before the module's
// answer came; the connection closes, and the answer comes while the next
// connection, still plain, waits for the answer to its first command. An
// answer in the channel to a command written plain is not its answer: it
// goes, and the new connection and its calls get their own answers.
TEST_F(CallBoundRoads, AHidLateAnswerInTheChannelIsNotTakenByTheNextPlainConnection)
{
    static const uint8_t kSessionKey[16] = {0x5E, 0x55, 0x10, 0x4E, 0x2B, 0x7D, 0x91, 0xC3,
                                            0x08, 0xA6, 0x3F, 0xE4, 0x1C, 0x62, 0xD9, 0x07};
    modsim::ModuleModel module;
    for (unsigned slot : {1u, 2u, 3u})
        module.setEnrolled(slot);
    ModuleKeySetting key(module.publicKey());
    GatedDevice dev(modsim::usbHidModuleSpec(), modsim::makeUsbHidModule(module).adapter, COSTYPE_HID_FP_MODULE);
    ASSERT_TRUE(dev.connect());
    ASSERT_RC(COSAPI_RET_OK, COSAPI_SetCommCryptKey(dev.handle, nullptr, kSessionKey, sizeof kSessionKey));
    const bool landed = usbbound::cutAfterTheWrite(
        *dev.gate, [&dev] { dev.gate->holdAnswers(); },
        [&dev] {
            COSAPI_CallBoundScope bound(300);
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, countFingerprints(dev.handle, nullptr));
        });
    ASSERT_TRUE(landed) << writecut::kTooBusy;
    ASSERT_RC(COSAPI_RET_OK, COSAPI_DisConnect(dev.handle, nullptr));
    dev.handle = nullptr;
    // The late answer now waits in the module for whoever reads next.
    dev.open();

    ASSERT_TRUE(dev.connect());
    _deviceContext ctx = fiveSeconds();
    uint64_t count = 0;
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetFPList(dev.handle, &ctx, nullptr, &count));
    EXPECT_EQ(count, 3u);
    ASSERT_RC(COSAPI_RET_OK, COSAPI_SetCommCryptKey(dev.handle, &ctx, kSessionKey, sizeof kSessionKey));
    count = 0;
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetFPList(dev.handle, &ctx, nullptr, &count));
    EXPECT_EQ(count, 3u);
}

// The write of a WBF transfer went out within the bound and the bound passed
// then: the read of the same transfer waits what was left, not the whole
// time the transfer began with.
TEST_F(CallBoundRoads, TheReadAfterAWbfWriteWaitsOnlyWhatTheBoundHasLeft)
{
    ShiftedBoundClock clock;
    keysim::WbfFingerKey key;
    GatedDevice dev(modsim::usbWbfModuleSpec(keysim::kWbfKeyProductId), keysim::makeUsbWbfKey(key).adapter,
                    COSTYPE_USBWBF_KEY);
    ASSERT_TRUE(dev.connect());
    dev.gate->holdAnswers();
    dev.gate->onTaken([] { ShiftedBoundClock::passAnHour(); });
    uint32_t rc;
    bool answeredFirst;
    {
        LateRelease answers(milliseconds(8000), [&dev] { dev.open(); });
        COSAPI_CallBoundScope bound(kHourMs);
        rc = countFingerprints(dev.handle, nullptr);
        answeredFirst = answers.fired();
    }
    dev.gate->onTaken(nullptr);
    EXPECT_FALSE(answeredFirst) << "the read waited past the bound";
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, rc);
}

// ---- CCID ---------------------------------------------------------------------

// A card whose every APDU runs a hook first and answers 90 00.
class HookedCard : public usbsim::CcidCard {
public:
    std::function<void()> hook;
    std::vector<uint8_t> Transmit(const std::vector<uint8_t> &) override
    {
        if (hook)
            hook();
        return {0x90, 0x00};
    }
};

// A CCID reader behind a gate, opened through the dispatcher.
class CcidUnderBound : public CallBoundRoads {
protected:
    void SetUp() override
    {
        CallBoundRoads::SetUp();
        usbsim::DeviceSpec spec;
        spec.vendorId = 0x1122;
        spec.productId = 0x0010;
        spec.interfaces.push_back(usbsim::CcidInterface(0));
        reader = std::make_shared<usbsim::CcidAdapter>(card);
        gate = std::make_shared<Gate>(reader);
        device = &bed.AddDevice(1, 9, spec, gate);
        std::memset(&element, 0, sizeof element);
        element.devType = DEVTYPE_CCID;
        std::snprintf(element.path, sizeof element.path, "%s", usbsim::UsbPath(1, 9, 0).c_str());
    }
    void TearDown() override
    {
        letGo();
        if (handle != nullptr) {
            EXPECT_EQ(DEVIO_RET_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
        }
        CallBoundRoads::TearDown();
    }
    void letGo()
    {
        gate->open();
        reader->ReleaseHeld();
        device->Kick();
    }
    int32_t apdu(_deviceContext *ctx, std::vector<uint8_t> *answer = nullptr)
    {
        static const uint8_t command[] = {0x00, 0x84, 0x00, 0x00, 0x08};
        uint8_t out[64];
        uint64_t length = sizeof out;
        const int32_t rc = DeviceIo_SendCmd_Ex(handle, ctx, command, sizeof command, out, &length);
        if (answer != nullptr && rc == DEVIO_RET_OK)
            answer->assign(out, out + length);
        return rc;
    }

    std::shared_ptr<HookedCard> card = std::make_shared<HookedCard>();
    std::shared_ptr<usbsim::CcidAdapter> reader;
    std::shared_ptr<Gate> gate;
    usbsim::UsbSimTestbed bed;
    usbsim::UsbSimDevice *device = nullptr;
    _DEV_ENUM_ELEMENT element;
    void *handle = nullptr;
};

// The power exchanges of a connect, which no transfer of the dispatcher
// carries, end with the bound too: a reader that keeps its reply back
// holds a connect under a bound no longer than the bound.
TEST_F(CcidUnderBound, AConnectEndsWithTheBound)
{
    bool repliedFirst = false;
    const bool landed = ccidcut::CutAfterTheWrite(*reader, [this, &repliedFirst] {
        LateRelease replies(milliseconds(8000), [this] { letGo(); });
        COSAPI_CallBoundScope bound(300);
        const int32_t rc = DeviceIo_Connect_Ex(&element, nullptr, &handle);
        repliedFirst = replies.fired();
        return rc;
    });
    ASSERT_TRUE(landed) << ccidcut::kTooBusy;
    EXPECT_FALSE(repliedFirst) << "the connect waited past its bound for the reader";
    EXPECT_EQ(nullptr, handle);
}

// A reader that does not take the message: the exchange ends at the bound,
// with nothing at the reader.
TEST_F(CcidUnderBound, AMessageTheReaderDoesNotTakeEndsAtTheBound)
{
    ASSERT_EQ(DEVIO_RET_OK, DeviceIo_Connect_Ex(&element, nullptr, &handle));
    const size_t before = reader->Messages().size();
    int32_t rc = DEVIO_RET_OK;
    bool tookFirst = false;
    // The message must meet the closed gate before the bound passes.
    const bool landed = writecut::CutAfterTheWrite([this] { gate->takeThenHold(0); },
                                                   [&] {
                                                       LateRelease takes(milliseconds(8000), [this] { letGo(); });
                                                       COSAPI_CallBoundScope bound(300);
                                                       rc = apdu(nullptr);
                                                       tookFirst = takes.fired();
                                                   },
                                                   [this] { return gate->heldOut(); }, [] {});
    ASSERT_TRUE(landed) << writecut::kTooBusy;
    EXPECT_FALSE(tookFirst) << "the exchange waited past its bound";
    EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, rc);
    EXPECT_EQ(before, reader->Messages().size());
}

// A CCID transfer sends a message whatever direction its block names: once
// the bound has passed (here while the card worked on the first APDU), a
// transfer whose block says receive-only sends nothing either.
TEST_F(CcidUnderBound, AReceiveOnlyBlockSendsNothingPastTheBound)
{
    ShiftedBoundClock clock;
    ASSERT_EQ(DEVIO_RET_OK, DeviceIo_Connect_Ex(&element, nullptr, &handle));
    card->hook = [] { ShiftedBoundClock::passAnHour(); };
    _deviceContext receiveOnly{};
    receiveOnly.direction = DEVCTX_RECEIVE_ONLY;
    size_t afterFirst;
    int32_t second;
    {
        COSAPI_CallBoundScope bound(kHourMs);
        EXPECT_EQ(DEVIO_RET_OK, apdu(nullptr));
        afterFirst = reader->Messages().size();
        second = apdu(&receiveOnly);
    }
    card->hook = nullptr;
    EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, second);
    EXPECT_EQ(afterFirst, reader->Messages().size()) << "a message went to the reader past the bound";
}

// A block with timeoutValid set and a time-out of 0 sets no time-out: a
// reply that comes a little late is taken.
TEST_F(CcidUnderBound, ATimeOutOfZeroWaitsForALateReply)
{
    ASSERT_EQ(DEVIO_RET_OK, DeviceIo_Connect_Ex(&element, nullptr, &handle));
    _deviceContext none{};
    none.timeoutValid = 1;
    none.timeoutMs = 0;
    reader->HoldNextReply();
    std::vector<uint8_t> answer;
    int32_t rc;
    bool late;
    {
        LateRelease replies(milliseconds(300), [this] { letGo(); });
        rc = apdu(&none, &answer);
        late = replies.fired();
    }
    EXPECT_TRUE(late) << "the exchange ended before the reply came";
    EXPECT_EQ(DEVIO_RET_OK, rc);
    EXPECT_EQ(answer, (Bytes{0x90, 0x00}));
}

// ---- SCSI generic -------------------------------------------------------------

// The Sage disk's answer is read with a command of its own (READ BUFFER)
// after the request went out (WRITE BUFFER): when the bound passes between
// the two, the read is not sent.
TEST_F(CallBoundRoads, TheAnswerReadOfSageIsNotSentPastTheBound)
{
    ShiftedBoundClock clock;
    disksim::DiskDevice disk(disksim::DiskKind::Sage);
    auto envelope = std::make_shared<protosim::EnvelopeScsiModel>(disk);
    std::atomic<bool> passAtNext{false};
    auto model = std::make_shared<cosapi_sim::LambdaDiskModel>([&](const cosapi_sim::ScsiCommand &command) {
        if (passAtNext.exchange(false))
            ShiftedBoundClock::passAnHour();
        return envelope->onCommand(command);
    });
    cosapi_sim::ScsiDeviceSpec spec;
    spec.vendor = "Sage    ";
    spec.disk = model;
    cosapi_sim::ScsiTestbed bed;
    ASSERT_TRUE(bed.add(spec)) << bed.error();
    _COSAPI_ENUM_ELEMENT element;
    ASSERT_EQ(sim::findListedElement("/dev/sg0", COSTYPE_MASS_SAGE_3639, element), "");
    void *h = nullptr;
    ASSERT_RC(COSAPI_RET_OK, COSAPI_Connect(&element, nullptr, &h));

    const size_t before = bed.commands().size();
    passAtNext = true;
    uint32_t rc;
    {
        COSAPI_CallBoundScope bound(kHourMs);
        rc = countFingerprints(h, nullptr);
    }
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, rc);
    EXPECT_EQ(bed.commands().size() - before, 1u) << "a command went to the disk past the bound";
    EXPECT_RC(COSAPI_RET_OK, countFingerprints(h, nullptr)) << "and the disk answers the next call";
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, nullptr));
}

}  // namespace
