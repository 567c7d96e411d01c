// The HID module adapter behind the umockdev testbed, reached through the
// real libusb: one command in 64-byte interrupt reports, its answer back.
#include <gtest/gtest.h>

#include <libusb.h>

#include "module/ModuleUsbAdapters.h"
#include "usb/UsbSim.h"

using namespace modsim;

// Slot 8 is enrolled before the exchange, so the index table answer has a known bit set.
TEST(SimModuleUsb, HidModuleAnswersThroughLibusb)
{
    usbsim::UsbSimTestbed bed;
    ModuleModel model;
    model.setEnrolled(8);
    auto usb = makeUsbHidModule(model);
    bed.AddDevice(1, 5, usbHidModuleSpec(), usb.adapter);

    libusb_context *ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device_handle *h = libusb_open_device_with_vid_pid(ctx, kModuleVendorId, kHidModuleProductId);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(libusb_claim_interface(h, 0), 0);

    for (Report r : splitIntoReports(buildFrame(Bytes{cmd::IndexTable}))) {
        int sent = 0;
        // Each report goes to the OUT endpoint 0x02 as a full 64-byte interrupt transfer with a
        // 2-second timeout.
        ASSERT_EQ(libusb_interrupt_transfer(h, 0x02, r.data(), 64, &sent, 2000), 0);
        ASSERT_EQ(sent, 64);
    }
    ReportAssembler a;
    while (a.state() != ReportAssembler::State::Complete) {
        uint8_t buf[64];
        int got = 0;
        ASSERT_EQ(libusb_interrupt_transfer(h, 0x81, buf, 64, &got, 2000), 0);
        ASSERT_EQ(got, 64);
        // A bad tag fails the test at once, since the assembler would refuse every later report.
        ASSERT_NE(a.feed(buf, 64), ReportAssembler::State::BadTag);
    }
    ParsedFrame p = parseFrame(a.message());
    ASSERT_TRUE(p.ok()) << frameStatusName(p.status);
    ASSERT_EQ(p.data().size(), 32u);
    // Slot 8 is the lowest bit of byte 1 of the slot table.
    EXPECT_EQ(p.data()[1], 0x01);  // slot 8

    libusb_release_interface(h, 0);
    libusb_close(h);
    libusb_exit(ctx);
}
