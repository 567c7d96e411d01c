// The disk's link (the state in which a Sage or fingerprint disk takes its
// framed commands) is one state of the disk that every connection of the
// process uses: connections to one disk on the real SCSI generic transport
// (umockdev), the customer, Sage and typed disks. The last close closes it,
// whatever bound cut an earlier close, and however many threads connect and
// close at once.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "COSAPI_CallBound.h"
#include "DeviceClock.h"
#include "DiskRig.h"
#include "HeldDeviceClock.h"
#include "proto/EnvelopeAdapters.h"
#include "scsi/ScsiTestbed.h"

using namespace disktest;

namespace {

// The disks that keep a link, by the name of the row and the vendor that the
// SCSI host reports for them.
struct LinkedDisk {
    const char *name;
    DiskKind kind;
    const char *vendor;
};

void PrintTo(const LinkedDisk &disk, std::ostream *os)
{
    *os << disk.name;
}

// Real time that a step of the test waits at most for the simulated disk: a
// busy machine does not reach it, a hung row ends by it.
constexpr int64_t kStepLimitMs = 30000;

// Passes the disk's commands on and tells, on the test's thread, whether the
// disk's link was open after the last of them (read on the thread that
// serves the disk, which is the one that changes it).
class LinkWatch : public cosapi_sim::ScsiDiskModel {
public:
    LinkWatch(disksim::DiskDevice &disk, std::shared_ptr<cosapi_sim::ScsiDiskModel> next)
        : disk_(disk), next_(std::move(next))
    {}
    cosapi_sim::ScsiResult onCommand(const cosapi_sim::ScsiCommand &command) override
    {
        cosapi_sim::ScsiResult result = next_->onCommand(command);
        open_ = disk_.linkOpen;
        return result;
    }
    bool linkOpen() const { return open_; }

private:
    disksim::DiskDevice &disk_;
    std::shared_ptr<cosapi_sim::ScsiDiskModel> next_;
    std::atomic<bool> open_{false};
};

class DiskLink : public ::testing::TestWithParam<LinkedDisk> {
public:
    void SetUp() override
    {
        disk.fingers[2] = true;
        holding = std::make_shared<cosapi_sim::HoldingDiskModel>(std::make_shared<protosim::EnvelopeScsiModel>(disk));
        watch = std::make_shared<LinkWatch>(disk, holding);
        cosapi_sim::ScsiDeviceSpec spec;
        spec.address = "2:0:0:0", spec.vendor = GetParam().vendor, spec.genericName = "sg0", spec.genericMinor = 0;
        spec.disk = watch;
        ASSERT_TRUE(bed.add(spec)) << bed.error();
    }
    void TearDown() override
    {
        for (void *h : {a, b, c})
            if (h != nullptr)
                COSAPI_DisConnect(h, nullptr);
    }

    void *open()
    {
        void *h = nullptr;
        EXPECT_RC(COSAPI_RET_OK, connectAtPath(cosTypeOf(GetParam().kind), "/dev/sg0", &h));
        return h;
    }
    uint32_t close(void *&h)
    {
        const uint32_t rc = COSAPI_DisConnect(h, nullptr);
        h = nullptr;
        return rc;
    }

    PauseRecorder pausesRecorded;
    disksim::DiskDevice disk{GetParam().kind};
    std::shared_ptr<cosapi_sim::HoldingDiskModel> holding;
    std::shared_ptr<LinkWatch> watch;
    cosapi_sim::ScsiTestbed bed;
    void *a = nullptr, *b = nullptr, *c = nullptr;
};

// A closes under a 50 ms bound while B's list is held inside the disk (B's
// exchange holds the disk): A's close answers OK and leaves the link to B
// and C; B's close leaves it to C; C's close, the last, closes it. So does
// the close of a connection made ten minutes later.
TEST_P(DiskLink, TheLastCloseClosesTheLinkWhateverBoundCutAnEarlierClose)
{
    a = open(), b = open(), c = open();
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    ASSERT_TRUE(watch->linkOpen()) << "the connect did not open the disk's link";

    holding->holdNext();
    std::atomic<uint32_t> listed{COSAPI_RET_OK};
    std::thread listing([&] {
        uint64_t count = 0;
        listed = COSAPI_GetFPList(b, nullptr, nullptr, &count);
    });
    const bool held = holding->waitHeld(kStepLimitMs);
    uint32_t closed = COSAPI_RET_OK;
    if (held) {
        COSAPI_CallBoundScope bound(50);
        closed = close(a);
    }
    holding->release();
    listing.join();
    ASSERT_TRUE(held) << "B's list did not reach the disk within " << kStepLimitMs << " ms";
    EXPECT_RC(COSAPI_RET_OK, closed);
    EXPECT_RC(COSAPI_RET_OK, listed.load());
    EXPECT_TRUE(watch->linkOpen()) << "A's close closed the link that B and C have open";

    EXPECT_RC(COSAPI_RET_OK, close(b));
    EXPECT_TRUE(watch->linkOpen()) << "B's close closed the link that C has open";
    EXPECT_RC(COSAPI_RET_OK, close(c));
    EXPECT_FALSE(watch->linkOpen()) << "the last close left the disk's link open: the close that its bound cut was "
                                       "not counted down";

    HeldDeviceClock later(DeviceClock_NowMs() + 10 * 60 * 1000);
    a = open();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(watch->linkOpen()) << "a connect ten minutes later did not open the link";
    EXPECT_RC(COSAPI_RET_OK, close(a));
    EXPECT_FALSE(watch->linkOpen()) << "the only connection, ten minutes later, left the disk's link open";
}

// The same disks, connected on several threads at once (the Sage disk's
// connect, a random, the platform block keyed with it and then the link, is
// one transaction on the disk's record that no other thread comes between).
using DiskLinkOnThreads = DiskLink;

// Connections to the disk opened and closed on several threads at once, many
// rounds, while one connection keeps the link: every connect and close is
// counted, so the link stays open for the one that keeps it (its list still
// reaches the disk) and that one's close, the last, closes it.
TEST_P(DiskLinkOnThreads, ConnectionsOpenedAndClosedOnSeveralThreadsAtOnceAreEachCounted)
{
    constexpr int kThreads = 3;
    constexpr int kRounds = 40;
    // The disks' pauses after opening the link, taken on every thread, are
    // skipped rather than recorded in the rig's list of one thread.
    struct SkippedPauses {
        SkippedPauses() : previous(Disk_SetPauseHook([](uint32_t) {})) {}
        ~SkippedPauses() { Disk_SetPauseHook(previous); }
        DiskPauseHook previous;
    } skippedPauses;
    a = open();
    ASSERT_NE(a, nullptr);
    std::atomic<int> refused{0}, unclosed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // Each call ends by this bound, so a fault that holds the disk
            // ends the row instead of hanging it.
            COSAPI_CallBoundScope bound(kStepLimitMs);
            for (int round = 0; round < kRounds; ++round) {
                void *h = nullptr;
                if (connectAtPath(cosTypeOf(GetParam().kind), "/dev/sg0", &h) != COSAPI_RET_OK || h == nullptr) {
                    ++refused;
                    continue;
                }
                if (COSAPI_DisConnect(h, nullptr) != COSAPI_RET_OK)
                    ++unclosed;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(refused.load(), 0) << "connects refused while others connected";
    EXPECT_EQ(unclosed.load(), 0) << "closes that did not answer OK";

    uint64_t count = 0;
    EXPECT_RC(COSAPI_RET_OK, COSAPI_GetFPList(a, nullptr, nullptr, &count))
        << "the link was closed under the connection that keeps it";
    EXPECT_TRUE(watch->linkOpen()) << "the link was closed under the connection that keeps it";
    EXPECT_RC(COSAPI_RET_OK, close(a));
    EXPECT_FALSE(watch->linkOpen()) << "the last close left the disk's link open: a close was not counted down, or "
                                       "a connect counted twice";
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskLink,
                         ::testing::Values(LinkedDisk{"Customer", DiskKind::QLMN, "Kelv    "},
                                           LinkedDisk{"Sage", DiskKind::Sage, "Sage    "},
                                           LinkedDisk{"Typed", DiskKind::Type1, "TQRN    "}),
                         [](const ::testing::TestParamInfo<LinkedDisk> &info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Disks, DiskLinkOnThreads,
                         ::testing::Values(LinkedDisk{"Customer", DiskKind::QLMN, "Kelv    "},
                                           LinkedDisk{"Sage", DiskKind::Sage, "Sage    "},
                                           LinkedDisk{"Typed", DiskKind::Type1, "TQRN    "}),
                         [](const ::testing::TestParamInfo<LinkedDisk> &info) { return info.param.name; });

}  // namespace
