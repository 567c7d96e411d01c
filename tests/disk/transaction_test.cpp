// Exchanges of one call that depend on each other run as one transaction on
// the disk: the Sage disk's connect (a random, the platform block keyed with
// it, the link that the accepted block opens), the secure disk's external
// authentication (a challenge and the block keyed with it) and a lock or
// unlock (the query that decides the lock block). A transaction ends with
// its call, on an exchange's failure too, and another connection's call
// waiting for it ends at that call's bound. Connections of one process on
// several threads, on the real SCSI generic and bulk-only transports under
// umockdev.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CommUtil.h"
#include "DeviceIoTransports.h"
#include "DiskRig.h"
#include "OwnThreadCall.h"
#include "SteppedTransport.h"
#include "UsbCommon.h"
#include "proto/EnvelopeAdapters.h"
#include "scsi/ScsiTestbed.h"
#include "usb/UsbSim.h"

using namespace disktest;

namespace {

const char kSagePath[] = "/dev/sg0";

// One disk on the mocked SCSI host at /dev/sg0.
struct ScsiDisk {
    explicit ScsiDisk(DiskKind kind, const char *vendor) : disk(kind)
    {
        disk.fingers[2] = true;
        cosapi_sim::ScsiDeviceSpec spec;
        spec.address = "2:0:0:0", spec.vendor = vendor, spec.genericName = "sg0", spec.genericMinor = 0;
        spec.disk = std::make_shared<protosim::EnvelopeScsiModel>(disk);
        added = bed.add(spec);
    }
    PauseRecorder pausesRecorded;
    disksim::DiskDevice disk;
    cosapi_sim::ScsiTestbed bed;
    bool added = false;
};

// Starts every thread's step at once: each waits for the others to arrive.
class StartLine {
public:
    explicit StartLine(int threads) : threads_(threads) {}
    void arriveAndWait()
    {
        ++arrived_;
        while (arrived_.load() < threads_)
            std::this_thread::yield();
    }

private:
    const int threads_;
    std::atomic<int> arrived_{0};
};

// Two threads connect to one Sage disk at the same moment, 50 rounds: every
// connect is let in (the issue saw 6 to 19 of 100 refused, DEV_AUTH_FAIL and
// COMMUNICATE_FAIL, when another thread's random came between one thread's
// random and its platform block).
TEST(SageDiskTransactions, TwoThreadsConnectingAtOnceAreAllLetIn)
{
    ScsiDisk sage(DiskKind::Sage, "Sage    ");
    ASSERT_TRUE(sage.added) << sage.bed.error();
    constexpr int kRounds = 50;
    int refused = 0;
    uint32_t firstRefusal = COSAPI_RET_OK;
    for (int round = 0; round < kRounds; ++round) {
        StartLine start(2);
        void *handles[2] = {nullptr, nullptr};
        uint32_t codes[2] = {COSAPI_RET_OK, COSAPI_RET_OK};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                start.arriveAndWait();
                codes[t] = connectAtPath(COSTYPE_MASS_SAGE_3639, kSagePath, &handles[t]);
            });
        for (std::thread &t : threads)
            t.join();
        for (int t = 0; t < 2; ++t) {
            if (codes[t] != COSAPI_RET_OK && refused++ == 0)
                firstRefusal = codes[t];
            if (handles[t] != nullptr) {
                EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(handles[t], nullptr));
            }
        }
    }
    EXPECT_EQ(refused, 0) << "of " << 2 * kRounds << " connects refused, the first with 0x" << std::hex << firstRefusal;
    EXPECT_FALSE(sage.disk.linkOpen) << "the last close left the link open";
}

// Four threads, each connecting, listing and closing 60 times: every call
// answers OK (the issue saw 96 to 154 of 240 refused).
TEST(SageDiskTransactions, FourThreadsConnectingListingAndClosingAreAllServed)
{
    ScsiDisk sage(DiskKind::Sage, "Sage    ");
    ASSERT_TRUE(sage.added) << sage.bed.error();
    constexpr int kThreads = 4, kTurns = 60;
    std::atomic<int> refused{0};
    std::atomic<uint32_t> firstRefusal{COSAPI_RET_OK};
    auto refuse = [&](uint32_t rc) {
        if (refused++ == 0)
            firstRefusal = rc;
    };
    StartLine start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            start.arriveAndWait();
            for (int turn = 0; turn < kTurns; ++turn) {
                void *h = nullptr;
                const uint32_t connected = connectAtPath(COSTYPE_MASS_SAGE_3639, kSagePath, &h);
                if (connected != COSAPI_RET_OK) {
                    refuse(connected);
                    continue;
                }
                Records list(4);
                uint64_t count = 4;
                const uint32_t listed = COSAPI_GetFPList(h, nullptr, list.list, &count);
                if (listed != COSAPI_RET_OK || count != 1 || list[0].value != 2)
                    refuse(listed);
                const uint32_t closed = COSAPI_DisConnect(h, nullptr);
                if (closed != COSAPI_RET_OK)
                    refuse(closed);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(refused.load(), 0) << "of " << kThreads * kTurns << " turns refused, the first with 0x" << std::hex
                                 << firstRefusal.load();
    EXPECT_FALSE(sage.disk.linkOpen) << "the last close left the link open";
}

// ---- Another connection's call between the exchanges of one ---------------

int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

// A disk on its road: the Sage and typed disks on SCSI generic (/dev/sg0),
// the secure disk on bulk-only mass storage (bus 1, address 7).
struct PluggedDisk {
    virtual ~PluggedDisk() = default;
    // The disk's next answer is one its road's transport refuses at once.
    virtual void breakNextAnswer() = 0;
    disksim::DiskDevice *disk = nullptr;
};

struct PluggedScsiDisk : PluggedDisk {
    PluggedScsiDisk(DiskKind kind, const char *vendor) : scsi(kind, vendor) { disk = &scsi.disk; }
    // SCSI generic cuts an answer longer than asked to what was asked: a
    // short one breaks it.
    void breakNextAnswer() override { scsi.disk.faults.truncateNext = 1; }
    ScsiDisk scsi;
};

struct PluggedSecureDisk : PluggedDisk {
    PluggedSecureDisk() : safe(DiskKind::Safe)
    {
        UsbCommon_SetPauseHook(noPause);
        protosim::plugBulkOnly(bed, 1, 7, 0x3A7C, 0x0D10, safe);
        disk = &safe;
    }
    ~PluggedSecureDisk() override { UsbCommon_SetPauseHook(nullptr); }
    // A data phase that runs longer than asked puts data where the status
    // should be. (A shorter one has the bulk-only transport wait for the
    // rest until its transfer's time-out, a minute.)
    void breakNextAnswer() override { safe.faults.overLongNext = 16; }
    disksim::DiskDevice safe;
    usbsim::UsbSimTestbed bed;
};

// A call of connection A whose exchanges depend on each other, and a call
// of connection B that changes what A's later exchange relies on, made
// between A's exchanges: B waits for A's call to end (under its bound it
// answers DEV_TIMEOUT with nothing sent), and A's call works. Made again
// afterwards, B's call answers as it does after A's.
struct DependentExchanges {
    const char *name;
    std::function<std::unique_ptr<PluggedDisk>()> plug;
    const _DEV_FUNC_LIST *transport;
    const char *path;
    _COSAPI_COSTYPE cosType;
    // A's call is stepped after its command whose block begins with these.
    std::vector<uint8_t> stepAfter;
    // A's call on its connection (null: A's connect is the call).
    std::function<uint32_t(void *a)> callOfA;
    // B's call on its open connection (null: B's connect is the call).
    std::function<uint32_t(void *b)> callOfB;
    // What B's call answers when made again after A's.
    uint32_t againOfB;
    // What the disk holds after A's call, before B's call is made again.
    std::function<void(const disksim::DiskDevice &)> checkAfterA;
};

void PrintTo(const DependentExchanges &row, std::ostream *os)
{
    *os << row.name;
}

class DiskTransaction : public ::testing::TestWithParam<DependentExchanges> {};

// The row's disk plugged in on its road, its transport stepped, and the
// connections of A (over the stepped transport) and B open; a connection
// whose connect is the row's call is left to that call. Both are closed at
// the end.
class RowRig {
public:
    explicit RowRig(const DependentExchanges &row) : row(row), plugged(row.plug()), transport(*row.transport)
    {
        if (!transport.ok())
            return;
        if (row.callOfA) {
            EXPECT_RC(COSAPI_RET_OK, transport.connect(row.cosType, row.path, &a));
        }
        if (row.callOfB) {
            EXPECT_RC(COSAPI_RET_OK, connectAtPath(row.cosType, row.path, &b));
        }
    }
    ~RowRig()
    {
        for (void *h : {a, b})
            if (h != nullptr) {
                EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, nullptr));
            }
    }
    RowRig(const RowRig &) = delete;
    RowRig &operator=(const RowRig &) = delete;

    bool ready() const { return transport.ok() && (!row.callOfA || a != nullptr) && (!row.callOfB || b != nullptr); }
    uint32_t callOfA() { return row.callOfA ? row.callOfA(a) : transport.connect(row.cosType, row.path, &a); }
    uint32_t callOfB() { return row.callOfB ? row.callOfB(b) : connectAtPath(row.cosType, row.path, &b); }
    disksim::DiskDevice &disk() { return *plugged->disk; }

    const DependentExchanges &row;
    const std::unique_ptr<PluggedDisk> plugged;
    stepped::SteppedTransport transport;
    void *a = nullptr;
    void *b = nullptr;
};

TEST_P(DiskTransaction, AnotherConnectionsCallWaitsForTheWholeCall)
{
    const DependentExchanges &row = GetParam();
    RowRig rig(row);
    ASSERT_TRUE(rig.ready());

    uint32_t meanwhile = COSAPI_RET_UNKOWN;
    rig.transport.after(stepped::commandBlock(row.stepAfter),
                        [&] { meanwhile = stepped::callMeanwhile([&rig] { return rig.callOfB(); }); });
    const uint32_t ofA = rig.callOfA();
    ASSERT_TRUE(rig.transport.stepped()) << "A's call never sent the command it is stepped after";
    EXPECT_RC(COSAPI_RET_OK, ofA) << "A's call was broken by B's call between its exchanges";
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, meanwhile) << "B's call did not wait for A's whole call";
    if (row.checkAfterA)
        row.checkAfterA(rig.disk());
    EXPECT_RC(row.againOfB, rig.callOfB()) << "B's call made again";
}

// The head of a raw command as the disk's log writes it ("3C0601").
std::string headOf(const std::vector<uint8_t> &cdb)
{
    std::string text;
    char byte[3];
    for (size_t i = 0; i < 3 && i < cdb.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02X", cdb[i]);
        text += byte;
    }
    return text;
}

// A bound for B's call that only ends a wait without end: B's call meets no
// transaction and answers within milliseconds on any machine.
constexpr uint64_t kNoWaitBoundMs = 10000;

// A's call fails at the first exchange of its transaction (the disk breaks
// that answer): the transaction ends with the call on that error path too,
// and B's call, on another thread, goes through.
TEST_P(DiskTransaction, AFailedExchangeLeavesTheDiskToAnotherThreadAtOnce)
{
    const DependentExchanges &row = GetParam();
    RowRig rig(row);
    ASSERT_TRUE(rig.ready());

    PluggedDisk &plugged = *rig.plugged;
    rig.transport.before(stepped::commandBlock(row.stepAfter), [&plugged] { plugged.breakNextAnswer(); });
    const uint32_t ofA = rig.callOfA();
    ASSERT_TRUE(rig.transport.stepped()) << "A's call never sent the exchange that was to fail";
    EXPECT_NE(ofA, COSAPI_RET_OK) << "A's call did not fail: the row did not make its case";
    const std::vector<std::string> heads = rig.disk().rawHeads();
    ASSERT_FALSE(heads.empty());
    EXPECT_EQ(heads.back(), headOf(row.stepAfter)) << "A's call went on after its failed exchange";

    ownthread::Call ofB(kNoWaitBoundMs, [&rig] { return rig.callOfB(); });
    EXPECT_RC(COSAPI_RET_OK, ofB.code()) << "B's call on another thread under a bound of "
                                         << ownthread::inSeconds(kNoWaitBoundMs)
                                         << " did not get the disk after A's failed call";
}

// A's transaction holds the disk (its call, on a thread of its own, is
// stepped after its first exchange until the test lets it go): B's call on
// another thread under a call bound answers DEV_TIMEOUT at that bound, with
// nothing sent. A wait that ignored the bound would hold B until A goes,
// and A until the test lets it: the test waits for B's answer no longer than
// stepped::kAnswerLimitMs, names the fault, and lets A go, so that both
// threads end.
TEST_P(DiskTransaction, AnotherConnectionsCallAnswersDevTimeoutAtItsBound)
{
    const DependentExchanges &row = GetParam();
    RowRig rig(row);
    ASSERT_TRUE(rig.ready());
    const disksim::DiskDevice &disk = rig.disk();

    std::promise<void> reached;
    std::future<void> stepReached = reached.get_future();
    std::promise<void> letGo;
    std::shared_future<void> goOn = letGo.get_future().share();
    rig.transport.after(stepped::commandBlock(row.stepAfter), [&reached, goOn] {
        reached.set_value();
        goOn.wait();
    });
    const uint64_t bound = stepped::kMeanwhileBoundMs, limit = stepped::kAnswerLimitMs;
    uint32_t ofA = COSAPI_RET_UNKOWN, ofB = COSAPI_RET_UNKOWN;
    {
        ownthread::Call callOfA(0, [&rig] { return rig.callOfA(); });
        if (stepReached.wait_for(std::chrono::milliseconds(limit)) != std::future_status::ready) {
            ADD_FAILURE() << "A's call did not reach its step within " << ownthread::inSeconds(limit);
            letGo.set_value();
        } else {
            const size_t sent = disk.blocks.size();
            const int64_t start = CommUtil_GetTickCount();
            ownthread::Call callOfB(bound, [&rig] { return rig.callOfB(); });
            if (callOfB.answeredWithin(limit)) {
                // The bound's own clock, read before B's thread began its
                // bound and after it answered: no shorter than B waited.
                EXPECT_GE(CommUtil_GetTickCount() - start, int64_t(bound)) << "B's call answered before its bound";
                EXPECT_EQ(disk.blocks.size(), sent) << "B's call reached the disk while A's transaction held it";
            } else {
                ADD_FAILURE() << "B's call under a bound of " << ownthread::inSeconds(bound)
                              << " was still waiting after " << ownthread::inSeconds(limit)
                              << " behind A's transaction";
            }
            letGo.set_value();
            ofB = callOfB.code();
        }
        ofA = callOfA.code();
    }
    EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, ofB) << "B's call behind A's transaction";
    EXPECT_RC(COSAPI_RET_OK, ofA) << "A's call";
}

std::function<std::unique_ptr<PluggedDisk>()> scsiDisk(DiskKind kind, const char *vendor)
{
    return [kind, vendor]() -> std::unique_ptr<PluggedDisk> {
        auto plugged = std::make_unique<PluggedScsiDisk>(kind, vendor);
        EXPECT_TRUE(plugged->scsi.added) << plugged->scsi.bed.error();
        return plugged;
    };
}

std::unique_ptr<PluggedDisk> secureDisk()
{
    return std::make_unique<PluggedSecureDisk>();
}

uint32_t lock(void *h)
{
    return COSAPI_Disk_Lock(h, nullptr, 0);
}

uint32_t externalAuthAtLevel0(void *h)
{
    return COSAPI_Disk_ExternalAuth(h, nullptr, 0);
}

const char kSecurePath[] = "0001:0007:00";
const std::vector<uint8_t> kRandomOrChallenge = {0x3C, 0x06, 0x01};
const std::vector<uint8_t> kLockQuery = {0x3C, 0x04, 0x05};

std::function<void(const disksim::DiskDevice &)> authenticatedAt(int level)
{
    return [level](const disksim::DiskDevice &disk) { EXPECT_EQ(disk.authLevel, level); };
}

INSTANTIATE_TEST_SUITE_P(
    Disks, DiskTransaction,
    ::testing::Values(
        // The random, the platform block keyed with it and the link opened
        // to the accepted platform; B connects in between.
        DependentExchanges{"SageConnect", scsiDisk(DiskKind::Sage, "Sage    "), &g_DevFuncList_MASS_SAGE_3639,
                           kSagePath, COSTYPE_MASS_SAGE_3639, kRandomOrChallenge, nullptr, nullptr, COSAPI_RET_OK,
                           [](const disksim::DiskDevice &disk) { EXPECT_TRUE(disk.platformAuthed && disk.linkOpen); }},
        // The lock query and the lock block it decides; B locks in between.
        DependentExchanges{"SageLock", scsiDisk(DiskKind::Sage, "Sage    "), &g_DevFuncList_MASS_SAGE_3639, kSagePath,
                           COSTYPE_MASS_SAGE_3639, kLockQuery, lock, lock, COSAPI_RET_DISK_ALREADY_LOCKED, nullptr},
        DependentExchanges{"TypedLock", scsiDisk(DiskKind::Type1, "TQRN    "), &g_DevFuncList_MASS_OBRELDISK1,
                           kSagePath, COSTYPE_MASS_OBRELDISK, kLockQuery, lock, lock, COSAPI_RET_DISK_ALREADY_LOCKED,
                           nullptr},
        // The challenge and the authentication block keyed with it; B
        // connects (its own challenge and block) in between.
        DependentExchanges{"SecureDiskConnect", secureDisk, &g_DevFuncList_MASS_BLOCKDISK, kSecurePath,
                           COSTYPE_MASS_BLOCKDISK, kRandomOrChallenge, nullptr, nullptr, COSAPI_RET_OK,
                           authenticatedAt(1)},
        DependentExchanges{"SecureDiskExternalAuth", secureDisk, &g_DevFuncList_MASS_BLOCKDISK, kSecurePath,
                           COSTYPE_MASS_BLOCKDISK, kRandomOrChallenge, externalAuthAtLevel0, nullptr, COSAPI_RET_OK,
                           authenticatedAt(0)}),
    [](const ::testing::TestParamInfo<DependentExchanges> &info) { return info.param.name; });

// ---- Another connection's operation ----------------------------------------

// A transaction is refused as each of its exchanges would be while another
// connection's enrollment runs on the disk: B's connect or lock answers
// DEV_OTHER_OPERATION with nothing sent to the disk.
struct DuringAnOperation {
    const char *name;
    DiskKind kind;
    const char *vendor;
    // B's call (null: B's connect is the call).
    std::function<uint32_t(void *b)> callOfB;
};

void PrintTo(const DuringAnOperation &row, std::ostream *os)
{
    *os << row.name;
}

class DiskTransactionDuringAnOperation : public ::testing::TestWithParam<DuringAnOperation> {};

TEST_P(DiskTransactionDuringAnOperation, IsRefusedWithNothingSent)
{
    const DuringAnOperation &row = GetParam();
    const _COSAPI_COSTYPE cosType = cosTypeOf(row.kind);
    ScsiDisk scsi(row.kind, row.vendor);
    ASSERT_TRUE(scsi.added) << scsi.bed.error();
    void *a = nullptr, *b = nullptr;
    ASSERT_RC(COSAPI_RET_OK, connectAtPath(cosType, kSagePath, &a));
    if (row.callOfB) {
        ASSERT_RC(COSAPI_RET_OK, connectAtPath(cosType, kSagePath, &b));
    }
    _COSAPI_EnrollFPMessage msg;
    COSAPI_InitEnrollFPMessage(&msg);
    COSAPI_InitFPRecord_Index(&msg.record, 5);
    ASSERT_RC(COSAPI_RET_OK, COSAPI_EnrollFP(a, nullptr, &msg));
    COSAPI_FreeEnrollFPMessage(&msg);

    const disksim::DiskDevice &disk = scsi.disk;
    const size_t raw = disk.raw.size(), framed = disk.framed.size(), reads = disk.framedReads;
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, row.callOfB ? row.callOfB(b) : connectAtPath(cosType, kSagePath, &b));
    EXPECT_EQ(disk.raw.size(), raw) << "B's call sent a command to the disk";
    EXPECT_EQ(disk.framed.size(), framed) << "B's call sent a framed command";
    EXPECT_EQ(disk.framedReads, reads) << "B's call read the disk";

    EXPECT_RC(COSAPI_RET_OK, COSAPI_AbortFP(a, nullptr));
    for (void *h : {a, b})
        if (h != nullptr) {
            EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, nullptr));
        }
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskTransactionDuringAnOperation,
                         ::testing::Values(DuringAnOperation{"SageConnect", DiskKind::Sage, "Sage    ", nullptr},
                                           DuringAnOperation{"SageLock", DiskKind::Sage, "Sage    ", lock},
                                           DuringAnOperation{"TypedLock", DiskKind::Type1, "TQRN    ", lock}),
                         [](const ::testing::TestParamInfo<DuringAnOperation> &info) { return info.param.name; });

}  // namespace
