// Bench checks of the module test console: the capture check loop with its
// capture thread, and the version check with its result file.
#include "TestStation.h"

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "CommUtil.h"
#include "ConsoleIo.h"
#include "ModuleOpen.h"
#include "TestFiles.h"
#include "TestUtil.h"

namespace {

// Default timing hooks on the wall clock; each ignores its user pointer.
int64_t wallNow(void *)
{
    return CommUtil_GetTickCount();
}
void wallSleep(void *, uint32_t ms)
{
    CommUtil_Sleep(ms);
}
// Returns when the capture thread has set done or after ms milliseconds; the predicate returns at
// once if done was already set, and it ignores spurious wakeups.
void wallWaitCapture(void *, _fpTestThreadContext *context, uint32_t ms)
{
    std::unique_lock<std::mutex> lock(context->mutex);
    context->ended.wait_for(lock, std::chrono::milliseconds(ms), [context] { return context->done.load() != 0; });
}

// Fields in the order the check pass uses them: clock, sleep, wait for the capture, user pointer.
const CaptureTiming kWallClock = {wallNow, wallSleep, wallWaitCapture, nullptr};
// Every pause, clock reading and capture wait in checkPass goes through this copy, so
// setCaptureTiming changes them all.
CaptureTiming g_timing = kWallClock;

const char kFailedBanner[] = "================ 检测未通过 ================";
const char kPressAgain[] = "请重新按压手指";

// The config file name is appended to appDir, or taken alone when there is no context.
std::string configPath(const _testContext *testContext)
{
    return std::string(testContext ? testContext->appDir : "") + kConfigFileName;
}

// Does nothing on a null connection; otherwise it disconnects, after an abort when asked, and
// clears the caller's pointer so a second call has no effect.
void closeConnection(void *&connection, bool abortFirst)
{
    if (!connection)
        return;
    if (abortFirst)
        COSAPI_AbortFP(connection, nullptr);
    COSAPI_DisConnect(connection, nullptr);
    connection = nullptr;
}

// One pass of the check loop after the operator pressed enter; the
// connection stays open on a failed capture until the next pass.
void checkPass(const _testContext *testContext, void *&connection)
{
    g_timing.sleep(g_timing.user, 500);
    _fpTestConfig config;
    defaultConfig(&config);
    _COSAPI_COSTYPE cosType = 0;
    if (getConfig(configPath(testContext).c_str(), &config) != 0) {
        conPuts("open config failed");
        conPuts(kFailedBanner);
        return;
    }
    // On failure the pointer is cleared so the loop's next close skips it.
    if (openFpModule(FPMODULE_R874, &connection, &cosType, 1, 1, config.serialPath) != 0) {
        connection = nullptr;
        conPuts("打开设备失败, Bin01\n请确认设备连接正常");
        conPuts(kFailedBanner);
        return;
    }
    // Failures from here on return with the connection still open; the loop closes it at the start
    // of the next pass.
    if (COSAPI_CalibrateFP(connection, nullptr) != COSAPI_RET_OK) {
        conPuts("检测初始化失败, Bin04\n初始化时请勿将手指放置在指纹传感器上");
        conPuts(kFailedBanner);
        return;
    }
    g_timing.sleep(g_timing.user, 500);
    _COSAPI_DevInfo info;
    memset(&info, 0, sizeof info);
    if (COSAPI_GetDeviceInfo(connection, nullptr,
                             DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION | DEVINFO_MAX_ENROLL_COUNT,
                             &info) != COSAPI_RET_OK) {
        conPuts("获取版本号失败, Bin21");
        conPuts(kFailedBanner);
        return;
    }
    conPrintf("固件版本号: ");
    print_buf(info.cosVersion, 2);
    conPrintf("\n");

    _fpTestThreadContext capture;
    initFPTestThreadContext(&capture);
    capture.handle = connection;
    pthread_t thread;
    uint32_t result = COSAPI_RET_UNKOWN;
    // On failure the printed code is still the unknown code the result started with.
    if (createThread(getImageThread, &capture, &thread) != 0) {
        conPrintf("\n错误, 0x%x, 请重新测试\n", result);
        conPuts("\n================ 检测未通过 ================");
        return;
    }
    // Example: with t0 at 0, the timeout is taken at the first check after 9999 ms; the countdown
    // shows 09 after the first wait and stays at 00 once it reaches zero.
    const long limitSeconds = 10;
    conPrintf("请在%lds内按压手指...\n", limitSeconds);
    long countdown = limitSeconds - 1;
    const int64_t t0 = g_timing.now(g_timing.user);
    for (;;) {
        if (capture.done.load()) {
            // The thread has already ended, so it is joined with no stop request.
            terminateThread(thread, nullptr);
            result = capture.result;
            break;
        }
        if (g_timing.now(g_timing.user) - t0 > limitSeconds * 1000 - 1) {
            // The stop flag makes the thread's next poll end with a timeout; the join then waits
            // for that.
            terminateThread(thread, &capture);
            result = COSAPI_RET_DEV_TIMEOUT;
            break;
        }
        g_timing.waitCapture(g_timing.user, &capture, 1000);
        conPrintf("\r剩余时间: %02lds", countdown);
        if (countdown > 0)
            --countdown;
        conFlush();
    }
    if (result != COSAPI_RET_OK) {
        if (result == COSAPI_RET_DEV_TIMEOUT)
            conPuts("\n取图超时, Bin19, 请重新测试");
        else if (result == COSAPI_RET_DEV_FP_NOT_FULL_FINGER)
            conPuts("\n按压偏移, Bin22, 请重新测试");
        else
            conPrintf("\n错误, 0x%x, 请重新测试\n", result);
        conPuts("\n================ 检测未通过 ================");
        return;
    }
    // Only a passed check aborts and closes here.
    closeConnection(connection, true);
    conPuts("\n================ 检测成功 ================");
}

}  // namespace

void setCaptureTiming(const CaptureTiming *timing)
{
    // A null argument restores the wall-clock timing.
    g_timing = timing ? *timing : kWallClock;
}

// A null context is ignored. Must run before the context is handed to getImageThread, which reads
// handle and stop.
void initFPTestThreadContext(_fpTestThreadContext *context)
{
    if (!context)
        return;
    context->handle = nullptr;
    context->done = 0;
    context->result = COSAPI_RET_UNKOWN;
    context->stop = false;
}

// -1 for a null function or thread pointer, or when pthread_create fails.
int createThread(void *(*fn)(void *), void *arg, pthread_t *thread)
{
    if (!fn || !thread)
        return -1;
    return pthread_create(thread, nullptr, fn, arg) == 0 ? 0 : -1;
}

int terminateThread(pthread_t thread, _fpTestThreadContext *stopContext)
{
    // The thread is never cancelled: a thread cancelled inside a device
    // exchange would leave the device's transfer lock held for ever.
    if (stopContext)
        stopContext->stop = true;
    return pthread_join(thread, nullptr);
}

// Runs one enrollment at index 0 on the handle in the context and publishes its result through the
// context.
void *getImageThread(void *arg)
{
    _fpTestThreadContext *context = static_cast<_fpTestThreadContext *>(arg);
    _COSAPI_EnrollFPMessage message;
    COSAPI_InitEnrollFPMessage(&message);
    context->done = 0;
    uint32_t result = COSAPI_RET_UNKOWN;

    // Any operation still pending on the module is aborted before the enrollment starts.
    COSAPI_AbortFP(context->handle, nullptr);
    message.record.type = FP_RECORD_INDEX;
    message.record.value = 0;
    memset(message.options, 0, sizeof message.options);
    uint32_t code = COSAPI_EnrollFP(context->handle, nullptr, &message);
    if (code == COSAPI_RET_OK) {
        for (;;) {
            if (context->stop.load()) {
                code = COSAPI_RET_DEV_TIMEOUT;
                break;
            }
            code = COSAPI_GetEnrollFPState(context->handle, nullptr, nullptr);
            // These codes prompt the operator and keep polling, as do waiting and finger-off; any
            // other code ends the poll.
            const bool pressAgain = code == COSAPI_RET_DEV_FP_REDUNDANT || code == COSAPI_RET_DEV_FP_BAD_IMAGE ||
                                    code == COSAPI_RET_DEV_FP_NO_FINGER || code == COSAPI_RET_DEV_FP_NOT_FULL_FINGER;
            if (pressAgain)
                conPuts(kPressAgain);
            if (!pressAgain && code != COSAPI_RET_DEV_WAITING && code != COSAPI_RET_DEV_FP_WAIT_FINGEROFF)
                break;
        }
        COSAPI_AbortFP(context->handle, nullptr);
        // A good finger counts as success; every other final code is passed on as the result.
        result = code == COSAPI_RET_DEV_FP_GOOG_FINGER ? COSAPI_RET_OK : code;
    } else {
        result = code;
    }
    COSAPI_FreeEnrollFPMessage(&message);
    {
        // result and done are set under the mutex that wallWaitCapture waits with, so the waiting
        // side cannot miss the change; the notify follows once the lock is released.
        std::lock_guard<std::mutex> lock(context->mutex);
        context->result = result;
        context->done = 1;
    }
    context->ended.notify_all();
    return nullptr;
}

// Runs passes until reading Enter fails, then returns 0.
int test_r874_fp_iqc_loop(const _testContext *testContext)
{
    void *connection = nullptr;
    for (;;) {
        // Closes, without an abort, a connection left open by the previous pass's failure.
        closeConnection(connection, false);
        conPrintf("================ 按回车键开始检测 ================");
        if (conReadEnter() < 0)
            break;
        checkPass(testContext, connection);
    }
    conPrintf("terminal closed");
    // The connection left by the last pass is aborted and closed.
    closeConnection(connection, true);
    return 0;
}

int test_r874_fp_get_version(const _testContext *testContext)
{
    const std::string dir = testContext ? testContext->appDir : "";
    const std::string resultPath = dir + "testResult.txt";
    // The result file from an earlier run is removed first, so every run writes a fresh file.
    removeFile(resultPath.c_str());

    _fpTestConfig config;
    defaultConfig(&config);
    void *connection = nullptr;
    _COSAPI_DevInfo info;
    memset(&info, 0, sizeof info);
    bool versionRead = false, calibrationFailed = false;
    int result = -1;
    if (getConfig((dir + kConfigFileName).c_str(), &config) != 0) {
        conPuts("open config failed");
    } else {
        _COSAPI_ENUM_ELEMENT element;
        memset(&element, 0, sizeof element);
        element.cosType = COSTYPE_SERIAL_MOC_FP_MODULE;
        const size_t pathLen = strlen(config.serialPath);
        // A serial path too long for element.path is not copied, and no open is tried.
        if (pathLen < sizeof element.path)
            memcpy(element.path, config.serialPath, pathLen + 1);
        if (pathLen >= sizeof element.path || openFpModuleCore(FPMODULE_R874, &element, 0, &connection) != 0) {
            connection = nullptr;
            conPuts("open device failed");
        } else if (COSAPI_GetDeviceInfo(connection, nullptr, DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION, &info) !=
                   COSAPI_RET_OK) {
            conPuts("get dev info failed");
        } else {
            versionRead = true;
            if (COSAPI_CalibrateFP(connection, nullptr) != COSAPI_RET_OK) {
                calibrationFailed = true;
                conPuts("init device failed");
            } else {
                result = 0;
            }
        }
    }
    // The connection is closed whatever the outcome.
    closeConnection(connection, false);

    char version[64];
    // Example: version bytes x, 1, 2, 3 and serial characters 'A' and 'B' at offsets 16 and 17
    // give "0123_AB"; the first version byte is replaced by the leading 0.
    snprintf(version, sizeof version, "0%X%X%X_%c%c", info.cosVersion[1], info.cosVersion[2], info.cosVersion[3],
             info.serialNumber[16], info.serialNumber[17]);
    // Result file lines: "success" and the version; otherwise "failed", then the version with
    // "init device failed" after it when only calibration failed, or "get fw version failed" when
    // the version was never read.
    if (result == 0) {
        outputResult(resultPath.c_str(), "success");
        outputResult(resultPath.c_str(), version);
    } else {
        outputResult(resultPath.c_str(), "failed");
        if (versionRead) {
            outputResult(resultPath.c_str(), version);
            if (calibrationFailed)
                outputResult(resultPath.c_str(), "init device failed");
        } else {
            outputResult(resultPath.c_str(), "get fw version failed");
        }
    }
    return result;
}
