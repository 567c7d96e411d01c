// One encrypted module command end to end over the real HID transport: the
// USB key sender's reports go through libusb to a simulated fingerprint
// module under umockdev.
#include <gtest/gtest.h>

#include <cstring>

#include "senders/BaseAPIEx_USBKey.h"
#include "COSAPI.h"
#include "DeviceIo.h"
#include "ModuleResponder.h"
#include "UsbCommon.h"
#include "module/TqrnReportCodec.h"
#include "usb/PacketPipe.h"
#include "usb/UsbSim.h"

namespace {

// Installed as the UsbCommon pause hook, so any pause the transport asks for returns OK at once.
// The test removes the hook at its end.
int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

TEST(EndToEndHid, EncryptedModuleCommandOverLibusb)
{
    UsbCommon_SetPauseHook(noPause);
    usbsim::UsbSimTestbed bed;
    prototest::ModuleResponder module;
    // The handler sees each OUT report. Reports gather in the shared assembler until a message is
    // complete; then the module's answer is queued as reports marked 0x00, followed by a short
    // trailing report that starts with TQRN.
    auto assembler = std::make_shared<modsim::ReportAssembler>();
    auto adapter = std::make_shared<usbsim::HidReportAdapter>(std::make_shared<usbsim::FunctionHandler>(
        [&module, assembler](const std::vector<uint8_t> &report, usbsim::PacketPipeAdapter &pipe) {
            if (assembler->feed(report.data(), report.size()) != modsim::ReportAssembler::State::Complete)
                return;
            modsim::Bytes answer = module.answer(assembler->message());
            assembler->reset();
            for (const modsim::Report &r : modsim::splitIntoReports(answer, 0x00))
                pipe.QueueAnswer(std::vector<uint8_t>(r.begin(), r.end()));
            pipe.QueueAnswer(std::vector<uint8_t>{'T', 'Q', 'R', 'N'});  // trailing report
        }));
    usbsim::DeviceSpec identity;
    identity.vendorId = 0x3A7C;
    identity.productId = 0x0F01;
    identity.interfaces = {usbsim::HidInterface(0)};
    // The device is added at bus 1, address 10. The element's path is built from the same numbers
    // with interface 0, and its device type is set before the connect.
    usbsim::UsbSimDevice &dev = bed.AddDevice(1, 10, identity, adapter);

    _DEV_ENUM_ELEMENT element;
    std::memset(&element, 0, sizeof element);
    element.devType = DEVTYPE_HID_FPMODULE;
    std::strcpy(element.path, usbsim::UsbPath(1, 10, 0).c_str());
    void *handle = nullptr;
    ASSERT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &handle), DEVIO_RET_OK);

    BaseAPIEx_USBKey sender;
    // The sender's crypt parameter takes the ModuleResponder's key and IV, so the module decrypts
    // the command and encrypts its answer under the same SM4 key.
    sender.cryptParam.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, module.key.key.data(), 16,
                                 module.key.iv.data(), 16);
    sender.sessionCrypt = &sender.cryptParam;
    ProtocalParam_USBKey param;
    // A command long enough for three reports each way.
    std::vector<uint8_t> data(130);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 3);
    CmdSet_SModule request, response;
    request.compose(0x33, data.data(), data.size());
    response.resetInData();
    ASSERT_EQ(sender.sendCommand(handle, nullptr, sender.sessionCrypt, nullptr, &param, &request, &response),
              COSAPI_RET_OK);
    EXPECT_EQ(response.status, 0xD1);
    // The module answers 0xD1 with the data reversed, so a match shows the whole answer was
    // reassembled and decrypted.
    EXPECT_EQ(std::vector<uint8_t>(response.inData, response.inData + response.inLen),
              std::vector<uint8_t>(data.rbegin(), data.rend()));
    EXPECT_EQ(module.commands, 1);
    const auto outs = dev.OutTransfers();
    // Every OUT transfer is a full 64-byte report that starts with the TQRN marker.
    ASSERT_EQ(outs.size(), 3u);
    for (const auto &t : outs) {
        EXPECT_EQ(t.data.size(), 64u);
        EXPECT_EQ(std::memcmp(t.data.data(), "TQRN", 4), 0);
    }
    EXPECT_EQ(outs[0].data[4], 0xC0);
    // Nothing is left queued, so the sender also read the trailing report, not only the answer
    // reports.
    EXPECT_EQ(adapter->QueuedAnswers(), 0u);  // the trailing report was read

    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIO_RET_OK);
    UsbCommon_SetPauseHook(nullptr);
}

}  // namespace
