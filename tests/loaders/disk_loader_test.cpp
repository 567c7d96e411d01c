// The fingerprint disk's loader (COS 23) and test firmware (COS 26) through
// the transport function list: the command blocks of the handshake, erase,
// download and start; how images are cut into blocks; what is refused
// before the first block; and the whole-file reader.
#include <gtest/gtest.h>

#include <cstdio>

#include "api/loaders/DevAPI_FPDiskLoader.h"
#include "LoaderRig.h"
#include "loader/DiskLoaderSim.h"
#include "proto/ProtoCodecs.h"

namespace loadertest {
namespace {

using loadersim::DiskLoaderDevice;
using loadersim::DiskLoaderModel;

// An image as a buffer: an empty one still has a pointer (a null image is a
// missing argument).
const uint8_t *buffer(const Bytes &image)
{
    static const uint8_t kNothing[1] = {0};
    return image.empty() ? kNothing : image.data();
}

uint32_t download(void *h, const Bytes &a, uint64_t addrA, const Bytes &b, uint64_t addrB, const Bytes &c,
                  uint64_t addrC)
{
    return COSAPI_Disk_DownloadCOS(h, nullptr, buffer(a), a.size(), addrA, buffer(b), b.size(), addrB, buffer(c),
                                   c.size(), addrC);
}

struct SeamDisk {
    explicit SeamDisk(_COSAPI_COSTYPE cosType, DiskLoaderModel::Running start = DiskLoaderModel::Running::Loader)
        : model(start), dev(model), conn(cosType, dev)
    {}
    DiskLoaderModel model;
    DiskLoaderDevice dev;
    FuncListConnection conn;
};

// Connecting runs the handshake: the product string with its length, and
// the model string back; erase and start have their fixed parameters.
TEST(DiskLoader, HandshakeEraseAndStartCarryTheirParameters)
{
    SeamDisk disk(COSTYPE_MASS_FPDISK_LOADER);
    ASSERT_NE(disk.conn.handle, nullptr);
    EXPECT_EQ(disk.model.productSeen(), "FPD");
    EXPECT_EQ(COSAPI_Disk_ClearCOS(disk.conn.handle, nullptr), COSAPI_RET_OK);
    const Bytes one(1, 0xAB), none;
    ASSERT_EQ(download(disk.conn.handle, one, 0x1000, none, 0, none, 0), COSAPI_RET_OK);
    EXPECT_EQ(disk.model.commandBytes(), (std::vector<uint8_t>{0xC0, 0xC3, 0xC5, 0xC1}));
    EXPECT_EQ(disk.model.erases(), 1u);
    EXPECT_EQ(disk.model.running(), DiskLoaderModel::Running::UserFirmware);

    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(disk.conn.handle, nullptr, 0, &info), COSAPI_RET_NOT_SUPPORTED);
}

// A loader that answers the handshake with another model is refused: the
// connection fails with DEV_AUTH_FAIL and the channel is closed.
TEST(DiskLoader, WrongModelStringRefusesTheConnection)
{
    for (const char *model : {"RUV2", "RUV", ""}) {
        SCOPED_TRACE(model);
        DiskLoaderModel m;
        m.setModelString(model);
        DiskLoaderDevice dev(m);
        sim::FuncListRegistration reg(dev);
        void *h = nullptr;
        EXPECT_EQ(sim::connectLikeCOSAPI(reg, COSTYPE_MASS_FPDISK_LOADER, &h), COSAPI_RET_DEV_AUTH_FAIL);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(dev.openHandles(), 0);
    }
}

// Images go out in blocks of 0x8000 bytes at their load addresses, a short
// last block for the rest; an empty image sends nothing; the flash ends with
// each image at its address.
TEST(DiskLoader, ImagesAreCutIntoBlocksAtTheirAddresses)
{
    SeamDisk disk(COSTYPE_MASS_FPDISK_LOADER);
    ASSERT_EQ(COSAPI_Disk_ClearCOS(disk.conn.handle, nullptr), COSAPI_RET_OK);
    const Bytes a = pattern(0x10000, 1), b = pattern(0x8001, 2), c;
    ASSERT_EQ(download(disk.conn.handle, a, 0x08000000, b, 0x08100000, c, 0x08200000), COSAPI_RET_OK);
    const std::vector<DiskLoaderModel::Block> blocks = disk.model.blocks();
    ASSERT_EQ(blocks.size(), 4u);
    const uint32_t expected[4][2] = {{0x08000000, 0x8000}, {0x08008000, 0x8000}, {0x08100000, 0x8000}, {0x08108000, 1}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(blocks[i].address, expected[i][0]) << i;
        EXPECT_EQ(blocks[i].length, expected[i][1]) << i;
    }
    EXPECT_EQ(disk.model.flash(0x08000000, a.size()), a);
    EXPECT_EQ(disk.model.flash(0x08100000, b.size()), b);
    EXPECT_EQ(disk.model.running(), DiskLoaderModel::Running::UserFirmware);
}

// Everything is checked before the first block: a missing image, an image
// that would run past the 32-bit addresses the blocks carry, three empty
// images (nothing to start).
TEST(DiskLoader, BadDownloadsAreRefusedBeforeTheFirstBlock)
{
    const Bytes small = pattern(16, 3), none;
    struct Case {
        const char *name;
        const uint8_t *second;
        uint64_t firstAddress;
        uint64_t firstLen;
        uint32_t expected;
    };
    const Case cases[] = {
        {"SecondImageMissing", nullptr, 0x1000, small.size(), COSAPI_RET_ARGUMENTBAD},
        {"RunsPastTheAddressSpace", buffer(none), 0xFFFFFFF8, small.size(), COSAPI_RET_ARGUMENTBAD},
        {"AddressBeyond32Bits", buffer(none), 0x100000000ull, small.size(), COSAPI_RET_ARGUMENTBAD},
        {"NothingToDownload", buffer(none), 0x1000, 0, COSAPI_RET_IN_DATA_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SeamDisk disk(COSTYPE_MASS_FPDISK_LOADER);
        ASSERT_EQ(COSAPI_Disk_ClearCOS(disk.conn.handle, nullptr), COSAPI_RET_OK);
        const size_t before = disk.model.commandBytes().size();
        EXPECT_EQ(COSAPI_Disk_DownloadCOS(disk.conn.handle, nullptr, small.data(), c.firstLen, c.firstAddress, c.second,
                                          0, 0x2000, buffer(none), 0, 0x3000),
                  c.expected);
        EXPECT_EQ(disk.model.commandBytes().size(), before);
    }
    // The last block may end exactly at the top of the address space.
    SeamDisk disk(COSTYPE_MASS_FPDISK_LOADER);
    ASSERT_EQ(COSAPI_Disk_ClearCOS(disk.conn.handle, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(download(disk.conn.handle, small, 0xFFFFFFF0, none, 0, none, 0), COSAPI_RET_OK);
}

// The first block the disk refuses ends the download; the firmware is not
// started.
TEST(DiskLoader, RefusedBlockEndsTheDownloadUnstarted)
{
    SeamDisk disk(COSTYPE_MASS_FPDISK_LOADER);
    ASSERT_EQ(COSAPI_Disk_ClearCOS(disk.conn.handle, nullptr), COSAPI_RET_OK);
    disk.model.refuseNext(0xC5);
    const Bytes a = pattern(0x9000, 4), none;
    EXPECT_EQ(download(disk.conn.handle, a, 0, none, 0, none, 0), COSAPI_RET_COMMUNICATE_FAIL);
    EXPECT_EQ(disk.model.commandBytes(), (std::vector<uint8_t>{0xC0, 0xC3, 0xC5}));
    EXPECT_EQ(disk.model.running(), DiskLoaderModel::Running::Loader);
}

// The test firmware goes back to the loader through its own disk-loader
// sender: C1 with target 0x10000; it offers no device information.
TEST(DiskTestFirmware, ClearSendsTheDiskBackToItsLoader)
{
    SeamDisk disk(COSTYPE_MASS_FPDISK_TESTCOS, DiskLoaderModel::Running::TestFirmware);
    ASSERT_NE(disk.conn.handle, nullptr);
    EXPECT_TRUE(disk.model.commandBytes().empty()) << "no handshake at connection";
    EXPECT_EQ(COSAPI_FPDisk_ClearCOS(disk.conn.handle, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(disk.model.running(), DiskLoaderModel::Running::Loader);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(disk.conn.handle, nullptr, 0, &info), COSAPI_RET_NOT_SUPPORTED);
}

// The whole-file reader: size query, too small a buffer, the whole file.
TEST(DiskLoader, ReadFileDataReadsTheWholeFile)
{
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const Bytes content = pattern(1000, 5);
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    uint64_t len = 0;
    EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(f, nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 1000u);
    Bytes buf(999);
    len = buf.size();
    EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(f, buf.data(), &len), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 1000u);
    buf.resize(1200);
    len = buf.size();
    ASSERT_EQ(DevAPI_FPDiskLoader::readFileData(f, buf.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), content);
    EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(nullptr, buf.data(), &len), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(f, buf.data(), nullptr), COSAPI_RET_ARGUMENTBAD);
    std::fclose(f);
}

}  // namespace
}  // namespace loadertest
