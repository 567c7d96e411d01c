// A HID firmware loader under a call bound that passes while an update's
// message is half on its way (the real libusb and HID transport under
// umockdev): a HID message goes to the device as one, so the reports left of
// a message whose first report went out are still written, whole, and only
// the next message is refused. The loader then holds that record whole, and
// the next update, without a bound, finds it ready for a message of its own.
//
// The bound passes by the clock it is measured on (the serial transport's
// clock, replaced here): the loader moves that clock an hour on when the
// update's first report reaches it, so nothing depends on how fast the
// machine runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "COSAPI.h"
#include "COSAPI_CallBound.h"
#include "ReturnCodeAssert.h"
#include "ShiftedBoundClock.h"
#include "UsbCommon.h"
#include "loader/LoaderAdapters.h"
#include "usb/ListedElement.h"
#include "usb/UsbSim.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kHourMs = ShiftedBoundClock::kHourMs;

// The loader's reports, each shown to a hook before the loader takes it.
class ReportHook : public usbsim::PacketHandler {
public:
    ReportHook(std::shared_ptr<usbsim::PacketHandler> loader, std::function<void()> hook)
        : loader_(std::move(loader)), hook_(std::move(hook))
    {}
    void OnPacket(const std::vector<uint8_t> &report, usbsim::PacketPipeAdapter &pipe) override
    {
        hook_();
        loader_->OnPacket(report, pipe);
    }

private:
    std::shared_ptr<usbsim::PacketHandler> loader_;
    std::function<void()> hook_;
};

int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

TEST(HidLoaderUnderCallBound, MessageCutBetweenReportsReachesTheLoaderWholeAndTheNextUpdateIsRight)
{
    UsbCommon_SetPauseHook(noPause);
    ShiftedBoundClock clock;
    loadersim::HidApduLoader loader;
    std::atomic<bool> passBoundAtNextReport{false};
    auto adapter = std::make_shared<usbsim::HidReportAdapter>(
        std::make_shared<ReportHook>(loadersim::makeUsbHidLoader(loader).handler, [&] {
            if (passBoundAtNextReport.exchange(false))
                clock.moveOn(kHourMs);
        }));
    {
        usbsim::UsbSimTestbed bed;
        bed.AddDevice(1, 9, loadersim::hidLoaderSpec(loadersim::kModuleLoaderProductId), adapter);
        _COSAPI_ENUM_ELEMENT element;
        ASSERT_EQ(sim::findListedElement(usbsim::UsbPath(1, 9, 0), COSTYPE_HID_HALCYQ2_LOADER, element), "");
        void *h = nullptr;
        ASSERT_RC(COSAPI_RET_OK, COSAPI_Connect(&element, nullptr, &h));

        // Records of 307 bytes: six reports each.
        const Bytes image = loadersim::makeApduImage(4, 300);
        const Bytes firstRecord(image.begin(), image.begin() + 7 + 300);
        const size_t reportsBefore = adapter->Received().size();
        passBoundAtNextReport = true;
        {
            COSAPI_CallBoundScope bound(kHourMs);
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT,
                      COSAPI_FPModule_UpdateCOS(h, nullptr, image.data(), image.size(), nullptr, nullptr));
        }
        EXPECT_FALSE(passBoundAtNextReport.load()) << "no report reached the loader";
        // The message under way when the bound passed arrived whole; no
        // report of the next one went out.
        EXPECT_EQ(loader.recordsOffered(), 1u);
        EXPECT_EQ(loader.image(), firstRecord);
        EXPECT_EQ(adapter->Received().size() - reportsBefore, 6u);

        loader.clearImage();
        EXPECT_RC(COSAPI_RET_OK, COSAPI_FPModule_UpdateCOS(h, nullptr, image.data(), image.size(), nullptr, nullptr));
        EXPECT_EQ(loader.image(), image);
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, nullptr));
    }
    UsbCommon_SetPauseHook(nullptr);
}

}  // namespace
