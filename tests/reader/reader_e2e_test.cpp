// The multi-slot card reader end to end through the flat interface over the
// real libusb HID transport: listed twice at one path (as the Y4 key and as
// the reader), connected as the reader, a card powered, an APDU exchanged,
// the reader's refusals, the card powered off.
#include <gtest/gtest.h>

#include "ReaderRig.h"
#include "UsbCommon.h"
#include "usb/ListedElement.h"
#include "usb/UsbSim.h"

namespace readertest {
namespace {

int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

TEST(ReaderRoad, CardInASlotAnswersThroughTheReader)
{
    UsbCommon_SetPauseHook(noPause);
    Cards cards;
    auto usb = protosim::makeUsbHidMessageDevice([&cards](const Bytes &m) { return cards.reader.onMessage(m); });
    {
        usbsim::UsbSimTestbed bed;
        bed.AddDevice(1, 3, protosim::hidMessageDeviceSpec(readersim::kReaderVendorId, readersim::kReaderProductId),
                      usb.adapter);
        _COSAPI_ENUM_ELEMENT asY4, element;
        ASSERT_EQ(sim::findListedElement("0001:0003:00", COSTYPE_HID_Y4, asY4), "");
        ASSERT_EQ(sim::findListedElement("0001:0003:00", COSTYPE_HID_MULTICARD_READER, element), "");
        void *h = nullptr;
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &h), COSAPI_RET_OK);

        _COSAPI_DevInfo info{};
        EXPECT_EQ(COSAPI_GetDeviceInfo(h, nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_OK);
        Bytes atr(33);
        uint64_t atrLen = atr.size();
        ASSERT_EQ(COSAPI_Reader_PowerOn(h, nullptr, 1, atr.data(), &atrLen), COSAPI_RET_OK);
        EXPECT_EQ(Bytes(atr.begin(), atr.begin() + atrLen), atrOf(1));
        Bytes apdu(200);
        for (size_t i = 0; i < apdu.size(); ++i)
            apdu[i] = uint8_t(i);
        Bytes out(256);
        uint64_t outLen = out.size();
        ASSERT_EQ(COSAPI_Reader_SendAPDU(h, nullptr, 1, apdu.data(), apdu.size(), out.data(), &outLen), COSAPI_RET_OK);
        Bytes expected(apdu.rbegin(), apdu.rend());
        expected.push_back(0x90);
        expected.push_back(0x00);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), expected);
        outLen = out.size();
        EXPECT_EQ(COSAPI_Reader_SendAPDU(h, nullptr, 0, apdu.data(), 5, out.data(), &outLen),
                  COSAPI_RET_DEV_STATE_INVALID);
        EXPECT_EQ(COSAPI_Reader_PowerOn(h, nullptr, 2, atr.data(), &atrLen), COSAPI_RET_FILE_NOT_FOUND);
        EXPECT_EQ(COSAPI_Reader_PowerOff(h, nullptr, 1), COSAPI_RET_OK);
        EXPECT_FALSE(cards.reader.powered(1));
        EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
    }
    UsbCommon_SetPauseHook(nullptr);
}

}  // namespace
}  // namespace readertest
