// End to end: how the service ends (a stop signal, the loss of its bus).
#include <signal.h>

#include <QDBusConnectionInterface>

#include <cstring>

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
        ASSERT_TRUE(client->ok("Claim", {QString("alice"), true}));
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

TEST_F(LifecycleTest, TheServiceEndsWhenItsBusGoesAway)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(client->ok("Claim", {QString("alice"), true}));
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

}  // namespace
}  // namespace svctest
