// Two things a call bound (COSAPI_CallBound.h) must end that lie inside a
// transport, on the real transports through the device I/O dispatcher:
//
// - the wait for the device's lock: two connections of the process to one
//   device share it, and a transfer of one connection that no limit of its
//   own ends (a write the device does not take, a read of a silent line)
//   holds it for as long as the device keeps it. A bounded transfer on the
//   other connection waits for it no longer than its bound, and sends
//   nothing then; without a bound it waits until the first one ends. One row
//   per transport: HID, vendor bulk, CCID, bulk-only mass storage, SCSI
//   generic (umockdev) and serial (a pseudo-terminal).
// - the repeat of a USB transfer that failed with an I/O error: it waits
//   only what the bound has left, and a write is not repeated once the bound
//   has passed. The failing transfer moves the clock that bounds are
//   measured on (the serial transport's), so the bound passes, or nearly
//   does, at that point.
//
// A held device lets go seconds after the bound: a transfer that waited
// past its bound meets that release, so no test judges by how long a call
// took beyond the bound's own length.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI_CallBound.h"
#include "CommUtil.h"
#include "CommUtil_Mutex.h"
#include "DeviceIo.h"
#include "ShiftedBoundClock.h"
#include "UsbBoundRigs.h"
#include "UsbCommon.h"
#include "scsi/ScsiTestbed.h"
#include "serial/PtyDevice.h"
#include "usb/BulkOnly.h"
#include "usb/Ccid.h"
#include "usb/PacketPipe.h"
#include "usb/UsbSim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;
using usbbound::Gate;
using usbbound::LateRelease;

// The bound of the waiting connection's transfer.
constexpr uint64_t kBoundMs = 250;
// When a held device lets go: far beyond the bound, however busy the machine.
constexpr milliseconds kLetGoLate(8000);
// When it lets go in the runs without a bound.
constexpr milliseconds kLetGoSoon(300);

int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

_deviceContext blockOf(uint32_t direction, uint64_t timeoutMs = 0)
{
    _deviceContext ctx{};
    ctx.direction = direction;
    ctx.timeoutValid = timeoutMs != 0;
    ctx.timeoutMs = timeoutMs;
    return ctx;
}

// One device on one transport that the process opens twice. The first
// connection's transfer is kept back by the device until release(); the
// second connection's transfer carries a mark the device can be asked for.
class SharedDevice {
public:
    virtual ~SharedDevice() = default;
    const _DEV_ENUM_ELEMENT &element() const { return element_; }
    // The name of the lock that the transport takes around a transfer.
    const std::string &lockName() const { return lockName_; }
    // The device keeps the next transfer back until release().
    virtual void holdNext() = 0;
    virtual void release() = 0;
    // The first connection's transfer: no bound, no time-out of its own.
    virtual int32_t first(void *handle) = 0;
    // The second connection's transfer, a write.
    virtual int32_t second(void *handle) = 0;
    // The device received the second connection's transfer.
    virtual bool secondArrived() const = 0;
    // Lets the first connection's transfer go and keeps what comes after it
    // back until release().
    virtual void releaseFirstOnly() { release(); }
    // A transfer of the second connection that the device then keeps back:
    // the write of second(), on a line a read.
    virtual int32_t secondHeld(void *handle) { return second(handle); }

protected:
    SharedDevice(_DEV_DEVTYPE type, const std::string &path, const std::string &lockPrefix)
        : lockName_(lockPrefix + path)
    {
        std::memset(&element_, 0, sizeof element_);
        element_.devType = type;
        std::snprintf(element_.path, sizeof element_.path, "%s", path.c_str());
    }

private:
    _DEV_ENUM_ELEMENT element_;
    std::string lockName_;
};

constexpr uint8_t kMark = 0xB2;

bool hasMark(const Bytes &bytes)
{
    return std::find(bytes.begin(), bytes.end(), kMark) != bytes.end();
}

// Some record that the device keeps of what it received carries the mark in
// the bytes that `bytesOf` picks.
template <class Records, class BytesOf>
bool anyMarked(const Records &records, BytesOf bytesOf)
{
    return std::any_of(records.begin(), records.end(), [&](const auto &r) { return hasMark(bytesOf(r)); });
}

// A USB device behind a gate that holds the host's OUT transfers.
class GatedUsb : public SharedDevice {
public:
    void holdNext() override { gate_->takeThenHold(0); }
    void release() override
    {
        gate_->open();
        device_.Kick();
    }
    void releaseFirstOnly() override
    {
        gate_->takeThenHold(1);
        device_.Kick();
    }
    Gate &gate() { return *gate_; }

protected:
    GatedUsb(_DEV_DEVTYPE type, const char *lockPrefix, const usbsim::InterfaceSpec &interface,
             std::shared_ptr<usbsim::UsbDeviceModel> adapter)
        : SharedDevice(type, usbsim::UsbPath(1, 9, 0), lockPrefix), gate_(std::make_shared<Gate>(std::move(adapter))),
          device_(bed_.AddDevice(1, 9, specOf(interface), gate_))
    {}

private:
    static usbsim::DeviceSpec specOf(const usbsim::InterfaceSpec &interface)
    {
        usbsim::DeviceSpec spec;
        spec.vendorId = 0x3A7C;
        spec.productId = 0x0F01;
        spec.interfaces.push_back(interface);
        return spec;
    }

    usbsim::UsbSimTestbed bed_;
    std::shared_ptr<Gate> gate_;
    usbsim::UsbSimDevice &device_;
};

// A raw pipe (HID reports, vendor bulk) whose device answers nothing: each
// connection writes one block.
class RawPipe : public GatedUsb {
public:
    RawPipe(_DEV_DEVTYPE type, const char *lockPrefix, const usbsim::InterfaceSpec &interface,
            std::shared_ptr<usbsim::PacketPipeAdapter> pipe)
        : GatedUsb(type, lockPrefix, interface, pipe), pipe_(std::move(pipe))
    {}
    int32_t first(void *h) override { return write(h, 0xA1); }
    int32_t second(void *h) override { return write(h, kMark); }
    bool secondArrived() const override
    {
        return anyMarked(pipe_->Received(), [](const Bytes &block) { return block; });
    }

private:
    static int32_t write(void *h, uint8_t fill)
    {
        _deviceContext ctx = blockOf(DEVCTX_SEND_ONLY);
        const Bytes block(64, fill);
        return DeviceIo_SendCmd_Ex(h, &ctx, block.data(), block.size(), nullptr, nullptr);
    }

public:
    // The device behind the gate.
    usbsim::PacketPipeAdapter &pipe() { return *pipe_; }

private:
    std::shared_ptr<usbsim::PacketPipeAdapter> pipe_;
};

std::unique_ptr<RawPipe> makeHidPipe()
{
    return std::make_unique<RawPipe>(DEVTYPE_HID_FPMODULE, "Hid_Lock_", usbsim::HidInterface(0),
                                     std::make_shared<usbsim::HidReportAdapter>());
}
std::unique_ptr<RawPipe> makeVendorBulkPipe()
{
    return std::make_unique<RawPipe>(DEVTYPE_USBWBF, "USBWBF_Lock_", usbsim::VendorBulkInterface(0),
                                     std::make_shared<usbsim::VendorBulkAdapter>());
}
std::unique_ptr<SharedDevice> hidPipe()
{
    return makeHidPipe();
}
std::unique_ptr<SharedDevice> vendorBulkPipe()
{
    return makeVendorBulkPipe();
}

// A CCID reader: each connection exchanges one APDU with the card.
class CcidReader : public GatedUsb {
public:
    CcidReader() : CcidReader(std::make_shared<usbsim::CcidAdapter>(std::make_shared<usbsim::ScriptedCard>())) {}
    int32_t first(void *h) override { return apdu(h, 0xA1); }
    int32_t second(void *h) override { return apdu(h, kMark); }
    bool secondArrived() const override
    {
        return anyMarked(reader_->Messages(), [](const usbsim::CcidMessage &m) { return m.data; });
    }

private:
    explicit CcidReader(std::shared_ptr<usbsim::CcidAdapter> reader)
        : GatedUsb(DEVTYPE_CCID, "USBCCID_Lock_", usbsim::CcidInterface(0), reader), reader_(std::move(reader))
    {}
    static int32_t apdu(void *h, uint8_t instruction)
    {
        const uint8_t command[] = {0x00, instruction, 0x00, 0x00, 0x08};
        uint8_t answer[64];
        uint64_t length = sizeof answer;
        return DeviceIo_SendCmd_Ex(h, nullptr, command, sizeof command, answer, &length);
    }

    std::shared_ptr<usbsim::CcidAdapter> reader_;
};

// A bulk-only mass-storage device whose target passes every command: each
// connection sends one command without data.
class BulkOnlyDisk : public GatedUsb {
public:
    BulkOnlyDisk()
        : BulkOnlyDisk(std::make_shared<usbsim::BulkOnlyAdapter>(std::make_shared<usbsim::FunctionTarget>(
              [](uint8_t, const Bytes &, const Bytes &, uint32_t, Bytes &) { return 0; })))
    {}
    int32_t first(void *h) override { return command(h, 0xA1); }
    int32_t second(void *h) override { return command(h, kMark); }
    bool secondArrived() const override
    {
        return anyMarked(adapter_->Commands(), [](const usbsim::CbwRecord &cbw) { return cbw.cdb; });
    }

private:
    explicit BulkOnlyDisk(std::shared_ptr<usbsim::BulkOnlyAdapter> adapter)
        : GatedUsb(DEVTYPE_MASS_BLOCKDISK, "MassStorage_Lock_", usbsim::MassStorageInterface(0), adapter),
          adapter_(std::move(adapter))
    {}
    static int32_t command(void *h, uint8_t opcode)
    {
        _deviceContext ctx = blockOf(DEVCTX_SEND_ONLY);
        const uint8_t envelope[] = {6, opcode, 0, 0, 0, 0, 0};
        uint8_t answer[16];
        uint64_t length = sizeof answer;
        return DeviceIo_SendCmd_Ex(h, &ctx, envelope, sizeof envelope, answer, &length);
    }

    std::shared_ptr<usbsim::BulkOnlyAdapter> adapter_;
};

// A disk behind SCSI generic: each connection sends one command without data.
class ScsiGenericDisk : public SharedDevice {
public:
    ScsiGenericDisk()
        : SharedDevice(DEVTYPE_MASS_STORAGE, "/dev/sg0", "MassStorage_Lock_"),
          disk_(std::make_shared<cosapi_sim::HoldingDiskModel>(std::make_shared<cosapi_sim::LambdaDiskModel>(
              [](const cosapi_sim::ScsiCommand &) { return cosapi_sim::ScsiResult::good(); })))
    {
        cosapi_sim::ScsiDeviceSpec spec;
        spec.vendor = "Kelv    ";
        spec.disk = disk_;
        EXPECT_TRUE(bed_.add(spec)) << bed_.error();
    }
    void holdNext() override { disk_->holdNext(); }
    void release() override { disk_->release(); }
    int32_t first(void *h) override { return command(h, 0xA1); }
    int32_t second(void *h) override { return command(h, kMark); }
    bool secondArrived() const override
    {
        return anyMarked(bed_.commands(), [](const cosapi_sim::ScsiCommand &c) { return c.cdb; });
    }

private:
    static int32_t command(void *h, uint8_t opcode)
    {
        _deviceContext ctx = blockOf(DEVCTX_SEND_ONLY);
        const uint8_t envelope[] = {6, opcode, 0, 0, 0, 0, 0};
        return DeviceIo_SendCmd_Ex(h, &ctx, envelope, sizeof envelope, nullptr, nullptr);
    }

    std::shared_ptr<cosapi_sim::HoldingDiskModel> disk_;
    cosapi_sim::ScsiTestbed bed_;
};

// A serial device on a pseudo-terminal that says nothing of its own: the
// first connection reads from the silent line until the device speaks, the
// second writes.
class SerialLine : public SharedDevice {
public:
    SerialLine() : SerialLine(std::make_shared<PtyHolder>()) {}
    void holdNext() override {}
    void release() override { pty_->device.play(cosapi_sim::SerialScript().send(Bytes(4, 0x55))); }
    int32_t first(void *h) override
    {
        // A read that only the device's bytes end (a minute is "for ever" here).
        _deviceContext ctx = blockOf(DEVCTX_RECEIVE_ONLY, 60000);
        uint8_t answer[4];
        uint64_t length = sizeof answer;
        return DeviceIo_SendCmd_Ex(h, &ctx, nullptr, 0, answer, &length);
    }
    int32_t second(void *h) override
    {
        _deviceContext ctx = blockOf(DEVCTX_SEND_ONLY);
        const Bytes frame(8, kMark);
        return DeviceIo_SendCmd_Ex(h, &ctx, frame.data(), frame.size(), nullptr, nullptr);
    }
    // A write that has begun is not cut by a bound: the transfer that the
    // silent line keeps back is a read, with no time-out of its own.
    int32_t secondHeld(void *h) override
    {
        _deviceContext ctx = blockOf(DEVCTX_RECEIVE_ONLY);
        uint8_t answer[4];
        uint64_t length = sizeof answer;
        return DeviceIo_SendCmd_Ex(h, &ctx, nullptr, 0, answer, &length);
    }
    bool secondArrived() const override
    {
        // What the host wrote reaches the device thread a moment later.
        pty_->device.waitIdle(5000);
        return hasMark(pty_->device.received());
    }

private:
    struct PtyHolder {
        PtyHolder() : device(std::make_shared<cosapi_sim::ScriptedSerialModel>()) {}
        cosapi_sim::PtyDevice device;
    };
    explicit SerialLine(std::shared_ptr<PtyHolder> pty)
        : SharedDevice(DEVTYPE_SERIAL_COMM, pty->device.path(), "SerialComm_Lock_"), pty_(std::move(pty))
    {
        EXPECT_TRUE(pty_->device.ok());
    }

    std::shared_ptr<PtyHolder> pty_;
};

std::unique_ptr<SharedDevice> ccidReader()
{
    return std::make_unique<CcidReader>();
}
std::unique_ptr<SharedDevice> bulkOnlyDisk()
{
    return std::make_unique<BulkOnlyDisk>();
}
std::unique_ptr<SharedDevice> scsiGenericDisk()
{
    return std::make_unique<ScsiGenericDisk>();
}
std::unique_ptr<SharedDevice> serialLine()
{
    return std::make_unique<SerialLine>();
}

// Waits until a thread holds the named lock (up to a minute); true when one does.
bool waitLockHeld(const std::string &name)
{
    void *lock = nullptr;
    if (CommUtil_Mutex_Init(name.c_str(), &lock) != COMMUTIL_RET_OK)
        return false;
    bool held = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!held && std::chrono::steady_clock::now() < giveUp) {
        int timedOut = 0;
        if (CommUtil_Inner_Mutex_LockWithin(lock, 0, &timedOut) == COMMUTIL_RET_OK) {
            CommUtil_Mutex_Unlock(lock);
            std::this_thread::sleep_for(milliseconds(1));
        } else {
            held = timedOut != 0;
        }
    }
    CommUtil_Mutex_Destroy(lock);
    return held;
}

// The device opened twice, the first connection's transfer running on a
// thread of its own and kept back by the device.
class TwoConnections {
public:
    explicit TwoConnections(SharedDevice &device) : device_(device) {}
    ~TwoConnections()
    {
        device_.release();
        if (first_.joinable())
            first_.join();
        for (void *h : {one_, two_})
            if (h != nullptr) {
                EXPECT_EQ(DEVIO_RET_OK, DeviceIo_DisConnect_Ex(h, nullptr));
            }
    }
    ::testing::AssertionResult open()
    {
        for (void **h : {&one_, &two_}) {
            const int32_t rc = DeviceIo_Connect_Ex(&device_.element(), nullptr, h);
            if (rc != DEVIO_RET_OK)
                return ::testing::AssertionFailure() << "connect answered 0x" << std::hex << rc;
        }
        return ::testing::AssertionSuccess();
    }
    // Starts the first connection's transfer; true once it holds the lock.
    bool startFirst()
    {
        device_.holdNext();
        first_ = std::thread([this] { firstRc_ = device_.first(one_); });
        return waitLockHeld(device_.lockName());
    }
    int32_t second() { return device_.second(two_); }
    int32_t secondHeld() { return device_.secondHeld(two_); }
    // The first transfer's result once it ended.
    int32_t endFirst()
    {
        device_.release();
        first_.join();
        return firstRc_;
    }

private:
    SharedDevice &device_;
    void *one_ = nullptr;
    void *two_ = nullptr;
    std::thread first_;
    std::atomic<int32_t> firstRc_{DEVIO_RET_UNKOWN};
};

struct DeviceRow {
    const char *name;
    std::unique_ptr<SharedDevice> (*make)();
};

const DeviceRow kDevices[] = {
    {"HID", hidPipe},
    {"vendor bulk", vendorBulkPipe},
    {"CCID", ccidReader},
    {"bulk-only mass storage", bulkOnlyDisk},
    {"SCSI generic", scsiGenericDisk},
    {"serial", serialLine},
};

class DeviceLockUnderBound : public ::testing::Test {
protected:
    void SetUp() override { UsbCommon_SetPauseHook(noPause); }
    void TearDown() override { UsbCommon_SetPauseHook(nullptr); }

    // For each row: the device opened twice, the first connection's transfer
    // holding its lock, and then check(device, connections).
    template <class Rows, class Check>
    static void whileTheFirstHoldsTheLock(const Rows &rows, Check check)
    {
        for (const DeviceRow &row : rows) {
            SCOPED_TRACE(row.name);
            std::unique_ptr<SharedDevice> device = row.make();
            TwoConnections connections(*device);
            ASSERT_TRUE(connections.open());
            ASSERT_TRUE(connections.startFirst()) << "the first connection's transfer never took the lock";
            check(row, *device, connections);
        }
    }
};

TEST_F(DeviceLockUnderBound, TheWaitForAnotherConnectionsTransferEndsWithTheBound)
{
    whileTheFirstHoldsTheLock(kDevices, [](const DeviceRow &row, SharedDevice &device, TwoConnections &connections) {
        int32_t rc;
        bool letGoFirst;
        milliseconds took;
        {
            LateRelease letGo(kLetGoLate, [&device] { device.release(); });
            const auto start = std::chrono::steady_clock::now();
            {
                COSAPI_CallBoundScope bound(kBoundMs);
                rc = connections.second();
            }
            took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
            letGoFirst = letGo.fired();
        }
        std::printf("[ figure ] %s: the bounded transfer ended after %lld ms\n", row.name,
                    static_cast<long long>(took.count()));
        EXPECT_FALSE(letGoFirst) << "the transfer waited past its bound for the other connection's";
        EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, rc);
        EXPECT_GE(took, milliseconds(kBoundMs - 10)) << "the wait ended long before the bound";
        EXPECT_EQ(DEVIO_RET_OK, connections.endFirst());
        EXPECT_FALSE(device.secondArrived()) << "the bounded transfer reached the device";
    });
}

TEST_F(DeviceLockUnderBound, WithoutABoundATransferWaitsForTheOtherConnectionsToEnd)
{
    whileTheFirstHoldsTheLock(kDevices, [](const DeviceRow &, SharedDevice &device, TwoConnections &connections) {
        int32_t rc;
        bool letGoFirst;
        std::atomic<bool> arrivedBefore{false};
        {
            LateRelease letGo(kLetGoSoon, [&device, &arrivedBefore] {
                arrivedBefore = device.secondArrived();
                device.release();
            });
            rc = connections.second();
            letGoFirst = letGo.fired();
        }
        EXPECT_EQ(DEVIO_RET_OK, rc);
        EXPECT_TRUE(letGoFirst) << "the transfer ended while the other connection's held the device";
        EXPECT_FALSE(arrivedBefore.load()) << "the transfer reached the device while the other one's was held";
        EXPECT_EQ(DEVIO_RET_OK, connections.endFirst());
        EXPECT_TRUE(device.secondArrived());
    });
}

constexpr int64_t kHourMs = ShiftedBoundClock::kHourMs;

// The clock that bounds are measured on (the serial transport's), for a
// call whose transfer must fix its wait from the whole bound and then find
// the bound nearly over once it holds the device's lock: the first time the
// armed thread reads the clock (the dispatcher taking the time left), the
// clock gives the time as it is, moves on by `jumpMs` for every later
// reading, and runs `onFirstRead` on a thread of its own.
class JumpingBoundClock {
public:
    JumpingBoundClock()
    {
        shift() = 0;
        const SerialCommTiming timing = {now, waitReadable, waitWritable};
        SerialComm_Inner_SetTiming(&timing);
    }
    ~JumpingBoundClock()
    {
        if (helper().joinable())
            helper().join();
        SerialComm_Inner_SetTiming(nullptr);
    }
    JumpingBoundClock(const JumpingBoundClock &) = delete;
    JumpingBoundClock &operator=(const JumpingBoundClock &) = delete;

    void arm(int64_t jumpMs, std::function<void()> onFirstRead)
    {
        jump() = jumpMs;
        action() = std::move(onFirstRead);
        armedThread() = std::this_thread::get_id();
        armed() = true;
    }

private:
    static std::atomic<int64_t> &shift()
    {
        static std::atomic<int64_t> ms{0};
        return ms;
    }
    static int64_t &jump()
    {
        static int64_t ms = 0;
        return ms;
    }
    static std::atomic<bool> &armed()
    {
        static std::atomic<bool> on{false};
        return on;
    }
    static std::thread::id &armedThread()
    {
        static std::thread::id id;
        return id;
    }
    static std::function<void()> &action()
    {
        static std::function<void()> fn;
        return fn;
    }
    static std::thread &helper()
    {
        static std::thread t;
        return t;
    }
    static int64_t now()
    {
        const auto real = std::chrono::steady_clock::now().time_since_epoch();
        const int64_t ms = std::chrono::duration_cast<milliseconds>(real).count() + shift().load();
        if (std::this_thread::get_id() == armedThread() && armed().exchange(false)) {
            shift() += jump();
            helper() = std::thread(action());
        }
        return ms;
    }
    static int pollFor(int fd, short events, int64_t timeoutMs)
    {
        pollfd p{fd, events, 0};
        return poll(&p, 1, timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeoutMs));
    }
    static int waitReadable(int fd, int64_t timeoutMs) { return pollFor(fd, POLLIN, timeoutMs); }
    static int waitWritable(int fd, int64_t timeoutMs) { return pollFor(fd, POLLOUT, timeoutMs); }
};

// The other connection's transfer ends while this one waits for the lock,
// and the bound is then nearly over: this transfer waits for the device
// only what the bound has left, not the wait it was given when it began.
TEST_F(DeviceLockUnderBound, AfterTheWaitForTheLockATransferWaitsOnlyWhatTheBoundHasLeft)
{
    const DeviceRow rows[] = {
        {"HID", hidPipe},
        {"vendor bulk", vendorBulkPipe},
        {"serial", serialLine},
    };
    constexpr int64_t kLeftMs = 300;
    whileTheFirstHoldsTheLock(rows, [](const DeviceRow &, SharedDevice &device, TwoConnections &connections) {
        JumpingBoundClock clock;
        int32_t rc;
        bool letGoFirst;
        {
            LateRelease letGo(kLetGoLate, [&device] { device.release(); });
            const uint64_t bound = COSAPI_BeginCallBound(kHourMs);
            clock.arm(kHourMs - kLeftMs, [&device] { device.releaseFirstOnly(); });
            rc = connections.secondHeld();
            COSAPI_EndCallBound(bound);
            letGoFirst = letGo.fired();
        }
        EXPECT_FALSE(letGoFirst) << "the transfer waited past its bound for the device";
        EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, rc);
        EXPECT_EQ(DEVIO_RET_OK, connections.endFirst());
    });
}

// ---- A transfer repeated after an I/O error --------------------------------

TEST_F(DeviceLockUnderBound, ARepeatAfterAnIoErrorGetsOnlyWhatTheBoundHasLeft)
{
    struct Row {
        const char *name;
        std::unique_ptr<RawPipe> (*make)();
        bool read;
        int64_t leftAfterError;  // what the bound has left once the first transfer failed
    };
    const Row rows[] = {
        {"HID write, 300 ms left", makeHidPipe, false, 300},
        {"HID write, the bound passed", makeHidPipe, false, 0},
        {"vendor bulk write, 300 ms left", makeVendorBulkPipe, false, 300},
        {"vendor bulk write, the bound passed", makeVendorBulkPipe, false, 0},
        {"HID read, 300 ms left", makeHidPipe, true, 300},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ShiftedBoundClock clock;
        std::unique_ptr<RawPipe> dev = row.make();
        void *handle = nullptr;
        ASSERT_EQ(DEVIO_RET_OK, DeviceIo_Connect_Ex(&dev->element(), nullptr, &handle));
        Gate &gate = dev->gate();

        // The first transfer fails as the bound nears its end (or passes);
        // the device then keeps the repeat back.
        const int64_t shift = kHourMs - row.leftAfterError;
        const auto nearTheEnd = [shift] { ShiftedBoundClock::moveOn(shift); };
        if (row.read) {
            gate.holdAnswers();
            gate.failNextIn(nearTheEnd);
        } else {
            gate.takeThenHold(0);
            gate.failNextOut(nearTheEnd);
        }
        _deviceContext ctx = blockOf(row.read ? DEVCTX_RECEIVE_ONLY : DEVCTX_SEND_ONLY);
        const Bytes block(64, 0x5A);
        uint8_t answer[64];
        uint64_t length = sizeof answer;
        int32_t rc;
        bool letGoFirst;
        {
            // The device takes the held write, or answers the held read.
            LateRelease letGo(kLetGoLate, [&dev, &row] {
                if (row.read)
                    dev->pipe().QueueAnswer(Bytes(64, 0x33));
                dev->release();
            });
            {
                COSAPI_CallBoundScope bound(kHourMs);
                rc = row.read ? DeviceIo_SendCmd_Ex(handle, &ctx, nullptr, 0, answer, &length)
                              : DeviceIo_SendCmd_Ex(handle, &ctx, block.data(), block.size(), nullptr, nullptr);
            }
            letGoFirst = letGo.fired();
        }
        EXPECT_FALSE(letGoFirst) << "the repeat waited past the bound";
        EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, rc);
        if (!row.read) {
            EXPECT_EQ(row.leftAfterError > 0, gate.heldOut())
                << (row.leftAfterError > 0 ? "the write was not repeated within the time left"
                                           : "the write was repeated past the bound");
        }
        dev->release();
        EXPECT_EQ(DEVIO_RET_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
    }
}

}  // namespace
