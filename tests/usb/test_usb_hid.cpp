/* HID transport through the real libusb against simulated HID devices. */
#include <dirent.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "DeviceIo.h"
#include "Hid.h"
#include "UsbInQueue.h"
#include "UsbTestSupport.h"

using namespace usbsim;
using namespace usbtest;

namespace {

constexpr uint16_t kVid = 0x3A7C;

/* Echo device: every report comes back with each byte plus one. */
std::shared_ptr<HidReportAdapter> EchoHid()
{
    return std::make_shared<HidReportAdapter>(
        std::make_shared<FunctionHandler>([](const std::vector<uint8_t> &data, PacketPipeAdapter &pipe) {
            std::vector<uint8_t> answer(data);
            for (auto &b : answer)
                b = static_cast<uint8_t>(b + 1);
            pipe.QueueAnswer(answer);
        }));
}

/* Root ignores file modes; drop the override on this thread while it lives. */
class WithoutFileOverride {
public:
    WithoutFileOverride()
    {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2];
        memcpy(reduced, saved_, sizeof reduced);
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        __user_cap_header_struct header = header_;
        syscall(SYS_capset, &header, reduced);
    }
    ~WithoutFileOverride()
    {
        __user_cap_header_struct header = header_;
        syscall(SYS_capset, &header, saved_);
    }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

size_t OpenDescriptors()
{
    size_t n = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n;
}

class HidTest : public UsbTest {
protected:
    void *Connect(const std::string &path)
    {
        void *handle = nullptr;
        EXPECT_EQ(Hid_Connect_Ex(path.c_str(), nullptr, &handle), DEVIO_RET_OK);
        return handle;
    }
    int32_t Send(void *handle, uint32_t direction, const std::vector<uint8_t> &data, std::vector<uint8_t> *answer,
                 uint64_t capacity = 64, uint64_t timeoutMs = 0)
    {
        _deviceContext ctx = Context(direction, timeoutMs);
        std::vector<uint8_t> buffer(capacity);
        uint64_t length = capacity;
        int32_t ret = Hid_SendCmd_FPModule_Ex(handle, &ctx, data.data(), data.size(), buffer.data(), &length);
        if (answer)
            answer->assign(buffer.begin(), buffer.begin() + static_cast<long>(std::min(length, capacity)));
        lastLength_ = length;
        return ret;
    }
    uint64_t lastLength_ = 0;
};

TEST_F(HidTest, PathListsOfOneTwoAndNoDevices)
{
    uint64_t length = 999, count = 999;
    EXPECT_EQ(Hid_EnumDevice_FPModule_Ex(nullptr, nullptr, &length, &count), DEVIO_RET_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(count, 0u);

    bed_->AddDevice(1, 10, Spec(kVid, 0x0F01, {HidInterface(0)}), nullptr);
    std::vector<char> list(64, 'x');
    length = list.size();
    ASSERT_EQ(Hid_EnumDevice_FPModule_Ex(nullptr, list.data(), &length, &count), DEVIO_RET_OK);
    EXPECT_EQ(length, 14u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::string(list.data(), 14), std::string("0001:000a:00\0\0", 14));

    bed_->AddDevice(2, 3, Spec(kVid, 0x0F01, {HidInterface(0)}), nullptr);
    EXPECT_EQ(Hid_EnumDevice_FPModule_Ex(nullptr, nullptr, &length, &count), DEVIO_RET_OK);
    EXPECT_EQ(length, 27u);
    EXPECT_EQ(count, 2u);

    list.assign(20, 0);
    length = 20;
    EXPECT_EQ(Hid_EnumDevice_FPModule_Ex(nullptr, list.data(), &length, &count), DEVIO_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 27u);
    EXPECT_EQ(count, 2u);
}

TEST_F(HidTest, DeviceIsListedByIdentityAndFirstHidInterfaceOnly)
{
    /* Interface 0 is vendor-specific, 1 and 2 are HID: the path names interface 1. */
    bed_->AddDevice(
        3, 7, Spec(kVid, 0x00E6, {VendorBulkInterface(0), HidInterface(1, 0x83, 0x04), HidInterface(2, 0x85, 0x06)}),
        nullptr);
    bed_->AddDevice(3, 8, Spec(kVid, 0x00E6, {VendorBulkInterface(0)}), nullptr); /* no HID interface */
    bed_->AddDevice(3, 9, Spec(0x1234, 0x00E6, {HidInterface(0)}), nullptr);      /* other vendor */

    for (auto enumerate : {Hid_EnumDevice_Y4_Ex, Hid_EnumDevice_MultiCard_Reader_Ex}) {
        std::vector<char> list(256, 0);
        uint64_t length = list.size(), count = 0;
        ASSERT_EQ(enumerate(nullptr, list.data(), &length, &count), DEVIO_RET_OK);
        EXPECT_EQ(Paths(list, length, count), std::vector<std::string>{"0003:0007:01"});
    }

    /* Through the table: one device under its two types, with the same path. */
    _DEV_ENUM_ELEMENT elements[32];
    uint64_t count = 32;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, elements, &count), DEVIO_RET_OK);
    std::vector<std::pair<int, std::string>> hid;
    for (uint64_t i = 0; i < count; ++i)
        if (elements[i].devType == DEVTYPE_HID_Y4 || elements[i].devType == DEVTYPE_HID_MULTICARD_READER)
            hid.emplace_back(elements[i].devType, elements[i].path);
    EXPECT_EQ(hid, (std::vector<std::pair<int, std::string>>{{DEVTYPE_HID_Y4, "0003:0007:01"},
                                                             {DEVTYPE_HID_MULTICARD_READER, "0003:0007:01"}}));
}

TEST_F(HidTest, ConnectFailuresLeaveNoHandle)
{
    InterfaceSpec inOnly = HidInterface(0);
    inOnly.endpoints.pop_back();
    bed_->AddDevice(1, 2, Spec(kVid, 0x0F01, {inOnly}), nullptr);
    bed_->AddDevice(1, 3, Spec(kVid, 0x0F01, {HidInterface(0)}), nullptr).DenyOpen();

    struct Case {
        const char *path;
        int32_t expected;
    } cases[] = {
        {"0001:0002:00", DEVIO_RET_UNKOWN}, /* HID interface without an OUT endpoint */
        {"0001:0009:00", DEVIO_RET_UNKOWN}, /* nothing at that position */
        {"0001:0003:01", DEVIO_RET_UNKOWN}, /* device there, interface number wrong */
        {"", DEVIO_RET_ARGUMENTBAD},
        /* Last: umockdev's handler thread takes up the refused opens' sockets a little later, which
           would show in the descriptor count of a case after it. */
        {"0001:0003:00", DEVIO_RET_PERMISSION_INVALID}, /* node refuses to open */
    };
    WithoutFileOverride noOverride;
    for (const auto &c : cases) {
        /* No libusb context or device node stays open behind a failed connect: one left behind by each of
           20 failed connects would show as 20 or more descriptors. GLib in umockdev's own threads opens and
           closes a descriptor of its own now and then, which the margin of 2 absorbs. (umockdev's preload
           keeps a socket of its own after an open that the node refused, so that case is not counted.) */
        const size_t fdsBefore = OpenDescriptors();
        for (int round = 0; round < 20; ++round) {
            void *sentinel = reinterpret_cast<void *>(0x1);
            void *handle = sentinel;
            ASSERT_EQ(Hid_Connect_Ex(c.path, nullptr, &handle), c.expected) << c.path;
            EXPECT_EQ(handle, sentinel) << c.path;
        }
        if (c.expected != DEVIO_RET_PERMISSION_INVALID) {
            EXPECT_LE(OpenDescriptors(), fdsBefore + 2) << c.path;
        }
    }
    EXPECT_EQ(Hid_Connect_Ex(nullptr, nullptr, nullptr), DEVIO_RET_ARGUMENTBAD);
}

int32_t FailingPause(uint32_t)
{
    return DEVIO_RET_MUTEX_ERROR;
}

TEST_F(HidTest, FailedPauseFailsTheConnect)
{
    bed_->AddDevice(1, 5, Spec(kVid, 0x0F01, {HidInterface(0)}), EchoHid());
    UsbCommon_SetPauseHook(FailingPause);
    void *handle = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(Hid_Connect_Ex("0001:0005:00", nullptr, &handle), DEVIO_RET_MUTEX_ERROR);
    EXPECT_EQ(handle, reinterpret_cast<void *>(0x1));
    UsbCommon_SetPauseHook(RecordPause);
    handle = Connect("0001:0005:00"); /* nothing was left behind that stands in the way */
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Hid_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
}

TEST_F(HidTest, KernelDriverIsDetachedOnDemandAndGivenBackAtDisconnect)
{
    auto hid = std::make_shared<HidReportAdapter>();
    UsbSimDevice &dev = bed_->AddDevice(1, 5, Spec(kVid, 0x0F01, {HidInterface(0)}), hid);
    dev.SetKernelDriverBound(0, true);

    void *handle = Connect("0001:0005:00");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(g_lastPause.load(), 128u);
    ExpectLockNamed(static_cast<_hidHandle *>(handle)->lock, "Hid_Lock_0001:0005:00");
    EXPECT_TRUE(dev.KernelDriverBound(0)); /* connect claims nothing */

    std::vector<uint8_t> report(64, 0x10);
    EXPECT_EQ(Send(handle, DEVCTX_SEND_ONLY, report, nullptr), DEVIO_RET_OK);
    EXPECT_EQ(dev.DetachCount(), 1);
    EXPECT_TRUE(dev.Claimed(0));
    EXPECT_EQ(hid->Received().size(), 1u); /* the refused write never reached the device */

    /* A failed read claims again, detaching nothing this time; the driver must still go back at the end. */
    hid->QueueTransferError();
    hid->QueueAnswer(std::vector<uint8_t>(64, 0x11));
    std::vector<uint8_t> answer;
    EXPECT_EQ(Send(handle, DEVCTX_RECEIVE_ONLY, {}, &answer), DEVIO_RET_OK);
    EXPECT_EQ(answer, std::vector<uint8_t>(64, 0x11));

    EXPECT_EQ(Hid_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
    EXPECT_FALSE(dev.Claimed(0));
    EXPECT_TRUE(dev.KernelDriverBound(0));
    EXPECT_EQ(dev.AttachCount(), 1);
}

TEST_F(HidTest, ReportsShortTransfersAndBufferCap)
{
    auto hid = std::make_shared<HidReportAdapter>();
    UsbSimDevice &dev = bed_->AddDevice(1, 5, Spec(kVid, 0x0F01, {HidInterface(0)}), hid);
    void *handle = Connect("0001:0005:00");
    ASSERT_NE(handle, nullptr);

    /* A long answer arrives report by report, one per receive-only call. */
    for (uint8_t i = 1; i <= 3; ++i)
        hid->QueueAnswer(std::vector<uint8_t>(64, i));
    hid->QueueAnswer({0xAA, 0xBB, 0xCC}, /*raw=*/true);
    for (uint8_t i = 1; i <= 3; ++i) {
        std::vector<uint8_t> answer;
        ASSERT_EQ(Send(handle, DEVCTX_RECEIVE_ONLY, {}, &answer), DEVIO_RET_OK);
        EXPECT_EQ(answer, std::vector<uint8_t>(64, i));
    }
    std::vector<uint8_t> answer;
    ASSERT_EQ(Send(handle, DEVCTX_RECEIVE_ONLY, {}, &answer), DEVIO_RET_OK);
    EXPECT_EQ(lastLength_, 3u);
    EXPECT_EQ(answer, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));

    /* A request larger than the receive block asks the device for one block only. */
    hid->QueueAnswer(std::vector<uint8_t>(64, 7));
    dev.ClearTransfers();
    ASSERT_EQ(Send(handle, DEVCTX_RECEIVE_ONLY, {}, nullptr, 300000), DEVIO_RET_OK);
    ASSERT_EQ(dev.Transfers().size(), 1u);
    EXPECT_EQ(dev.Transfers()[0].requested, 102400u);
    EXPECT_EQ(lastLength_, 64u);

    EXPECT_EQ(Hid_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
}

TEST_F(HidTest, SilentDeviceTimesOutAndLateReportIsNotLost)
{
    auto hid = std::make_shared<HidReportAdapter>();
    UsbSimDevice &dev = bed_->AddDevice(1, 5, Spec(kVid, 0x0F01, {HidInterface(0)}), hid);
    void *handle = Connect("0001:0005:00");
    ASSERT_NE(handle, nullptr);

    EXPECT_EQ(Send(handle, DEVCTX_RECEIVE_ONLY, {}, nullptr, 64, /*timeoutMs=*/30), DEVIO_RET_DEV_TIMEOUT);
    hid->QueueAnswer(std::vector<uint8_t>(64, 0x42));
    dev.Kick();
    std::vector<uint8_t> answer;
    EXPECT_EQ(Send(handle, DEVCTX_RECEIVE_ONLY, {}, &answer, 64, 1000), DEVIO_RET_OK);
    EXPECT_EQ(answer, std::vector<uint8_t>(64, 0x42));
    EXPECT_EQ(Hid_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
}

/* Reports that the device sent before a request was written are not its answer, however many they are and
   however they came to be left over; the request's own answer is read whole. Each case first leaves reports
   over after request 1, then sends request 2 and reads its answer report by report. */
TEST_F(HidTest, ReportsSentBeforeARequestDoNotAnswerIt)
{
    struct Case {
        const char *name;
        int reports;    /* reports of each answer: {request byte, index} */
        int copies;     /* how often the device sends each answer */
        int firstReads; /* reports of answer 1 that the host reads; -1: it times out before answer 1 comes */
    } cases[] = {
        {"answer sent twice", 1, 2, 1},
        {"long answer sent twice, more reports than transfers are kept submitted", 40, 2, 40},
        {"answer left half read", 5, 1, 2},
        {"late answer to a read that timed out", 3, 1, -1},
    };
    int address = 30;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> silent{c.firstReads < 0};
        auto hid = std::make_shared<HidReportAdapter>(
            std::make_shared<FunctionHandler>([&](const std::vector<uint8_t> &data, PacketPipeAdapter &pipe) {
                if (silent)
                    return;
                for (int copy = 0; copy < c.copies; ++copy)
                    for (int i = 0; i < c.reports; ++i)
                        pipe.QueueAnswer({data[0], static_cast<uint8_t>(i)});
            }));
        UsbSimDevice &dev = bed_->AddDevice(1, address, Spec(kVid, 0x0F01, {HidInterface(0)}), hid);
        void *handle = Connect(UsbPath(1, address++, 0));
        ASSERT_NE(handle, nullptr);

        std::vector<uint8_t> answer;
        ASSERT_EQ(Send(handle, DEVCTX_SEND_ONLY, std::vector<uint8_t>(64, 0x01), nullptr), DEVIO_RET_OK);
        if (c.firstReads < 0) {
            EXPECT_EQ(Send(handle, DEVCTX_RECEIVE_ONLY, {}, nullptr, 64, /*timeoutMs=*/30), DEVIO_RET_DEV_TIMEOUT);
            for (int i = 0; i < c.reports; ++i)
                hid->QueueAnswer({0x01, static_cast<uint8_t>(i)});
            dev.Kick();
            silent = false;
        }
        for (int i = 0; i < c.firstReads; ++i) {
            ASSERT_EQ(Send(handle, DEVCTX_RECEIVE_ONLY, {}, &answer), DEVIO_RET_OK);
            ASSERT_EQ(answer[1], i);
        }

        ASSERT_EQ(Send(handle, DEVCTX_SEND_ONLY, std::vector<uint8_t>(64, 0x02), nullptr), DEVIO_RET_OK);
        for (int i = 0; i < c.reports; ++i) {
            ASSERT_EQ(Send(handle, DEVCTX_RECEIVE_ONLY, {}, &answer, 64, 1000), DEVIO_RET_OK) << i;
            EXPECT_EQ(answer[0], 0x02) << "report " << i << " answers request 1";
            EXPECT_EQ(answer[1], i);
        }
        EXPECT_EQ(Hid_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
    }
}

/* A read of another length takes back the transfers still submitted for the old one; a report that the device
   sent before that is the next answer all the same, whether the host had already taken it in (reaped while the
   read before waited for its own report) or it still lay in the kernel when the transfers were taken back. The
   device answers one request with `reports` reports; the host reads all but the last at 64 bytes, the last with a
   capacity of 128. */
TEST_F(HidTest, ReportThatArrivedBeforeALengthChangeIsReadNext)
{
    struct Case {
        const char *name;
        int reports;
    } cases[] = {
        {"taken in by the read before", 3},
        {"still in the kernel", 2},
    };
    int address = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto hid = std::make_shared<HidReportAdapter>(
            std::make_shared<FunctionHandler>([&](const std::vector<uint8_t> &data, PacketPipeAdapter &pipe) {
                for (int i = 0; i < c.reports; ++i)
                    pipe.QueueAnswer({data[0], static_cast<uint8_t>(i)});
            }));
        UsbSimDevice &dev = bed_->AddDevice(1, address, Spec(kVid, 0x0F01, {HidInterface(0)}), hid);
        void *handle = Connect(UsbPath(1, address++, 0));
        ASSERT_NE(handle, nullptr);

        ASSERT_EQ(Send(handle, DEVCTX_SEND_ONLY, std::vector<uint8_t>(64, 0x07), nullptr), DEVIO_RET_OK);
        std::vector<uint8_t> answer;
        for (int i = 0; i + 1 < c.reports; ++i) {
            ASSERT_EQ(Send(handle, DEVCTX_RECEIVE_ONLY, {}, &answer), DEVIO_RET_OK);
            ASSERT_EQ(answer[1], i);
        }
        /* Every report of the answer has left the device; the transfers kept submitted wait for more. */
        ASSERT_EQ(hid->QueuedAnswers(), 0u);
        ASSERT_TRUE(dev.WaitPending(1));

        /* Were the last report lost, the read would get the marker the device sends after it instead. */
        hid->QueueAnswer({0xEE, 0xEE});
        ASSERT_EQ(Send(handle, DEVCTX_RECEIVE_ONLY, {}, &answer, 128, 5000), DEVIO_RET_OK);
        EXPECT_EQ(lastLength_, 64u);
        EXPECT_EQ(answer[0], 0x07);
        EXPECT_EQ(answer[1], c.reports - 1);
        /* What the device sends next comes in a transfer of the new length. */
        ASSERT_EQ(Send(handle, DEVCTX_RECEIVE_ONLY, {}, &answer, 128, 5000), DEVIO_RET_OK);
        EXPECT_EQ(answer[0], 0xEE);
        const std::vector<TransferRecord> log = dev.Transfers();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().data[0], 0xEE);
        EXPECT_EQ(log.back().requested, 128u);
        EXPECT_EQ(Hid_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
    }
}

/* Reports without end: each IN transfer gets one at once, until the host writes; then the device answers that
   request with one report {0xA0, request byte}. It stops by itself after `limit` reports, so that a host that
   drops reports for as long as they come ends here (and shows how many it took) instead of hanging. */
class Babbler : public UsbDeviceModel {
public:
    explicit Babbler(size_t limit) : limit_(limit) {}
    Outcome OnOut(uint8_t, const std::vector<uint8_t> &data) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        babbling_ = false;
        answers_.push_back({0xA0, data.empty() ? uint8_t(0) : data[0]});
        return Outcome::Done;
    }
    Outcome OnIn(uint8_t, size_t, std::vector<uint8_t> &out) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!answers_.empty()) {
            out = answers_.front();
            answers_.pop_front();
        } else if (babbling_ && sent_ < limit_) {
            out = {0xBB, static_cast<uint8_t>(sent_++)};
        } else {
            return Outcome::Pending;
        }
        out.resize(64, 0);
        return Outcome::Done;
    }
    void Babble()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        babbling_ = true;
    }

private:
    std::mutex mutex_;
    size_t limit_;
    size_t sent_ = 0;
    bool babbling_ = false;
    std::deque<std::vector<uint8_t>> answers_;
};

/* A device that keeps sending cannot hold a write up: the reports dropped before it are bounded, and the write
   goes out and is answered. */
TEST_F(HidTest, DeviceThatNeverStopsSendingDoesNotHoldAWrite)
{
    const size_t bound = UsbInQueue::kMaxDropRounds * UsbInQueue::kMaxSlots;
    auto babbler = std::make_shared<Babbler>(4 * bound);
    UsbSimDevice &dev = bed_->AddDevice(1, 5, Spec(kVid, 0x0F01, {HidInterface(0)}), babbler);
    void *handle = Connect("0001:0005:00");
    ASSERT_NE(handle, nullptr);

    std::vector<uint8_t> answer;
    ASSERT_EQ(Send(handle, DEVCTX_SEND_ONLY, std::vector<uint8_t>(64, 0x01), nullptr), DEVIO_RET_OK);
    babbler->Babble(); /* from its answer on, the device does not fall silent */
    ASSERT_EQ(Send(handle, DEVCTX_RECEIVE_ONLY, {}, &answer), DEVIO_RET_OK);
    EXPECT_EQ(answer[0], 0xA0);
    EXPECT_EQ(answer[1], 0x01);

    dev.ClearTransfers();
    ASSERT_EQ(Send(handle, DEVCTX_SEND_ONLY, std::vector<uint8_t>(64, 0x02), nullptr), DEVIO_RET_OK);
    const std::vector<TransferRecord> log = dev.Transfers();
    size_t before = 0;
    while (before < log.size() && (log[before].endpoint & 0x80))
        ++before;
    ASSERT_LT(before, log.size()) << "the write never reached the device";
    EXPECT_LE(before, bound) << "reports the device sent before the write went out";
    ASSERT_EQ(Send(handle, DEVCTX_RECEIVE_ONLY, {}, &answer, 64, 5000), DEVIO_RET_OK);
    EXPECT_EQ(answer[0], 0xA0);
    EXPECT_EQ(answer[1], 0x02);
    EXPECT_EQ(Hid_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
}

TEST_F(HidTest, ArgumentRulesPerDirection)
{
    bed_->AddDevice(1, 5, Spec(kVid, 0x0F01, {HidInterface(0)}), EchoHid());
    void *handle = Connect("0001:0005:00");
    ASSERT_NE(handle, nullptr);
    uint8_t data[64] = {1};
    uint8_t answer[64];
    uint64_t length = 64;
    struct Case {
        uint32_t direction;
        const uint8_t *data;
        uint8_t *answer;
        uint64_t *length;
        int32_t expected;
    } cases[] = {
        {DEVCTX_SEND_ONLY, nullptr, answer, &length, DEVIO_RET_ARGUMENTBAD},
        {DEVCTX_SEND_ONLY, data, nullptr, nullptr, DEVIO_RET_OK}, /* send-only needs no answer buffer */
        {DEVCTX_RECEIVE_ONLY, data, nullptr, &length, DEVIO_RET_ARGUMENTBAD},
        {DEVCTX_RECEIVE_ONLY, data, answer, nullptr, DEVIO_RET_ARGUMENTBAD},
        {DEVCTX_SEND_RECEIVE, nullptr, answer, &length, DEVIO_RET_ARGUMENTBAD},
        {DEVCTX_SEND_RECEIVE, data, answer, nullptr, DEVIO_RET_ARGUMENTBAD},
        {7, data, answer, &length, DEVIO_RET_OK}, /* other values send and then receive */
    };
    for (const auto &c : cases) {
        _deviceContext ctx = Context(c.direction);
        length = 64;
        EXPECT_EQ(Hid_SendCmd_Ex(handle, &ctx, c.data, 64, c.answer, c.length), c.expected) << c.direction;
    }
    length = 64;
    EXPECT_EQ(Hid_SendCmd_Ex(nullptr, nullptr, data, 64, answer, &length), DEVIO_RET_ARGUMENTBAD);
    EXPECT_EQ(Hid_SendCmd_Ex(handle, nullptr, data, 64, answer, &length), DEVIO_RET_OK); /* null context: both */
    EXPECT_EQ(answer[0], 2);
    EXPECT_EQ(Hid_Reset_Ex(handle, nullptr, nullptr, nullptr), DEVIO_RET_OK);
    EXPECT_EQ(Hid_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
    EXPECT_EQ(Hid_DisConnect_Ex(nullptr, nullptr), DEVIO_RET_ARGUMENTBAD);
}

TEST_F(HidTest, FailedReadAfterWriteIsNotRepeated)
{
    auto hid = EchoHid();
    UsbSimDevice &dev = bed_->AddDevice(1, 5, Spec(kVid, 0x0F01, {HidInterface(0)}), hid);
    void *handle = Connect("0001:0005:00");
    ASSERT_NE(handle, nullptr);
    /* The device answers the write with a failed transfer, then with the echo. */
    hid->SetHandler(std::make_shared<FunctionHandler>([](const std::vector<uint8_t> &, PacketPipeAdapter &pipe) {
        pipe.QueueTransferError();
        pipe.QueueAnswer({9});
    }));
    EXPECT_EQ(Send(handle, DEVCTX_SEND_RECEIVE, std::vector<uint8_t>(64, 1), nullptr), DEVIO_RET_COMMUNICATE_FAIL);
    EXPECT_EQ(hid->QueuedAnswers(), 1u);
    std::vector<uint8_t> answer;
    EXPECT_EQ(Send(handle, DEVCTX_RECEIVE_ONLY, {}, &answer), DEVIO_RET_OK);
    EXPECT_EQ(answer[0], 9);
    (void)dev;
    EXPECT_EQ(Hid_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
}

/* An OUT endpoint that completes `refusals` transfers without taking a byte, then takes what comes. */
class TakesNothing : public UsbDeviceModel {
public:
    explicit TakesNothing(int refusals) : refusals_(refusals) {}
    Outcome OnOut(uint8_t, const std::vector<uint8_t> &) override
    {
        if (refusals_ == 0)
            return Outcome::Done;
        --refusals_;
        return Outcome::Nothing;
    }
    Outcome OnIn(uint8_t, size_t, std::vector<uint8_t> &) override { return Outcome::Pending; }

private:
    int refusals_;
};

/* A write that the device completes without taking a byte fails (after the one repeat that follows a
   claim) instead of writing again for ever. The device takes bytes after 50 refusals, so a write loop
   that kept trying would end in a success here rather than hang. */
TEST_F(HidTest, WriteThatMovesNoByteFailsInsteadOfLooping)
{
    struct Case {
        const char *name;
        _DEV_DEVTYPE type;
        uint16_t productId;
        InterfaceSpec itf;
    } cases[] = {
        {"HID interrupt", DEVTYPE_HID_FPMODULE, 0x0F01, HidInterface(0)},
        {"vendor bulk", DEVTYPE_USBWBF, 0x0201, VendorBulkInterface(0)},
    };
    int address = 20;
    for (const Case &c : cases) {
        UsbSimDevice &dev =
            bed_->AddDevice(1, address, Spec(kVid, c.productId, {c.itf}), std::make_shared<TakesNothing>(50));
        _DEV_ENUM_ELEMENT element{};
        element.devType = c.type;
        snprintf(element.path, sizeof element.path, "%s", UsbPath(1, address++, 0).c_str());
        void *handle = nullptr;
        ASSERT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &handle), DEVIO_RET_OK) << c.name;
        _deviceContext ctx = Context(DEVCTX_SEND_ONLY);
        std::vector<uint8_t> report(64, 0x5A);
        EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &ctx, report.data(), report.size(), nullptr, nullptr),
                  DEVIO_RET_COMMUNICATE_FAIL)
            << c.name;
        EXPECT_EQ(dev.OutTransfers().size(), 2u) << c.name << ": the write and its one repeat";
        EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK) << c.name;
    }
}

TEST_F(HidTest, TwoThreadsOnOneHandleNeverInterleave)
{
    bed_->AddDevice(1, 5, Spec(kVid, 0x0F01, {HidInterface(0)}), EchoHid());
    void *handle = Connect("0001:0005:00");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(FailuresOnTwoThreads(100, 0x20, 0x60,
                                   [&](uint8_t tag, int i) {
                                       std::vector<uint8_t> report(64, tag);
                                       report[1] = static_cast<uint8_t>(i);
                                       std::vector<uint8_t> answer;
                                       return Send(handle, DEVCTX_SEND_RECEIVE, report, &answer) == DEVIO_RET_OK &&
                                              answer.size() == 64 && answer[0] == tag + 1 &&
                                              answer[1] == static_cast<uint8_t>(i + 1);
                                   }),
              0);
    EXPECT_EQ(Hid_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
}

TEST_F(HidTest, UnplugDuringReadEndsWithErrorNotHang)
{
    auto hid = std::make_shared<HidReportAdapter>();
    UsbSimDevice &dev = bed_->AddDevice(1, 5, Spec(kVid, 0x0F01, {HidInterface(0)}), hid);
    void *handle = Connect("0001:0005:00");
    ASSERT_NE(handle, nullptr);

    std::atomic<int32_t> result{DEVIO_RET_OK};
    std::thread reader([&] { result = Send(handle, DEVCTX_RECEIVE_ONLY, {}, nullptr); });
    ASSERT_TRUE(dev.WaitPending(1)); /* the read is at the device: pull the plug */
    dev.Unplug();
    reader.join();
    EXPECT_NE(result.load(), DEVIO_RET_OK);
    EXPECT_NE(Send(handle, DEVCTX_SEND_ONLY, std::vector<uint8_t>(64, 1), nullptr), DEVIO_RET_OK);
    EXPECT_EQ(Hid_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
}

}  // namespace

namespace {

/* Runs only inside the child that ChildProgramIsServedByTheParentsDevice starts. */
TEST(HidChildSide, ExchangesOneReport)
{
    if (!getenv("COSAPI_USB_CHILD"))
        GTEST_SKIP() << "runs in the spawned child only";
    void *handle = nullptr;
    ASSERT_EQ(Hid_Connect_Ex("0006:0001:00", nullptr, &handle), DEVIO_RET_OK);
    uint8_t report[64] = {0x30};
    uint8_t answer[64] = {};
    uint64_t length = 64;
    ASSERT_EQ(Hid_SendCmd_Ex(handle, nullptr, report, 64, answer, &length), DEVIO_RET_OK);
    EXPECT_EQ(answer[0], 0x31);
    EXPECT_EQ(Hid_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
}

TEST_F(HidTest, ChildProgramIsServedByTheParentsDevice)
{
    if (getenv("COSAPI_USB_CHILD"))
        GTEST_SKIP();
    auto hid = EchoHid();
    bed_->AddDevice(6, 1, Spec(kVid, 0x0F01, {HidInterface(0)}), hid);
    std::vector<std::string> env = bed_->ChildEnvironment();
    env.push_back("COSAPI_USB_CHILD=1");
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    ASSERT_GT(n, 0);
    self.resize(static_cast<size_t>(n));
    std::string filter = "--gtest_filter=HidChildSide.*";
    char *argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execve(self.c_str(), argv, envp.data());
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(hid->Received().size(), 1u);
}

}  // namespace
