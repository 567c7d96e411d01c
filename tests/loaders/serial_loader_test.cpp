// The serial module loader's device object (COS 32) through the transport
// function list: records as data of command 0xEE, the loader version, raw
// frames, and the download it does not offer.
#include <gtest/gtest.h>

#include <cstring>

#include "flat/COSInstance.h"
#include "flat/COSAPI_Connect.h"
#include "api/device/DevAPI.h"
#include "LoaderRig.h"
#include "loader/LoaderAdapters.h"
#include "module/ModuleFrameCodec.h"

namespace loadertest {
namespace {

using loadersim::SerialApduLoader;
using loadersim::StreamLoaderDevice;

DevAPI &devApiOf(void *handle)
{
    return *COSAPI_Inner_Context(handle)->instance->devAPI;
}

TEST(SerialLoader, EachRecordIsTheDataOfOneLoaderCommand)
{
    SeamLoader<SerialApduLoader, StreamLoaderDevice> seam(COSTYPE_SERIAL_FP_LOADER);
    auto &loader = seam.loader;
    auto &dev = seam.dev;
    const Bytes image = loadersim::makeApduImage(3, 93);
    ASSERT_EQ(COSAPI_FPModule_UpdateCOS(seam.handle(), nullptr, image.data(), image.size(), nullptr, nullptr),
              COSAPI_RET_OK);
    Bytes expected;
    for (size_t i = 0; i < 3; ++i) {
        Bytes payload{0xEE};
        payload.insert(payload.end(), image.begin() + i * 100, image.begin() + (i + 1) * 100);
        const Bytes frame = modsim::buildFrame(payload);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(dev.hostBytes(), expected);
    EXPECT_EQ(loader.image(), image);
}

// Version: the loader's byte plus one in cosVersion[0]; the other three
// bytes stay as the caller's record had them. A mask without the version
// asks nothing; another bit is not offered.
TEST(SerialLoader, VersionByteComesBackRaisedByOne)
{
    SeamLoader<SerialApduLoader, StreamLoaderDevice> seam(COSTYPE_SERIAL_FP_LOADER);
    auto &loader = seam.loader;
    loader.setVersion(0xFF);
    _COSAPI_DevInfo info{};
    std::memset(info.cosVersion, 0x77, sizeof info.cosVersion);
    ASSERT_EQ(devApiOf(seam.handle())
                  .getDeviceInfo(COSAPI_Inner_Context(seam.handle())->devHandle, nullptr, DEVINFO_COS_VERSION, nullptr,
                                 &info),
              COSAPI_RET_OK);
    EXPECT_EQ(Bytes(info.cosVersion, info.cosVersion + 4), (Bytes{0x00, 0x77, 0x77, 0x77}));
    EXPECT_EQ(loader.versionQueries(), 1u);

    EXPECT_EQ(COSAPI_GetDeviceInfo(seam.handle(), nullptr, 0, &info), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_GetDeviceInfo(seam.handle(), nullptr, DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION, &info),
              COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(loader.versionQueries(), 1u);
}

// A version answer without data is refused; so is one the loader marks as
// failed.
TEST(SerialLoader, VersionAnswerWithoutDataIsInvalid)
{
    SeamLoader<loadersim::ScriptedLine, StreamLoaderDevice> seam(COSTYPE_SERIAL_FP_LOADER);
    for (const Bytes &payload : {Bytes{0x00}, Bytes{0xFC, 0x03}})
        seam.loader.queue(modsim::buildFrame(payload));
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(seam.handle(), nullptr, DEVINFO_COS_VERSION, &info),
              COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(COSAPI_GetDeviceInfo(seam.handle(), nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_COMMAND_INVALID);
}

// The serial module loader takes no download: the call answers "not
// supported" instead of reporting a download that never happened.
TEST(SerialLoader, DownloadIsNotOffered)
{
    SeamLoader<SerialApduLoader, StreamLoaderDevice> seam(COSTYPE_SERIAL_FP_LOADER);
    auto &dev = seam.dev;
    const Bytes image = loadersim::makeApduImage(2, 10);
    ProgressLog log;
    EXPECT_EQ(
        COSAPI_FPModule_DownloadCOS(seam.handle(), nullptr, image.data(), image.size(), &ProgressLog::record, &log),
        COSAPI_RET_NOT_SUPPORTED);
    EXPECT_TRUE(dev.hostBytes().empty());
    EXPECT_TRUE(log.percents.empty());
}

// Raw frames: the caller's frame without its CRC goes out with one, and the
// answer frame comes back without its CRC, the confirmation code unread.
TEST(SerialLoader, RawFramesGetTheirChecksumAndComeBackUnread)
{
    SeamLoader<SerialApduLoader, StreamLoaderDevice> seam(COSTYPE_SERIAL_FP_LOADER);
    auto &dev = seam.dev;
    const Bytes frame{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
    Bytes out(64);
    uint64_t len = out.size();
    ASSERT_EQ(COSAPI_SendCommand(seam.handle(), nullptr, frame.data(), frame.size(), out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(dev.hostBytes(), concat({frame, Bytes{0xB4, 0x83}}));
    const Bytes answer = modsim::buildFrame(Bytes{loadersim::code::CommandInvalid});
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), Bytes(answer.begin(), answer.end() - 2));
}

}  // namespace
}  // namespace loadertest
