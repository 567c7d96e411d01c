// End to end: how the service ends (a stop signal, the loss of its bus) and
// how a claim ends with its client (gone while a verification waits, gone
// before the service could watch it).
#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QSet>

#include <cstring>
#include <iostream>
#include <map>
#include <vector>

#include "ExchangeBound.h"
#include "ServiceFixture.h"

namespace svctest {
namespace {

using Activity = modsim::ModuleModel::Activity;

// How long the service may take to end: the stop of a running operation (the
// worker's exchange in flight and the aborts) and its own departure from the bus.
constexpr int kStopBoundMs = 2 * static_cast<int>(tsfinger::kExchangeTimeoutMs) + 2000;

class LifecycleTest : public ServiceTest {
protected:
    bool enrolling()
    {
        const size_t before = model().count(modsim::cmd::State);
        return client->waitFor(
            [&] { return model().activity() == Activity::Enrolling && model().count(modsim::cmd::State) > before; });
    }
};

TEST_F(LifecycleTest, AStopSignalDuringAnEnrollmentAbortsItAndEndsWithItsFinalStatus)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        ServiceTest::TearDown();
        ASSERT_TRUE(start());
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
        ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("thumb")}));
        ASSERT_TRUE(enrolling());
        model().clearCommands();
        ASSERT_EQ(kill(service->pid(), sig), 0);
        EXPECT_EQ(service->waitExit(kStopBoundMs), 0);
        // The module was told to abort, and the client got the one final
        // status of a stopped enrollment before the service left the bus.
        EXPECT_GE(model().count(modsim::cmd::Abort), 1u);
        EXPECT_EQ(model().activity(), Activity::Idle);
        ASSERT_TRUE(client->waitEnrollFinal(1, kStopBoundMs));
        client->drainFromBus();
        EXPECT_FALSE(client->connection().interface()->isServiceRegistered(kService));
        ASSERT_EQ(finals(), 1u);
        EXPECT_EQ(lastEnroll().code, 1);
        EXPECT_EQ(lastEnroll().msg, "{\"subcode\": 3}");
        EXPECT_TRUE(model().enrolledSlots().empty());
    }
}

// Calls that keep coming while the service ends are each refused as
// shutting down until it gives its name back, right before its bus
// connection closes; the bus answers those that come later (the name has no
// owner). None is left without an answer, and none finds the service's
// object gone. The calls name no user, so that those served before the
// signal are refused too (InvalidArgs) and touch no module.
TEST_F(LifecycleTest, CallsUpToTheEndAreRefusedAsShuttingDown)
{
    const QString kShuttingDown = "org.freedesktop.DBus.Error.Failed: The service is shutting down";
    const QSet<QString> kExpected = {kShuttingDown, "org.freedesktop.DBus.Error.InvalidArgs: Invalid user identifier",
                                     "org.freedesktop.DBus.Error.ServiceUnknown"};
    constexpr int kRounds = 4;
    constexpr int kBatchesBeforeTheSignal = 5;
    // Calls on their way at once: well below the bus's limit of pending
    // replies per connection.
    constexpr size_t kInFlight = 64;
    std::map<QString, int> seen;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ServiceTest::TearDown();
        ASSERT_TRUE(start());
        std::vector<QDBusPendingCall> calls;
        size_t open = 0;  // the calls before this one have been answered
        int status = -1000;
        for (int batch = 0; status == -1000 && batch < 100000; ++batch) {
            if (batch == kBatchesBeforeTheSignal) {
                ASSERT_EQ(kill(service->pid(), SIGTERM), 0);
            }
            while (open < calls.size() && calls[open].isFinished())
                ++open;
            while (calls.size() - open < kInFlight) {
                QDBusMessage list = QDBusMessage::createMethodCall(kService, kPath, kInterface, "ListFingers");
                list.setArguments({QString()});
                calls.push_back(client->connection().asyncCall(list, 30000));
            }
            QCoreApplication::processEvents();
            if (batch >= kBatchesBeforeTheSignal)
                status = service->waitExit(0);
        }
        EXPECT_EQ(status, 0);
        for (QDBusPendingCall &call : calls) {
            call.waitForFinished();
            const QDBusMessage reply = call.reply();
            QString answer = reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : "(a reply)";
            // The bus's own texts name the caller; the service's are fixed.
            if (!answer.startsWith("org.freedesktop.DBus.Error.ServiceUnknown"))
                answer += ": " + reply.errorMessage();
            ++seen[answer];
        }
    }
    for (const auto &answer : seen) {
        std::cout << answer.first.toStdString() << ": " << answer.second << "\n";
        EXPECT_TRUE(kExpected.contains(answer.first)) << answer.first.toStdString();
    }
    EXPECT_GT(seen[kShuttingDown], 0);
}

TEST_F(LifecycleTest, TheServiceEndsWhenItsBusGoesAway)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("thumb")}));
    ASSERT_TRUE(enrolling());
    client.reset();
    bus.reset();
    // It lets the module go and ends with a failure status, so that the
    // service manager or the next activation starts it again.
    EXPECT_EQ(service->waitExit(kStopBoundMs), 1);
    EXPECT_EQ(model().activity(), Activity::Idle);
    EXPECT_NE(service->log().find("lost the connection to the system bus"), std::string::npos);
}

TEST_F(LifecycleTest, AClaimantThatLeavesDuringAVerificationStopsIt)
{
    ASSERT_TRUE(start());
    Client &observer = newClient("observer");
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    ASSERT_TRUE(client->ok("Verify", {QString("thumb")}));
    ASSERT_TRUE(client->waitFor([&] { return model().activity() == Activity::Verifying; }));
    client->disconnectFromBus();
    // The verification ends at once with its one final status, and the
    // module is free for the next client.
    ASSERT_TRUE(observer.waitVerifyStatus(1, kStopBoundMs));
    EXPECT_EQ(observer.signalsNamed("VerifyStatus").back().id, "alice");
    EXPECT_EQ(observer.signalsNamed("VerifyStatus").back().code, 1);
    EXPECT_EQ(model().activity(), Activity::Idle);
    EXPECT_TRUE(observer.ok("Claim", {QString("bob"), true}));
    ASSERT_TRUE(observer.settle());
    EXPECT_EQ(observer.signalsNamed("VerifyStatus").size(), 1u);
}

TEST_F(LifecycleTest, AClaimantGoneBeforeItsClaimIsAnsweredDoesNotKeepTheModule)
{
    ASSERT_TRUE(start());
    // The claim waits in the module's signature while its client leaves the
    // bus, so the client is gone before the service can watch it.
    model().holdCommand(modsim::cmd::Sign);
    QString gone;
    {
        Client leaving(bus->address(), "leaving");
        gone = leaving.uniqueName();
        QDBusMessage claim = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Claim");
        claim.setArguments({QString("alice"), true});
        leaving.connection().asyncCall(claim);
        ASSERT_TRUE(model().waitHeld(20000));
    }
    ASSERT_TRUE(client->waitFor([&] { return !client->connection().interface()->isServiceRegistered(gone); }));
    model().releaseHold();
    EXPECT_TRUE(client->waitFor([&] { return client->ok("Claim", {QString("bob"), true}); }, 10000));
}

// A service whose start-up probe was cut short (the module kept the check
// back past the probe's time) ends; the module then answers again. Each
// later start finds the module: nothing of the first service's transfers
// takes the answers meant for the next one.
TEST_F(LifecycleTest, AStartAfterOneWhoseProbeWasCutShortFindsTheModule)
{
    bus = std::make_unique<PrivateBus>(false);
    ASSERT_TRUE(bus->ok());
    module = std::make_unique<SimulatedModule>(kRoad, defaultModuleConfig());
    // On a busy machine the probe may run out of its time while it still
    // opens the line, before its check is sent: the hold then stays for the
    // next start, which is made again (3 starts at most). The check that
    // was sent may reach the module after the service ended.
    model().holdCommand(modsim::cmd::CheckValid);
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        service = std::make_unique<ServiceProcess>(*bus, module.get(), recordBase());
        EXPECT_FALSE(service->waitRegistered());
        const bool checked = model().waitHeld(5000);
        service.reset();
        if (checked)
            break;
        ASSERT_LT(attempt, kAttempts) << "the machine was too busy: in every start the probe ran out of its time "
                                         "before its check reached the module";
        std::cout << "the probe ran out of its time before its check was sent; started again\n";
    }
    model().releaseHold();
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_TRUE(launch([&] { return std::make_unique<ServiceProcess>(*bus, module.get(), recordBase()); }));
        // A probe may miss its time on a busy machine now and then, not on
        // every start in a row.
        EXPECT_LE(launchAttempts, 3);
        service.reset();
    }
}

}  // namespace
}  // namespace svctest
