// The R874 loader's device object (COS 34): the resumable update (the
// loader tells how many records it holds; only the rest travel), the
// text-line download, the version, the baud-rate switch and raw line
// commands; over the transport function list and, for an interrupted and
// resumed update and the switch, over a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "LoaderRig.h"
#include "CommUtil.h"
#include "SerialComm.h"
#include "loader/LoaderAdapters.h"
#include "module/ModuleFrameCodec.h"
#include "proto/ProtoCodecs.h"
#include "serial/PtyDevice.h"

namespace loadertest {
namespace {

using loadersim::R874Loader;
using loadersim::StreamLoaderDevice;

uint32_t update(void *h, _deviceContext *ctx, const Bytes &image, ProgressLog *log = nullptr)
{
    return COSAPI_FPModule_UpdateCOS(h, ctx, image.data(), image.size(), log ? &ProgressLog::record : nullptr, log);
}

// The serial transport's waits for a pty loader: a read waits as usual
// (up to its time-out) while the loader may still answer, and times out at
// once when the loader has gone silent (decided by the simulator, not by the
// wall clock).
std::atomic<const loadersim::LoaderModel *> g_watched{nullptr};

int64_t clockNow()
{
    return CommUtil_GetTickCount();
}
int waitReadableUnlessSilent(int fd, int64_t timeoutMs)
{
    const int64_t deadline = CommUtil_GetTickCount() + timeoutMs;
    for (;;) {
        const int64_t left = deadline - CommUtil_GetTickCount();
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(std::max<int64_t>(0, std::min<int64_t>(left, 10))));
        if (ready != 0 || left <= 0)
            return ready;
        const loadersim::LoaderModel *m = g_watched.load();
        if (m != nullptr && m->silent())
            return 0;
    }
}
int waitWritable(int fd, int64_t)
{
    struct pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, -1);
}

class SilenceEndsReads {
public:
    explicit SilenceEndsReads(const loadersim::LoaderModel &m)
    {
        g_watched = &m;
        const SerialCommTiming timing = {clockNow, waitReadableUnlessSilent, waitWritable};
        SerialComm_Inner_SetTiming(&timing);
    }
    ~SilenceEndsReads()
    {
        SerialComm_Inner_SetTiming(nullptr);
        g_watched = nullptr;
    }
};

// The loader on a pseudo-terminal and the caller's line settings.
struct PtyLoader {
    PtyLoader() : pty(std::make_shared<loadersim::StreamLoaderPty>(loader))
    {
        line.baudRate = 57600;
        line.dataBits = 3;
        std::memset(&element, 0, sizeof element);
        element.cosType = COSTYPE_SERIAL_R874_LOADER;
        std::strncpy(element.path, pty.path().c_str(), sizeof element.path - 1);
    }
    void *connect()
    {
        void *h = nullptr;
        EXPECT_EQ(COSAPI_Connect(&element, &line, &h), COSAPI_RET_OK);
        return h;
    }
    R874Loader loader;
    cosapi_sim::PtyDevice pty;
    _deviceContext line{};
    _COSAPI_ENUM_ELEMENT element;
};

// An update that stops half-way (the loader hangs) is started again with the
// same image on a new connection: only the records the loader lacks travel,
// and it ends with the whole image.
TEST(R874Loader, InterruptedUpdateResumesWhereItStopped)
{
    PtyLoader dev;
    ASSERT_TRUE(dev.pty.ok());
    SilenceEndsReads clock(dev.loader);
    const Bytes image = throughFile(loadersim::makeStoredFrameImage(6, 200));

    dev.loader.silentFrom(3);
    void *h = dev.connect();
    ProgressLog first;
    EXPECT_EQ(update(h, &dev.line, image, &first), COSAPI_RET_DEV_TIMEOUT);
    EXPECT_EQ(first.percents, (std::vector<unsigned long>{0, 16, 33, 50}));
    EXPECT_EQ(COSAPI_DisConnect(h, &dev.line), COSAPI_RET_OK);
    EXPECT_EQ(dev.loader.heldRecords(), 3u);

    dev.loader.answerAgain();  // the loader was reset
    h = dev.connect();
    ProgressLog second;
    EXPECT_EQ(update(h, &dev.line, image, &second), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_DisConnect(h, &dev.line), COSAPI_RET_OK);
    EXPECT_EQ(second.percents, (std::vector<unsigned long>{0, 16, 33, 50, 66, 83, 100}));
    EXPECT_EQ(dev.loader.recordsOffered(), 4u + 3u) << "the resumed update sends only the three missing records";
    EXPECT_EQ(dev.loader.frameImage(), image);
}

// What the loader reports holding decides what travels: nothing held, all;
// the whole image, nothing (still ending with 100 and success); more than
// this image has, refused before any record. The loader knows only a count,
// not which image its records came from: another image of as many records
// after a complete update sends nothing, answers OK and leaves the earlier
// image on the device; after an update cut at its third record it sends only
// its own last two, and the device holds a mix of both.
TEST(R874Loader, HeldRecordsDecideWhatTravels)
{
    const Bytes image = loadersim::makeStoredFrameImage(4, 20);
    const Bytes other = loadersim::makeStoredFrameImage(4, 21);
    const Bytes longer = loadersim::makeStoredFrameImage(5, 20);
    ASSERT_NE(image, other);
    const auto halves = [](const Bytes &first, const Bytes &second) {
        Bytes mix(first.begin(), first.begin() + long(first.size() / 2));
        mix.insert(mix.end(), second.begin() + long(second.size() / 2), second.end());
        return mix;
    };
    struct Case {
        const char *name;
        Bytes before;    // an image the loader was sent first
        long cutBefore;  // the record of it the loader refuses (-1: none)
        uint32_t expected;
        size_t sent;
        std::vector<unsigned long> percents;
        Bytes held;  // what the device holds at the end
    };
    const Case cases[] = {
        {"NothingHeld", {}, -1, COSAPI_RET_OK, 4, {0, 25, 50, 75, 100}, image},
        {"AllHeld", image, -1, COSAPI_RET_OK, 0, {0, 25, 50, 75, 100}, image},
        {"MoreThanTheImageHas", longer, -1, COSAPI_RET_DEV_STATE_INVALID, 0, {}, longer},
        {"AnotherImageAfterACompleteUpdate", other, -1, COSAPI_RET_OK, 0, {0, 25, 50, 75, 100}, other},
        {"AnotherImageAfterACutUpdate", other, 2, COSAPI_RET_OK, 2, {0, 25, 50, 75, 100}, halves(other, image)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SeamLoader<R874Loader, StreamLoaderDevice> seam(COSTYPE_SERIAL_R874_LOADER);
        auto &loader = seam.loader;
        if (c.cutBefore >= 0)
            loader.refuseRecord(size_t(c.cutBefore), 0x01);
        if (!c.before.empty()) {
            EXPECT_EQ(update(seam.handle(), nullptr, c.before) == COSAPI_RET_OK, c.cutBefore < 0);
        }
        const size_t offered = loader.recordsOffered();
        ProgressLog log;
        EXPECT_EQ(update(seam.handle(), nullptr, image, &log), c.expected);
        EXPECT_EQ(loader.recordsOffered() - offered, c.sent);
        EXPECT_EQ(log.percents, c.percents);
        EXPECT_EQ(loader.frameImage(), c.held);
    }
}

TEST(R874Loader, HeldCountAnswerShorterThanFourBytesIsInvalid)
{
    SeamLoader<loadersim::ScriptedLine, StreamLoaderDevice> seam(COSTYPE_SERIAL_R874_LOADER);
    const Bytes query = modsim::buildFrame(Bytes{0xEE, 0xE0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    seam.loader.queue(modsim::buildFrame(Bytes{0x00, 0x00, 0x02, 0x00}));
    ProgressLog log;
    EXPECT_EQ(update(seam.handle(), nullptr, loadersim::makeStoredFrameImage(4, 20), &log),
              COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_TRUE(log.percents.empty());
    EXPECT_EQ(seam.dev.hostBytes(), query) << "the query alone, no record";
}

// A stored frame of length 1 holds a command without data: it goes out as
// that command alone, framed afresh.
TEST(R874Loader, StoredFrameWithoutDataTravelsAsTheCommandAlone)
{
    SeamLoader<R874Loader, StreamLoaderDevice> seam(COSTYPE_SERIAL_R874_LOADER);
    auto &loader = seam.loader;
    auto &dev = seam.dev;
    const Bytes bare = modsim::buildFrame(Bytes{0x5A});
    const Bytes image = concat({loadersim::makeStoredFrameImage(1, 3), bare});
    ASSERT_EQ(update(seam.handle(), nullptr, image), COSAPI_RET_OK);
    EXPECT_EQ(loader.frameImage(), image);
    const Bytes written = dev.hostBytes();
    EXPECT_EQ(Bytes(written.end() - bare.size(), written.end()), bare);
}

// The text download takes the 'U' lines and stops without error where a
// line should begin with something else (padding, a carriage return).
TEST(R874Loader, TextDownloadStopsAtTheFirstByteThatStartsNoLine)
{
    const Bytes lines = loadersim::makeTextImage(3, 10);
    for (const Bytes &tail : {Bytes{0x00, 0x00, 'U', 'X', '\n'}, Bytes{'\r', '\n'}}) {
        SeamLoader<R874Loader, StreamLoaderDevice> seam(COSTYPE_SERIAL_R874_LOADER);
        auto &loader = seam.loader;
        auto &dev = seam.dev;
        const Bytes image = concat({lines, tail});
        ProgressLog log;
        EXPECT_EQ(
            COSAPI_FPModule_DownloadCOS(seam.handle(), nullptr, image.data(), image.size(), &ProgressLog::record, &log),
            COSAPI_RET_OK);
        EXPECT_EQ(loader.textImage(), lines);
        EXPECT_EQ(dev.hostBytes(), lines) << "the framer writes each line as the image holds it";
        EXPECT_EQ(log.percents.size(), 4u);
        EXPECT_EQ(log.percents.back(), 100u);
    }
}

TEST(R874Loader, RefusedLineEndsTheDownloadWithItsStatus)
{
    SeamLoader<R874Loader, StreamLoaderDevice> seam(COSTYPE_SERIAL_R874_LOADER);
    auto &loader = seam.loader;
    loader.refuseRecord(1, 0x6581);
    const Bytes image = loadersim::makeTextImage(3, 10);
    ProgressLog log;
    EXPECT_EQ(
        COSAPI_FPModule_DownloadCOS(seam.handle(), nullptr, image.data(), image.size(), &ProgressLog::record, &log),
        COSAPI_RET_DEV_STORAGE_ERROR);
    EXPECT_EQ(log.percents.size(), 2u);
    EXPECT_EQ(loader.lines().size(), 2u);
}

// The version: asked whenever the mask passes, a mask of 0 included; four
// bytes at least; another bit is not offered and asks nothing.
TEST(R874Loader, VersionIsTheLoadersFourBytes)
{
    SeamLoader<R874Loader, StreamLoaderDevice> seam(COSTYPE_SERIAL_R874_LOADER);
    auto &dev = seam.dev;
    seam.loader.setVersion({'0', '.', '9', '3'});
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_GetDeviceInfo(seam.handle(), nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_OK);
    EXPECT_EQ(std::string(info.cosVersion, info.cosVersion + 4), "0.93");
    const size_t written = dev.hostBytes().size();
    EXPECT_EQ(COSAPI_GetDeviceInfo(seam.handle(), nullptr, 0, &info), COSAPI_RET_OK);
    EXPECT_EQ(dev.hostBytes().size(), 2 * written);
    EXPECT_EQ(COSAPI_GetDeviceInfo(seam.handle(), nullptr, DEVINFO_SERIAL_NUMBER, &info), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(dev.hostBytes().size(), 2 * written);

    SeamLoader<loadersim::ScriptedLine, StreamLoaderDevice> shortAnswer(COSTYPE_SERIAL_R874_LOADER);
    shortAnswer.loader.queue(modsim::buildFrame(Bytes{0x00, '0', '.', '9'}));
    EXPECT_EQ(COSAPI_GetDeviceInfo(shortAnswer.handle(), nullptr, DEVINFO_COS_VERSION, &info),
              COSAPI_RET_RECEIVE_DATA_INVALID);
}

// The loader is asked to run at 115200, its only other rate; the host's side
// of the line stays as it was. Any other rate is refused without a word.
TEST(R874Loader, BaudSwitchAsksForTheLoadersRateOnly)
{
    PtyLoader dev;
    ASSERT_TRUE(dev.pty.ok());
    void *h = dev.connect();
    EXPECT_EQ(COSAPI_SwitchSerialParameter(h, &dev.line, 57600, 0, 3, 0, 0), COSAPI_RET_ARGUMENTBAD);
    EXPECT_TRUE(dev.pty.received().empty());
    EXPECT_EQ(COSAPI_SwitchSerialParameter(h, &dev.line, 115200, 0, 3, 0, 0), COSAPI_RET_OK);
    const Bytes sent = dev.pty.received();
    EXPECT_EQ(std::string(sent.begin(), sent.end()), "U0060115200\n");
    EXPECT_EQ(dev.loader.baudSwitches(), 1u);
    const struct termios settings = dev.pty.lineSettings();
    EXPECT_EQ(cfgetospeed(&settings), B57600);
    EXPECT_EQ(COSAPI_DisConnect(h, &dev.line), COSAPI_RET_OK);
}

// A raw command travels as one binary line; its answer comes back as the
// loader sent it, data and status word, the status not judged.
TEST(R874Loader, RawCommandIsOneBinaryLine)
{
    SeamLoader<R874Loader, StreamLoaderDevice> seam(COSTYPE_SERIAL_R874_LOADER);
    auto &loader = seam.loader;
    auto &dev = seam.dev;
    loader.queueLineAnswer(protosim::textAnswer({0x12, 0x34}, 0x6A82));
    const Bytes cmd{0x01, 0xA2};
    Bytes out(8);
    uint64_t len = out.size();
    ASSERT_EQ(COSAPI_SendCommand(seam.handle(), nullptr, cmd.data(), cmd.size(), out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), (Bytes{0x12, 0x34, 0x6A, 0x82}));
    const Bytes written = dev.hostBytes();
    EXPECT_EQ(std::string(written.begin(), written.end()), "U01A2\n");
    EXPECT_EQ(COSAPI_SendCommand(seam.handle(), nullptr, cmd.data(), cmd.size(), out.data(), nullptr),
              COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(dev.hostBytes().size(), written.size());
}

}  // namespace
}  // namespace loadertest
