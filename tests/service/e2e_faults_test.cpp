// End to end: a module that vanishes and comes back, one that is gone for
// good, one that stops answering (also while a claim opens it), one that
// signs with a key the service does not trust, failures answered as errors,
// and the service's refusals at start.
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QElapsedTimer>

#include <sys/stat.h>

#include <functional>
#include <set>
#include <sstream>

#include "ExchangeBound.h"
#include "ReturnCodeNames.h"
#include "ServiceFixture.h"
#ifndef TSFINGER_ROAD_SERIAL
#include "loader/LoaderAdapters.h"
#include "usb/UsbSim.h"
#endif

namespace svctest {
namespace {

const QString kErrors = "com.tessarine.halcyq5.fprint.Error.";

// How long a method may take on a module that stopped answering: the wait for
// the worker (a state poll and the aborts) and the method's own exchange, each
// within its time-out, and a search for the module (a probe's budget) or two.
constexpr int kMethodBoundMs = 2 * static_cast<int>(tsfinger::kExchangeTimeoutMs) + 2000;

class FaultTest : public ServiceTest {
protected:
    void claimAndEnroll()
    {
        ASSERT_TRUE(start());
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
        ASSERT_EQ(enroll("alice", "thumb"), 0);
    }
    // Waits until the operation is past its start and polls the module.
    bool polling(modsim::ModuleModel::Activity activity = modsim::ModuleModel::Activity::Verifying)
    {
        const size_t before = model().count(modsim::cmd::State);
        return client->waitFor(
            [&] { return model().activity() == activity && model().count(modsim::cmd::State) > before + 1; });
    }

    // From now on the module takes every command and answers none.
    void silence() { model().queueFault(modsim::Fault(modsim::FaultKind::Silence), 1000000); }

    // A call that is given kMethodBoundMs: a reply later than that is the
    // local NoReply error.
    QDBusMessage bounded(const QString &method, const QList<QVariant> &args = {})
    {
        QElapsedTimer t;
        t.start();
        const QDBusMessage reply = client->call(method, args, kMethodBoundMs);
        std::cout << method.toStdString() << " on a silent module: " << t.elapsed() << " ms, "
                  << (reply.type() == QDBusMessage::ReplyMessage ? "reply" : reply.errorName().toStdString()) << "\n";
        EXPECT_NE(reply.errorName(), "org.freedesktop.DBus.Error.NoReply") << method.toStdString();
        return reply;
    }
};

TEST_F(FaultTest, AModuleThatVanishesMidVerificationAndReturnsIsReconnected)
{
    ASSERT_NO_FATAL_FAILURE(claimAndEnroll());
    ASSERT_TRUE(client->ok("Verify", {QString("thumb")}));
    ASSERT_TRUE(polling());
    module->unplug();
    // Back once the service has found it gone.
    ASSERT_TRUE(client->waitFor([&] { return logHas("communicate failed, retryCount=0"); }, 60000));
    model().queueVerifyMatch();
    module->plugBackIn();
    ASSERT_TRUE(client->waitVerifyStatus(1, 60000));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 0);
    ASSERT_TRUE(client->settle());
    EXPECT_EQ(client->signalsNamed("VerifyStatus").size(), 1u);
}

TEST_F(FaultTest, AModuleGoneForGoodEndsTheVerificationOnceAndIsFoundWhenBack)
{
    ASSERT_NO_FATAL_FAILURE(claimAndEnroll());
    ASSERT_TRUE(client->ok("Verify", {QString("thumb")}));
    ASSERT_TRUE(polling());
    module->unplug();
    ASSERT_TRUE(client->waitVerifyStatus(1, 120000));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);
    // Three retries in place, then one full reconnection.
    EXPECT_TRUE(logHas("communicate failed, retryCount=3"));
    EXPECT_TRUE(logHas("need reconnected"));
    ASSERT_TRUE(client->settle());
    EXPECT_EQ(client->signalsNamed("VerifyStatus").size(), 1u);

    // The listing connects to the module again, within the fixed times of
    // that opening.
    module->plugBackIn();
    EXPECT_TRUE(unlessATimeWasMissed([&] { return client->listFingers("alice") == QStringList{"thumb"}; }))
        << "the listing once the module was back did not answer alice's thumb (see the service's log)";
    EXPECT_EQ(verify(true), 0);
}

// With no module there at all, a listing answers the empty list, as for a
// user without fingers (clients rely on that); with the module back, her
// fingers. (A module that is there but does not answer, or answers late,
// never answers the empty list: SessionTest, SlowListingTest.)
TEST_F(FaultTest, AListingWithNoModuleThereAnswersTheEmptyList)
{
    ASSERT_NO_FATAL_FAILURE(claimAndEnroll());
    module->unplug();
    const QDBusMessage reply = client->call("ListFingers", {QString("alice")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().value(0).toStringList(), QStringList{});
    module->plugBackIn();
    EXPECT_TRUE(unlessATimeWasMissed([&] { return client->listFingers("alice") == QStringList{"thumb"}; }))
        << "the listing once the module answered again did not answer alice's thumb (see the service's log)";
}

TEST_F(FaultTest, AnEnrollmentWhoseModuleVanishesEndsWithItsLastText)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    model().queueEnrollSteps({{modsim::code::GoodFinger}});
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("thumb")}));
    ASSERT_TRUE(client->waitFor([&] { return !client->signalsNamed("EnrollStatus").empty(); }));
    module->unplug();
    ASSERT_TRUE(client->waitEnrollFinal(1, 60000));
    const StatusSignal last = lastEnroll();
    if (kRoad == Road::Serial) {
        // A line that hangs up is a communication failure: the module is
        // lost, and the text is the last one the worker built.
        EXPECT_EQ(last.code, 4);
        EXPECT_EQ(last.msg, "{\"progress\": 25}");
    } else {
        // The USB transport reports a device gone from the bus as an unknown
        // failure, which ends the enrollment as failed.
        EXPECT_EQ(last.code, 1);
        EXPECT_EQ(last.msg, "{\"subcode\": 1}");
    }
    module->plugBackIn();
    EXPECT_TRUE(model().enrolledSlots().empty());
    // The listing connects to the lost module again, within the fixed times
    // of that opening.
    EXPECT_TRUE(unlessATimeWasMissed([&] { return client->listFingers("alice") == QStringList{}; }))
        << "the listing once the module was back did not answer that alice has no fingers (see the service's log)";
}

// An enrollment that its module cuts short after two presses (pulled out and
// plugged back in, or silent until the enrollment has ended) ends once, as
// failed or lost; its pending slot, which the module could not settle then,
// is settled on the next connection to that module: the listing that finds it
// again leaves no pending marker, so that after several such rounds no slot
// is kept from a new enrollment and DeleteAllFingers removes alice's
// directory.
TEST_F(FaultTest, AnEnrollmentCutByItsModuleIsSettledOnTheNextConnection)
{
    ASSERT_NO_FATAL_FAILURE(claimAndEnroll());
    struct Row {
        const char *what;
        std::function<void()> cut;
        std::function<void()> back;
    };
    const std::vector<Row> rows = {
        {"pulled out, then plugged back in", [&] { module->unplug(); }, [&] { module->plugBackIn(); }},
        {"silent, then answering again", [&] { model().fallSilent(); },
         [&] {
             model().clearScripts();
             ASSERT_TRUE(module->waitIdle());
         }},
    };
    constexpr int kRounds = 2;
    for (const Row &r : rows) {
        for (int round = 1; round <= kRounds; ++round) {
            SCOPED_TRACE(std::string(r.what) + ", round " + std::to_string(round));
            model().queueGoodPresses(2);
            const size_t finalsBefore = finals();
            const size_t progressBefore = client->signalsNamed("EnrollStatus").size();
            ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("index")}));
            ASSERT_TRUE(client->waitFor(
                [&] { return client->signalsNamed("EnrollStatus").size() >= progressBefore + 2; }, 60000));
            ASSERT_FALSE(markerNames("alice").empty()) << "the enrollment's slot is not pending";
            r.cut();
            ASSERT_TRUE(client->waitFor([&] { return finals() > finalsBefore; }, 60000));
            EXPECT_NE(lastEnroll().code, 0);
            ASSERT_NO_FATAL_FAILURE(r.back());
            // The next connection to the module settles the slot.
            EXPECT_TRUE(unlessATimeWasMissed([&] { return client->listFingers("alice") == QStringList{"thumb"}; }));
            EXPECT_EQ(markerNames("alice").size(), 0u) << "pending markers left after the module was connected again";
            EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
        }
    }
    // No slot is kept for nothing: the next enrollment takes the first free
    // one, and deleting all of alice's fingers removes her directory.
    ASSERT_EQ(enroll("alice", "index"), 0);
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0, 1}));
    EXPECT_TRUE(client->ok("DeleteAllFingers", {QString("alice")}));
    EXPECT_TRUE(model().enrolledSlots().empty());
    struct stat st;
    EXPECT_NE(lstat(userDir("alice").c_str(), &st), 0)
        << "alice's directory stays: " << markerNames("alice").size() << " pending markers in it";
}

// A deletion whose module carries out the deletion and then falls silent,
// answering neither it nor the reading of its list that would settle the
// finger's file, fails with the time-out code and leaves the file a pending
// marker. The next connection to the module settles it: the listing finds
// the template gone and the marker goes, and the slot is free for the next
// enrollment.
TEST_F(FaultTest, ADeletionCutByItsModuleIsSettledOnTheNextConnection)
{
    namespace cmd = modsim::cmd;
    ASSERT_NO_FATAL_FAILURE(claimAndEnroll());
    struct Row {
        QString method;
        QList<QVariant> args;
    };
    const std::vector<Row> rows = {
        {"DeleteFinger", {QString("alice"), QString("thumb")}},
        {"DeleteAllFingers", {QString("alice")}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.method.toStdString());
        // A deletion is begun only while the method's time left covers it:
        // on a busy machine the steps before it may leave too little, and
        // the row is made again (3 times at most).
        QDBusMessage reply;
        for (int attempt = 1;; ++attempt) {
            const size_t deletions = model().count(cmd::DeleteRange);
            model().queueFault(modsim::Fault(modsim::FaultKind::Silence, cmd::DeleteRange));
            model().afterCommand(cmd::DeleteRange, [this] {
                model().fallSilent();
                return false;
            });
            reply = client->call(r.method, r.args, 60000);
            if (model().count(cmd::DeleteRange) > deletions)
                break;
            model().clearScripts();
            ASSERT_LT(attempt, 3) << "the machine was too busy: the deletion was never begun";
            std::cout << "the deletion was not begun in time; made again\n";
        }
        EXPECT_EQ(reply.errorName(), kErrors + "DeleteFailed") << reply.errorMessage().toStdString();
        EXPECT_TRUE(reply.errorMessage().endsWith("iRtn=0x8000001a")) << reply.errorMessage().toStdString();
        ASSERT_FALSE(markerNames("alice").empty()) << "the deletion did not leave its marker";
        model().clearScripts();
        ASSERT_TRUE(module->waitIdle());
        EXPECT_TRUE(unlessATimeWasMissed([&] { return client->listFingers("alice") == QStringList{}; }));
        EXPECT_EQ(markerNames("alice").size(), 0u)
            << "the deletion's marker stays after the module was connected again";
        ASSERT_EQ(enroll("alice", "thumb"), 0);
        EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    }
}

TEST_F(FaultTest, ASilentModuleDuringAVerificationHoldsNoMethodPastItsBound)
{
    ASSERT_NO_FATAL_FAILURE(claimAndEnroll());
    ASSERT_TRUE(client->ok("Verify", {QString("thumb")}));
    ASSERT_TRUE(polling());
    silence();
    // A stop while the worker waits for the module's answer to its poll ends
    // the verification with its one final status.
    EXPECT_EQ(bounded("StopVerify").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(client->waitVerifyStatus(1, kMethodBoundMs));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);
    // The owner lists while the next verification waits for the module: the
    // list waits for the worker's exchange, finds the module there but
    // silent and says that it ran out of time (never the empty list, which
    // would tell of a user without fingers); the verification ends once.
    EXPECT_EQ(bounded("Verify", {QString("thumb")}).type(), QDBusMessage::ReplyMessage);
    const QDBusMessage listing = bounded("ListFingers", {QString("alice")});
    EXPECT_EQ(listing.errorName(), kErrors + "ListFailed");
    EXPECT_TRUE(listing.errorMessage().contains("iRtn=0x8000001a")) << listing.errorMessage().toStdString();
    ASSERT_TRUE(client->waitVerifyStatus(2, kMethodBoundMs));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);
    // A claim that finds no answering module says so.
    EXPECT_EQ(bounded("Claim", {QString("alice"), true}).errorName(), kErrors + "ClaimFailed");
    ASSERT_TRUE(client->settle());
    EXPECT_EQ(client->signalsNamed("VerifyStatus").size(), 2u);
}

TEST_F(FaultTest, ASilentModuleDuringAnEnrollmentHoldsNoMethodPastItsBound)
{
    ASSERT_NO_FATAL_FAILURE(claimAndEnroll());
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("index")}));
    ASSERT_TRUE(polling(modsim::ModuleModel::Activity::Enrolling));
    silence();
    // A deletion stops the enrollment (its one final status follows), then
    // cannot read the module's records.
    EXPECT_EQ(bounded("DeleteFinger", {QString("alice"), QString("thumb")}).errorName(), kErrors + "DeleteFailed");
    ASSERT_TRUE(client->waitEnrollFinal(2, kMethodBoundMs));
    EXPECT_EQ(lastEnroll().code, 1);
    EXPECT_EQ(bounded("RenameFinger", {QString("alice"), QString("thumb"), QString("ring")}).errorName(),
              kErrors + "RenameFailed");
    EXPECT_EQ(bounded("DeleteAllFingers", {QString("alice")}).errorName(), kErrors + "DeleteFailed");
    // An enrollment cannot learn the names of the user's fingers: it is
    // refused and starts nothing.
    EXPECT_EQ(bounded("Enroll", {QString("alice"), QString("ring")}).errorName(), kErrors + "ListFailed");
    ASSERT_TRUE(client->settle());
    EXPECT_EQ(finals(), 2u);
    // An enrollment that starts before the module falls silent, and a
    // verification, each end alone with their final status once the module
    // has not answered.
    model().clearScripts();
    EXPECT_EQ(bounded("Enroll", {QString("alice"), QString("ring")}).type(), QDBusMessage::ReplyMessage);
    silence();
    ASSERT_TRUE(client->waitEnrollFinal(3, kMethodBoundMs));
    EXPECT_EQ(lastEnroll().code, 1);
    EXPECT_EQ(bounded("Verify", {QString("any")}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(bounded("StopVerify").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(client->waitVerifyStatus(1, kMethodBoundMs));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);
    // Nothing was lost on the way: the module answers again, and alice's
    // finger is still hers.
    model().clearScripts();
    EXPECT_TRUE(unlessATimeWasMissed([&] { return client->listFingers("alice") == QStringList{"thumb"}; }))
        << "the listing once the module answered again did not answer alice's thumb (see the service's log)";
}

// A module that passed the service's probe and stops answering while a
// claim opens the connection to it, before the open or in the middle of it:
// the exchanges with which the library opens the connection (the line
// calibration on the serial line, the device information, the channel IV)
// are bounded like every other, so the claim answers its error instead of
// waiting for ever with the module's transfer lock held, and once the module
// answers again the next claim gets it.
TEST_F(FaultTest, AModuleThatFallsSilentWhileAClaimOpensItFailsTheClaimAndIsClaimedWhenBack)
{
    namespace cmd = modsim::cmd;
    // The D-Bus default for a reply: far beyond the method's deadline, which
    // bounds all its exchanges, so only a claim that waits without end
    // reaches it.
    constexpr int kReplyLimitMs = 25000;
    static_assert(kReplyLimitMs > 2 * static_cast<int>(tsfinger::kMethodDeadlineMs),
                  "a limit that only a claim without end reaches, however loaded the machine");
    // The first exchange of an open: the serial line is calibrated first.
    const uint8_t openFirst = kRoad == Road::Serial ? cmd::LineCalibration : cmd::SysParam;
    auto silenceAfter = [this](uint8_t code) {
        model().afterCommand(code, [this] {
            model().fallSilent();
            return false;
        });
    };
    struct Row {
        const char *what;
        // The service has just started: its start-up probe found the module,
        // and the claim opens it straight away. Else the claim finds it with
        // a probe of its own, since the last claim failed.
        bool started;
        std::function<void()> arm;  // when the module falls silent
        uint8_t silent;             // the first command it leaves unanswered
    };
    const std::vector<Row> rows = {
        {"from the open's first command", true, [&] { model().fallSilent(); }, openFirst},
        {"from the open's first command, after the claim's own probe", false, [&] { silenceAfter(cmd::CheckValid); },
         openFirst},
        {"from the channel IV, once the device information was answered", true, [&] { silenceAfter(cmd::SysParam); },
         cmd::GetIv},
    };
    ASSERT_TRUE(start());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.what);
        for (int attempt = 0;; ++attempt) {
            model().clearScripts();  // the module answers again
            if (r.started && (i > 0 || attempt > 0)) {
                ASSERT_TRUE(restart());
            }
            const size_t from = model().commands().size();
            const size_t missed = missedTimes();
            r.arm();
            QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Claim");
            m.setArguments({QString("alice"), true});
            QDBusPendingCall claim = client->connection().asyncCall(m, kReplyLimitMs);
            // The module tells when it has taken the command it leaves
            // unanswered: the service now waits on the open.
            auto silencedCode = [&] {
                const std::vector<modsim::ReceivedCommand> seen = model().commands();
                for (size_t k = from; k < seen.size(); ++k)
                    if (seen[k].silenced)
                        return static_cast<int>(seen[k].code);
                return -1;
            };
            ASSERT_TRUE(client->waitFor([&] { return silencedCode() >= 0 || claim.isFinished(); }, kReplyLimitMs));
            // On a busy machine the claim's probe can miss its 650 ms, or the
            // serial open's short fixed reads end before the module has even
            // taken the open's first command: the claim then failed without
            // meeting the silence. Only that case, a claim that ended short of
            // the silence while the log shows such a miss, is made again
            // (twice at most).
            if (silencedCode() < 0 && attempt < 2 && missedTimes() > missed) {
                claim.waitForFinished();
                ASSERT_TRUE(module->waitIdle());
                std::cout << "the claim missed one of the service's fixed times before the silence; made again\n";
                continue;
            }
            ASSERT_EQ(silencedCode(), r.silent)
                << "the claim ended before the module fell silent, or it fell silent elsewhere";
            // What the module got first was an open: the claim's, or its probe's.
            EXPECT_EQ(model().commands()[from].code, openFirst);
            // The claim ends with its error; a claim that waited without end
            // would meet the reply limit instead (NoReply).
            claim.waitForFinished();
            const QDBusMessage reply = claim.reply();
            ASSERT_EQ(reply.errorName().toStdString(), (kErrors + "ClaimFailed").toStdString())
                << reply.errorMessage().toStdString();
            EXPECT_EQ(reply.errorMessage().toStdString(), "Claim failed, iRtn=0x8000000a");  // CONNECT_FAIL
            break;
        }
    }
    // The module answers again: the next claim finds it (a probe of its own),
    // opens it, sets up its channel and uses it.
    model().clearScripts();
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    EXPECT_EQ(enroll("alice", "thumb"), 0);
    EXPECT_EQ(verify(true), 0);
}

TEST_F(FaultTest, AModuleSigningWithAnotherKeyIsNotTrusted)
{
    // The service trusts only its built-in key, which the module does not have.
    ASSERT_TRUE(start(defaultModuleConfig(), {"TSFINGER_GENUINE_SM2_PUBKEYS="}));
    const QDBusMessage claim = client->call("Claim", {QString("alice"), true});
    EXPECT_EQ(claim.errorName(), kErrors + "ClaimFailed");
    // The text says in words what failed and which setting lists the keys;
    // its code is the library's, under the name the library's table gives
    // it (the signature check's own code, 0x8000000e, is the library's
    // IN_DATA_INVALID there).
    EXPECT_EQ(claim.errorMessage().toStdString(),
              "Claim failed, iRtn=0x8000002e: the module's genuineness signature verifies under none of the trusted "
              "keys (TSFINGER_GENUINE_SM2_PUBKEYS)");
    const uint32_t shown = claim.errorMessage().section("iRtn=0x", 1).section(':', 0, 0).toUInt(nullptr, 16);
    ASSERT_NE(retnames::name(shown), nullptr) << shown;
    EXPECT_STREQ(retnames::name(shown), "DEV_AUTH_FAIL");
    EXPECT_TRUE(logHas("Leave connect, iRtn = 0x8000002e DEV_AUTH_FAIL"));
    EXPECT_TRUE(logHas("Leave Claim, iRtn=0x8000002e DEV_AUTH_FAIL"));
    EXPECT_TRUE(logHas("genuineness check failed: the module's genuineness signature verifies under none of the "
                       "trusted keys (TSFINGER_GENUINE_SM2_PUBKEYS) (trusted keys: 1)"));
    // Not claimed: an enrollment starts nothing, and the caller is told.
    EXPECT_EQ(client->call("Enroll", {QString("alice"), QString("thumb")}).errorName(), kErrors + "NotClaimed");
    ASSERT_TRUE(client->settle());
    EXPECT_TRUE(client->signalsSeen().empty());
    EXPECT_EQ(model().count(modsim::cmd::Enroll), 0u);
}

// The module begins to sign with a key the service does not trust once alice
// has claimed it and enrolled her thumb (its session reset, so that the next
// method connects it again): every method that connects it names the cause
// in words, as the claim does, not the code alone; nothing changes.
TEST_F(FaultTest, EveryMethodThatMeetsAnUntrustedModuleNamesTheCause)
{
    ASSERT_NO_FATAL_FAILURE(claimAndEnroll());
    const size_t enrollSignals = client->signalsNamed("EnrollStatus").size();
    model().setSigningKey(modsim::Sm2KeyPair());
    model().dropSession();
    const std::string cause = ": the module's genuineness signature verifies under none of the trusted keys "
                              "(TSFINGER_GENUINE_SM2_PUBKEYS)";
    struct Row {
        QString method;
        QList<QVariant> args;
        QString error;
    };
    // The claim last: the others run under alice's claim, which a failed
    // claim leaves as it was.
    const std::vector<Row> rows = {
        {"ListFingers", {QString("alice")}, "ListFailed"},
        {"DeleteFinger", {QString("alice"), QString("thumb")}, "DeleteFailed"},
        {"DeleteAllFingers", {QString("alice")}, "DeleteFailed"},
        {"RenameFinger", {QString("alice"), QString("thumb"), QString("ring")}, "RenameFailed"},
        {"Enroll", {QString("alice"), QString("index")}, "ListFailed"},
        {"Claim", {QString("alice"), true}, "ClaimFailed"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.method.toStdString());
        const size_t refused = logCount("genuineness check failed: the module's genuineness signature");
        const std::string expected = r.method.toStdString() + " failed, iRtn=0x8000002e" + cause;
        // Each method searches for the module again (the failed connection
        // was let go), within the probe's fixed time.
        QDBusMessage reply;
        unlessATimeWasMissed([&] {
            reply = client->call(r.method, r.args);
            return reply.errorMessage().toStdString() == expected;
        });
        EXPECT_EQ(reply.errorName(), kErrors + r.error) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.errorMessage().toStdString(), expected);
        EXPECT_GT(logCount("genuineness check failed: the module's genuineness signature"), refused)
            << "the method did not meet the untrusted module";
    }
    ASSERT_TRUE(client->settle());
    EXPECT_EQ(client->signalsNamed("EnrollStatus").size(), enrollSignals) << "an enrollment was started";
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    EXPECT_EQ(recordNames("alice"), std::set<std::string>{"0"});
    // Trusted again (the service started anew with the module's new key):
    // alice's thumb is as it was.
    ASSERT_TRUE(restart());
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
}

TEST_F(FaultTest, FailuresAreAnsweredAsErrorsAndChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(claimAndEnroll());
    struct Row {
        const char *what;
        std::function<void()> arrange;
        QString method;
        QList<QVariant> args;
        QString error;
        QString text;
    };
    const modsim::Bytes refused{modsim::code::Error};
    const std::vector<Row> rows = {
        {"the module refuses the deletion",
         [&] { model().queueCommandReply(modsim::cmd::DeleteRange, refused); },
         "DeleteFinger",
         {QString("alice"), QString("thumb")},
         "DeleteFailed",
         "DeleteFinger failed, iRtn=0x"},
        {"the module refuses deleting all",
         [&] { model().queueCommandReply(modsim::cmd::DeleteRange, refused); },
         "DeleteAllFingers",
         {QString("alice")},
         "DeleteFailed",
         "DeleteAllFingers failed, iRtn=0x"},
        {"an empty new name",
         [] {},
         "RenameFinger",
         {QString("alice"), QString("thumb"), QString("")},
         "RenameFailed",
         "RenameFinger failed, iRtn=0x80000002"},
        {"a verification while released",
         [&] {
             ASSERT_TRUE(client->ok("Claim", {QString("alice"), false}));
         },
         "Verify",
         {QString("thumb")},
         "NotClaimed",
         "The module is not claimed"},
        {"an enrollment while released",
         [] {},
         "Enroll",
         {QString("alice"), QString("index")},
         "NotClaimed",
         "The module is not claimed"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        r.arrange();
        const QDBusMessage reply = client->call(r.method, r.args);
        EXPECT_EQ(reply.errorName(), kErrors + r.error);
        EXPECT_TRUE(reply.errorMessage().startsWith(r.text)) << reply.errorMessage().toStdString();
        EXPECT_FALSE(reply.errorMessage().startsWith(r.text + "0x0")) << reply.errorMessage().toStdString();
    }
    // Nothing changed: the finger is on the module and in the files under
    // its name, and no operation started.
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0}));
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
    ASSERT_TRUE(client->settle());
    EXPECT_EQ(finals(), 1u);
    EXPECT_TRUE(client->signalsNamed("VerifyStatus").empty());
    // The log names each library code beside its number.
    EXPECT_TRUE(logHas("Leave RenameFinger, iRtn=0x80000002 ARGUMENTBAD"));
    EXPECT_TRUE(logHas("Leave Claim, iRtn=0x0 OK"));
}

TEST_F(FaultTest, NoAnsweringModuleEndsTheServiceAndGivesItsNameBack)
{
    bus = std::make_unique<PrivateBus>();
    module = std::make_unique<SimulatedModule>(kRoad, defaultModuleConfig());
    module->model().queueFault(modsim::Fault(modsim::FaultKind::Vanish));
    service = std::make_unique<ServiceProcess>(*bus, module.get(), recordBase());
    EXPECT_EQ(service->waitExit(), 255);
    EXPECT_TRUE(logHas("device not connected"));
    // The name was taken before the module was looked for (a second
    // instance must find it taken before it touches the module), and went
    // with the process.
    const std::string log = service->log();
    ASSERT_NE(log.find("D-Bus Interface"), std::string::npos);
    EXPECT_LT(log.find("D-Bus Interface"), log.find("checking "));
    Client observer(bus->address(), "observer");
    EXPECT_FALSE(observer.connection().interface()->isServiceRegistered(kService));
}

// A call that starts the service by bus activation while no module is
// attached: the service finds none, answers the call (and every other that
// came meanwhile) that no module is attached, gives its name back and ends.
// It never leaves a call to the bus's "no reply".
TEST_F(FaultTest, ACallThatStartsTheServiceWithoutAModuleIsAnsweredThatNoneIsAttached)
{
    bus = std::make_unique<PrivateBus>();
    ASSERT_TRUE(bus->ok());
    ActivatedService activated(*bus, recordBase());
    Client caller(bus->address(), "caller");
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        // The second call starts the service again, and is answered alike.
        const QDBusMessage reply = caller.call("Claim", {QString("alice"), true});
        EXPECT_NE(reply.errorName().toStdString(), "org.freedesktop.DBus.Error.NoReply");
        EXPECT_EQ(reply.errorName().toStdString(), (kErrors + "NoModule").toStdString())
            << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.errorMessage().toStdString(),
                  "No fingerprint module is attached: the service found none at its "
                  "start and ends; attach one, then call again");
        ASSERT_TRUE(activated.waitEnded(start)) << activated.log();
    }
    const std::string log = activated.log();
    EXPECT_NE(log.find("device not connected"), std::string::npos) << log;
    EXPECT_NE(
        log.find("refused Claim from " + caller.uniqueName().toStdString() + ": no fingerprint module is attached"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("service ended, exit status 255"), std::string::npos) << log;
    EXPECT_FALSE(caller.connection().interface()->isServiceRegistered(kService));
}

// --help and --version print and exit, as the daemons a user knows do: no
// daemon starts (on a bus that is there, with no module, one would log its
// start and end with status 255). Of several options the first is done; an
// argument that is no option is refused and named, wherever it stands.
TEST(ServiceOptions, HelpAndVersionPrintAndExitWithoutStartingTheDaemon)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    const std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(), "QT_LOGGING_RULES=*.debug=true",
                                          "QT_FORCE_STDERR_LOGGING=1"};
    const char *usage = "usage: tsfinger-service [-h | --help | --version]\n";
    const char *version = "tsfinger-service 1.";
    struct Row {
        std::vector<std::string> args;
        int status;
        const char *begins;
    };
    const std::vector<Row> rows = {
        {{"--help"}, 0, usage},
        {{"-h"}, 0, usage},
        {{"--version"}, 0, version},
        {{"--help", "--version"}, 0, usage},
        {{"--version", "-h"}, 0, version},
        {{"--start"}, 2, "tsfinger-service: unknown argument \"--start\""},
        {{"--help", "extra"}, 2, "tsfinger-service: unknown argument \"extra\""},
        {{"--version", "--help", "-x"}, 2, "tsfinger-service: unknown argument \"-x\""},
        {{"extra", "--help"}, 2, "tsfinger-service: unknown argument \"extra\""},
    };
    for (const Row &r : rows) {
        std::vector<std::string> argv = {TSFINGER_SERVICE_BIN};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        std::string shown;
        for (const std::string &a : r.args)
            shown += " " + a;
        SCOPED_TRACE("tsfinger-service" + shown);
        const Outcome out = runProgram(argv, env);
        EXPECT_EQ(out.status, r.status) << out.output;
        EXPECT_EQ(out.output.rfind(r.begins, 0), 0u) << "the output does not begin with " << r.begins << ":\n"
                                                     << out.output;
        EXPECT_EQ(out.output.find("D-Bus ObjPath"), std::string::npos) << out.output;  // the daemon's first line
    }
    const Outcome help = runProgram({TSFINGER_SERVICE_BIN, "--help"}, env);
    // The help lists every option the program takes, each in the line that
    // says what it does.
    for (const char *option : {"-h", "--help", "--version"}) {
        bool listed = false;
        std::istringstream lines(help.output);
        for (std::string line; std::getline(lines, line) && !listed;) {
            if (line.rfind("  ", 0) != 0)
                continue;
            // The line's options ("-h, --help"), up to the first other word.
            std::istringstream words(line);
            for (std::string word; words >> word && word[0] == '-' && !listed;)
                listed = word == option || word == std::string(option) + ",";
        }
        EXPECT_TRUE(listed) << option << " is not listed by --help:\n" << help.output;
    }
    for (const char *setting : {"TSFINGER_RECORD_DIR", "TSFINGER_GENUINE_SM2_PUBKEYS", "COSAPI_FPMODULE_SM2_PUBKEY",
                                "DBUS_SYSTEM_BUS_ADDRESS", "tsfinger-service(8)"})
        EXPECT_NE(help.output.find(setting), std::string::npos) << setting;
}

// A help or version text that standard output does not take (closed, or a
// full device) is a failure: the exit status says so, and standard error
// why; a writable one takes it with status 0.
TEST(ServiceOptions, AHelpOrVersionThatCannotBeWrittenExitsWithAFailure)
{
    struct Row {
        const char *option;
        const char *redirect;
        int status;
        const char *says;
    };
    const char *failed = "tsfinger-service: the text could not be written to standard output: ";
    const std::vector<Row> rows = {
        {"--help", ">&-", 1, failed},           {"--help", ">/dev/full", 1, failed}, {"--version", ">&-", 1, failed},
        {"--version", ">/dev/full", 1, failed}, {"--help", ">/dev/null", 0, ""},     {"--version", ">/dev/null", 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string("tsfinger-service ") + r.option + " " + r.redirect);
        const Outcome out = runProgram(
            {"/bin/sh", "-c", std::string("exec \"$0\" \"$1\" ") + r.redirect, TSFINGER_SERVICE_BIN, r.option},
            {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent"});
        EXPECT_EQ(out.status, r.status) << out.output;
        EXPECT_EQ(out.output.rfind(r.says, 0), 0u) << "the output does not begin with " << r.says << ":\n"
                                                   << out.output;
        if (r.status == 0) {
            EXPECT_EQ(out.output, "") << "standard error says something of a write that was taken";
        }
    }
}

TEST_F(FaultTest, MalformedKeySettingsAreRefusedAtStart)
{
    for (const std::string &setting :
         {std::string("TSFINGER_GENUINE_SM2_PUBKEYS=0123"), std::string("COSAPI_FPMODULE_SM2_PUBKEY=not-a-key")}) {
        bus = std::make_unique<PrivateBus>();
        module = std::make_unique<SimulatedModule>(kRoad, defaultModuleConfig());
        service = std::make_unique<ServiceProcess>(*bus, module.get(), recordBase(), std::vector<std::string>{setting});
        EXPECT_EQ(service->waitExit(), 255) << setting;
        const std::string name = setting.substr(0, setting.find('='));
        EXPECT_TRUE(logHas("refusing to start: " + name)) << service->log();
        EXPECT_TRUE(module->model().commands().empty());  // not even probed
    }
}

TEST_F(FaultTest, ASecondServiceCannotTakeTheName)
{
    ASSERT_TRUE(start());
    const QDBusReply<QString> owner = client->connection().interface()->serviceOwner(kService);
    ASSERT_TRUE(owner.isValid());
    ServiceProcess second(*bus, module.get(), recordBase());
    EXPECT_EQ(second.waitExit(), 255);
    // The log says why: the name is the first instance's.
    EXPECT_NE(second.log().find("registerService failed: the name is owned by " + owner.value().toStdString()),
              std::string::npos)
        << second.log();
}

#ifndef TSFINGER_ROAD_SERIAL
// A firmware loader (COS 35) attached beside the module is no module: the
// searches probe only the families the service serves, so the loader is
// never opened, and no probe of it outlives a search.
TEST_F(FaultTest, AFirmwareLoaderBesideTheModuleIsNotProbed)
{
    bus = std::make_unique<PrivateBus>();
    ASSERT_TRUE(bus->ok());
    module = std::make_unique<SimulatedModule>(kRoad, defaultModuleConfig());
    loadersim::HidApduLoader loader;
    const usbsim::UsbSimDevice &loaderDevice = module->attachUsbBeside(
        9, loadersim::hidLoaderSpec(loadersim::kModuleLoaderProductId), loadersim::makeUsbHidLoader(loader).adapter);
    ASSERT_TRUE(launch([&] { return std::make_unique<ServiceProcess>(*bus, module.get(), recordBase()); }));
    client = std::make_unique<Client>(bus->address(), "main");
    // The start's search, then another: the module lost and found again.
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    module->unplug();
    module->plugBackIn();
    EXPECT_TRUE(unlessATimeWasMissed(
        [&] { return client->call("ListFingers", {QString("alice")}).type() == QDBusMessage::ReplyMessage; }));
    EXPECT_EQ(loaderDevice.OpenCount(), 0);
    EXPECT_TRUE(loader.rawCommands().empty());
    // Each search probed the module alone.
    std::istringstream lines(service->log());
    std::set<std::string> probed;
    size_t probes = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("checking ", 0) == 0) {
            ++probes;
            probed.insert(line);
        }
    EXPECT_GE(probes, 2u) << service->log();
    EXPECT_EQ(probed.size(), 2u) << service->log();  // the module at its first address, then at its second
    // It ends with its clean-up: no probe was left running.
    kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->waitExit(), 0);
    EXPECT_EQ(logCount("a module probe is still running"), 0u) << service->log();
}
#endif

}  // namespace
}  // namespace svctest
