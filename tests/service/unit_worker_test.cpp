// The verification's worker in this process, against a simulated USB module
// under umockdev, so that a test can give a stop any deadline: a stop whose
// deadline comes before the end of the worker's connection ends that
// connection there, and a stop ends the worker before it reads the user's
// fingers. (The service gives every stop a deadline that counts from when it
// is handled; only a stop signal that waits behind a method counts from
// earlier, which a test of the service cannot time.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "ExchangeBound.h"
#include "FingerDevice.h"
#include "FingerThread.h"
#include "PauseProtocol.h"
#include "ServiceRig.h"
#include "ServiceSettings.h"
#include "WorkingConnection.h"

namespace svctest {
namespace {

namespace cmd = modsim::cmd;

// The service's parts that a worker shares, made as the service makes them,
// trusting `module`'s signing key and its channel key.
struct WorkerRig {
    explicit WorkerRig(const SimulatedModule &module)
        : device(genuineKeys(module)),
          link(device, records.path() + "/"), context{device, link, protocol, claimed, records.path() + "/"}
    {
        setenv(tsfinger::kChannelKeyEnv, module.channelKeyHex().c_str(), 1);
    }
    ~WorkerRig() { unsetenv(tsfinger::kChannelKeyEnv); }

    static std::vector<tsfinger::Sm2PublicKey> genuineKeys(const SimulatedModule &module)
    {
        tsfinger::Sm2PublicKey key{};
        std::string error;
        EXPECT_TRUE(tsfinger::parseSm2PublicKey(module.signingKeyHex(), key, error)) << error;
        return {key};
    }

    TempDir records;
    tsfinger::FingerDevice device;
    tsfinger::WorkingConnection link;
    tsfinger::PauseProtocol protocol;
    std::atomic<bool> claimed{true};
    tsfinger::WorkerContext context;
};

// A stop that comes once the module has made the signature of the worker's
// connection, before its answer leaves. With its deadline passed by then,
// the connection starts no exchange after the signature (the calibration
// that follows it is left out); with time left, the connection ends as it
// would. Either way the worker reads none of the user's fingers and ends
// with one status.
TEST(WorkerStop, AStopsDeadlineEndsTheWorkersConnection)
{
    struct Row {
        const char *what;
        uint64_t stopInMs;  // the stop's deadline, from when it comes
        size_t calibrations;
    };
    const Row rows[] = {
        {"a stop whose deadline has passed", 0, 0},
        {"a stop with time left", 5000, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SimulatedModule module(Road::Usb, modsim::ModuleConfig{});
        // What one worker did, from its start to its end.
        struct Run {
            size_t signatures, calibrations, listings, verifications;
            int statuses, lastCode;
        };
        const auto runWorker = [&] {
            modsim::ModuleModel &model = module.model();
            const Run before{model.count(cmd::Sign),
                             model.count(cmd::Calibrate),
                             model.count(cmd::IndexTable),
                             model.count(cmd::VerifyList) + model.count(cmd::VerifyRange),
                             0,
                             -1};
            WorkerRig rig(module);
            tsfinger::FingerThread worker(tsfinger::FingerThread::kVerify, rig.context, "alice", "any");
            std::atomic<int> statuses{0};
            std::atomic<int> lastCode{-1};
            QObject::connect(&worker, &tsfinger::FingerThread::VerifyStatus,
                             [&](const QString &, int code, const QString &) {
                                 lastCode = code;
                                 ++statuses;
                             });
            // The stop comes once the module has made its signature, before
            // the answer leaves it: the connection is in its last steps.
            model.afterCommand(cmd::Sign, [&worker, &r] {
                worker.requestCancel(tsfinger::Deadline::in(r.stopInMs));
                return false;
            });
            worker.start();
            EXPECT_TRUE(worker.wait(60000)) << "the worker ends";
            return Run{model.count(cmd::Sign) - before.signatures,
                       model.count(cmd::Calibrate) - before.calibrations,
                       model.count(cmd::IndexTable) - before.listings,
                       model.count(cmd::VerifyList) + model.count(cmd::VerifyRange) - before.verifications,
                       statuses.load(),
                       lastCode.load()};
        };
        // On a busy machine the connection's search can miss its probe's
        // 650 ms and end before the signature: the worker is started again
        // (twice at most).
        Run run = runWorker();
        for (int again = 0; again < 2 && run.signatures == 0; ++again)
            run = runWorker();
        ASSERT_EQ(run.signatures, 1u) << "the connection reached the signature";
        EXPECT_EQ(run.calibrations, r.calibrations);
        EXPECT_EQ(run.listings, 0u) << "no finger of the user was read";
        EXPECT_EQ(run.verifications, 0u);
        EXPECT_EQ(run.statuses, 1);
        EXPECT_EQ(run.lastCode, tsfinger::VerifyNoMatch);
    }
}

}  // namespace
}  // namespace svctest
