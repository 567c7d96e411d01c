/*
 * Moments on the device layer's clock taken only when they are needed: by the first reading of
 * the clock after them, by the first wait, or when asked for, and never by another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DeviceClock.h"

namespace {

/* The device layer's clock for these tests: a time the test sets, and the
 * readings counted. */
std::atomic<int64_t> g_nowMs{0};
std::atomic<int> g_readings{0};

int64_t countedNow()
{
    ++g_readings;
    return g_nowMs.load();
}

class DeviceClockMomentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_nowMs = 1000;
        g_readings = 0;
        DeviceClock_Install(countedNow);
    }
    void TearDown() override { DeviceClock_Install(nullptr); }
};

/* What comes after a moment is marked (at 1000), with the clock at 1100
 * then and at 1500 when the moment is asked for: the moment, and the
 * readings of the clock in all. */
TEST_F(DeviceClockMomentTest, AMomentIsTheFirstReadingOrWaitAfterItOrTheTimeItIsAskedFor)
{
    enum class After { Nothing, AReading, AWait, TwoWaits, AWaitThenAReading };
    const struct {
        const char *name;
        After after;
        int64_t moment;
        int readings;
    } rows[] = {
        {"nothing reads the clock", After::Nothing, 1500, 1},
        {"a reading of the clock", After::AReading, 1100, 1},
        {"a wait begins", After::AWait, 1100, 1},
        {"two waits begin", After::TwoWaits, 1100, 1},
        {"a wait begins, then the clock is read", After::AWaitThenAReading, 1100, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        g_nowMs = 1000;
        g_readings = 0;
        DeviceClockMoment moment;
        EXPECT_EQ(g_readings.load(), 0) << "marking a moment read the clock";
        EXPECT_FALSE(moment.taken());
        g_nowMs = 1100;
        if (row.after == After::AReading) {
            EXPECT_EQ(DeviceClock_NowMs(), 1100);
        }
        if (row.after != After::Nothing && row.after != After::AReading)
            DeviceClock_WaitBegins();
        if (row.after == After::TwoWaits)
            DeviceClock_WaitBegins();
        g_nowMs = 1300;
        if (row.after == After::AWaitThenAReading) {
            EXPECT_EQ(DeviceClock_NowMs(), 1300);
        }
        g_nowMs = 1500;
        EXPECT_EQ(moment.at(), row.moment);
        EXPECT_EQ(moment.at(), row.moment) << "a moment changed once taken";
        EXPECT_EQ(g_readings.load(), row.readings);
    }
}

/* A wait with no moment marked, or a moment that nobody asks for and that
 * nothing comes after, reads no clock. */
TEST_F(DeviceClockMomentTest, NoMomentAskedForReadsNoClock)
{
    DeviceClock_WaitBegins();
    {
        DeviceClockMoment unused;
    }
    DeviceClock_WaitBegins();
    EXPECT_EQ(g_readings.load(), 0);
}

/* A reading takes every moment marked and not taken yet, the outer ones
 * with the inner; a moment marked after a reading waits for the next one;
 * an ended moment is taken no more. */
TEST_F(DeviceClockMomentTest, NestedMomentsAreEachTheFirstReadingAfterThem)
{
    DeviceClockMoment outer;
    int64_t firstInner = 0;
    {
        DeviceClockMoment inner;
        g_nowMs = 1100;
        DeviceClock_NowMs();
        firstInner = inner.at();
    }
    g_nowMs = 1200;
    {
        DeviceClockMoment inner;
        g_nowMs = 1300;
        DeviceClock_WaitBegins();
        EXPECT_EQ(inner.at(), 1300);
    }
    EXPECT_EQ(firstInner, 1100);
    EXPECT_EQ(outer.at(), 1100);
    EXPECT_EQ(g_readings.load(), 2);
}

/* A moment is its thread's own: another thread's readings and waits leave
 * it untaken. */
TEST_F(DeviceClockMomentTest, AnotherThreadsReadingsLeaveTheMomentUntaken)
{
    DeviceClockMoment moment;
    std::thread other([] {
        g_nowMs = 1100;
        DeviceClock_NowMs();
        DeviceClock_WaitBegins();
    });
    other.join();
    EXPECT_FALSE(moment.taken());
    g_nowMs = 1200;
    EXPECT_EQ(moment.at(), 1200);
}

}  // namespace
