// End to end: the methods that read the module's list on a connection that
// is lost, late or reset. A module that passed its validity probe but fails
// to open is there (a listing fails, never answers the empty list); a call
// that ran out of its deadline, or whose first attempt did, answers the
// time-out code itself, and so does a claim whose open the deadline cut
// short; the deletions and the rename connect again once when
// the session is reset right after their probe; a probe given up on sends
// the module nothing more.
#include <QDBusPendingCall>

#include <functional>

#include "ServiceFixture.h"
#include "deviceEnum.h"

namespace svctest {
namespace {

namespace cmd = modsim::cmd;

constexpr int kCallLimitMs = 120000;  // a hung call, never a figure of the service

// The first command of an open: the serial line is calibrated first.
constexpr uint8_t kOpenFirst = kRoad == Road::Serial ? cmd::LineCalibration : cmd::SysParam;

class ReconnectTest : public ServiceTest {
protected:
    // `arm` runs right after the n-th next validity check the module answers
    // (a probe's, or the open connection's), and again after each one after
    // it: what follows such a check is an open.
    void afterEachCheckFrom(int n, std::function<void()> arm)
    {
        afterNth(cmd::CheckValid, n, [this, arm] {
            arm();
            afterEachCheckFrom(1, arm);
        });
    }
    void silence(uint8_t code, unsigned times = 1)
    {
        model().queueFault(modsim::Fault(modsim::FaultKind::Silence, code), times);
    }
    // The module answers every command at once again, having sent what it owes.
    void answeringAgain()
    {
        model().clearScripts();
        model().setAnswerDelay(0);
        ASSERT_TRUE(module->waitIdle());
    }
};

// The module passed its validity probe (the service's start-up probe, then
// the search's after the first failure) and then does not answer what opens
// the connection, or not readably: it is there, so the listing answers that
// it failed, at the first attempt and at the one more. The empty list would
// tell alice's client that she has no fingers.
TEST_F(ReconnectTest, AModuleThatPassesItsProbeButFailsToOpenIsListedAsAFailure)
{
    ASSERT_NO_FATAL_FAILURE(startClaimedByAliceWith({"thumb"}));
    struct Row {
        const char *what;
        bool serialOnly;
        std::function<void()> failNextOpen;
    };
    const std::vector<Row> rows = {
        // On USB the open waits its whole limit for an answer, and the one
        // more runs into the deadline, which the time-out says.
        {"silent at the open's first command", true, [&] { silence(kOpenFirst); }},
        {"a broken answer to the open's first command", false,
         [&] { model().queueFault(modsim::Fault(modsim::FaultKind::BadCrc, kOpenFirst)); }},
        {"silent at the device information after the open", false, [&] { silence(cmd::MaxEnroll); }},
    };
    for (const Row &r : rows) {
        if (r.serialOnly && kRoad != Road::Serial)
            continue;
        SCOPED_TRACE(r.what);
        // Not connected yet: the listing opens the module its start-up probe found.
        ASSERT_TRUE(restart());
        r.failNextOpen();
        afterEachCheckFrom(1, r.failNextOpen);
        const QDBusMessage reply = client->call("ListFingers", {QString("alice")}, kCallLimitMs);
        EXPECT_EQ(reply.errorName(), kErrors + "ListFailed")
            << (reply.type() == QDBusMessage::ReplyMessage
                    ? "answered " + reply.arguments().value(0).toStringList().join(",").toStdString()
                    : reply.errorMessage().toStdString());
        ASSERT_NO_FATAL_FAILURE(answeringAgain());
        EXPECT_TRUE(unlessATimeWasMissed([&] { return client->listFingers("alice") == QStringList{"thumb"}; }));
    }
}

// Each method that reads the module's list, on a module that ran it out of
// time: it answers the time-out code itself, as its clients are told, not
// the code of the step it was in.
// - The first attempt ran out of time (the probe of the open connection and
//   the search's probe answer nothing), the one more fails otherwise (the
//   module passes the next probe but refuses to sign the challenge).
// - USB: the first attempt fails otherwise (its open is not answered within
//   the open's own limit), and the one more runs into the deadline in the
//   middle of its open.
TEST_F(ReconnectTest, AMethodThatRanOutOfTimeAnswersTheTimeOutCode)
{
    ASSERT_NO_FATAL_FAILURE(startClaimedByAliceWith({"thumb"}));
    struct Scenario {
        const char *what;
        bool usbOnly;
        std::function<void()> arrange;
    };
    const std::vector<Scenario> scenarios = {
        {"the first attempt timed out", false,
         [&] {
             silence(cmd::CheckValid, 2);
             model().queueCommandReply(cmd::Sign, {modsim::code::Error});
         }},
        {"the open of the one more cut short by the deadline", true,
         [&] {
             silence(cmd::CheckValid);
             afterEachCheckFrom(2, [this] { silence(kOpenFirst); });
         }},
    };
    struct Method {
        QString name;
        QList<QVariant> args;
        QString error;
    };
    const std::vector<Method> methods = {
        {"ListFingers", {QString("alice")}, "ListFailed"},
        {"DeleteFinger", {QString("alice"), QString("thumb")}, "DeleteFailed"},
        {"RenameFinger", {QString("alice"), QString("thumb"), QString("ring")}, "RenameFailed"},
        {"Enroll", {QString("alice"), QString("index")}, "ListFailed"},
    };
    for (const Scenario &s : scenarios) {
        if (s.usbOnly && kRoad != Road::Usb)
            continue;
        for (const Method &m : methods) {
            SCOPED_TRACE(std::string(s.what) + ": " + m.name.toStdString());
            // Connected and claimed again, whatever the row before left.
            ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
            s.arrange();
            const QDBusMessage reply = client->call(m.name, m.args, kCallLimitMs);
            EXPECT_EQ(reply.errorName(), kErrors + m.error) << reply.errorMessage().toStdString();
            EXPECT_EQ(reply.errorMessage().toStdString(), m.name.toStdString() + " failed, iRtn=0x8000001a");
            ASSERT_NO_FATAL_FAILURE(answeringAgain());
        }
    }
    // Nothing changed on the way.
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    EXPECT_TRUE(markerNames("alice").empty());
}

#ifndef TSFINGER_ROAD_SERIAL
// A claim that runs out of its deadline in the middle of its open answers
// the time-out code, as the other methods do, not that it could not
// connect. The claim comes while a verification holds the module, just
// before the worker starts the module's verification, which the module does
// not answer: the worker lends the module only once that start has waited
// its whole 3 s. The module's session ends with that start, so the claim's
// probe of the connection fails: it meets the start's answer still owed (the
// time-out code, nothing written) or, once that is no longer awaited, the
// module cannot read it. The search finds the module, and its open is not
// answered: with under 3 s left, the open waits until the deadline. Load
// only makes each step later. (A serial
// line is opened with reads of 100 ms whatever time is left, and its
// exchanges cut short by a deadline answer the time-out code themselves.)
TEST_F(ReconnectTest, AClaimWhoseOpenRunsOutOfTimeAnswersTheTimeOutCode)
{
    ASSERT_NO_FATAL_FAILURE(startClaimedByAliceWith({"thumb"}));
    const size_t claimed = logCount("Enter Claim,");
    // The worker's abort right before its start waits in the module until
    // the claim has come.
    model().holdCommand(cmd::Abort);
    silence(cmd::VerifyList);
    afterNth(cmd::VerifyList, 1, [this] {
        model().dropSession();
        afterEachCheckFrom(1, [this] { silence(kOpenFirst); });
    });
    ASSERT_TRUE(client->ok("Verify", {QString("any")}));
    ASSERT_TRUE(model().waitHeld(20000));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Claim");
    call.setArguments({QString("alice"), true});
    QDBusPendingCall claim = client->connection().asyncCall(call, kCallLimitMs);
    ASSERT_TRUE(client->waitFor([&] { return logCount("Enter Claim,") > claimed; }));
    model().releaseHold();
    claim.waitForFinished();
    const QDBusMessage reply = claim.reply();
    EXPECT_EQ(reply.errorName(), kErrors + "ClaimFailed") << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.errorMessage().toStdString(), "Claim failed, iRtn=0x8000001a");
    // It was the open that the deadline cut short.
    EXPECT_TRUE(logHas("open failed"));
    // The verification ended once; the module serves again.
    ASSERT_TRUE(client->waitVerifyStatus(1));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);
    ASSERT_NO_FATAL_FAILURE(answeringAgain());
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    EXPECT_EQ(verify(true), 0);
}
#endif

// The module's session is reset (by another host) right after the method's
// validity probe of the connection answered: its reading of the list meets
// the reset, and it connects again once (a new session key) and reads again.
// Each row has a user of its own, with her thumb.
// (Made again when the machine made the module miss the fixed times of
// that connection's opening: see reconnectingCall().)
TEST_F(ReconnectTest, DeletionsAndRenamesWhoseSessionIsResetAfterTheProbeConnectAgainOnce)
{
    ASSERT_TRUE(start());
    struct Row {
        QString method;
        QList<QVariant> more;  // the arguments after the user's
        QStringList left;      // her fingers afterwards
    };
    const std::vector<Row> rows = {
        {"DeleteFinger", {QString("thumb")}, {}},
        {"DeleteAllFingers", {}, {}},
        {"RenameFinger", {QString("thumb"), QString("ring")}, {"ring"}},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.method.toStdString());
        const QString user = QString("user%1").arg(i);
        ASSERT_TRUE(claimUnlessATimeWasMissed(user));
        ASSERT_EQ(enroll(user, "thumb"), 0);
        const size_t held = model().enrolledSlots().size();
        size_t keys = 0;
        const QDBusMessage reply = reconnectingCall(
            user,
            [&] {
                keys = model().count(cmd::SessionKey);
                afterNth(cmd::CheckValid, 1, [this] { model().dropSession(); });
            },
            r.method, r.more);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << reply.errorName().toStdString() << ": " << reply.errorMessage().toStdString();
        EXPECT_GT(model().count(cmd::SessionKey), keys);
        EXPECT_EQ(client->listFingers(user), r.left);
        EXPECT_EQ(model().enrolledSlots().size(), held - 1 + r.left.size());
        EXPECT_TRUE(markerNames(user.toStdString()).empty());
    }
}

// The service's start found the module; before anything connected to it, it
// was pulled out and plugged in again (on USB at the next address, a device
// the start never saw). The first call of each method that needs the module
// finds it again by a search of its own and answers as with the module never
// gone, the claim as the others: a user's first login after such a re-plug
// works at once. Each row starts the service again. (A call is made again
// only when the module missed one of the search's fixed times: a busy
// machine.)
TEST_F(ReconnectTest, TheFirstCallAfterTheModuleWasPluggedInAgainFindsIt)
{
    ASSERT_NO_FATAL_FAILURE(startClaimedByAliceWith({"thumb"}));
    struct Row {
        QString method;
        QList<QVariant> args;
        QList<QVariant> answer;
    };
    const std::vector<Row> rows = {
        {"Claim", {QString("alice"), true}, {}},
        {"ListFingers", {QString("alice")}, {QStringList{"thumb"}}},
        {"RenameFinger", {QString("alice"), QString("ring"), QString("little")}, {}},
        {"DeleteFinger", {QString("alice"), QString("ring")}, {}},
        {"DeleteAllFingers", {QString("bob")}, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.method.toStdString());
        ASSERT_TRUE(restart());
        module->unplug();
        module->plugBackIn();
        QDBusMessage reply;
        EXPECT_TRUE(unlessATimeWasMissed([&] {
            reply = client->call(r.method, r.args, kCallLimitMs);
            return reply.type() == QDBusMessage::ReplyMessage;
        })) << reply.errorName().toStdString()
            << ": " << reply.errorMessage().toStdString();
        if (reply.type() == QDBusMessage::ReplyMessage) {
            EXPECT_EQ(reply.arguments(), r.answer);
        }
    }
    // Nothing changed on the way, and the module serves a verification.
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    EXPECT_EQ(verify(true), 0);
}

#ifdef TSFINGER_ROAD_SERIAL
// The service's probes (the search for the module after it was plugged in
// again) find a serial module that asks for its validity check again, late
// but within the check's own time-out: the search gives up on them. A probe
// ends by its own bound, whole, and asks no more: the module answers the
// line's opening commands and the check each a known time after they came,
// so that no answer to a probe's first check comes before its bound has
// passed (however loaded the machine: load only makes it later), and each
// probe sends one check at most. Once the module answers again, the next
// listing and the next claim reach it.
TEST_F(ReconnectTest, AProbeEndsByItsBoundWhateverTheModuleAsks)
{
    constexpr int kOpeningMs = 60;  // each of the three commands that open the line
    constexpr int kCheckMs = 500;
    static_assert(3 * kOpeningMs + kCheckMs > tsfinger::kProbeTimeoutMs, "the first check's answer after the bound");
    ASSERT_NO_FATAL_FAILURE(startClaimedByAliceWith({"thumb"}));
    struct Row {
        const char *what;
        std::function<bool()> reach;
    };
    const std::vector<Row> rows = {
        {"a listing", [&] { return client->listFingers("alice") == QStringList{"thumb"}; }},
        {"a claim",
         [&] {
             return client->ok("Claim", {QString("alice"), true});
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The open connection is lost: the listing searches for the module,
        // twice (it connects once more).
        module->unplug();
        module->plugBackIn();
        const size_t checks = model().count(cmd::CheckValid);
        model().queueFault(modsim::Fault(modsim::FaultKind::Resend, cmd::CheckValid), 100000);
        model().setAnswerDelay(0, {{cmd::LineCalibration, kOpeningMs},
                                   {cmd::SysParam, kOpeningMs},
                                   {cmd::GetIv, kOpeningMs},
                                   {cmd::CheckValid, kCheckMs}});
        EXPECT_EQ(client->call("ListFingers", {QString("alice")}, kCallLimitMs).errorName(), kErrors + "ListFailed");
        EXPECT_LE(model().count(cmd::CheckValid) - checks, 2u);
        ASSERT_NO_FATAL_FAILURE(answeringAgain());
        EXPECT_TRUE(unlessATimeWasMissed(r.reach));
    }
    EXPECT_EQ(verify(true), 0);
}

#endif

}  // namespace
}  // namespace svctest
