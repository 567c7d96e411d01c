// Console bench checks and openings run in this process against a serial
// module on a pseudo-terminal, with a simulated clock where the check loop
// waits (no preload: these run in the sanitizer build too).
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ConsoleBench.h"
#include "ConsoleStreams.h"
#include "ModuleOpen.h"
#include "SerialComm.h"
#include "TestContext.h"
#include "TestStation.h"

namespace consoletest {
namespace {

using modsim::code::GoodFinger;

// The in-process form of the console program's write hold: a read of the
// serial line begins its wait once the module has taken what was written and
// played its reply. The console opens the line with reads of 80 ms, which
// are to measure the module; a loaded machine can run the module's thread,
// or the kernel's hand-over of the written bytes, later than that. A module
// that does not answer still lets the read wait its whole time and end
// unanswered. The real clock stays.
class SerialReadHold {
public:
    explicit SerialReadHold(const ConsoleBench &bench)
    {
        benchOf() = &bench;
        const SerialCommTiming timing = {nullptr, waitReadable, waitWritable};
        SerialComm_Inner_SetTiming(&timing);
    }
    ~SerialReadHold()
    {
        SerialComm_Inner_SetTiming(nullptr);
        benchOf() = nullptr;
    }
    SerialReadHold(const SerialReadHold &) = delete;
    SerialReadHold &operator=(const SerialReadHold &) = delete;

private:
    // A limit no busy machine reaches: the module's thread has long played
    // its reply by then, or is gone.
    static constexpr int kModuleWorkLimitMs = 30000;

    static const ConsoleBench *&benchOf()
    {
        static const ConsoleBench *bench = nullptr;
        return bench;
    }
    static int waitFor(int fd, short events, int64_t timeoutMs)
    {
        struct pollfd p {
            fd, events, 0
        };
        return poll(&p, 1, static_cast<int>(std::min<int64_t>(timeoutMs, INT32_MAX)));
    }
    static int waitReadable(int fd, int64_t timeoutMs)
    {
        if (const ConsoleBench *bench = benchOf())
            bench->waitSerialIdle(kModuleWorkLimitMs);
        return waitFor(fd, POLLIN, timeoutMs);
    }
    static int waitWritable(int fd, int64_t timeoutMs) { return waitFor(fd, POLLOUT, timeoutMs); }
};

// A serial module, the console's program directory pointing at the bench and
// the library's module key setting pointing at the module; the module's
// replies are awaited as SerialReadHold says.
class InProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        module = &bench.addSerialModule();
        snprintf(g_testCtx.appDir, sizeof g_testCtx.appDir, "%s", bench.dir().c_str());
        setenv("COSAPI_FPMODULE_SM2_PUBKEY", bench.publicKeyHex().c_str(), 1);
        hold = std::make_unique<SerialReadHold>(bench);
    }
    void TearDown() override
    {
        hold.reset();
        setCaptureTiming(nullptr);
        g_testCtx.appDir[0] = '\0';
        unsetenv("COSAPI_FPMODULE_SM2_PUBKEY");
    }
    ConsoleBench bench{false};
    modsim::ModuleModel *module = nullptr;
    std::unique_ptr<SerialReadHold> hold;
};

// ---------------------------------------------------------------------------
// Capture check loop
// ---------------------------------------------------------------------------

// The loop's clock: time passes only when the loop waits. With `captureEnds`
// a wait lasts until the capture thread has ended (a press that comes in
// time); without it every wait uses up its whole second at once.
struct SimulatedClock {
    int64_t now = 1000000;
    bool captureEnds = true;
    unsigned waits = 0;

    static int64_t read(void *user) { return static_cast<SimulatedClock *>(user)->now; }
    static void sleep(void *user, uint32_t ms) { static_cast<SimulatedClock *>(user)->now += ms; }
    static void waitCapture(void *user, _fpTestThreadContext *context, uint32_t ms)
    {
        SimulatedClock *c = static_cast<SimulatedClock *>(user);
        ++c->waits;
        if (c->captureEnds) {
            std::unique_lock<std::mutex> lock(context->mutex);
            context->ended.wait(lock, [context] { return context->done.load() != 0; });
        }
        c->now += ms;
    }
    CaptureTiming timing() { return CaptureTiming{read, sleep, waitCapture, this}; }
};

// Runs the check loop with `input`; fails (rather than hangs) when the loop
// does not come back.
std::string runCheckLoop(SimulatedClock &clock, const std::string &input)
{
    const CaptureTiming timing = clock.timing();
    setCaptureTiming(&timing);
    ConsoleStreams io(input);
    auto done = std::async(std::launch::async, [] { return test_r874_fp_iqc_loop(&g_testCtx); });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the check loop did not come back; output so far:\n" << io.output();
        std::abort();  // the loop's thread cannot be joined
    }
    EXPECT_EQ(done.get(), 0);
    return io.output();
}

TEST_F(InProcess, CheckLoopPassesOnOneGoodPress)
{
    module->queueEnrollSteps({{modsim::code::EnrollWaiting}, {modsim::code::BadImage}, {GoodFinger}});
    SimulatedClock clock;
    const std::string out = runCheckLoop(clock, "\n");
    EXPECT_TRUE(
        inOrder(out, {"================ 按回车键开始检测 ================", "固件版本号: 0100\n",
                      "请在10s内按压手指...\n", "请重新按压手指\n", "\n================ 检测成功 ================\n",
                      "================ 按回车键开始检测 ================", "terminal closed"}));
    EXPECT_EQ(module->calibrations(), 1u);
    EXPECT_EQ(module->enrollSlot(), 0);
    EXPECT_EQ(module->activity(), modsim::ModuleModel::Activity::Idle) << "the capture is aborted on the module";
    EXPECT_EQ(module->count(modsim::cmd::SessionKey), 0u) << "the check opens without a session key";
}

TEST_F(InProcess, CheckLoopStopsTheCaptureAtTheTimeLimitAndCanStillTalkToTheModule)
{
    // The module never sees a finger: the capture thread polls until the
    // loop stops it at ten seconds. The loop must then abort and close the
    // module through the same connection.
    SimulatedClock clock;
    clock.captureEnds = false;
    const std::string out = runCheckLoop(clock, "\n");
    EXPECT_TRUE(inOrder(out, {"请在10s内按压手指...\n", "\r剩余时间: 09s", "\r剩余时间: 01s", "\r剩余时间: 00s",
                              "\n取图超时, Bin19, 请重新测试\n", "\n================ 检测未通过 ================\n",
                              "terminal closed"}));
    EXPECT_EQ(clock.waits, 10u);
    // The capture thread, asked to stop, ends its enrollment on the module
    // itself: before the capture and after it.
    EXPECT_EQ(module->count(modsim::cmd::Abort), 2u);
    EXPECT_EQ(module->commandCodes().back(), modsim::cmd::Abort);
    EXPECT_EQ(module->activity(), modsim::ModuleModel::Activity::Idle);
}

TEST_F(InProcess, CheckLoopTakesItsPortFromTheConfiguration)
{
    module->queueEnrollSteps({{GoodFinger}});
    SimulatedClock clock;
    EXPECT_TRUE(inOrder(runCheckLoop(clock, "\n"), {"检测成功"}));

    // Another configured port: the module is not found there.
    bench.writeConfig(bench.dir() + "no-such-port");
    const std::string out = runCheckLoop(clock, "\n");
    EXPECT_TRUE(
        inOrder(out, {"打开设备失败, Bin01\n请确认设备连接正常\n", "================ 检测未通过 ================\n"}));
}

TEST_F(InProcess, CheckLoopFaultBins)
{
    SimulatedClock clock;
    module->queueCommandReply(modsim::cmd::Calibrate, {modsim::code::Error});
    EXPECT_TRUE(inOrder(runCheckLoop(clock, "\n"),
                        {"检测初始化失败, Bin04\n初始化时请勿将手指放置在指纹传感器上\n", "检测未通过"}));
    module->queueCommandReply(modsim::cmd::MaxEnroll, {modsim::code::CommandInvalid});
    EXPECT_TRUE(inOrder(runCheckLoop(clock, "\n"), {"获取版本号失败, Bin21\n", "检测未通过"}));
    module->queueEnrollSteps({{modsim::code::EnrollError}});
    EXPECT_TRUE(inOrder(runCheckLoop(clock, "\n"), {"\n错误, 0x", ", 请重新测试\n", "检测未通过"}));
}

// ---------------------------------------------------------------------------
// Version check and result file
// ---------------------------------------------------------------------------

TEST_F(InProcess, VersionCheckWritesTheResultFile)
{
    // Version bytes 1 to 3 in hexadecimal without leading zeros, then the
    // first two characters of the identification block.
    module->setVersion({0x00, 0x01, 0x0A, 0x02});
    bench.writeFile("testResult.txt", {'o', 'l', 'd', '\n'});
    ConsoleStreams io;
    EXPECT_EQ(test_r874_fp_get_version(&g_testCtx), 0);
    const std::vector<uint8_t> file = bench.readFile("testResult.txt");
    EXPECT_EQ(std::string(file.begin(), file.end()), "success\n01A2_TQ\n");
    EXPECT_EQ(io.output(), "success\n01A2_TQ\n");
    EXPECT_EQ(module->calibrations(), 1u);
}

TEST_F(InProcess, VersionCheckFailures)
{
    {
        module->queueCommandReply(modsim::cmd::Calibrate, {modsim::code::Error});
        ConsoleStreams io;
        EXPECT_EQ(test_r874_fp_get_version(&g_testCtx), -1);
        const std::vector<uint8_t> file = bench.readFile("testResult.txt");
        EXPECT_EQ(std::string(file.begin(), file.end()), "failed\n0008_TQ\ninit device failed\n");
    }
    {
        bench.writeConfig(bench.dir() + "no-such-port");
        ConsoleStreams io;
        EXPECT_EQ(test_r874_fp_get_version(&g_testCtx), -1);
        const std::vector<uint8_t> file = bench.readFile("testResult.txt");
        EXPECT_EQ(std::string(file.begin(), file.end()), "failed\nget fw version failed\n");
        EXPECT_TRUE(inOrder(io.output(), {"open device failed\n", "failed\n"}));
    }
}

// ---------------------------------------------------------------------------
// Session keys
// ---------------------------------------------------------------------------

TEST_F(InProcess, EveryOpeningHandsTheModuleAFreshSessionKey)
{
    // Openings within one second: a key drawn from a generator seeded with
    // the time would repeat.
    _COSAPI_ENUM_ELEMENT element{};
    element.cosType = COSTYPE_SERIAL_MOC_FP_MODULE;
    snprintf(element.path, sizeof element.path, "%s", bench.serialPort().c_str());
    std::set<std::vector<uint8_t>> keys;
    for (int i = 0; i < 4; ++i) {
        void *connection = nullptr;
        ASSERT_EQ(openFpModuleCore(FPMODULE_R874, &element, 0, &connection), 0);
        const auto channel = module->sessionChannel();
        ASSERT_TRUE(channel.has_value());
        keys.insert(std::vector<uint8_t>(channel->key.begin(), channel->key.end()));
        COSAPI_DisConnect(connection, nullptr);
    }
    EXPECT_EQ(keys.size(), 4u);

    // Without a session key the channel stays plain.
    void *connection = nullptr;
    module->clearCommands();
    ASSERT_EQ(openFpModuleCore(FPMODULE_R874, &element, 1, &connection), 0);
    COSAPI_DisConnect(connection, nullptr);
    EXPECT_EQ(module->count(modsim::cmd::SessionKey), 0u);
}

}  // namespace
}  // namespace consoletest
