// End to end: the service and its one module. A second instance of the
// service touches nothing of the module the first one serves, a module that
// goes silent and comes back is found again, and a session that another host
// reset behind the service's back is set up again.
#include <functional>

#include "ServiceFixture.h"

namespace svctest {
namespace {

using Activity = modsim::ModuleModel::Activity;

// The commands with which a host opens and sets up a connection to the
// module, counted: a process that sends none of them has not begun one.
struct ConnectionCommands {
    explicit ConnectionCommands(const modsim::ModuleModel &m)
    {
        for (uint8_t code : {modsim::cmd::SysParam, modsim::cmd::GetIv, modsim::cmd::SessionKey, modsim::cmd::Sign,
                             modsim::cmd::CheckValid, modsim::cmd::Calibrate})
            counts.push_back(m.count(code));
    }
    bool operator==(const ConnectionCommands &o) const { return counts == o.counts; }
    std::vector<size_t> counts;
};

class SessionTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(start());
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    }
    // Waits until the running operation polls the module.
    bool polling(Activity activity)
    {
        const size_t before = model().count(modsim::cmd::State);
        return client->waitFor(
            [&] { return model().activity() == activity && model().count(modsim::cmd::State) > before + 1; });
    }
    bool logHas(const std::string &text) const { return service->log().find(text) != std::string::npos; }
};

TEST_F(SessionTest, ASecondInstanceTouchesNothingAndTheRunningOperationCompletes)
{
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    struct Row {
        const char *what;
        std::function<void()> begin;   // starts the operation
        Activity activity;             // what the module does meanwhile
        std::function<void()> finish;  // lets it complete
        std::function<int()> outcome;  // its final code
    };
    const std::vector<Row> rows = {
        {"an enrollment",
         [&] {
             ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("index")}));
         },
         Activity::Enrolling, [&] { model().queueGoodPresses(4); },
         [&] { return client->waitEnrollFinal(2) ? lastEnroll().code : -1; }},
        {"a verification", [&] { ASSERT_TRUE(client->ok("Verify", {QString("any")})); }, Activity::Verifying,
         [&] { model().queueVerifyMatch(); },
         [&] { return client->waitVerifyStatus(1) ? client->signalsNamed("VerifyStatus").back().code : -1; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        r.begin();
        ASSERT_TRUE(polling(r.activity));
        const ConnectionCommands before(model());
        const unsigned opensBefore = module->hostOpens();

        {
            ServiceProcess second(*bus, module.get(), recordBase());
            EXPECT_EQ(second.waitExit(), 255);
            EXPECT_NE(second.log().find("registerService failed"), std::string::npos) << second.log();
            // It neither opened the module nor sent it anything: no probe, no
            // channel request that would reset the running session.
            EXPECT_EQ(module->hostOpens(), opensBefore);
            EXPECT_TRUE(ConnectionCommands(model()) == before);
            EXPECT_EQ(second.log().find("checking "), std::string::npos) << second.log();
            // Its log tells of no close, and no step it did not take carries
            // the code of success.
            EXPECT_EQ(second.log().find("disconnect, iRtn"), std::string::npos) << second.log();
            EXPECT_EQ(second.log().find("iRtn = 0x0 OK"), std::string::npos) << second.log();
        }

        // The first instance's operation goes on undisturbed and completes.
        EXPECT_EQ(model().activity(), r.activity);
        r.finish();
        EXPECT_EQ(r.outcome(), 0);
    }
    EXPECT_EQ(client->listFingers("alice"), (QStringList{"thumb", "index"}));
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(markerNames("alice").size(), 0u);
    EXPECT_FALSE(logHas("NEED_RESEND"));
}

// A module that stops answering (it takes commands and answers none) and
// then answers again is found again by the running service: no probe of the
// service waits for it without end, holding the module. While it is silent
// a listing says that it failed, never that alice has no fingers.
TEST_F(SessionTest, AModuleThatGoesSilentAndComesBackIsFoundAgain)
{
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        model().queueFault(modsim::Fault(modsim::FaultKind::Silence), 1000000);
        const QDBusMessage listing = client->call("ListFingers", {QString("alice")});
        EXPECT_EQ(listing.errorName(), "com.tessarine.halcyq5.fprint.Error.ListFailed");
        EXPECT_TRUE(listing.errorMessage().contains("iRtn=0x8000001a")) << listing.errorMessage().toStdString();
        EXPECT_EQ(client->call("Claim", {QString("alice"), true}).type(), QDBusMessage::ErrorMessage);
        model().clearScripts();
        EXPECT_TRUE(unlessATimeWasMissed([&] { return client->listFingers("alice") == QStringList{"thumb"}; }));
        EXPECT_TRUE(client->ok("Claim", {QString("alice"), true}));
        EXPECT_EQ(verify(true), 0);
    }
}

// Another host reset the module's session (it asked for the channel IV, as a
// probe does): the module asks for every encrypted command again until a new
// session key is set. Or its answers do not decrypt under the service's key.
// The service sets its channel up again and what was asked of it succeeds.
TEST_F(SessionTest, ASessionResetBehindTheServiceIsSetUpAgain)
{
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    // The library reads a module's answer up to four times before it gives
    // up on one that does not decrypt on the serial line, once on USB.
    const unsigned undecryptableReads = kRoad == Road::Serial ? 4 : 1;
    auto undecryptableRecordList = [&] {
        model().queueFault(modsim::Fault(modsim::FaultKind::Undecryptable, modsim::cmd::IndexTable),
                           undecryptableReads);
    };
    struct Row {
        const char *what;
        std::function<void()> act;  // resets the session at some point and checks the outcome
    };
    const std::vector<Row> rows = {
        {"while a verification waits for a finger",
         [&] {
             const size_t before = client->signalsNamed("VerifyStatus").size();
             ASSERT_TRUE(client->ok("Verify", {QString("any")}));
             ASSERT_TRUE(polling(Activity::Verifying));
             model().dropSession();
             model().queueVerifyMatch();
             ASSERT_TRUE(client->waitVerifyStatus(static_cast<int>(before) + 1));
             EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 0);
         }},
        {"before a verification",
         [&] {
             model().dropSession();
             EXPECT_EQ(verify(true), 0);
         }},
        {"before an enrollment",
         [&] {
             model().dropSession();
             EXPECT_EQ(enroll("alice", "index"), 0);
             EXPECT_TRUE(client->ok("DeleteFinger", {QString("alice"), QString("index")}));
         }},
        // The listing rows are made again when the connection made again
        // missed one of the fixed times of its opening.
        {"before a listing",
         [&] {
             EXPECT_TRUE(unlessATimeWasMissed([&] {
                 model().dropSession();
                 return client->listFingers("alice") == QStringList{"thumb"};
             }));
         }},
        {"before a claim",
         [&] {
             model().dropSession();
             EXPECT_TRUE(claimUnlessATimeWasMissed("alice"));
             EXPECT_EQ(verify(true), 0);
         }},
        {"while an enrollment waits for presses",
         [&] {
             const size_t before = finals();
             ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("ring")}));
             ASSERT_TRUE(polling(Activity::Enrolling));
             model().dropSession();
             // The enrollment ends, as one whose module was lost does; its
             // slot is found empty and free again, and the next one goes on.
             ASSERT_TRUE(client->waitFor([&] { return finals() > before; }));
             EXPECT_NE(lastEnroll().code, 0);
             EXPECT_EQ(markerNames("alice").size(), 0u);
             EXPECT_EQ(enroll("alice", "ring"), 0);
             EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0, 1}));
             EXPECT_TRUE(client->ok("DeleteFinger", {QString("alice"), QString("ring")}));
         }},
        {"answers that do not decrypt at the start of an enrollment",
         [&] {
             // From the worker's abort on (the second abort: Enroll's stop
             // sends the first), before the worker reads the record list.
             afterNth(modsim::cmd::Abort, 2, undecryptableRecordList);
             EXPECT_EQ(enroll("alice", "index"), 0);
             EXPECT_TRUE(client->ok("DeleteFinger", {QString("alice"), QString("index")}));
         }},
        {"answers that do not decrypt before a listing",
         [&] {
             EXPECT_TRUE(unlessATimeWasMissed([&] {
                 model().clearScripts();
                 undecryptableRecordList();
                 return client->listFingers("alice") == QStringList{"thumb"};
             }));
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const size_t keys = model().count(modsim::cmd::SessionKey);
        r.act();
        // A new session key was sent, and the module has a session again.
        EXPECT_GT(model().count(modsim::cmd::SessionKey), keys);
        EXPECT_TRUE(model().sessionChannel().has_value());
    }
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    EXPECT_EQ(markerNames("alice").size(), 0u);
}

// The first reading of the user's fingers for an enrollment's name check
// meets a session that was reset right after the connection's validity probe
// answered: the check connects again once (a new session key) and reads
// them again, so a name she has is refused and a new one is enrolled.
TEST_F(SessionTest, AnEnrollmentsNameCheckThatMeetsASessionResetConnectsAgainOnce)
{
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    struct Row {
        const char *what;
        QString name;
        bool taken;
    };
    const Row rows[] = {{"a name she has", "thumb", true}, {"a new name", "index", false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const size_t keys = model().count(modsim::cmd::SessionKey);
        const size_t lists = model().count(modsim::cmd::IndexTable);
        afterNth(modsim::cmd::CheckValid, 1, [this] { model().dropSession(); });
        if (r.taken) {
            const QDBusMessage reply = client->call("Enroll", {QString("alice"), r.name});
            EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs")
                << reply.errorName().toStdString() << ": " << reply.errorMessage().toStdString();
            EXPECT_EQ(reply.errorMessage(), "Finger Name Redundant");
        } else {
            EXPECT_EQ(enroll("alice", r.name), 0);
        }
        // The list was read on a new session.
        EXPECT_GT(model().count(modsim::cmd::SessionKey), keys);
        EXPECT_GT(model().count(modsim::cmd::IndexTable), lists);
    }
    EXPECT_EQ(client->listFingers("alice"), (QStringList{"thumb", "index"}));
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0, 1}));
}

// Deletions and renames after the service's connection stopped working
// behind its back: the module's session was reset by another host, or a
// listing failed on a module that did not answer (the service let the
// connection go) and the module answers again. Each connects again by itself,
// once, and succeeds: no other method has to connect before it. Each row has
// a user of its own, with her thumb. (Made again when the machine made the
// module miss the fixed times of that connection's opening: see
// reconnectingCall().)
TEST_F(SessionTest, DeletionsAndRenamesConnectAgainByThemselves)
{
    const auto resetSession = [&] { model().dropSession(); };
    const auto failedListing = [&] {
        model().queueFault(modsim::Fault(modsim::FaultKind::Silence), 1000000);
        EXPECT_EQ(client->call("ListFingers", {QString("alice")}).errorName(),
                  "com.tessarine.halcyq5.fprint.Error.ListFailed");
        model().clearScripts();
    };
    struct Row {
        const char *what;
        std::function<void()> breakConnection;
        QString method;
        QList<QVariant> more;  // the arguments after the user's
        QStringList left;      // her fingers afterwards
    };
    const std::vector<Row> rows = {
        {"a rename after a reset", resetSession, "RenameFinger", {QString("thumb"), QString("ring")}, {"ring"}},
        {"a deletion after a reset", resetSession, "DeleteFinger", {QString("thumb")}, {}},
        {"the deletion of all after a reset", resetSession, "DeleteAllFingers", {}, {}},
        {"a rename after a failed listing",
         failedListing,
         "RenameFinger",
         {QString("thumb"), QString("ring")},
         {"ring"}},
        {"a deletion after a failed listing", failedListing, "DeleteFinger", {QString("thumb")}, {}},
        {"the deletion of all after a failed listing", failedListing, "DeleteAllFingers", {}, {}},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.what);
        const QString user = QString("user%1").arg(i);
        ASSERT_TRUE(claimUnlessATimeWasMissed(user));
        ASSERT_EQ(enroll(user, "thumb"), 0);
        const size_t held = model().enrolledSlots().size();
        const QDBusMessage reply = reconnectingCall(user, r.breakConnection, r.method, r.more);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << reply.errorName().toStdString() << ": " << reply.errorMessage().toStdString();
        EXPECT_EQ(client->listFingers(user), r.left);
        EXPECT_EQ(model().enrolledSlots().size(), held - 1 + r.left.size());
        EXPECT_TRUE(markerNames(user.toStdString()).empty());
    }
}

// An enrollment of a name the user already has is refused however the
// module answers the reading of her fingers: after a reset of its session
// (set up again first, then read), and when it answers the first two
// readings with an error or not at all (the names cannot be known: refused
// with the code). A refused enrollment sends the module nothing of an
// enrollment and leaves a running verification alone.
TEST_F(SessionTest, AnEnrollmentOfANameTheUserHasIsRefusedWhateverTheListAnswers)
{
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    const QString kListFailed = "com.tessarine.halcyq5.fprint.Error.ListFailed";
    struct Row {
        const char *what;
        std::function<void()> fault;
        QString error;
        bool duringAVerification;
    };
    const std::vector<Row> rows = {
        {"after a reset of the session", [&] { model().dropSession(); }, "org.freedesktop.DBus.Error.InvalidArgs",
         false},
        {"after a reset of the session, during a verification", [&] { model().dropSession(); },
         "org.freedesktop.DBus.Error.InvalidArgs", true},
        {"answering the list with errors",
         [&] {
             for (int i = 0; i < 2; ++i)
                 model().queueCommandReply(modsim::cmd::IndexTable, {modsim::code::Error});
         },
         kListFailed, true},
        {"not answering the list",
         [&] { model().queueFault(modsim::Fault(modsim::FaultKind::Silence, modsim::cmd::IndexTable), 2); },
         kListFailed, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const size_t verified = client->signalsNamed("VerifyStatus").size();
        const size_t enrollSignals = client->signalsNamed("EnrollStatus").size();
        if (r.duringAVerification) {
            ASSERT_TRUE(client->ok("Verify", {QString("any")}));
            ASSERT_TRUE(polling(Activity::Verifying));
        }
        const size_t enrollments = model().count(modsim::cmd::Enroll);
        const size_t aborts = model().count(modsim::cmd::Abort);
        // A verification whose poll meets the reset before the enrollment
        // borrows the module restarts itself (an abort, then the module's
        // verification again): that is the worker's own answer to the fault.
        const char *const kWorkerRestart = "communicate failed, retryCount=";
        const size_t restarts = logCount(kWorkerRestart);
        r.fault();
        const QDBusMessage reply = client->call("Enroll", {QString("alice"), QString("thumb")});
        EXPECT_EQ(reply.errorName(), r.error) << reply.errorMessage().toStdString();
        model().clearScripts();
        EXPECT_EQ(model().count(modsim::cmd::Enroll), enrollments);
        if (r.duringAVerification) {
            // The verification goes on (restarted by its worker where its
            // poll met the reset), and matches.
            EXPECT_TRUE(polling(Activity::Verifying));
            model().queueVerifyMatch();
            ASSERT_TRUE(client->waitVerifyStatus(static_cast<int>(verified) + 1));
            EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 0);
        }
        ASSERT_TRUE(client->settle());
        EXPECT_EQ(model().count(modsim::cmd::Abort), aborts + (logCount(kWorkerRestart) - restarts))
            << "the refused enrollment aborted the module's operation";
        EXPECT_EQ(client->signalsNamed("EnrollStatus").size(), enrollSignals);
        EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
        EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
        EXPECT_TRUE(markerNames("alice").empty());
    }
}

}  // namespace
}  // namespace svctest
