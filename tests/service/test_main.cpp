// Test entry of the service tests: a Qt core application for the D-Bus
// clients' event loop, a watchdog over each test case, then every test.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "ServiceRig.h"

namespace {

// A test case that runs past its limit is stuck: the watchdog prints which
// case it is and what the processes it started are doing, then ends the
// program (the bus and service it started die with it), so a hang fails
// within minutes with its cause in the log instead of running into the
// harness's time-out with nothing said. The limit (seconds) can be set with
// TSFINGER_TEST_CASE_LIMIT; the longest case takes seconds on an idle machine.
class Watchdog : public ::testing::EmptyTestEventListener {
public:
    Watchdog()
    {
        if (const char *limit = std::getenv("TSFINGER_TEST_CASE_LIMIT"))
            limitSeconds_ = std::atoi(limit);
        if (limitSeconds_ <= 0)
            limitSeconds_ = 240;
        thread_ = std::thread([this] { watch(); });
    }
    ~Watchdog() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void OnTestStart(const ::testing::TestInfo &info) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = std::string(info.test_suite_name()) + "." + info.name();
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds_);
        ++generation_;
        changed_.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_.clear();
        ++generation_;
        changed_.notify_all();
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quit_) {
            if (current_.empty()) {
                changed_.wait(lock);
                continue;
            }
            const unsigned long generation = generation_;
            if (changed_.wait_until(lock, deadline_, [&] { return quit_ || generation_ != generation; }))
                continue;
            const std::string stuck = current_;
            lock.unlock();
            std::fprintf(stderr, "\n==== %s still running after %d s: stuck ====\n%s==== end of %s ====\n",
                         stuck.c_str(), limitSeconds_, svctest::describeStuckProcesses().c_str(), stuck.c_str());
            std::fflush(stderr);
            std::_Exit(3);
        }
    }

    int limitSeconds_ = 240;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string current_;
    std::chrono::steady_clock::time_point deadline_;
    unsigned long generation_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    return RUN_ALL_TESTS();
}
