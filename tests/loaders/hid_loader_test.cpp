// The HID firmware loaders' device object through the transport function
// list: what each record looks like on the wire, the progress rule, the
// time-out every record's reports run under, loaders that stop answering,
// the record size a HID message can carry, and raw commands.
#include <gtest/gtest.h>

#include "flat/COSInstance.h"
#include "api/loaders/DevAPI_EWalletLoader.h"
#include "LoaderRig.h"
#include "loader/LoaderAdapters.h"
#include "proto/ProtoCodecs.h"

namespace loadertest {
namespace {

using loadersim::HidApduLoader;
using loadersim::HidLoaderDevice;

TEST(HidLoader, RecordsGoOutAsLittleEndianExtendedApdusInMarkedReports)
{
    SeamLoader<HidApduLoader, HidLoaderDevice> seam(COSTYPE_HID_EWALLET_LOADER);
    auto &loader = seam.loader;
    auto &dev = seam.dev;
    // Byte 4 of a record is not interpreted: the wire carries 00 there.
    Bytes image = loadersim::makeApduImage(2, 0x12C);
    image[4] = 0x5A;
    ASSERT_EQ(COSAPI_FPModule_UpdateCOS(seam.handle(), nullptr, image.data(), image.size(), nullptr, nullptr),
              COSAPI_RET_OK);
    Bytes expected = image;
    expected[4] = 0x00;
    EXPECT_EQ(loader.image(), expected);
    EXPECT_EQ(protosim::hexDigits(Bytes(expected.begin(), expected.begin() + 8)), "80D00000002C0101");
    EXPECT_EQ(dev.pipe().lastMarker(), 0xC0);
    EXPECT_EQ(loader.recordCount(), 2u);
}

// Three records of 100 bytes each: 0, 33, 66, then 100.
TEST(HidLoader, ProgressIsReportedBeforeEachRecordAndOnceAtTheEnd)
{
    SeamLoader<HidApduLoader, HidLoaderDevice> seam(COSTYPE_HID_HALCYQ2_LOADER);
    const Bytes image = loadersim::makeApduImage(3, 93);
    ProgressLog log;
    ASSERT_EQ(COSAPI_FPModule_UpdateCOS(seam.handle(), nullptr, image.data(), image.size(), &ProgressLog::record, &log),
              COSAPI_RET_OK);
    EXPECT_EQ(log.percents, (std::vector<unsigned long>{0, 33, 66, 100}));
}

// Without a limit of the caller's, every report of an update waits at most
// the loader's own record time-out (a HID read without one waits for ever);
// a caller's limit replaces it, whole for every report: the loader's answers
// take a while, and the reports of the second record get no less than those
// of the first.
TEST(HidLoader, EveryReportOfAnUpdateRunsUnderATimeOut)
{
    for (const uint64_t callerLimit : {uint64_t(0), uint64_t(2500)}) {
        SCOPED_TRACE(callerLimit);
        SeamLoader<HidApduLoader, HidLoaderDevice> seam(COSTYPE_HID_WBF_LOADER);
        auto &dev = seam.dev;
        dev.setAnswerDelay(20);
        _deviceContext ctx{};
        ctx.timeoutValid = callerLimit ? 1 : 0;
        ctx.timeoutMs = callerLimit;
        const Bytes image = loadersim::makeApduImage(2, 200);
        ASSERT_EQ(COSAPI_FPModule_UpdateCOS(seam.handle(), &ctx, image.data(), image.size(), nullptr, nullptr),
                  COSAPI_RET_OK);
        const std::vector<_deviceContext> blocks = dev.blocks();
        ASSERT_FALSE(blocks.empty());
        std::vector<uint64_t> limits;
        for (const _deviceContext &b : blocks)
            limits.push_back(b.timeoutValid ? b.timeoutMs : 0);
        EXPECT_EQ(limits, std::vector<uint64_t>(blocks.size(),
                                                callerLimit ? callerLimit : DevAPI_EWalletLoader::kRecordTimeoutMs));
    }
}

// The caller's time-out is the limit of each report, not of the update: a
// loader whose every answer comes well within it takes a whole image whose
// records together take twice as long, and one whose answer comes later
// than it ends the update at the first record (which the loader carried out;
// only its answer is late), sending nothing more.
TEST(HidLoader, TheCallersTimeOutLimitsEachReportOfAnUpdate)
{
    constexpr uint64_t kCallerLimitMs = 150;
    struct Case {
        const char *name;
        int answerDelayMs;
        uint32_t expected;
        size_t recordsKept;  // records that reached the loader
        std::vector<unsigned long> percents;
    };
    const Case cases[] = {
        {"answersWellWithinTheLimit", 50, COSAPI_RET_OK, 6, {0, 16, 33, 50, 66, 83, 100}},
        {"answersLaterThanTheLimit", 400, COSAPI_RET_DEV_TIMEOUT, 1, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SeamLoader<HidApduLoader, HidLoaderDevice> seam(COSTYPE_HID_HALCYQ2_LOADER);
        seam.dev.setAnswerDelay(c.answerDelayMs);
        _deviceContext ctx{};
        ctx.timeoutValid = 1;
        ctx.timeoutMs = kCallerLimitMs;
        const Bytes image = loadersim::makeApduImage(6, 93);
        ProgressLog log;
        EXPECT_EQ(
            COSAPI_FPModule_UpdateCOS(seam.handle(), &ctx, image.data(), image.size(), &ProgressLog::record, &log),
            c.expected);
        EXPECT_EQ(seam.loader.recordCount(), c.recordsKept);
        EXPECT_EQ(log.percents, c.percents);
        if (c.expected == COSAPI_RET_OK) {
            EXPECT_EQ(seam.loader.image(), image);
        }
    }
}

// A loader that stops answering in the middle ends the update with the
// transport's failure; nothing is reported after the record that failed.
TEST(HidLoader, LoaderThatStopsAnsweringEndsTheUpdate)
{
    struct Case {
        const char *name;
        bool vanish;
        uint32_t expected;
    };
    for (const Case &c :
         {Case{"silent", false, COSAPI_RET_DEV_TIMEOUT}, Case{"unplugged", true, COSAPI_RET_COMMUNICATE_FAIL}}) {
        SCOPED_TRACE(c.name);
        SeamLoader<HidApduLoader, HidLoaderDevice> seam(COSTYPE_HID_EWALLET_LOADER);
        auto &loader = seam.loader;
        if (c.vanish)
            loader.vanishAt(1);
        else
            loader.silentFrom(1);
        const Bytes image = loadersim::makeApduImage(3, 93);
        ProgressLog log;
        EXPECT_EQ(
            COSAPI_FPModule_UpdateCOS(seam.handle(), nullptr, image.data(), image.size(), &ProgressLog::record, &log),
            c.expected);
        EXPECT_EQ(log.percents, (std::vector<unsigned long>{0, 33}));
        EXPECT_EQ(loader.recordCount(), 1u);
    }
}

// A HID message carries at most 65535 bytes: a record of 7 + 65528 bytes
// travels, one byte more could never be sent whole and the image is
// refused before its first record.
TEST(HidLoader, RecordsLongerThanAMessageAreRefusedBeforeTheFirstRecord)
{
    SeamLoader<HidApduLoader, HidLoaderDevice> seam(COSTYPE_HID_EWALLET_LOADER);
    auto &loader = seam.loader;
    auto &dev = seam.dev;
    const Bytes fits = loadersim::makeApduImage(1, 65528);
    ASSERT_EQ(COSAPI_FPModule_UpdateCOS(seam.handle(), nullptr, fits.data(), fits.size(), nullptr, nullptr),
              COSAPI_RET_OK);
    EXPECT_EQ(loader.image(), fits);

    const Bytes tooLong = concat({loadersim::makeApduImage(1, 10), loadersim::makeApduImage(1, 65529)});
    const size_t messagesBefore = dev.pipe().messages();
    EXPECT_EQ(COSAPI_FPModule_UpdateCOS(seam.handle(), nullptr, tooLong.data(), tooLong.size(), nullptr, nullptr),
              COSAPI_RET_IN_DATA_INVALID);
    EXPECT_EQ(dev.pipe().messages(), messagesBefore);
}

TEST(HidLoader, RawCommandsPassThroughUnreadAndNoDeviceInformationIsOffered)
{
    SeamLoader<HidApduLoader, HidLoaderDevice> seam(COSTYPE_HID_EWALLET_LOADER);
    auto &loader = seam.loader;
    loader.setRawAnswer({0x01, 0x02, 0x6A, 0x82});
    const Bytes cmd{0x80, 0xCA, 0x00, 0x00, 0x02};
    uint64_t len = 0;
    ASSERT_EQ(COSAPI_SendCommand(seam.handle(), nullptr, cmd.data(), cmd.size(), nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 4u);
    Bytes out(3);
    len = out.size();
    EXPECT_EQ(COSAPI_SendCommand(seam.handle(), nullptr, cmd.data(), cmd.size(), out.data(), &len),
              COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 3u);
    out.resize(8);
    len = out.size();
    ASSERT_EQ(COSAPI_SendCommand(seam.handle(), nullptr, cmd.data(), cmd.size(), out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), (Bytes{0x01, 0x02, 0x6A, 0x82}));
    EXPECT_EQ(loader.rawCommands(), std::vector<Bytes>(3, cmd));
    EXPECT_EQ(COSAPI_SendCommand(seam.handle(), nullptr, cmd.data(), cmd.size(), out.data(), nullptr),
              COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(loader.rawCommands().size(), 3u);

    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(seam.handle(), nullptr, 0, &info), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(seam.handle(), nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_FPModule_DownloadCOS(seam.handle(), nullptr, cmd.data(), cmd.size(), nullptr, nullptr),
              COSAPI_RET_NOT_SUPPORTED);
}

}  // namespace
}  // namespace loadertest
