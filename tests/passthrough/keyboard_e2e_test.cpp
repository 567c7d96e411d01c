// The USB keyboard end to end through the flat interface over the real
// libusb HID transport: listed as the home key's device type, connected as
// the keyboard, a raw command answered without the extra report the other
// HID families send (the keyboard's sender reads none, so the exchange does
// not wait for one).
#include <gtest/gtest.h>

#include "COSAPI.h"
#include "UsbCommon.h"
#include "proto/HidMessage.h"
#include "usb/ListedElement.h"
#include "usb/UsbSim.h"

namespace passthroughtest {
namespace {

using Bytes = std::vector<uint8_t>;

int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

TEST(KeyboardRoad, RawCommandOverHidWithoutTrailingReport)
{
    UsbCommon_SetPauseHook(noPause);
    std::vector<Bytes> got;
    auto usb = protosim::makeUsbHidMessageDevice([&got](const Bytes &m) {
        got.push_back(m);
        return std::optional<Bytes>(Bytes{0x01, 0x02, 0x03, 0x90, 0x00});
    });
    usb.handler->pipe().setTrailingReport(false);
    {
        usbsim::UsbSimTestbed bed;
        bed.AddDevice(1, 6, protosim::hidMessageDeviceSpec(0x3A7C, 0x0B01), usb.adapter);
        _COSAPI_ENUM_ELEMENT element;
        ASSERT_EQ(sim::findListedElement("0001:0006:00", COSTYPE_HID_BHHOME, element), "");
        element.cosType = COSTYPE_HID_USB_KEYBOARD;
        void *h = nullptr;
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &h), COSAPI_RET_OK);
        const Bytes cmd(70, 0x4B);  // two reports
        Bytes out(16);
        uint64_t len = out.size();
        for (int i = 0; i < 2; ++i) {
            len = out.size();
            ASSERT_EQ(COSAPI_SendCommand(h, nullptr, cmd.data(), cmd.size(), out.data(), &len), COSAPI_RET_OK);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + len), (Bytes{0x01, 0x02, 0x03, 0x90, 0x00}));
        }
        EXPECT_EQ(got, std::vector<Bytes>(2, cmd));
        EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
    }
    UsbCommon_SetPauseHook(nullptr);
}

}  // namespace
}  // namespace passthroughtest
