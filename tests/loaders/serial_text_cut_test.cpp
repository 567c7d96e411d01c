// The R874 loader (COS 34) on a pseudo-terminal after an exchange that a call
// bound cut short: the loader still answers the cut request, later, and the
// next exchange on the port, of whichever connection, awaits that answer and
// drops it. So the next download reports the loader's refusal of a line (its
// last, or its first, which meets the cut request's answer), and a download
// that answers OK left every line with the loader.
//
// Nothing here hangs on the machine's speed. The line's clock is held still
// and moves only where the loader or the row moves it: it passes the call
// bound when the loader takes the cut request, and the answer to that request
// comes where the row lets it go. A read waits as long as the loader still
// has something to send and not at all once it has sent all it will send
// unprompted, as the simulator decides (never longer than kGuardMs of real
// time).
//
// A held clock and reads that end as the loader falls idle do not show how
// long the next exchange waits for the owed answer: the rows on a running
// clock give every read the real wait it asks for. There the cut is made by
// the time-out of each read (kRunningCutTimeOutMs, which the lines before the
// cut one have for their answers too), and the next download, whose reads
// have no time-out of the caller's, must go on as soon as the owed line has
// come: well before the end of the window the answer is owed for, which a
// wait for another kind of answer (a module frame, whose start never comes)
// would last to.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "COSAPI_CallBound.h"
#include "CommUtil.h"
#include "DeviceClock.h"
#include "LoaderRig.h"
#include "ReturnCodeAssert.h"
#include "SerialComm.h"
#include "SerialLineWaits.h"
#include "loader/LoaderModels.h"
#include "senders/SerialLine.h"
#include "serial/PtyDevice.h"

namespace loadertest {
namespace {

using loadersim::R874Loader;

constexpr int64_t kStartMs = 1000000;
constexpr uint64_t kBoundMs = 100;       // the call bound of the cut call
constexpr int64_t kAnswerAfterMs = 400;  // the cut request's answer, after the request came
constexpr int64_t kLaterMs = 600;        // the next call, after the cut
constexpr int kGuardMs = 20000;          // the longest real wait of any one read
// On a running clock: the time-out of each read of the cut download.
constexpr uint64_t kRunningCutTimeOutMs = 1000;
// On a running clock: the time-out of each read of a download that meets the
// answer while it is still owed.
constexpr uint64_t kShortTimeOutMs = 300;

enum class Clock {
    Held,     // moved by the loader and the row; reads end as the loader falls idle
    Running,  // the real clock, and reads that wait as long as they ask
};

// ---- The line's clock and waits ----------------------------------------------

// Installed for the life of an object: the clock held at kStartMs, and reads
// that wait on the loader, not on the clock; or, on a running clock, the real
// clock and reads that wait as long as they ask. A read that may wait longer
// than the wait for a quiet line does first runs the action set with
// atEachAwait, until the action reports that it is done.
class LoaderDrivenLine {
public:
    LoaderDrivenLine(cosapi_sim::PtyDevice &pty, Clock clock)
    {
        at() = kStartMs;
        running() = clock == Clock::Running;
        device() = &pty;
        const SerialCommTiming timing = {now, waitReadable, waitWritable};
        SerialComm_Inner_SetTiming(&timing);
    }
    ~LoaderDrivenLine()
    {
        SerialComm_Inner_SetTiming(nullptr);
        device() = nullptr;
        std::lock_guard<std::mutex> lock(actionMutex());
        action() = nullptr;
    }
    LoaderDrivenLine(const LoaderDrivenLine &) = delete;
    LoaderDrivenLine &operator=(const LoaderDrivenLine &) = delete;

    static int64_t nowMs() { return now(); }
    // They do not move a running clock.
    static void moveOn(int64_t ms) { at() += ms; }
    static void moveTo(int64_t ms) { at() = ms; }
    static void atEachAwait(std::function<bool()> f)
    {
        std::lock_guard<std::mutex> lock(actionMutex());
        action() = std::move(f);
    }

private:
    static std::atomic<int64_t> &at()
    {
        static std::atomic<int64_t> ms{0};
        return ms;
    }
    static std::atomic<bool> &running()
    {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static std::atomic<cosapi_sim::PtyDevice *> &device()
    {
        static std::atomic<cosapi_sim::PtyDevice *> pty{nullptr};
        return pty;
    }
    static std::mutex &actionMutex()
    {
        static std::mutex m;
        return m;
    }
    static std::function<bool()> &action()
    {
        static std::function<bool()> f;
        return f;
    }
    static int64_t now() { return running() ? CommUtil_GetTickCount() : at().load(); }
    static int waitReadable(int fd, int64_t timeoutMs)
    {
        if (timeoutMs > static_cast<int64_t>(SerialLine::kDiscardWaitMs)) {
            std::function<bool()> f;
            {
                std::lock_guard<std::mutex> lock(actionMutex());
                f.swap(action());
            }
            if (f && !f()) {
                std::lock_guard<std::mutex> lock(actionMutex());
                if (!action())
                    action().swap(f);
            }
        }
        if (running())
            return linewaits::pollFor(fd, POLLIN, timeoutMs);
        const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
        for (;;) {
            // Idle first: whatever the loader sent before it fell idle is
            // then seen by the poll (which pushes the line's buffer through).
            cosapi_sim::PtyDevice *pty = device().load();
            const bool idle = pty == nullptr || pty->waitIdle(0);
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, idle ? 0 : 5);
            if (ready != 0 || idle || std::chrono::steady_clock::now() >= guard)
                return ready;
        }
    }
    static int waitWritable(int fd, int64_t timeoutMs) { return linewaits::pollFor(fd, POLLOUT, timeoutMs); }
};

// ---- The loader, with one answer kept back ----------------------------------

// The R874 loader behind the line. Its answer to one request (counted from 0
// over the line's life, text lines and module frames alike) is kept back:
// when that request comes the clock moves on past the call bound, and the
// answer goes only when the row lets it go, as a late answer does: at once,
// or at the host's next wait for an answer or before the loader's next
// answer, whichever comes first (a loader answers in order).
class LoaderKeepingAnAnswer : public cosapi_sim::ByteStreamModel {
public:
    LoaderKeepingAnAnswer(R874Loader &loader, size_t keptAnswer) : loader_(loader), kept_(keptAnswer) {}

    void onInput(const cosapi_sim::Bytes &input, cosapi_sim::SerialScript &reply) override
    {
        const Bytes out = loader_.onBytes(input.data(), input.size());
        if (out.empty())
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (answers_++ == kept_) {
            keptBytes_ = out;
            came_ = true;
            cameAtMs_ = LoaderDrivenLine::nowMs();
            LoaderDrivenLine::moveOn(kBoundMs);
            return;
        }
        if (due_)
            sendKept(reply, takeLocked());
        reply.send(out);
    }
    // The kept request came: when it came.
    bool came(int64_t *atMs) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        *atMs = cameAtMs_;
        return came_;
    }
    bool stillKept() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return !keptBytes_.empty();
    }
    // The kept answer goes now, and reaches the host's side of the line.
    void letGo(cosapi_sim::PtyDevice &pty)
    {
        cosapi_sim::SerialScript script;
        Bytes answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            answer = takeLocked();
        }
        sendKept(script, answer);
        pty.play(script);
        ASSERT_TRUE(pty.waitHostPending(answer.size(), kGuardMs)) << "the kept answer never reached the line";
    }
    // It goes before the loader's next answer, or at the host's next wait
    // for an answer while the loader has nothing of the host's in hand.
    void letGoAtTheNextTurn(cosapi_sim::PtyDevice &pty)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            due_ = true;
        }
        LoaderDrivenLine::atEachAwait([this, &pty] {
            // The host waits in this thread: while the loader has a request
            // of the host's in hand, the kept answer goes before its answer.
            const bool idle = pty.waitIdle(0);
            cosapi_sim::SerialScript script;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!due_)
                    return true;
                if (!idle)
                    return false;
                sendKept(script, takeLocked());
            }
            pty.play(script);
            return true;
        });
    }

private:
    // The kept answer, once.
    Bytes takeLocked()
    {
        due_ = false;
        Bytes answer;
        answer.swap(keptBytes_);
        return answer;
    }
    // The kept answer into script, kAnswerAfterMs after its request came.
    void sendKept(cosapi_sim::SerialScript &script, const Bytes &answer) const
    {
        LoaderDrivenLine::moveTo(cameAtMs_ + kAnswerAfterMs);
        script.send(answer);
    }

    R874Loader &loader_;
    const size_t kept_;
    mutable std::mutex mutex_;
    size_t answers_ = 0;
    Bytes keptBytes_;
    bool came_ = false;
    int64_t cameAtMs_ = 0;
    bool due_ = false;
};

// ---- Rows ----------------------------------------------------------------------

enum class Cut {
    ThirdLineOfADownload,  // a text line: its answer is a line
    VersionQuery,          // a module frame: its answer is a frame
};
enum class Next {
    SameConnection,
    OtherOpenedBefore,  // opened before the cut; the cut connection is closed after it
    NewAfterTheClose,   // the cut connection is closed, then a new one opened
};
enum class When {
    AtOnce,  // the answer comes while the next call waits on the line
    Later,   // kLaterMs after the cut, the answer long on the line
};

struct CutRow {
    const char *name;
    Cut cut;
    Next next;
    When when;
    size_t refusedLine;  // of the next download's kLines lines, from 0
    Clock clock = Clock::Held;
    // Before the answer goes, a download with a time-out of kShortTimeOutMs
    // on the connection of the next one meets it.
    bool shortCallFirst = false;
};

constexpr size_t kLines = 6;
constexpr size_t kLastLine = kLines - 1;

void PrintTo(const CutRow &row, std::ostream *os)
{
    *os << row.name;
}

struct Port {
    explicit Port(const std::string &path)
    {
        line.baudRate = 57600;
        line.dataBits = 3;  // eight data bits
        element.cosType = COSTYPE_SERIAL_R874_LOADER;
        std::strncpy(element.path, path.c_str(), sizeof element.path - 1);
    }
    void *connect()
    {
        void *h = nullptr;
        EXPECT_RC(COSAPI_RET_OK, COSAPI_Connect(&element, &line, &h));
        return h;
    }
    uint32_t download(void *h, const Bytes &image) { return download(h, image, &line); }
    uint32_t download(void *h, const Bytes &image, _deviceContext *block)
    {
        return COSAPI_FPModule_DownloadCOS(h, block, image.data(), image.size(), nullptr, nullptr);
    }
    void close(void *&h)
    {
        if (h != nullptr) {
            EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, &line));
        }
        h = nullptr;
    }
    _deviceContext line{};
    _COSAPI_ENUM_ELEMENT element{};
};

class CutTextLoaderExchange : public ::testing::TestWithParam<CutRow> {};

TEST_P(CutTextLoaderExchange, NextDownloadReportsTheLoadersRefusal)
{
    const CutRow &row = GetParam();
    R874Loader loader;
    const bool cutLine = row.cut == Cut::ThirdLineOfADownload;
    auto line = std::make_shared<LoaderKeepingAnAnswer>(loader, cutLine ? 2 : 0);
    cosapi_sim::PtyDevice pty(line);
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
    LoaderDrivenLine clock(pty, row.clock);
    Port port(pty.path());

    void *cut = port.connect();
    void *other = row.next == Next::OtherOpenedBefore ? port.connect() : nullptr;
    ASSERT_NE(cut, nullptr);

    // The cut command is written after this.
    const int64_t beforeTheCutMs = DeviceClock_NowMs();
    {
        std::optional<COSAPI_CallBoundScope> bound;
        _deviceContext block = port.line;
        if (row.clock == Clock::Held) {
            bound.emplace(kBoundMs);
        } else {
            block.timeoutValid = 1;
            block.timeoutMs = kRunningCutTimeOutMs;
        }
        if (cutLine) {
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, port.download(cut, loadersim::makeTextImage(5, 16), &block));
        } else {
            _COSAPI_DevInfo info{};
            EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, COSAPI_GetDeviceInfo(cut, &block, DEVINFO_COS_VERSION, &info));
        }
    }
    int64_t cameAtMs = 0;
    ASSERT_TRUE(line->came(&cameAtMs)) << "the cut call never wrote the request whose answer is kept back";
    ASSERT_EQ(loader.recordsOffered(), cutLine ? 3u : 0u) << "the call was cut elsewhere than at the kept request";

    if (row.shortCallFirst) {
        // A download whose reads have a short time-out meets the answer
        // while the loader still keeps it: it waits for it no longer than
        // its time-out and answers DEV_TIMEOUT with nothing written, and the
        // answer stays owed to the download after it.
        void *meeting = row.next == Next::OtherOpenedBefore ? other : cut;
        _deviceContext block = port.line;
        block.timeoutValid = 1;
        block.timeoutMs = kShortTimeOutMs;
        const size_t written = pty.received().size();
        EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, port.download(meeting, loadersim::makeTextImage(kLines, 20), &block));
        EXPECT_LT(DeviceClock_NowMs(), beforeTheCutMs + SerialLine::kDefaultSyncBudgetMs)
            << "the download with a short time-out returned only at the owed window's end";
        EXPECT_EQ(pty.received().size(), written) << "a line was written while the answer was owed";
        ASSERT_TRUE(line->stillKept());
    }

    if (row.when == When::Later) {
        ASSERT_NO_FATAL_FAILURE(line->letGo(pty));
        LoaderDrivenLine::moveTo(cameAtMs + static_cast<int64_t>(kBoundMs) + kLaterMs);
    } else {
        line->letGoAtTheNextTurn(pty);
    }

    void *next = cut;
    if (row.next != Next::SameConnection)
        port.close(cut);
    if (row.next == Next::OtherOpenedBefore)
        next = other;
    if (row.next == Next::NewAfterTheClose)
        next = port.connect();
    ASSERT_NE(next, nullptr);

    const Bytes image = loadersim::makeTextImage(kLines, 20);
    loader.refuseRecord(loader.recordsOffered() + row.refusedLine, 0x6A80);
    const size_t linesBefore = loader.lines().size();
    EXPECT_RC(COSAPI_RET_IN_DATA_INVALID, port.download(next, image))
        << "a line's status was read from another answer: the cut request's answer was taken for a line's";
    if (row.clock == Clock::Running) {
        EXPECT_LT(DeviceClock_NowMs(), beforeTheCutMs + SerialLine::kDefaultSyncBudgetMs)
            << "the next download waited for the owed answer to the end of its window";
    }
    EXPECT_EQ(loader.lines().size() - linesBefore, row.refusedLine + 1)
        << "the loader did not get the lines up to the refused one, and no more, before the call returned";
    EXPECT_FALSE(line->stillKept()) << "the kept answer was never let go";

    // A download that answers OK left every line with the loader.
    loader.erase();
    EXPECT_RC(COSAPI_RET_OK, port.download(next, image));
    EXPECT_EQ(loader.textImage(), image) << "the loader does not hold every line of a download that answered OK";
    _COSAPI_DevInfo info{};
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetDeviceInfo(next, &port.line, DEVINFO_COS_VERSION, &info));
    EXPECT_EQ(std::string(info.cosVersion, info.cosVersion + 4), "4.01");

    port.close(next);
}

// The loader refuses the next download's last line, as a real refusal of a
// corrupt image ends; its first line, where the cut request's answer meets
// the first line's.
const CutRow kCutRows[] = {
    {"LineSameConnectionAtOnce", Cut::ThirdLineOfADownload, Next::SameConnection, When::AtOnce, kLastLine},
    {"LineSameConnectionLater", Cut::ThirdLineOfADownload, Next::SameConnection, When::Later, kLastLine},
    {"LineOtherConnectionAtOnce", Cut::ThirdLineOfADownload, Next::OtherOpenedBefore, When::AtOnce, kLastLine},
    {"LineOtherConnectionLater", Cut::ThirdLineOfADownload, Next::OtherOpenedBefore, When::Later, kLastLine},
    {"LineNewConnectionAtOnce", Cut::ThirdLineOfADownload, Next::NewAfterTheClose, When::AtOnce, kLastLine},
    {"LineNewConnectionLater", Cut::ThirdLineOfADownload, Next::NewAfterTheClose, When::Later, kLastLine},
    {"LineSameConnectionAtOnceFirstRefused", Cut::ThirdLineOfADownload, Next::SameConnection, When::AtOnce, 0},
    {"LineSameConnectionLaterFirstRefused", Cut::ThirdLineOfADownload, Next::SameConnection, When::Later, 0},
    {"LineOtherConnectionAtOnceFirstRefused", Cut::ThirdLineOfADownload, Next::OtherOpenedBefore, When::AtOnce, 0},
    {"LineNewConnectionAtOnceFirstRefused", Cut::ThirdLineOfADownload, Next::NewAfterTheClose, When::AtOnce, 0},
    {"VersionFrameSameConnectionAtOnce", Cut::VersionQuery, Next::SameConnection, When::AtOnce, kLastLine},
    {"VersionFrameNewConnectionAtOnce", Cut::VersionQuery, Next::NewAfterTheClose, When::AtOnce, kLastLine},
    {"VersionFrameSameConnectionAtOnceFirstRefused", Cut::VersionQuery, Next::SameConnection, When::AtOnce, 0},
    // On a running clock. A connection opened after the close would await
    // the answer only as long as it is handed on, which the cut read's own
    // time-out outlasts.
    {"RunningClockLineSameConnectionAtOnce", Cut::ThirdLineOfADownload, Next::SameConnection, When::AtOnce, kLastLine,
     Clock::Running},
    {"RunningClockLineSameConnectionLater", Cut::ThirdLineOfADownload, Next::SameConnection, When::Later, kLastLine,
     Clock::Running},
    {"RunningClockLineOtherConnectionAtOnce", Cut::ThirdLineOfADownload, Next::OtherOpenedBefore, When::AtOnce,
     kLastLine, Clock::Running},
    {"RunningClockLineSameConnectionShortCallFirst", Cut::ThirdLineOfADownload, Next::SameConnection, When::AtOnce,
     kLastLine, Clock::Running, true},
    {"RunningClockLineOtherConnectionShortCallFirst", Cut::ThirdLineOfADownload, Next::OtherOpenedBefore, When::AtOnce,
     kLastLine, Clock::Running, true},
};

INSTANTIATE_TEST_SUITE_P(SerialRoad, CutTextLoaderExchange, ::testing::ValuesIn(kCutRows),
                         [](const ::testing::TestParamInfo<CutRow> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace loadertest
