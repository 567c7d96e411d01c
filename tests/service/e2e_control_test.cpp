// End to end: stopping operations, the pause protocol while a verification
// waits for a finger, and the interface's introspection and properties.
#include <signal.h>

#include "ServiceFixture.h"

namespace svctest {
namespace {

using Activity = modsim::ModuleModel::Activity;

class ControlTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(start());
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    }
    bool waitActivity(Activity a)
    {
        return client->waitFor([&] { return model().activity() == a; });
    }
    size_t count(const QString &name) const { return client->signalsNamed(name).size(); }
};

TEST_F(ControlTest, StopsEndTheRunningOperationWithOneFinalStatus)
{
    // An enrollment waiting for a finger, stopped.
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("thumb")}));
    ASSERT_TRUE(waitActivity(Activity::Enrolling));
    ASSERT_TRUE(client->ok("StopEnroll"));
    ASSERT_TRUE(client->waitEnrollFinal());
    EXPECT_EQ(lastEnroll().code, 1);
    EXPECT_EQ(lastEnroll().msg, "{\"subcode\": 3}");
    EXPECT_TRUE(model().enrolledSlots().empty());

    ASSERT_EQ(enroll("alice", "thumb"), 0);

    // A verification waiting for a finger, stopped.
    ASSERT_TRUE(client->ok("Verify", {QString("thumb")}));
    ASSERT_TRUE(waitActivity(Activity::Verifying));
    ASSERT_TRUE(client->ok("StopVerify"));
    ASSERT_TRUE(client->waitVerifyStatus());
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);

    // Verify while an enrollment waits: the enrollment is stopped rather
    // than waited for, and the verification runs.
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("index")}));
    ASSERT_TRUE(waitActivity(Activity::Enrolling));
    const size_t finalsBefore = finals();
    ASSERT_TRUE(client->ok("Verify", {QString("any")}));
    ASSERT_TRUE(client->waitFor([&] { return finals() > finalsBefore; }));
    EXPECT_EQ(lastEnroll().code, 1);
    EXPECT_EQ(lastEnroll().msg, "{\"subcode\": 3}");
    ASSERT_TRUE(waitActivity(Activity::Verifying));
    model().queueVerifyMatch();
    ASSERT_TRUE(client->waitVerifyStatus(2));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 0);

    // Nothing running: a stop returns at once.
    ASSERT_TRUE(client->ok("StopVerify"));
    ASSERT_TRUE(client->settle());
    EXPECT_EQ(count("VerifyStatus"), 2u);
    EXPECT_EQ(finals(), finalsBefore + 1);
}

// The two stops are one: each ends whichever operation runs, a verification
// as well as an enrollment, with that operation's one final status, and
// sends nothing of the other kind.
TEST_F(ControlTest, EachStopEndsWhicheverOperationRuns)
{
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    struct Row {
        QString stop;
        bool enrolling;  // else a verification runs
    };
    const std::vector<Row> rows = {
        {"StopEnroll", false},
        {"StopVerify", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.stop.toStdString() + (r.enrolling ? " while an enrollment runs" : " while a verification runs"));
        const size_t enrollFinals = finals();
        const size_t verifies = count("VerifyStatus");
        if (r.enrolling)
            ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("index")}));
        else
            ASSERT_TRUE(client->ok("Verify", {QString("thumb")}));
        ASSERT_TRUE(waitActivity(r.enrolling ? Activity::Enrolling : Activity::Verifying))
            << "the operation did not start on the module";
        ASSERT_TRUE(client->ok(r.stop));
        ASSERT_TRUE(client->waitFor([&] {
            return r.enrolling ? finals() > enrollFinals : count("VerifyStatus") > verifies;
        })) << "the stop did not end the operation";
        if (r.enrolling) {
            EXPECT_EQ(lastEnroll().code, 1);
            EXPECT_EQ(lastEnroll().msg, "{\"subcode\": 3}");
        } else {
            EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);
        }
        ASSERT_TRUE(client->settle());
        EXPECT_EQ(finals(), enrollFinals + (r.enrolling ? 1 : 0));
        EXPECT_EQ(count("VerifyStatus"), verifies + (r.enrolling ? 0 : 1));
        EXPECT_EQ(model().activity(), Activity::Idle);
    }
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
}

// Every stop is logged as what asked for it, and names what it stopped. A
// stop no client called (before a method that needs the module, when the
// claimant leaves the bus, at shutdown) is logged as the service's own step,
// never as a client's StopEnroll or StopVerify; a client's stop keeps its
// Enter and Leave lines. The abort's lines name the operation that ran, or
// say that none did, and a stopped verification is logged as stopped, not as
// "no match". Each stop sends the module its abort and ends the running
// operation once.
TEST_F(ControlTest, TheServicesOwnStopIsLoggedAsItsOwnStepAndAClientsStopAsItsMethod)
{
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    const std::string kOwnStop = "the service stops a running enrollment or verification before ";
    enum class Asker { Client, Method, ClaimantLeaves, Shutdown };
    struct Row {
        Activity running;  // what runs when the stop comes (Idle: nothing)
        Asker asker;
        std::string step;  // the client's stop method, the method, or the service's step
        QList<QVariant> args;
        Activity after = Activity::Idle;  // what the method runs once it has stopped the other
    };
    const std::vector<Row> rows = {
        {Activity::Verifying, Asker::Method, "DeleteFinger", {QString("alice"), QString("index")}},  // not hers
        {Activity::Verifying, Asker::Method, "RenameFinger", {QString("alice"), QString("thumb"), QString("ring")}},
        {Activity::Enrolling, Asker::Method, "DeleteAllFingers", {QString("bob")}},  // he has none
        {Activity::Idle, Asker::Method, "DeleteFinger", {QString("alice"), QString("index")}},
        {Activity::Verifying, Asker::Method, "Enroll", {QString("alice"), QString("index")}, Activity::Enrolling},
        {Activity::Enrolling, Asker::Method, "Verify", {QString("any")}, Activity::Verifying},
        {Activity::Verifying, Asker::Client, "StopVerify", {}},
        {Activity::Enrolling, Asker::Client, "StopVerify", {}},
        {Activity::Enrolling, Asker::Client, "StopEnroll", {}},
        {Activity::Verifying, Asker::ClaimantLeaves, "releasing the device", {}},
        {Activity::Verifying, Asker::Shutdown, "shutting down", {}},
    };
    const char *kActivity[] = {"nothing", "an enrollment", "a verification"};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.step + " while " + kActivity[static_cast<int>(r.running)] + " runs");
        const bool enrolling = r.running == Activity::Enrolling, verifying = r.running == Activity::Verifying;
        const size_t byService = r.asker == Asker::Client ? 0 : 1;
        auto byClient = [&](const char *stop) { return r.asker == Asker::Client && r.step == stop ? 1u : 0u; };
        // The operation that runs is the claimant's: another client's, who
        // then leaves the bus, for the claimant's leaving.
        Client *claimant = client.get();
        if (r.asker == Asker::ClaimantLeaves) {
            ASSERT_TRUE(client->ok("Claim", {QString("alice"), false}));
            claimant = &newClient("lockscreen");
            ASSERT_TRUE(claimUnlessATimeWasMissed("alice", claimant));
        }
        if (enrolling) {
            ASSERT_TRUE(claimant->ok("Enroll", {QString("alice"), QString("little")}));
        }
        if (verifying) {
            ASSERT_TRUE(claimant->ok("Verify", {QString("any")}));
        }
        ASSERT_TRUE(waitActivity(r.running)) << "the operation did not start on the module";
        const size_t verifies = count("VerifyStatus"), enrollFinals = finals();
        // Each line of the log and how many more times it shows after the stop.
        const std::string last = byService ? "the service's stop before " + r.step + " is over" : "Leave " + r.step;
        const std::vector<std::pair<std::string, size_t>> lines = {
            {last, 1},
            {"Enter StopVerify", byClient("StopVerify")},
            {"Leave StopVerify", byClient("StopVerify")},
            {"Enter StopEnroll", byClient("StopEnroll")},
            {"Leave StopEnroll", byClient("StopEnroll")},
            {kOwnStop, byService},
            {kOwnStop + r.step, byService},
            {"aborting verify...", verifying ? 1u : 0u},
            {"abort verify over", verifying ? 1u : 0u},
            {"aborting enroll...", enrolling ? 1u : 0u},
            {"abort enroll over", enrolling ? 1u : 0u},
            {"aborting (no operation running)...", r.running == Activity::Idle ? 1u : 0u},
            {"abort over", r.running == Activity::Idle ? 1u : 0u},
            {"DeviceVerifyStopped", verifying ? 1u : 0u},
            {"DeviceVerifyNotMatch", 0},
            {"DeviceEnrollFailed: {\"subcode\": 3}", enrolling ? 1u : 0u},
        };
        std::vector<size_t> before;
        for (const auto &line : lines)
            before.push_back(logCount(line.first));

        switch (r.asker) {
        case Asker::Client:
        case Asker::Method:
            ASSERT_TRUE(client->ok(QString::fromStdString(r.step), r.args));
            break;
        case Asker::ClaimantLeaves:
            claimant->disconnectFromBus();
            break;
        case Asker::Shutdown:
            ASSERT_EQ(kill(service->pid(), SIGTERM), 0);
            EXPECT_EQ(service->waitExit(), 0);
            break;
        }
        if (verifying) {
            ASSERT_TRUE(client->waitFor([&] { return count("VerifyStatus") > verifies; }))
                << "the stop did not end the verification";
            EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);
        }
        if (enrolling) {
            ASSERT_TRUE(client->waitFor([&] { return finals() > enrollFinals; }))
                << "the stop did not end the enrollment";
            EXPECT_EQ(lastEnroll().code, 1);
            EXPECT_EQ(lastEnroll().msg, "{\"subcode\": 3}");
        }
        // The stop's last line may come after the answer has reached the client.
        EXPECT_TRUE(client->waitFor([&] { return logCount(last) > before[0]; }))
            << "no new line \"" << last << "\" in the log";
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(logCount(lines[i].first) - before[i], lines[i].second)
                << "times the log shows \"" << lines[i].first << "\"";

        // What the method started runs until a client stops it; the claim
        // goes back to the main client; a service that ended starts again.
        if (r.after != Activity::Idle) {
            ASSERT_TRUE(waitActivity(r.after)) << "the method's own operation did not start on the module";
            ASSERT_TRUE(client->ok("StopVerify"));
        }
        if (r.asker == Asker::Shutdown) {
            client->drainFromBus();
            ASSERT_TRUE(restart());
        } else {
            ASSERT_TRUE(waitActivity(Activity::Idle));
            ASSERT_TRUE(client->settle());
        }
        EXPECT_EQ(count("VerifyStatus"), verifies + (verifying || r.after == Activity::Verifying ? 1 : 0));
        EXPECT_EQ(finals(), enrollFinals + (enrolling || r.after == Activity::Enrolling ? 1 : 0));
        if (r.asker == Asker::ClaimantLeaves || r.asker == Asker::Shutdown) {
            ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
        }
    }
    EXPECT_EQ(client->listFingers("alice"), QStringList{"ring"});
}

TEST_F(ControlTest, ListingWhileAVerificationWaitsPausesItOnly)
{
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    ASSERT_TRUE(client->ok("Verify", {QString("thumb")}));
    ASSERT_TRUE(waitActivity(Activity::Verifying));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
    // A listing for another user meanwhile changes nothing for the running
    // verification: it stays alice's, and its status says so.
    EXPECT_EQ(client->listFingers("bob"), QStringList{});
    // The verification goes on and ends once, with the match.
    EXPECT_EQ(model().activity(), Activity::Verifying);
    EXPECT_EQ(count("VerifyStatus"), 0u);
    model().queueVerifyMatch();
    ASSERT_TRUE(client->waitVerifyStatus());
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 0);
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().id, "alice");
    ASSERT_TRUE(client->settle());
    EXPECT_EQ(count("VerifyStatus"), 1u);
}

TEST_F(ControlTest, AClaimWhileAVerificationWaitsCancelsIt)
{
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    ASSERT_TRUE(client->ok("Verify", {QString("thumb")}));
    ASSERT_TRUE(waitActivity(Activity::Verifying));
    ASSERT_TRUE(client->ok("Claim", {QString("alice"), true}));
    ASSERT_TRUE(client->waitVerifyStatus());
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);
    ASSERT_TRUE(client->settle());
    EXPECT_EQ(count("VerifyStatus"), 1u);
}

TEST_F(ControlTest, ARefusedEnrollmentLeavesTheRunningOperationAlone)
{
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    // Enrollments refused for their arguments: a name alice has, another
    // user than the claimed one, an empty name (a finger without a name
    // could not be renamed).
    const std::vector<std::pair<QString, QString>> refused = {{"alice", "thumb"}, {"bob", "ring"}, {"alice", ""}};
    auto refuseAll = [&] {
        for (const auto &args : refused) {
            const QDBusMessage reply = client->call("Enroll", {args.first, args.second});
            EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs")
                << args.first.toStdString() << "/" << args.second.toStdString();
        }
    };

    // While a verification waits for a finger: it goes on, and ends once
    // with its match.
    ASSERT_TRUE(client->ok("Verify", {QString("any")}));
    ASSERT_TRUE(waitActivity(Activity::Verifying));
    refuseAll();
    EXPECT_EQ(model().activity(), Activity::Verifying);
    model().queueVerifyMatch();
    ASSERT_TRUE(client->waitVerifyStatus());
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 0);

    // While an enrollment waits for presses: it goes on and completes.
    const size_t before = finals();
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("index")}));
    ASSERT_TRUE(waitActivity(Activity::Enrolling));
    refuseAll();
    EXPECT_EQ(model().activity(), Activity::Enrolling);
    EXPECT_EQ(finals(), before);
    model().queueGoodPresses(4);
    ASSERT_TRUE(client->waitFor([&] { return finals() > before; }));
    EXPECT_EQ(lastEnroll().code, 0);

    ASSERT_TRUE(client->settle());
    EXPECT_EQ(count("VerifyStatus"), 1u);
    EXPECT_EQ(finals(), before + 1);
    EXPECT_EQ(model().count(modsim::cmd::Enroll), 2u);
    EXPECT_EQ(client->listFingers("alice"), (QStringList{"thumb", "index"}));
}

TEST_F(ControlTest, AFullModuleEndsTheEnrollmentWithoutAnEnrollCommand)
{
    ServiceTest::TearDown();
    modsim::ModuleConfig cfg = defaultModuleConfig();
    cfg.fpIndexLimit = 2;
    ASSERT_TRUE(start(cfg));
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    model().setEnrolled(0);
    model().setEnrolled(1);
    model().clearCommands();
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("thumb")}));
    ASSERT_TRUE(client->waitEnrollFinal());
    EXPECT_EQ(lastEnroll().code, 1);
    EXPECT_EQ(lastEnroll().msg, "{\"subcode\": 4}");
    EXPECT_EQ(model().count(modsim::cmd::Enroll), 0u);
    EXPECT_NE(service->log().find("find free index out of range (2 >= 2)"), std::string::npos);
}

TEST_F(ControlTest, EnrollmentReportsEachChangeOfPressStateOnce)
{
    using modsim::code::BadImage;
    using modsim::code::FingerOff;
    using modsim::code::GoodFinger;
    using modsim::code::NoFinger;
    using modsim::code::NotFull;
    using modsim::code::Redundant;
    // Two polls in a row answering "good finger" are one accepted press.
    model().queueEnrollSteps({{GoodFinger},
                              {GoodFinger},
                              {FingerOff},
                              {Redundant},
                              {GoodFinger},
                              {FingerOff},
                              {NotFull},
                              {BadImage},
                              {NoFinger},
                              {GoodFinger},
                              {FingerOff}});
    const size_t before = finals();
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("thumb")}));
    ASSERT_TRUE(client->waitFor([&] { return finals() > before; }));
    std::vector<std::pair<int, QString>> got;
    for (const StatusSignal &sig : client->signalsNamed("EnrollStatus"))
        got.emplace_back(sig.code, sig.msg);
    const std::vector<std::pair<int, QString>> expected = {
        {2, "{\"progress\": 25}"}, {3, "{\"subcode\": 3}"},    {2, "{\"progress\": 50}"},
        {3, "{\"subcode\": 6}"},   {3, "{\"subcode\": 2}"},    {3, "{\"subcode\": 2}"},
        {2, "{\"progress\": 75}"}, {2, "{\"progress\": 100}"}, {0, ""}};
    EXPECT_EQ(got, expected);
}

TEST_F(ControlTest, IntrospectionAndProperties)
{
    const QString xml = client->introspect();
    EXPECT_TRUE(xml.contains("<method name=\"ListFingers\">\n      <arg name=\"id\" type=\"s\" direction=\"in\"/>\n"
                             "      <arg type=\"as\" direction=\"out\"/>"))
        << xml.toStdString();
    EXPECT_TRUE(xml.contains("<signal name=\"VerifyStatus\">\n      <arg name=\"id\" type=\"s\"/>\n"
                             "      <arg name=\"code\" type=\"i\"/>\n      <arg name=\"msg\" type=\"s\"/>"));
    EXPECT_TRUE(xml.contains("<signal name=\"Touch\">\n      <arg name=\"id\" type=\"s\"/>\n"
                             "      <arg name=\"pressed\" type=\"b\"/>"));
    for (const char *m : {"Claim", "Enroll", "StopEnroll", "Verify", "StopVerify", "DeleteFinger", "DeleteAllFingers",
                          "RenameFinger", "EmitEnrollStatus", "EmitVerifyStatus", "EmitTouch"})
        EXPECT_TRUE(xml.contains(QString("<method name=\"%1\"").arg(m))) << m;
    EXPECT_EQ(client->property("Name").toString(), "com.tessarine.halcyq5.fprint");
    EXPECT_EQ(client->property("State").toInt(), 1);
    EXPECT_EQ(client->property("Type").toInt(), 2);
    EXPECT_EQ(client->property("Capacity").toInt(), 0);
}

}  // namespace
}  // namespace svctest
