/* Vendor bulk transport through the real libusb against simulated WBF devices. */
#include <unistd.h>

#include <thread>

#include "DeviceIo.h"
#include "UsbTestSupport.h"
#include "UsbWbf.h"

using namespace usbsim;
using namespace usbtest;

namespace {

// Fixture that connects to a simulated WBF device at bus 4, address 2 before each test and
// disconnects after it; pipe_ answers what is sent, and dev_ exposes the device's transfer record,
// pending count and unplug.
class WbfTest : public UsbTest {
protected:
    void SetUp() override
    {
        UsbTest::SetUp();
        pipe_ = std::make_shared<VendorBulkAdapter>();
        dev_ = &bed_->AddDevice(4, 2, Spec(0x3A7C, 0x0201, {VendorBulkInterface(0)}), pipe_);
        ASSERT_EQ(USBWBF_Connect_Ex("0004:0002:00", nullptr, &handle_), DEVIO_RET_OK);
        EXPECT_EQ(g_lastPause.load(), 100u);
        // The lock name is "USBWBF_Lock_" followed by the path, so each device path has a lock of
        // its own.
        ExpectLockNamed(static_cast<_usbwbfHandle *>(handle_)->lock, "USBWBF_Lock_0004:0002:00");
    }
    void TearDown() override
    {
        // A failed connect in SetUp leaves handle_ null, and then there is nothing to disconnect.
        if (handle_) {
            EXPECT_EQ(USBWBF_DisConnect_Ex(handle_, nullptr), DEVIO_RET_OK);
        }
        UsbTest::TearDown();
    }
    // timeoutMs 0 gives a context without a time-out, so the read waits for the device, as the
    // time-out test shows.
    int32_t Call(uint32_t direction, const std::vector<uint8_t> &data, std::vector<uint8_t> *answer, uint64_t capacity,
                 uint64_t timeoutMs = 0)
    {
        _deviceContext ctx = Context(direction, timeoutMs);
        std::vector<uint8_t> buffer(capacity);
        // length_ goes in as the buffer capacity and comes back as the answer length, which can
        // exceed the capacity when the buffer is too small.
        length_ = capacity;
        int32_t ret = USBWBF_SendCmd_Ex(handle_, &ctx, data.data(), data.size(), buffer.data(), &length_);
        if (answer)
            answer->assign(buffer.begin(), buffer.begin() + static_cast<long>(std::min(length_, capacity)));
        return ret;
    }
    std::shared_ptr<VendorBulkAdapter> pipe_;
    UsbSimDevice *dev_ = nullptr;
    void *handle_ = nullptr;
    uint64_t length_ = 0;
};

TEST_F(WbfTest, WholeAnswerInOneCallAndTooSmallBufferLosesIt)
{
    // An answer whose first byte is 1 is 300 bytes long, any other 5000 bytes, and each is filled
    // with that first byte.
    pipe_->SetHandler(std::make_shared<FunctionHandler>([](const std::vector<uint8_t> &data, PacketPipeAdapter &p) {
        p.QueueAnswer(std::vector<uint8_t>(data[0] == 1 ? 300 : 5000, data[0]));
    }));
    std::vector<uint8_t> answer;
    ASSERT_EQ(Call(DEVCTX_SEND_RECEIVE, {2, 0, 0}, &answer, 102400), DEVIO_RET_OK);
    EXPECT_EQ(answer, std::vector<uint8_t>(5000, 2));
    ASSERT_EQ(dev_->Transfers().back().requested, 102400u); /* the read always asks for a whole block */

    // 300 bytes do not fit in 256: the call reports 300 in length_ and the answer is dropped, so
    // the next read gets only the newly queued 0xEE.
    EXPECT_EQ(Call(DEVCTX_SEND_RECEIVE, {1}, nullptr, 256), DEVIO_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(length_, 300u);
    pipe_->QueueAnswer({0xEE});
    ASSERT_EQ(Call(DEVCTX_RECEIVE_ONLY, {}, &answer, 256), DEVIO_RET_OK);
    EXPECT_EQ(answer, std::vector<uint8_t>{0xEE}); /* the lost answer does not come back */
}

TEST_F(WbfTest, TimeOutOfTheContextLimitsTheWait)
{
    // With a time-out in the block a silent device ends the read with the
    // transport's time-out code, and the transfer is taken back.
    EXPECT_EQ(Call(DEVCTX_RECEIVE_ONLY, {}, nullptr, 64, /*timeoutMs=*/20), DEVIO_RET_DEV_TIMEOUT);
    // The timed-out transfer is no longer pending, so the next call does not find a stale read.
    EXPECT_EQ(dev_->PendingCount(), 0u);
    EXPECT_EQ(Call(DEVCTX_SEND_RECEIVE, {7}, nullptr, 64, /*timeoutMs=*/20), DEVIO_RET_DEV_TIMEOUT);

    // Without one the read waits until the device answers.
    std::atomic<int32_t> result{DEVIO_RET_UNKOWN};
    std::vector<uint8_t> answer;
    std::thread reader([&] { result = Call(DEVCTX_RECEIVE_ONLY, {}, &answer, 64); });
    // Waiting until the read is pending ensures the answer is queued for that read; Kick then lets
    // the simulated device deliver it.
    ASSERT_TRUE(dev_->WaitPending(1));
    pipe_->QueueAnswer({1, 2, 3});
    dev_->Kick();
    reader.join();
    EXPECT_EQ(result.load(), DEVIO_RET_OK);
    EXPECT_EQ(answer, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(WbfTest, UnplugWhileWaitingEndsWithNoDeviceCode)
{
    // result starts at OK, so a reader that never stored its result cannot pass the UNKOWN check.
    std::atomic<int32_t> result{DEVIO_RET_OK};
    std::thread reader([&] { result = Call(DEVCTX_SEND_RECEIVE, {9}, nullptr, 64); });
    ASSERT_TRUE(dev_->WaitPending(1));
    dev_->Unplug();
    reader.join();
    EXPECT_EQ(result.load(), DEVIO_RET_UNKOWN);
}

// No device is connected beforehand, so each test sets up its own devices and kernel-driver state.
class WbfKernelTest : public UsbTest {};

TEST_F(WbfKernelTest, ReceiveOnlyNeverClaimsButWriteDoes)
{
    auto pipe = std::make_shared<VendorBulkAdapter>();
    UsbSimDevice &dev = bed_->AddDevice(4, 3, Spec(0x3A7C, 0x0F08, {VendorBulkInterface(0)}), pipe);
    dev.SetKernelDriverBound(0, true);
    void *handle = nullptr;
    ASSERT_EQ(USBWBF_Connect_Ex("0004:0003:00", nullptr, &handle), DEVIO_RET_OK);
    _deviceContext in = Context(DEVCTX_RECEIVE_ONLY);
    uint8_t answer[64];
    uint64_t length = 64;
    // The receive-only read fails while the kernel driver holds interface 0, and the detach count
    // stays 0: reading never takes the interface.
    EXPECT_EQ(USBWBF_SendCmd_Ex(handle, &in, nullptr, 0, answer, &length), DEVIO_RET_COMMUNICATE_FAIL);
    EXPECT_EQ(dev.DetachCount(), 0);

    _deviceContext out = Context(DEVCTX_SEND_ONLY);
    uint8_t frame[3] = {1, 2, 3};
    EXPECT_EQ(USBWBF_SendCmd_Ex(handle, &out, frame, 3, nullptr, nullptr), DEVIO_RET_OK);
    // Sending detaches the kernel driver once, and the disconnect hands interface 0 back to it, as
    // the final check shows.
    EXPECT_EQ(dev.DetachCount(), 1);
    EXPECT_EQ(pipe->Received(), std::vector<std::vector<uint8_t>>{std::vector<uint8_t>(frame, frame + 3)});
    EXPECT_EQ(USBWBF_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
    EXPECT_TRUE(dev.KernelDriverBound(0));
}

TEST_F(WbfKernelTest, OneDeviceUnderTwoTypesThroughItsTwoInterfaces)
{
    // One device with a vendor interface at 0 and a HID interface at 1 is listed under two types,
    // one per interface path.
    bed_->AddDevice(5, 6, Spec(0x3A7C, 0x0F09, {VendorBulkInterface(0), HidInterface(1, 0x83, 0x04)}), nullptr);
    _DEV_ENUM_ELEMENT elements[32];
    uint64_t count = 32;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, elements, &count), DEVIO_RET_OK);
    std::vector<std::pair<int, std::string>> found;
    // rfind at position 0 tests for the "0005:0006" prefix, so only this device's paths are kept.
    for (uint64_t i = 0; i < count; ++i)
        if (std::string(elements[i].path).rfind("0005:0006", 0) == 0)
            found.emplace_back(elements[i].devType, elements[i].path);
    EXPECT_EQ(found, (std::vector<std::pair<int, std::string>>{{DEVTYPE_USBWBF_MOCH_QRV, "0005:0006:00"},
                                                               {DEVTYPE_HID_MOCH_QRV, "0005:0006:01"}}));
    /* A vendor interface with only interrupt endpoints is no bulk pair. */
    InterfaceSpec interruptOnly = VendorBulkInterface(0);
    // With both endpoints turned into interrupt transfers, connecting fails and leaves the
    // caller's handle at its sentinel 0x1.
    for (auto &ep : interruptOnly.endpoints)
        ep.transferType = kXferInterrupt;
    bed_->AddDevice(5, 7, Spec(0x3A7C, 0x0201, {interruptOnly}), nullptr);
    void *handle = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(USBWBF_Connect_Ex("0005:0007:00", nullptr, &handle), DEVIO_RET_UNKOWN);
    EXPECT_EQ(handle, reinterpret_cast<void *>(0x1));
}

}  // namespace
