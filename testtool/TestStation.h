// Bench checks of the module test console: the capture check loop (open,
// calibrate, show the version, wait up to ten seconds for one good press
// taken on a second thread, fault bins) and the version check that writes
// the result file.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "TestContext.h"

// What the capture thread shares with the check loop.
struct _fpTestThreadContext {
    void *handle = nullptr;         // the open connection; the capture thread's alone while it runs
    std::atomic<uint8_t> done{0};   // set by the capture thread as it ends
    uint32_t result = 0;            // read only after `done` was seen and the thread joined
    std::atomic<bool> stop{false};  // asks the capture to end (the time limit passed)
    std::mutex mutex;               // with `ended`: wakes the loop when the capture ends
    std::condition_variable ended;
};
void initFPTestThreadContext(_fpTestThreadContext *context);

// Starts `fn(arg)` on a new thread; 0 with its identifier, or -1.
int createThread(void *(*fn)(void *), void *arg, pthread_t *thread);
// Asks the capture of `context` to stop when one is given (the thread ends
// at its next poll, outside any device exchange, so it holds no lock), then
// waits for the thread. Returns the wait's result.
int terminateThread(pthread_t thread, _fpTestThreadContext *stopContext);

// Capture thread body; `arg` is the _fpTestThreadContext.
void *getImageThread(void *arg);

// Clock of the check loop. Tests put a simulated clock in; null restores the
// wall clock.
struct CaptureTiming {
    int64_t (*now)(void *user);
    void (*sleep)(void *user, uint32_t ms);
    // Waits up to `ms` for the capture to end; returns early when it does.
    void (*waitCapture)(void *user, _fpTestThreadContext *context, uint32_t ms);
    void *user;
};
void setCaptureTiming(const CaptureTiming *timing);

// The capture check loop on the configured serial port; 0 when standard
// input ends.
int test_r874_fp_iqc_loop(const _testContext *testContext);

// The version check: result lines on the console and in
// "<dir>testResult.txt"; 0 or -1.
int test_r874_fp_get_version(const _testContext *testContext);
