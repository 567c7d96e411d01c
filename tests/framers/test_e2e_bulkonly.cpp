// Module frames in vendor command blocks end to end: the mass-storage
// module sender on the real bulk-only transport (libusb under umockdev),
// the module on the simulated USB device.
#include <cstring>
#include <memory>

#include "senders/BaseAPIEx_BHolmModule.h"
#include "FramerTestKit.h"
#include "UsbCommon.h"
#include "proto/EnvelopeAdapters.h"
#include "proto/WireSim.h"
#include "usb/UsbSim.h"

using namespace framertest;

namespace {

// A pause hook that returns at once, so the transport's waits cost no time in the test.
int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

TEST(ModuleOverBulkOnly, WriteThenReadOfOneCommand)
{
    // Installed before connecting and cleared at the end.
    UsbCommon_SetPauseHook(noPause);
    protosim::BHolmModuleSim module;
    module.filler = 0xEE;
    module.onCommand = [](const modsim::ParsedFrame &f) { return cat(hex("00"), f.data()); };
    {
        usbsim::UsbSimTestbed bed;
        usbsim::DeviceSpec spec;
        spec.vendorId = 0x3A7C;
        spec.productId = 0x0F02;
        spec.interfaces.push_back(usbsim::MassStorageInterface(0));
        auto adapter = std::make_shared<usbsim::BulkOnlyAdapter>(std::make_shared<protosim::EnvelopeUsbTarget>(module));
        bed.AddDevice(1, 5, spec, adapter);

        _DEV_ENUM_ELEMENT element;
        memset(&element, 0, sizeof element);
        element.devType = DEVTYPE_MASS_BHOLM_R562;
        // The path carries the 1 and 5 that the device was added under above.
        strncpy(element.path, "0001:0005:00", sizeof element.path - 1);
        void *dev = nullptr;
        ASSERT_EQ(DEVIO_RET_OK, DeviceIo_Connect_Ex(&element, nullptr, &dev));

        BaseAPIEx_BHolmModule sender;
        CmdSet_SModule req, rsp;
        static const uint8_t data[] = {0x07, 0x08, 0x09};
        req.compose(0x52, data, sizeof data);
        rsp.resetInData();
        ASSERT_EQ(COSAPI_RET_OK, sender.sendCommand(dev, nullptr, nullptr, nullptr, nullptr, &req, &rsp));
        EXPECT_EQ(0x00, rsp.status);
        EXPECT_EQ(hex("07 08 09"), received(rsp));

        std::vector<usbsim::CbwRecord> cbws = adapter->Commands();
        ASSERT_EQ(2u, cbws.size());
        EXPECT_EQ(hex("EF 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), cbws[0].cdb);
        // Bulk-only CBW flags: bit 7 clear means host to device (the write), and 0x80 means device
        // to host (the read).
        EXPECT_EQ(0x00, cbws[0].flags);
        EXPECT_EQ(hex("EF 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), cbws[1].cdb);
        EXPECT_EQ(0x80, cbws[1].flags);
        // With no record, the module read asks for 1000 bytes.
        EXPECT_EQ(1000u, cbws[1].dataLength);
        ASSERT_TRUE(module.commands.at(0).ok());
        EXPECT_EQ(0x52, module.commands[0].code());
        // The device is disconnected while the simulated testbed still exists.
        EXPECT_EQ(DEVIO_RET_OK, DeviceIo_DisConnect_Ex(dev, nullptr));
    }
    UsbCommon_SetPauseHook(nullptr);
}

}  // namespace
