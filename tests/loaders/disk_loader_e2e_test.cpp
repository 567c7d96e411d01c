// The fingerprint disk's firmware road through the flat interface: the disk
// in its test firmware on SCSI generic is sent back to its loader; the loader
// on USB bulk-only mass storage is connected (handshake), erased and given
// three image files, then starts them; a loader that answers the handshake
// with another model is refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceIoTransports.h"
#include "LoaderRig.h"
#include "LoaderRoads.h"
#include "loader/DiskLoaderSim.h"
#include "proto/EnvelopeAdapters.h"
#include "SteppedTransport.h"
#include "scsi/ScsiTestbed.h"
#include "usb/BulkOnly.h"
#include "usb/ListedElement.h"
#include "usb/UsbSim.h"

namespace loadertest {
namespace {

using loadersim::DiskLoaderDevice;
using loadersim::DiskLoaderModel;

// The loader as USB 706b:807a with a bulk-only interface at bus 1, address 4.
struct UsbDiskLoader {
    UsbDiskLoader() : dev(model) { protosim::plugBulkOnly(bed, 1, 4, 0x706B, 0x807A, dev); }
    DiskLoaderModel model;
    DiskLoaderDevice dev;
    usbsim::UsbSimTestbed bed;
    loaderroad::NoUsbPauses noPauses;
};

TEST(DiskLoaderRoad, LoaderTakesThreeImageFilesAndStartsThem)
{
    UsbDiskLoader disk;
    _COSAPI_ENUM_ELEMENT element;
    ASSERT_EQ(sim::findListedElement("0001:0004:00", COSTYPE_MASS_FPDISK_LOADER, element), "");
    void *h = nullptr;
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &h), COSAPI_RET_OK);
    EXPECT_EQ(disk.model.productSeen(), "FPD");

    ASSERT_EQ(COSAPI_Disk_ClearCOS(h, nullptr), COSAPI_RET_OK);
    const Bytes boot = throughFile(pattern(0x2345, 1));
    const Bytes app = throughFile(pattern(0x18000, 2));
    const Bytes data = throughFile(pattern(0x200, 3));
    ASSERT_EQ(COSAPI_Disk_DownloadCOS(h, nullptr, boot.data(), boot.size(), 0x08000000, app.data(), app.size(),
                                      0x08010000, data.data(), data.size(), 0x080F0000),
              COSAPI_RET_OK);
    EXPECT_EQ(disk.model.flash(0x08000000, boot.size()), boot);
    EXPECT_EQ(disk.model.flash(0x08010000, app.size()), app);
    EXPECT_EQ(disk.model.flash(0x080F0000, data.size()), data);
    EXPECT_EQ(disk.model.blocks().size(), 1u + 3u + 1u);
    EXPECT_EQ(disk.model.running(), DiskLoaderModel::Running::UserFirmware);
    EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
}

// The loader with two connections, A over a transport that lets the test
// step in between two of A's exchanges, B as COSAPI_Connect makes it; A has
// erased the firmware.
struct TwoConnectionsToTheLoader {
    TwoConnectionsToTheLoader() : transport(g_DevFuncList_MASS_FPDISK_LOADER)
    {
        EXPECT_TRUE(transport.ok());
        EXPECT_EQ(transport.connect(COSTYPE_MASS_FPDISK_LOADER, "0001:0004:00", &a), COSAPI_RET_OK);
        EXPECT_EQ(sim::connectListedElement("0001:0004:00", COSTYPE_MASS_FPDISK_LOADER, &b), "");
        EXPECT_EQ(COSAPI_Disk_ClearCOS(a, nullptr), COSAPI_RET_OK);
    }
    ~TwoConnectionsToTheLoader()
    {
        EXPECT_EQ(COSAPI_DisConnect(a, nullptr), COSAPI_RET_OK);
        EXPECT_EQ(COSAPI_DisConnect(b, nullptr), COSAPI_RET_OK);
    }
    bool open() const { return a != nullptr && b != nullptr; }
    // The loader's two flat download functions, one signature.
    using Download = uint32_t (*)(void *, _deviceContext *, const uint8_t *, uint64_t, uint64_t, const uint8_t *,
                                  uint64_t, uint64_t, const uint8_t *, uint64_t, uint64_t);
    // One image at 0x08010000; the other two empty (given, of length 0).
    static uint32_t download(void *h, const Bytes &image, Download through = COSAPI_Disk_DownloadCOS)
    {
        return through(h, nullptr, image.data(), image.size(), 0x08010000, image.data(), 0, 0, image.data(), 0, 0);
    }

    UsbDiskLoader disk;
    stepped::SteppedTransport transport;
    void *a = nullptr;
    void *b = nullptr;
};

// The start runs what the blocks wrote: another connection's download made
// between A's blocks (its own blocks and its start) waits for A's start, and
// under its bound answers DEV_TIMEOUT with nothing sent; A's images are in
// the flash and A's start runs them.
TEST(DiskLoaderRoad, AnotherConnectionsDownloadWaitsForTheStart)
{
    TwoConnectionsToTheLoader two;
    ASSERT_TRUE(two.open());
    const Bytes app = pattern(0x18000, 2), other = pattern(0x200, 7);
    uint32_t meanwhile = COSAPI_RET_UNKOWN;
    two.transport.after(stepped::commandBlock({0xFC, 0xC5}), [&] {
        meanwhile = stepped::callMeanwhile([&] { return TwoConnectionsToTheLoader::download(two.b, other); });
    });
    EXPECT_EQ(two.download(two.a, app), COSAPI_RET_OK) << "A's blocks met a firmware another connection started";
    EXPECT_TRUE(two.transport.stepped());
    EXPECT_EQ(meanwhile, COSAPI_RET_DEV_TIMEOUT) << "the other download did not wait for A's start";
    EXPECT_EQ(two.disk.model.flash(0x08010000, app.size()), app);
    EXPECT_EQ(two.disk.model.running(), DiskLoaderModel::Running::UserFirmware);
}

// A download started inside the running one, on the thread that runs it
// (here between two of its blocks, as anything the running call calls
// would), on the same handle or on another connection to the loader,
// through either of the loader's flat download functions, inside a download
// made through either: it answers DEV_BUSY with nothing sent, and the
// running download writes its image whole and starts it.
TEST(DiskLoaderRoad, ADownloadStartedInsideTheRunningOneIsRefused)
{
    using Download = TwoConnectionsToTheLoader::Download;
    const struct {
        const char *name;
        Download function;
    } functions[] = {{"COSAPI_Disk_DownloadCOS", COSAPI_Disk_DownloadCOS},
                     {"COSAPI_FPDisk_DownloadCOS", COSAPI_FPDisk_DownloadCOS}};
    for (const auto &running : functions)
        for (const auto &nested : functions)
            for (const bool sameHandle : {true, false}) {
                SCOPED_TRACE(std::string(nested.name) + " inside " + running.name +
                             (sameHandle ? ", on the same handle" : ", on another connection to the loader"));
                TwoConnectionsToTheLoader two;
                ASSERT_TRUE(two.open());
                const size_t cleared = two.disk.model.commandBytes().size();
                // Three blocks of the running download; the other one, one
                // block over its first.
                const Bytes app = pattern(0x18000, 2), other = pattern(0x200, 7);
                uint32_t inside = COSAPI_RET_UNKOWN;
                size_t commandsBefore = 0, commandsAfter = 0;
                two.transport.after(stepped::commandBlock({0xFC, 0xC5}), [&] {
                    commandsBefore = two.disk.model.commandBytes().size();
                    inside = two.download(sameHandle ? two.a : two.b, other, nested.function);
                    commandsAfter = two.disk.model.commandBytes().size();
                });
                EXPECT_RC(COSAPI_RET_OK, two.download(two.a, app, running.function)) << "the running download";
                EXPECT_TRUE(two.transport.stepped());
                EXPECT_RC(COSAPI_RET_DEV_BUSY, inside) << "the download started inside the running one";
                EXPECT_EQ(commandsAfter, commandsBefore)
                    << "the download started inside the running one reached the loader";
                EXPECT_EQ(two.disk.model.flash(0x08010000, app.size()), app);
                const std::vector<uint8_t> commands = two.disk.model.commandBytes();
                EXPECT_EQ(std::vector<uint8_t>(commands.begin() + long(cleared), commands.end()),
                          (std::vector<uint8_t>{0xC5, 0xC5, 0xC5, 0xC1}))
                    << "the loader got other commands than the running download's three blocks and its start";
            }
}

TEST(DiskLoaderRoad, LoaderOfAnotherModelIsRefused)
{
    UsbDiskLoader disk;
    disk.model.setModelString("XYZ9");
    _COSAPI_ENUM_ELEMENT element;
    ASSERT_EQ(sim::findListedElement("0001:0004:00", COSTYPE_MASS_FPDISK_LOADER, element), "");
    void *h = nullptr;
    EXPECT_EQ(COSAPI_Connect(&element, nullptr, &h), COSAPI_RET_DEV_AUTH_FAIL);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(disk.model.commandBytes(), std::vector<uint8_t>{0xC0});
}

TEST(DiskLoaderRoad, TestFirmwareGoesBackToTheLoader)
{
    DiskLoaderModel model(DiskLoaderModel::Running::TestFirmware);
    DiskLoaderDevice dev(model);
    cosapi_sim::ScsiTestbed bed;
    cosapi_sim::ScsiDeviceSpec spec;
    spec.vendor = "TQRN    ";
    spec.disk = std::make_shared<protosim::EnvelopeScsiModel>(dev);
    ASSERT_TRUE(bed.add(spec)) << bed.error();
    _COSAPI_ENUM_ELEMENT element;
    ASSERT_EQ(sim::findListedElement("/dev/sg0", COSTYPE_MASS_FPDISK_TESTCOS, element), "");
    void *h = nullptr;
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &h), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_FPDisk_ClearCOS(h, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(model.running(), DiskLoaderModel::Running::Loader);
    EXPECT_EQ(model.commandBytes(), std::vector<uint8_t>{0xC1});
    EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
}

}  // namespace
}  // namespace loadertest
