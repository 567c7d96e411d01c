/*
 * The process's device records: one per identity, shared by every connection, kept while a
 * connection holds one or a part owes, and a lock over exchanges that waits under a call bound.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "CallDeadline.h"
#include "DeviceClock.h"
#include "DeviceIo.h"
#include "DeviceRecord.h"

namespace {

struct Debt : DeviceRecord::Part {
    int64_t until = 0;
    bool owes(int64_t nowMs) const override { return until - nowMs > 0; }
};

TEST(DeviceRecord, OneRecordPerIdentitySharedByItsHolders)
{
    auto a = DeviceRecord::of("rec-test-a");
    auto again = DeviceRecord::of("rec-test-a");
    auto b = DeviceRecord::of("rec-test-b");
    ASSERT_TRUE(a && again && b);
    EXPECT_EQ(a.get(), again.get());
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->identity(), "rec-test-a");
}

struct Other : DeviceRecord::Part {
    int value = 0;
    bool owes(int64_t) const override { return false; }
};

/* Each record keeps one part of each type, made on first use, whichever
 * record or type came first; a part made by another connection of the same
 * device is the one it finds. */
TEST(DeviceRecord, EachRecordKeepsOnePartOfEachType)
{
    auto a = DeviceRecord::of("rec-test-parts-a");
    auto b = DeviceRecord::of("rec-test-parts-b");
    ASSERT_TRUE(a && b);
    DeviceRecord::Hold holdA(*a);
    DeviceRecord::Hold holdB(*b);
    ASSERT_TRUE(holdA.held() && holdB.held());
    b->part<Other>().value = 2;
    a->part<Debt>().until = 1;
    a->part<Other>().value = 1;
    EXPECT_EQ(a->part<Debt>().until, 1);
    EXPECT_EQ(a->part<Other>().value, 1);
    EXPECT_EQ(b->part<Debt>().until, 0);
    EXPECT_EQ(b->part<Other>().value, 2);
    EXPECT_EQ(&DeviceRecord::of("rec-test-parts-a")->part<Other>(), &a->part<Other>());
    EXPECT_NE(static_cast<DeviceRecord::Part *>(&a->part<Other>()),
              static_cast<DeviceRecord::Part *>(&a->part<Debt>()));
}

template <int N>
struct Numbered : DeviceRecord::Part {
    int value = 0;
    bool owes(int64_t) const override { return false; }
};

template <int... N>
void setNumbered(DeviceRecord &record, std::integer_sequence<int, N...>)
{
    ((record.part<Numbered<N>>().value = 100 + N), ...);
}

template <int... N>
std::vector<int> numbered(DeviceRecord &record, std::integer_sequence<int, N...>)
{
    return {record.part<Numbered<N>>().value...};
}

/* More part types than a record keeps on its first lines: each still has
 * its own part. */
TEST(DeviceRecord, ManyPartTypesEachKeepTheirOwnPart)
{
    auto record = DeviceRecord::of("rec-test-many-parts");
    ASSERT_TRUE(record);
    DeviceRecord::Hold hold(*record);
    ASSERT_TRUE(hold.held());
    const auto types = std::make_integer_sequence<int, 20>();
    setNumbered(*record, types);
    const std::vector<int> values = numbered(*record, types);
    ASSERT_EQ(values.size(), 20u);
    for (int n = 0; n < 20; ++n)
        EXPECT_EQ(values[n], 100 + n) << n;
}

/* An exchange that takes the device again inside its hold (a transport under
 * the sender's hold) holds it on; the device is another connection's only
 * once the outermost hold ends. */
TEST(DeviceRecord, AHoldInsideAHoldOfTheSameThreadHoldsOn)
{
    auto record = DeviceRecord::of("rec-test-nested");
    ASSERT_TRUE(record);
    auto otherHolds = [&] {
        bool held = false;
        std::thread other([&] {
            const uint64_t token = CallDeadline::begin(0);
            DeviceRecord::Hold hold(*record);
            held = hold.held();
            CallDeadline::end(token);
        });
        other.join();
        return held;
    };
    {
        DeviceRecord::Hold outer(*record);
        ASSERT_TRUE(outer.held());
        {
            const uint64_t token = CallDeadline::begin(0);
            DeviceRecord::Hold inner(*record);
            EXPECT_TRUE(inner.held());
            CallDeadline::end(token);
        }
        EXPECT_FALSE(otherHolds());
    }
    EXPECT_TRUE(otherHolds());
}

/* A record nobody holds goes at the next look-up unless a part owes; a debt
 * left by a closed connection is met by the next one. */
TEST(DeviceRecord, ADebtOutlivesTheLastHolderAndNothingElseDoes)
{
    {
        auto record = DeviceRecord::of("rec-test-debt");
        DeviceRecord::Hold hold(*record);
        ASSERT_TRUE(hold.held());
        record->part<Debt>().until = DeviceClock_NowMs() + 60000;
    }
    {
        auto plain = DeviceRecord::of("rec-test-plain");
        DeviceRecord::Hold hold(*plain);
        plain->part<Debt>();
    }
    const size_t before = DeviceRecord::count();
    (void)DeviceRecord::of("rec-test-other");
    /* rec-test-plain went; rec-test-debt stayed, rec-test-other came. */
    EXPECT_EQ(DeviceRecord::count(), before);
    auto record = DeviceRecord::of("rec-test-debt");
    DeviceRecord::Hold hold(*record);
    EXPECT_GT(record->part<Debt>().until, DeviceClock_NowMs());
    record->part<Debt>().until = 0;
}

/* Another device found at a place: the records of the devices that were
 * there before go, their debts with them, whether a connection still holds
 * one or not; the new device's record, and those of other places, stay. */
TEST(DeviceRecord, TheDevicesThatLeftAPlaceTakeTheirRecordsWithThem)
{
    {
        auto left = DeviceRecord::of("rec-place:1@a");
        DeviceRecord::Hold hold(*left);
        left->part<Debt>().until = DeviceClock_NowMs() + 60000;
    }
    auto stillHeld = DeviceRecord::of("rec-place:1@b");
    auto elsewhere = DeviceRecord::of("rec-place:10@a");
    const size_t before = DeviceRecord::count();
    auto arrived = DeviceRecord::of("rec-place:1@c");
    EXPECT_EQ(DeviceRecord::count(), before + 1);
    DeviceRecord::arrivedAt("rec-place:1@", "rec-place:1@c");
    EXPECT_EQ(DeviceRecord::count(), before - 1) << "the records of the devices that left stayed";
    auto again = DeviceRecord::of("rec-place:1@c");
    EXPECT_EQ(again.get(), arrived.get());
    EXPECT_EQ(DeviceRecord::of("rec-place:10@a").get(), elsewhere.get());
    /* The debt of the device that left went with its record. */
    auto back = DeviceRecord::of("rec-place:1@a");
    DeviceRecord::Hold hold(*back);
    EXPECT_EQ(back->part<Debt>().until, 0);
}

/* Another thread's exchange holds the record: without a bound the wait lasts
 * until it ends; under a bound it ends with the bound, as DEV_TIMEOUT. */
TEST(DeviceRecord, TheWaitForAnotherExchangeEndsWithTheCallBound)
{
    auto record = DeviceRecord::of("rec-test-lock");
    std::atomic<bool> taken{false};
    std::atomic<bool> release{false};
    std::thread other([&] {
        DeviceRecord::Hold hold(*record);
        taken = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!taken)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        const uint64_t token = CallDeadline::begin(50);
        DeviceRecord::Hold hold(*record);
        EXPECT_EQ(hold.code(), DEVIO_RET_DEV_TIMEOUT);
        CallDeadline::end(token);
    }
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        release = true;
    });
    {
        DeviceRecord::Hold hold(*record);
        EXPECT_TRUE(hold.held());
        EXPECT_TRUE(release);
    }
    late.join();
    other.join();
}

}  // namespace
