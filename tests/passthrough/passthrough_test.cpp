// Raw commands of every pass-through family through the flat interface:
// the caller's bytes reach the device unchanged (or, for the module-frame
// and line families, in the family's framing) and the device's answer comes
// back unread, its status not judged; one table, one body. Also what the
// keyboards' connections are made of.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "flat/COSAPI_Connect.h"
#include "flat/COSHandleTable.h"
#include "flat/COSInstance.h"
#include "senders/BaseAPIEx_Bluetooth.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "api/device/DevAPI_BluetoothKeyboard.h"
#include "api/device/DevAPI_USBKey.h"
#include "funclist/FuncListConnect.h"
#include "keys/KeySim.h"
#include "proto/HidMessage.h"

namespace passthroughtest {
namespace {

using Bytes = std::vector<uint8_t>;

// A device that records what it got and answers each message with 5A A5 and
// the status word 6A 82 (which a raw command must hand back untouched).
struct Recorder {
    std::vector<Bytes> got;
    std::optional<Bytes> onMessage(const Bytes &m)
    {
        got.push_back(m);
        return Bytes{0x5A, 0xA5, 0x6A, 0x82};
    }
};

// A bare-exchange device: the transfer's bytes are the message.
class ExchangeDevice : public sim::FuncListDevice {
public:
    explicit ExchangeDevice(Recorder &r) : sim::FuncListDevice({"simraw0"}), r_(r) {}
    int32_t transfer(const _deviceContext *, const uint8_t *data, uint64_t len, uint64_t, Bytes &answer) override
    {
        answer = *r_.onMessage(Bytes(data, data + len));
        return DEVIO_RET_OK;
    }

private:
    Recorder &r_;
};

struct RawCase {
    const char *name;
    _COSAPI_COSTYPE cosType;
    bool hid;             // HID reports (else one bare exchange)
    bool trailingReport;  // the HID device sends the extra report
    uint8_t marker;       // first-report marker the family uses (HID)
};

class RawCommand : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawCommand, BytesGoOutUnchangedAndTheAnswerComesBackUnread)
{
    const RawCase &c = GetParam();
    Recorder rec;
    std::unique_ptr<sim::FuncListDevice> dev;
    protosim::HidMessageDevice *hid = nullptr;
    if (c.hid) {
        hid = new protosim::HidMessageDevice([&rec](const Bytes &m) { return rec.onMessage(m); });
        hid->pipe().setTrailingReport(c.trailingReport);
        dev.reset(hid);
    } else {
        dev.reset(new ExchangeDevice(rec));
    }
    sim::FuncListRegistration reg(*dev);
    void *h = nullptr;
    ASSERT_EQ(sim::connectLikeCOSAPI(reg, c.cosType, &h), COSAPI_RET_OK);

    const Bytes cmd{0x80, 0xCA, 0x00, 0x6E, 0x00};
    uint64_t len = 0;
    ASSERT_EQ(COSAPI_SendCommand(h, nullptr, cmd.data(), cmd.size(), nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 4u) << "the length query still sent the command";
    Bytes out(3);
    len = out.size();
    EXPECT_EQ(COSAPI_SendCommand(h, nullptr, cmd.data(), cmd.size(), out.data(), &len), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 3u);
    out.resize(4);
    len = out.size();
    ASSERT_EQ(COSAPI_SendCommand(h, nullptr, cmd.data(), cmd.size(), out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(out, (Bytes{0x5A, 0xA5, 0x6A, 0x82}));
    EXPECT_EQ(rec.got, std::vector<Bytes>(3, cmd));
    if (hid) {
        EXPECT_EQ(hid->pipe().lastMarker(), c.marker);
    }
    EXPECT_EQ(COSAPI_SendCommand(h, nullptr, cmd.data(), cmd.size(), out.data(), nullptr), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(COSAPI_SendCommand(h, nullptr, nullptr, 0, out.data(), &len), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(rec.got.size(), 3u);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(h, nullptr, 0, &info), COSAPI_RET_NOT_SUPPORTED);
    COSAPI_DisConnect(h, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Families, RawCommand,
                         ::testing::Values(RawCase{"UsbKeyboard", COSTYPE_HID_USB_KEYBOARD, true, false, 0xC0},
                                           RawCase{"HomeKey", COSTYPE_HID_BHHOME_UKEY, true, true, 0xC0},
                                           RawCase{"HidLoader", COSTYPE_HID_EWALLET_LOADER, true, true, 0xC0},
                                           RawCase{"BluetoothKeyboard", COSTYPE_BLUETOOTH_KEYBOARD, false, false, 0},
                                           RawCase{"ProdCtrlCommon", COSTYPE_CCID_PRODCTRL_COMMON, false, false, 0},
                                           RawCase{"ProdCtrlV380", COSTYPE_CCID_PRODCTRL_V380, false, false, 0}),
                         [](const ::testing::TestParamInfo<RawCase> &info) { return std::string(info.param.name); });

// The USB keyboard's sender never reads a report after an answer (its
// device sends none), whatever the exchange's record asks; the home key's
// does. Both keep only the pass-through device object.
TEST(Keyboards, ConnectionsHoldTheirSenderAndDeviceObjectOnly)
{
    Recorder rec;
    protosim::HidMessageDevice dev([&rec](const Bytes &m) { return rec.onMessage(m); });
    sim::FuncListRegistration reg(dev);
    void *h = nullptr;
    ASSERT_EQ(sim::connectLikeCOSAPI(reg, COSTYPE_HID_USB_KEYBOARD, &h), COSAPI_RET_OK);
    COSInstance *inst = COSHandleTable::peek(h)->instance;
    auto *sender = dynamic_cast<BaseAPIEx_USBKey *>(inst->baseAPI);
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(sender->overrideTrailingRead, 1);
    EXPECT_EQ(sender->trailingReadValue, 0);
    EXPECT_NE(dynamic_cast<DevAPI_USBKey *>(inst->devAPI), nullptr);
    EXPECT_EQ(inst->fpAPI, nullptr);
    EXPECT_EQ(inst->readerAPI, nullptr);
    COSAPI_DisConnect(h, nullptr);
}

// The Bluetooth keyboard's transport answers every request with its
// not-supported code: the flat connection fails there; behind a transport of
// the caller's own (a user device type) its raw command reaches the device.
TEST(Keyboards, BluetoothKeyboardReachesNoDeviceThroughItsTransport)
{
    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = COSTYPE_BLUETOOTH_KEYBOARD;
    std::strcpy(element.path, "bt0");
    void *h = nullptr;
    EXPECT_EQ(COSAPI_Connect(&element, nullptr, &h), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(h, nullptr);

    Recorder rec;
    ExchangeDevice dev(rec);
    sim::FuncListRegistration reg(dev);
    ASSERT_EQ(sim::connectLikeCOSAPI(reg, COSTYPE_BLUETOOTH_KEYBOARD, &h), COSAPI_RET_OK);
    COSInstance *inst = COSHandleTable::peek(h)->instance;
    EXPECT_NE(dynamic_cast<BaseAPIEx_Bluetooth *>(inst->baseAPI), nullptr);
    EXPECT_NE(dynamic_cast<DevAPI_BluetoothKeyboard *>(inst->devAPI), nullptr);
    COSAPI_DisConnect(h, nullptr);
}

}  // namespace
}  // namespace passthroughtest
