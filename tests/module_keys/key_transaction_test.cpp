// Exchanges of one call of a fingerprint key that depend on each other run
// as one transaction on the key: the USB module key's capture and the
// blocks of the captured image (HID), the WBF key's list of slots, the user
// IDs read for them and the deletions they decide (vendor bulk). Two
// connections of one process on two threads, on the real libusb transports
// under umockdev.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "COSAPI.h"
#include "COSAPI_Ops.h"
#include "DeviceIoTransports.h"
#include "OneCpu.h"
#include "ReturnCodeAssert.h"
#include "SteppedTransport.h"
#include "UsbCommon.h"
#include "funclist/FPRecordArrays.h"
#include "keys/KeySim.h"
#include "keys/WbfFingerKey.h"
#include "module/ModuleUsbAdapters.h"
#include "proto/HidMessage.h"
#include "usb/ListedElement.h"
#include "usb/UsbSim.h"

namespace {

using keysim::Bytes;

int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

struct NoUsbPauses {
    NoUsbPauses() { UsbCommon_SetPauseHook(noPause); }
    ~NoUsbPauses() { UsbCommon_SetPauseHook(nullptr); }
};

// ---- The USB module key: a capture and its blocks --------------------------

// A module key whose sensor image is captured anew by each image query
// (FE 79 00 00) and read block by block (FE 79 01 b): capture k has
// 2 + k % 3 blocks of 16 bytes, each block the capture's number, then its
// own. An image read whole from one capture is told by its blocks alone.
class CapturingKey : public keysim::ModelResponder {
public:
    static constexpr uint8_t kImage = 0x79;
    static constexpr size_t kBlockLen = 16;
    static size_t blocksOf(uint8_t capture) { return 2 + capture % 3; }

protected:
    keysim::Answer respond(const protosim::Apdu &a) override
    {
        if (a.ins != kImage)
            return keysim::status(0x9000);
        if (a.p1 == 0) {
            ++capture_;
            return keysim::answer({static_cast<uint8_t>(blocksOf(capture_))});
        }
        if (a.p2 >= blocksOf(capture_))
            return keysim::status(0x6A88);
        Bytes block(kBlockLen, capture_);
        block[1] = a.p2;
        return keysim::answer(block);
    }

private:
    uint8_t capture_ = 0;
};

// Whether an image is whole from one capture: as many blocks as that capture
// has, in order.
bool wholeFromOneCapture(const Bytes &image)
{
    if (image.empty() || image.size() % CapturingKey::kBlockLen != 0)
        return false;
    const uint8_t capture = image[0];
    const size_t blocks = image.size() / CapturingKey::kBlockLen;
    if (blocks != CapturingKey::blocksOf(capture))
        return false;
    for (size_t b = 0; b < blocks; ++b) {
        const uint8_t *block = image.data() + b * CapturingKey::kBlockLen;
        if (block[0] != capture || block[1] != b)
            return false;
    }
    return true;
}

uint32_t readImage(void *h, Bytes &image)
{
    image.assign(64, 0);
    uint64_t len = image.size();
    const uint32_t rc = COSAPI_GetSensorImage(h, nullptr, 1, image.data(), &len);
    image.resize(rc == COSAPI_RET_OK ? len : 0);
    return rc;
}

// A's image, 60 times, while B reads images without pause on a thread of
// its own (both threads on one processor): every image of both is whole
// from one capture (a capture of B between A's capture and A's blocks would
// give A the blocks of B's image).
TEST(ModuleKeyTransaction, ImagesOfTwoConnectionsAreEachWholeFromOneCapture)
{
    NoUsbPauses noPauses;
    CapturingKey key;
    auto bed = std::make_unique<usbsim::UsbSimTestbed>();
    // The USB module key: vendor 3A7C, product 0C01, one HID interface.
    bed->AddDevice(1, 8, protosim::hidMessageDeviceSpec(0x3A7C, 0x0C01),
                   protosim::makeUsbHidMessageDevice(keysim::messageHandlerOf(key)).adapter);
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(sim::connectListedElement("0001:0008:00", COSTYPE_HID_FPMODULE_KEY, &a), "");
    ASSERT_EQ(sim::connectListedElement("0001:0008:00", COSTYPE_HID_FPMODULE_KEY, &b), "");

    constexpr int kRounds = 60;
    auto whole = [](void *h) {
        Bytes image;
        return readImage(h, image) == COSAPI_RET_OK && wholeFromOneCapture(image);
    };
    const Contention contention = contendOnOneCpu(
        kRounds, [&](int) { return whole(a); }, [&](int) { return whole(b); });
    EXPECT_EQ(contention.failedOfA, 0) << "of " << kRounds << " of A's images were not whole from one capture";
    EXPECT_EQ(contention.failedOfB, 0) << "of B's images were not whole from one capture";

    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(a, nullptr));
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(b, nullptr));
}

// ---- The WBF key: slots, user IDs and deletions -----------------------------

const char kWbfPath[] = "0001:0006:00";
const uint8_t kDelete = 0x73, kUserId = 0x7B;

// A record naming a user ID.
void setUserId(_COSAPI_FPRecord &record, const Bytes &id)
{
    ASSERT_RC(COSAPI_RET_OK, COSAPI_InitFPRecord_Buffer(&record, id.size()));
    std::memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(record.value)), id.data(), id.size());
}

// B's enrollment of one finger on its connection (the key takes one press);
// the first code that is not OK, or OK once the enrollment is done.
uint32_t enrollOneFinger(void *b)
{
    uint32_t rc = COSAPI_EnrollFP(b, nullptr, nullptr);
    for (int poll = 0; rc == COSAPI_RET_OK && poll < 10; ++poll) {
        _COSAPI_FPRecord slot;
        COSAPI_InitFPRecord(&slot);
        rc = COSAPI_GetEnrollFPState(b, nullptr, &slot);
        COSAPI_FreeFPRecord(&slot);
        if (rc == COSAPI_RET_OK)
            return rc;
        if (rc == COSAPI_RET_DEV_WAITING || rc == COSAPI_RET_DEV_FP_GOOG_FINGER)
            rc = COSAPI_RET_OK;
    }
    return rc;
}

// A call of connection A (stepped before its command `before`), and B's
// calls in the step; what the key must hold at the end.
struct SlotsAndIds {
    const char *name;
    Bytes before;
    std::function<uint32_t(void *a, const Bytes &idOfX)> callOfA;
    // B deletes slot 0 (A's finger X) and, when enrolling, has finger Y
    // enrolled into it (the lowest free slot).
    bool enrollsY;
};

void PrintTo(const SlotsAndIds &row, std::ostream *os)
{
    *os << row.name;
}

class WbfKeyTransaction : public ::testing::TestWithParam<SlotsAndIds> {};

// B's calls between A's reads and A's command wait for A's call (under the
// bound they answer DEV_TIMEOUT with nothing sent) and are made again after
// it: A's call answers for the fingers as they were when it read them, and
// no finger of B's is deleted by A.
TEST_P(WbfKeyTransaction, AnotherConnectionsChangesWaitForTheWholeCall)
{
    const SlotsAndIds &row = GetParam();
    NoUsbPauses noPauses;
    auto key = std::make_shared<keysim::WbfFingerKey>();
    const Bytes idOfX(32, 0x58), idOfY(32, 0x59);
    key->setEnrolled(0, idOfX);
    {
        usbsim::UsbSimTestbed bed;
        bed.AddDevice(1, 6, modsim::usbWbfModuleSpec(keysim::kWbfKeyProductId), keysim::makeUsbWbfKey(*key).adapter);
        stepped::SteppedTransport transport(g_DevFuncList_USBWBF);
        ASSERT_TRUE(transport.ok());
        void *a = nullptr, *b = nullptr;
        ASSERT_RC(COSAPI_RET_OK, transport.connect(COSTYPE_USBWBF_KEY, kWbfPath, &a));
        ASSERT_EQ(sim::connectListedElement(kWbfPath, COSTYPE_USBWBF_KEY, &b), "");

        auto changesOfB = [&]() -> uint32_t {
            sim::Records slot0(1);
            COSAPI_InitFPRecord_Index(&slot0[0], 0);
            // Made again after A's deletion, it finds slot 0 empty.
            const uint32_t rc = COSAPI_DeleteFP(b, nullptr, slot0.list, 1);
            if (rc == COSAPI_RET_DEV_TIMEOUT || !row.enrollsY)
                return rc;
            key->queueUserId(idOfY);
            key->queueGoodPresses(1);
            return enrollOneFinger(b);
        };
        uint32_t meanwhile = COSAPI_RET_UNKOWN;
        transport.before(stepped::containing(row.before), [&] { meanwhile = stepped::callMeanwhile(changesOfB); });
        EXPECT_RC(COSAPI_RET_OK, row.callOfA(a, idOfX)) << "A's call met fingers changed since it read them";
        EXPECT_TRUE(transport.stepped()) << "A's call never sent the command it is stepped before";
        EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, meanwhile) << "B's changes did not wait for A's whole call";
        if (meanwhile == COSAPI_RET_DEV_TIMEOUT)
            changesOfB();
        if (row.enrollsY) {
            EXPECT_EQ(key->userIdOf(0), idOfY) << "A's deletion of X deleted B's finger Y";
        }

        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(a, nullptr));
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(b, nullptr));
    }
}

uint32_t deleteX(void *a, const Bytes &idOfX)
{
    sim::Records byId(1);
    setUserId(byId[0], idOfX);
    return COSAPI_DeleteFP(a, nullptr, byId.list, 1);
}

uint32_t listWithIds(void *a, const Bytes &idOfX)
{
    sim::Records list(4);
    for (int i = 0; i < 4; ++i)
        setUserId(list[i], Bytes(32, 0));
    uint64_t count = 4;
    const uint32_t rc = COSAPI_GetFPList(a, nullptr, list.list, &count);
    if (rc == COSAPI_RET_OK) {
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(list[0].value)),
                        reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(list[0].value)) + 32),
                  idOfX);
    }
    return rc;
}

INSTANTIATE_TEST_SUITE_P(Key, WbfKeyTransaction,
                         ::testing::Values(
                             // The slots and IDs read, then the slot found for X deleted: B
                             // deletes X and enrolls Y into its slot in between.
                             SlotsAndIds{"DeleteByUserId", {0xFE, kDelete}, deleteX, true},
                             // The slots listed, then the ID of each read: B deletes X in between.
                             SlotsAndIds{"ListWithUserIds", {0xFE, kUserId, 0x01}, listWithIds, false}),
                         [](const ::testing::TestParamInfo<SlotsAndIds> &info) { return info.param.name; });

}  // namespace
