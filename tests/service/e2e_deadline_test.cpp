// End to end on a slow module (the serial road, whose harness serves late
// answers): every method keeps all its module exchanges within one deadline
// and answers an error once it has passed, leaving records and module
// consistent; a stop signal during a slow claim is honoured within that
// deadline; the reconciliation at the first connection stops at the first
// deletion the module does not answer in time, keeps the bus answering, and
// leaves the rest for the next start.
//
// No test here judges how long anything took. The module answers each
// command a known time after it came, so each answer the service waited for
// kept it waiting at least that long, whatever the machine's load; and the
// service starts no exchange once its deadline has passed. So the delays of
// the commands a method sent, all but the last, add up to less than the
// deadline: the tests add up the delays of what the module was asked.
#include <signal.h>
#include <sys/stat.h>

#include <QDBusPendingCall>
#include <QDBusPendingReply>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <set>

#include "ExchangeBound.h"
#include "ServiceFixture.h"

namespace svctest {
namespace {

namespace cmd = modsim::cmd;
using Bytes = modsim::Bytes;
using Activity = modsim::ModuleModel::Activity;

const QString kErrors = "com.tessarine.halcyq5.fprint.Error.";
const QString kTimedOut = "iRtn=0x8000001a";  // DEV_TIMEOUT

constexpr int kDeadlineMs = static_cast<int>(tsfinger::kMethodDeadlineMs);
// A slow module answers each command at four fifths of the limit the service
// gives it: in time for every single exchange, too late for a method's
// whole sequence.
constexpr int kSlowMs = static_cast<int>(tsfinger::kExchangeTimeoutMs) * 4 / 5;
constexpr int kSlowStateMs = static_cast<int>(tsfinger::kStateTimeoutMs) * 4 / 5;
// A D-Bus call is given this long before the test calls it hung; the
// service's figures are judged by what the module was asked, never by this.
constexpr int kCallLimitMs = 120000;

constexpr size_t kRecordSize = 31273;
constexpr size_t kIndexOffset = 553;

class DeadlineTest : public ServiceTest {
public:
    // The rows below arrange and check through these.
    using ServiceTest::afterNth;
    using ServiceTest::client;
    using ServiceTest::enroll;
    using ServiceTest::lastEnroll;
    using ServiceTest::markerNames;
    using ServiceTest::model;
    using ServiceTest::recordNames;
    using ServiceTest::restart;
    using ServiceTest::start;
    using ServiceTest::verify;

    // Every command slow: the state poll, the abort and the validity probe
    // (limited to kStateTimeoutMs) at kSlowStateMs, the rest at kSlowMs. The
    // commands with which the library opens the serial line (line
    // calibration, system parameters, channel IV) are answered at once: the
    // library gives them 100 ms.
    void slowModule()
    {
        delays_ = {{cmd::State, kSlowStateMs}, {cmd::Abort, kSlowStateMs}, {cmd::CheckValid, kSlowStateMs},
                   {cmd::LineCalibration, 0},  {cmd::SysParam, 0},         {cmd::GetIv, 0}};
        defaultDelay_ = kSlowMs;
        model().setAnswerDelay(defaultDelay_, delays_);
    }
    // Only the deletions slow.
    void slowDeletions() { slowOnly({{cmd::DeleteRange, kSlowMs}}); }
    // Only the commands given slow, each by its own delay.
    void slowOnly(std::map<uint8_t, int> delays)
    {
        delays_ = std::move(delays);
        defaultDelay_ = 0;
        model().setAnswerDelay(defaultDelay_, delays_);
    }
    // The module answers at once again, once it has sent the late answers it
    // owes: the late answer of an exchange the service gave up on never
    // meets a later command.
    void fastAgain()
    {
        model().setAnswerDelay(0);
        delays_.clear();
        defaultDelay_ = 0;
        ASSERT_TRUE(module->waitIdle());
    }
    int delayOf(uint8_t code) const
    {
        const auto d = delays_.find(code);
        return d != delays_.end() ? d->second : defaultDelay_;
    }

    // How long the module kept the service waiting with the commands it took
    // from `from` on (of the codes given; every code but the worker's state
    // poll when none are given), less the longest of them: the last command
    // may have been cut short by the deadline.
    int waitedBeforeLast(size_t from, const std::set<uint8_t> &codes = {})
    {
        const std::vector<uint8_t> all = model().commandCodes();
        int sum = 0, longest = 0;
        for (size_t i = from; i < all.size(); ++i) {
            if (codes.empty() ? all[i] == cmd::State : codes.count(all[i]) == 0)
                continue;
            sum += delayOf(all[i]);
            longest = std::max(longest, delayOf(all[i]));
        }
        return sum - longest;
    }

    void claimWithThumb()
    {
        ASSERT_TRUE(start());
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
        ASSERT_EQ(enroll("alice", "thumb"), 0);
    }
    // Alice's thumb enrolled, a verification waiting for a finger, and the
    // module slow.
    void slowDuringAVerification()
    {
        ASSERT_NO_FATAL_FAILURE(claimWithThumb());
        ASSERT_NO_FATAL_FAILURE(running("Verify", {QString("any")}, Activity::Verifying));
        slowModule();
    }
    // Starts an operation and waits until it polls the module.
    void running(const QString &method, const QList<QVariant> &args, Activity activity)
    {
        ASSERT_TRUE(client->ok(method, args));
        const size_t before = model().count(cmd::State);
        ASSERT_TRUE(
            client->waitFor([&] { return model().activity() == activity && model().count(cmd::State) > before; }));
    }
    // Sends a claim without waiting for its answer.
    QDBusPendingCall claimAsync(const QString &id)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Claim");
        m.setArguments({id, true});
        return client->connection().asyncCall(m, kCallLimitMs);
    }

    // A timed-out answer of the service's namespace.
    static void expectTimedOut(const QDBusMessage &reply, const QString &error)
    {
        EXPECT_EQ(reply.errorName(), kErrors + error) << reply.errorMessage().toStdString();
        EXPECT_TRUE(reply.errorMessage().contains(kTimedOut)) << reply.errorMessage().toStdString();
    }
    static bool replied(const QDBusMessage &reply) { return reply.type() == QDBusMessage::ReplyMessage; }

private:
    std::map<uint8_t, int> delays_;
    int defaultDelay_ = 0;
};

// ---------------------------------------------------------------------------
// Each method on a slow module
// ---------------------------------------------------------------------------

struct MethodRow {
    const char *name;
    // Brings the service to the state the method meets (claimed by alice,
    // her thumb in slot 0), then makes the module slow.
    std::function<void(DeadlineTest &)> arrange;
    QString method;
    QList<QVariant> args;
    // The codes the method and the worker it stops send (empty: every code
    // but the state poll).
    std::set<uint8_t> codes;
    // The answer, and what the records, the module and the signals show
    // afterwards (with the module answering at once again).
    std::function<void(DeadlineTest &, const QDBusMessage &)> check;
};

// A row is shown by its name.
void PrintTo(const MethodRow &row, std::ostream *os)
{
    *os << row.name;
}

class MethodDeadlineTest : public DeadlineTest, public ::testing::WithParamInterface<MethodRow> {};

TEST_P(MethodDeadlineTest, AnswersWithinItsDeadlineAndLeavesRecordsAndModuleConsistent)
{
    const MethodRow &row = GetParam();
    row.arrange(*this);
    if (HasFatalFailure())
        return;
    const size_t from = model().commands().size();
    const QDBusMessage reply = client->call(row.method, row.args, kCallLimitMs);
    EXPECT_LT(waitedBeforeLast(from, row.codes), kDeadlineMs);
    ASSERT_NO_FATAL_FAILURE(fastAgain());
    row.check(*this, reply);
}

const MethodRow kMethodRows[] = {
    {"ClaimOnASlowModule",
     [](DeadlineTest &t) {
         ASSERT_TRUE(t.start());
         t.slowModule();
     },
     "Claim",
     {QString("alice"), true},
     {},
     [](DeadlineTest &t, const QDBusMessage &reply) {
         DeadlineTest::expectTimedOut(reply, "ClaimFailed");
         // The failed claim changed nothing; on a module that answers it succeeds.
         EXPECT_EQ(t.client->call("Enroll", {QString("alice"), QString("thumb")}).errorName(), kErrors + "NotClaimed");
         EXPECT_TRUE(t.client->ok("Claim", {QString("alice"), true}));
     }},
    {"DeleteFingerDuringAVerification",
     [](DeadlineTest &t) { t.slowDuringAVerification(); },
     "DeleteFinger",
     {QString("alice"), QString("thumb")},
     {},
     [](DeadlineTest &t, const QDBusMessage &reply) {
         DeadlineTest::expectTimedOut(reply, "DeleteFailed");
         // The verification ended once; the finger is as it was on both sides.
         ASSERT_TRUE(t.client->waitVerifyStatus(1));
         EXPECT_EQ(t.client->signalsNamed("VerifyStatus").back().code, 1);
         EXPECT_EQ(t.model().enrolledSlots(), std::vector<unsigned>{0});
         EXPECT_TRUE(t.markerNames("alice").empty());
         EXPECT_EQ(t.client->listFingers("alice"), QStringList{"thumb"});
         EXPECT_EQ(t.verify(true), 0);
     }},
    {"DeleteAllFingersWhoseDeletionsAreSlow",
     [](DeadlineTest &t) {
         ASSERT_NO_FATAL_FAILURE(t.claimWithThumb());
         ASSERT_EQ(t.enroll("alice", "index"), 0);
         ASSERT_EQ(t.enroll("alice", "ring"), 0);
         t.slowDeletions();
     },
     "DeleteAllFingers",
     {QString("alice")},
     {cmd::DeleteRange},
     [](DeadlineTest &t, const QDBusMessage &reply) {
         DeadlineTest::expectTimedOut(reply, "DeleteFailed");
         // Cut short, the deletion leaves each finger deleted on both sides
         // or kept on both: the fingers listed are those whose templates the
         // module holds, and no marker is left.
         const std::vector<unsigned> held = t.model().enrolledSlots();
         EXPECT_FALSE(held.empty());
         EXPECT_TRUE(t.markerNames("alice").empty());
         const QString names[] = {"thumb", "index", "ring"};
         QStringList expected;
         for (unsigned slot : held) {
             ASSERT_LT(slot, 3u);
             expected << names[slot];
         }
         QStringList listed = t.client->listFingers("alice");
         listed.sort();
         expected.sort();
         EXPECT_EQ(listed, expected);
         EXPECT_EQ(t.recordNames("alice").size(), held.size());
     }},
    {"ListFingersAtTheFirstConnectionToASlowModule",
     [](DeadlineTest &t) {
         // The next start connects at the listing: the module's information,
         // the session key and the signature alone take longer than the
         // deadline.
         ASSERT_NO_FATAL_FAILURE(t.claimWithThumb());
         ASSERT_TRUE(t.restart());
         t.slowModule();
     },
     "ListFingers",
     {QString("alice")},
     {},
     [](DeadlineTest &t, const QDBusMessage &reply) {
         // A listing that ran out of time says so: never the empty list.
         DeadlineTest::expectTimedOut(reply, "ListFailed");
         EXPECT_EQ(t.client->listFingers("alice"), QStringList{"thumb"});
     }},
    {"RenameFingerDuringAVerification",
     [](DeadlineTest &t) { t.slowDuringAVerification(); },
     "RenameFinger",
     {QString("alice"), QString("thumb"), QString("ring")},
     {},
     [](DeadlineTest &t, const QDBusMessage &reply) {
         // Renamed in time on an idle machine; one that ran out of time
         // renamed nothing.
         if (DeadlineTest::replied(reply)) {
             EXPECT_EQ(t.client->listFingers("alice"), QStringList{"ring"});
         } else {
             DeadlineTest::expectTimedOut(reply, "RenameFailed");
             EXPECT_EQ(t.client->listFingers("alice"), QStringList{"thumb"});
         }
         ASSERT_TRUE(t.client->settle());
         EXPECT_EQ(t.client->signalsNamed("VerifyStatus").size(), 1u);
     }},
    {"EnrollDuringAVerification",
     [](DeadlineTest &t) { t.slowDuringAVerification(); },
     "Enroll",
     {QString("alice"), QString("index")},
     // The new enrollment's own commands follow the reply: only the aborts
     // of the stop count.
     {cmd::Abort},
     [](DeadlineTest &t, const QDBusMessage &reply) {
         EXPECT_TRUE(DeadlineTest::replied(reply)) << reply.errorMessage().toStdString();
         // The verification ended once; the enrollment completes.
         ASSERT_TRUE(t.client->waitVerifyStatus(1));
         EXPECT_EQ(t.client->signalsNamed("VerifyStatus").back().code, 1);
         t.model().queueGoodPresses(4);
         ASSERT_TRUE(t.client->waitEnrollFinal(2));
         EXPECT_EQ(t.lastEnroll().code, 0);
         EXPECT_EQ(t.client->listFingers("alice"), (QStringList{"thumb", "index"}));
     }},
    {"StopEnrollDuringAnEnrollment",
     [](DeadlineTest &t) {
         ASSERT_NO_FATAL_FAILURE(t.claimWithThumb());
         ASSERT_NO_FATAL_FAILURE(t.running("Enroll", {QString("alice"), QString("index")}, Activity::Enrolling));
         t.slowModule();
     },
     "StopEnroll",
     {},
     {},
     [](DeadlineTest &t, const QDBusMessage &reply) {
         EXPECT_TRUE(DeadlineTest::replied(reply)) << reply.errorMessage().toStdString();
         ASSERT_TRUE(t.client->waitEnrollFinal(2));
         EXPECT_EQ(t.lastEnroll().code, 1);
         // No record file names the slot of the stopped enrollment (its
         // pending marker may, for the next start), and the thumb is as it was.
         EXPECT_EQ(t.recordNames("alice"), std::set<std::string>{"0"});
         EXPECT_EQ(t.model().enrolledSlots(), std::vector<unsigned>{0});
         EXPECT_EQ(t.client->listFingers("alice"), QStringList{"thumb"});
     }},
    {"StopVerifyDuringAVerification",
     [](DeadlineTest &t) { t.slowDuringAVerification(); },
     "StopVerify",
     {},
     {},
     [](DeadlineTest &t, const QDBusMessage &reply) {
         EXPECT_TRUE(DeadlineTest::replied(reply)) << reply.errorMessage().toStdString();
         ASSERT_TRUE(t.client->settle());
         ASSERT_EQ(t.client->signalsNamed("VerifyStatus").size(), 1u);
         EXPECT_EQ(t.client->signalsNamed("VerifyStatus").back().code, 1);
         EXPECT_EQ(t.model().activity(), Activity::Idle);
     }},
    {"VerifyDuringAVerification",
     [](DeadlineTest &t) { t.slowDuringAVerification(); },
     "Verify",
     {QString("any")},
     // The new verification's own commands follow the reply: only the
     // aborts of the stop count.
     {cmd::Abort},
     [](DeadlineTest &t, const QDBusMessage &reply) {
         EXPECT_TRUE(DeadlineTest::replied(reply)) << reply.errorMessage().toStdString();
         // The first verification ended once; the second one matches.
         ASSERT_TRUE(t.client->waitVerifyStatus(1));
         EXPECT_EQ(t.client->signalsNamed("VerifyStatus").front().code, 1);
         t.model().queueVerifyMatch();
         ASSERT_TRUE(t.client->waitVerifyStatus(2));
         EXPECT_EQ(t.client->signalsNamed("VerifyStatus").back().code, 0);
     }},
};

INSTANTIATE_TEST_SUITE_P(SlowModule, MethodDeadlineTest, ::testing::ValuesIn(kMethodRows),
                         [](const ::testing::TestParamInfo<MethodRow> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A stop signal during a slow claim
// ---------------------------------------------------------------------------

TEST_F(DeadlineTest, AStopSignalDuringASlowClaimIsHonouredWithinTheDeadline)
{
    ASSERT_TRUE(start());
    slowModule();
    const size_t from = model().commands().size();
    claimAsync("alice");
    // The claim waits for its first slow answer.
    ASSERT_TRUE(client->waitFor([&] { return model().count(cmd::MaxEnroll) > 0; }));
    ASSERT_EQ(kill(service->pid(), SIGTERM), 0);
    EXPECT_EQ(service->waitExit(kCallLimitMs), 0);
    // Nothing was asked of the module past the claim's deadline.
    EXPECT_LT(waitedBeforeLast(from), kDeadlineMs);
    EXPECT_NE(service->log().find("Leave Claim, iRtn=0x8000001a"), std::string::npos);
}

// Six other clients' listings wait behind a slow claim when the signal
// comes: each is answered at once that the service is shutting down, none of
// them reaches the module, and the service ends within the claim's deadline.
TEST_F(DeadlineTest, CallsWaitingAtAStopSignalAreRefusedAtOnce)
{
    ASSERT_TRUE(start());
    slowModule();
    const size_t from = model().commands().size();
    QDBusPendingCall claim = claimAsync("alice");
    ASSERT_TRUE(client->waitFor([&] { return model().count(cmd::MaxEnroll) > 0; }));
    std::vector<QDBusPendingCall> waiting;
    for (int i = 0; i < 6; ++i) {
        Client &other = newClient(QString("waiting%1").arg(i));
        QDBusMessage list = QDBusMessage::createMethodCall(kService, kPath, kInterface, "ListFingers");
        list.setArguments({QString("alice")});
        waiting.push_back(other.connection().asyncCall(list, kCallLimitMs));
        // The bus has passed the call on to the service once it has answered
        // a later call of the same client.
        other.drainFromBus();
    }
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(service->pid(), SIGTERM), 0);
    EXPECT_EQ(service->waitExit(kCallLimitMs), 0);
    // For the record, not judged: how long the service took to end.
    std::cout
        << "ended "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count()
        << " ms after the signal\n";
    claim.waitForFinished();
    expectTimedOut(claim.reply(), "ClaimFailed");
    for (QDBusPendingCall &call : waiting) {
        call.waitForFinished();
        const QDBusMessage reply = call.reply();
        EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.Failed") << reply.errorMessage().toStdString();
        EXPECT_TRUE(reply.errorMessage().contains("shutting down")) << reply.errorMessage().toStdString();
    }
    // Nothing was asked of the module past the claim's deadline.
    EXPECT_LT(waitedBeforeLast(from), kDeadlineMs);
}

// A stop signal that comes while a listing waits for the slow module is
// taken up when the listing returns; the stop of the running verification
// then has what is left of the deadline counted from the signal's arrival,
// not a whole one from the moment it is taken up. After the signal the
// listing still waited for the module's slow list at least.
TEST_F(DeadlineTest, AStopSignalCountsTheDeadlineFromItsArrival)
{
    ASSERT_NO_FATAL_FAILURE(slowDuringAVerification());
    const size_t probes = model().count(cmd::CheckValid);
    QDBusMessage list = QDBusMessage::createMethodCall(kService, kPath, kInterface, "ListFingers");
    list.setArguments({QString("alice")});
    QDBusPendingCall listing = client->connection().asyncCall(list, kCallLimitMs);
    // The listing has begun: it probes the connection.
    ASSERT_TRUE(client->waitFor([&] { return model().count(cmd::CheckValid) > probes; }, kCallLimitMs));
    const size_t from = model().commands().size();
    ASSERT_EQ(kill(service->pid(), SIGTERM), 0);
    EXPECT_EQ(service->waitExit(kCallLimitMs), 0);
    listing.waitForFinished();
    EXPECT_FALSE(listing.isError()) << listing.error().message().toStdString();
    ASSERT_GT(model().count(cmd::IndexTable), 0u);
    const std::vector<uint8_t> codes = model().commandCodes();
    ASSERT_NE(std::find(codes.begin() + static_cast<std::ptrdiff_t>(from), codes.end(), cmd::IndexTable), codes.end());
    const std::string log = service->log();
    const std::string said = "shutting down, ";
    const size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    const long left = std::stol(log.substr(at + said.size()));
    EXPECT_LE(left, kDeadlineMs - kSlowMs);
    // The verification ended with its one final status.
    ASSERT_TRUE(client->waitVerifyStatus(1));
    client->drainFromBus();
    ASSERT_EQ(client->signalsNamed("VerifyStatus").size(), 1u);
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);
}

// ---------------------------------------------------------------------------
// The limits within a method's or a worker's sequence
// ---------------------------------------------------------------------------

// A failed enrollment settles its slot with one quick reading of the
// module's list: an answer later than that reading's own limit is not waited
// for, and the pending marker stays for the next start.
TEST_F(DeadlineTest, AFailedEnrollmentGivesUpOnALateListAndKeepsItsMarker)
{
    ASSERT_NO_FATAL_FAILURE(claimWithThumb());
    ASSERT_NO_FATAL_FAILURE(running("Enroll", {QString("alice"), QString("index")}, Activity::Enrolling));
    ASSERT_EQ(markerNames("alice").size(), 1u);
    slowOnly({{cmd::IndexTable, 2 * static_cast<int>(tsfinger::kStateTimeoutMs)}});
    const size_t lists = model().count(cmd::IndexTable);
    model().queueEnrollSteps({{modsim::code::EnrollError}});
    ASSERT_TRUE(client->waitEnrollFinal(2));
    EXPECT_EQ(lastEnroll().code, 1);
    EXPECT_EQ(model().count(cmd::IndexTable), lists + 1);
    EXPECT_EQ(markerNames("alice").size(), 1u);
    ASSERT_NO_FATAL_FAILURE(fastAgain());
    // The next start reclaims the slot; the thumb is as it was.
    ASSERT_TRUE(restart());
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
    EXPECT_TRUE(markerNames("alice").empty());
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
}

// A deletion is begun only while the time left covers its whole limit and
// the reading of the list that settles it. Two slow readings of the list
// leave the deletion between 3 and 4 s: it is not sent at all, so a module
// that would never answer it keeps nobody waiting and loses nothing.
TEST_F(DeadlineTest, ADeletionIsNotBegunWithoutTimeForItAndItsSettling)
{
    ASSERT_NO_FATAL_FAILURE(claimWithThumb());
    slowOnly({{cmd::IndexTable, 1250}});
    model().queueFault(modsim::Fault(modsim::FaultKind::Silence, cmd::DeleteRange));
    const size_t lists = model().count(cmd::IndexTable);
    const QDBusMessage reply = client->call("DeleteFinger", {QString("alice"), QString("thumb")}, kCallLimitMs);
    expectTimedOut(reply, "DeleteFailed");
    EXPECT_EQ(model().count(cmd::IndexTable), lists + 2);
    EXPECT_EQ(model().count(cmd::DeleteRange), 0u);
    ASSERT_NO_FATAL_FAILURE(fastAgain());
    model().clearScripts();
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    EXPECT_TRUE(markerNames("alice").empty());
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
}

// A stop bounds the worker it stops: an enrollment that is connecting the
// module again (its session was reset) when StopEnroll comes begins no
// command after the stop's deadline, however much of its own sequence is
// left.
TEST_F(DeadlineTest, AStoppedWorkerBeginsNothingAfterTheStopsDeadline)
{
    ASSERT_NO_FATAL_FAILURE(claimWithThumb());
    // The connection's commands slow; the rest (the call's list and abort,
    // the worker's abort) answered at once: the call starts the enrollment
    // in time, and the worker's abort gets its answers asked again within
    // its limit, so that it connects again.
    slowOnly({{cmd::MaxEnroll, kSlowMs},
              {cmd::InfoWord, kSlowMs},
              {cmd::SessionKey, kSlowMs},
              {cmd::Sign, kSlowMs},
              {cmd::Calibrate, kSlowMs}});
    // The worker's first abort (the second: the call's stop sends the first)
    // finds the session reset; the worker connects again.
    afterNth(cmd::Abort, 2, [this] { model().dropSession(); });
    const size_t keys = model().count(cmd::SessionKey);
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("index")}));
    ASSERT_TRUE(client->waitFor([&] { return model().count(cmd::SessionKey) > keys; }, kCallLimitMs));
    // From now on every command is slow, the stop's own and what the worker
    // still sends.
    slowModule();
    const size_t from = model().commands().size();
    const QDBusMessage reply = client->call("StopEnroll", {}, kCallLimitMs);
    EXPECT_TRUE(replied(reply)) << reply.errorMessage().toStdString();
    ASSERT_TRUE(client->waitEnrollFinal(2, kCallLimitMs));
    EXPECT_EQ(lastEnroll().code, 1);
    EXPECT_LT(waitedBeforeLast(from), kDeadlineMs);
    ASSERT_NO_FATAL_FAILURE(fastAgain());
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
}

// A method that reads the module's list between two polls (a listing, and
// an enrollment's check of the finger names) comes while a verification
// connects the module again (its session was reset): the worker's commands
// from there to its next pause point (the rest of the connection, the abort
// and the new start of the verification) keep it busy longer than a
// deadline. The method does not wait for that pause: it answers that it ran
// out of time before the module has kept it waiting a deadline's worth, and
// changes nothing. Not having been lent the module, it sends it nothing:
// neither the validity probe of the connection nor a reading of the list
// reaches the module (the worker sends neither on the way to its next state
// poll, which the module takes once it has answered all it owes). The
// verification goes on undisturbed and matches.
TEST_F(DeadlineTest, AListDoesNotWaitPastItsDeadlineForAReconnectingVerification)
{
    struct Row {
        const char *what;
        QString method;
        QList<QVariant> args;
    };
    const Row rows[] = {
        {"a listing", "ListFingers", {QString("alice")}},
        {"an enrollment", "Enroll", {QString("alice"), QString("index")}},
    };
    ASSERT_NO_FATAL_FAILURE(claimWithThumb());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const size_t verified = client->signalsNamed("VerifyStatus").size();
        const size_t enrolled = client->signalsNamed("EnrollStatus").size();
        ASSERT_NO_FATAL_FAILURE(running("Verify", {QString("any")}, Activity::Verifying));
        slowOnly({{cmd::MaxEnroll, kSlowMs},
                  {cmd::SessionKey, kSlowMs},
                  {cmd::Sign, kSlowMs},
                  {cmd::Calibrate, kSlowMs},
                  {cmd::Abort, kSlowStateMs},
                  {cmd::VerifyList, kSlowMs},
                  {cmd::State, kSlowStateMs}});
        const size_t infos = model().count(cmd::MaxEnroll);
        model().dropSession();
        ASSERT_TRUE(client->waitFor([&] { return model().count(cmd::MaxEnroll) > infos; }, kCallLimitMs));
        const size_t from = model().commands().size();
        const size_t probes = model().count(cmd::CheckValid);
        const size_t lists = model().count(cmd::IndexTable);
        const QDBusMessage reply = client->call(r.method, r.args, kCallLimitMs);
        EXPECT_LT(waitedBeforeLast(from), kDeadlineMs);
        expectTimedOut(reply, "ListFailed");
        ASSERT_NO_FATAL_FAILURE(fastAgain());
        EXPECT_EQ(model().count(cmd::CheckValid), probes);
        EXPECT_EQ(model().count(cmd::IndexTable), lists);
        model().queueVerifyMatch();
        ASSERT_TRUE(client->waitVerifyStatus(static_cast<int>(verified) + 1, kCallLimitMs));
        client->drainFromBus();
        ASSERT_EQ(client->signalsNamed("VerifyStatus").size(), verified + 1);
        EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 0);
        EXPECT_EQ(client->signalsNamed("EnrollStatus").size(), enrolled);
        EXPECT_EQ(model().count(cmd::Enroll), 1u);  // the thumb's only
        EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
    }
}

// ---------------------------------------------------------------------------
// The reconciliation at the first connection
// ---------------------------------------------------------------------------

class ReconcileDeadlineTest : public DeadlineTest {
protected:
    static constexpr unsigned kMarkers = 20;
    static constexpr unsigned kFirstSlot = 10;

    // Alice's thumb in slot 0, and bob's 20 enrollments that never came back
    // to commit: 20 pending markers naming slots the module holds. The next
    // start reconciles them at its first connection.
    void twentyMarkers()
    {
        ASSERT_NO_FATAL_FAILURE(claimWithThumb());
        const Bytes thumb = fileBytes(userDir("alice") + "0");
        ASSERT_EQ(thumb.size(), kRecordSize);
        ASSERT_EQ(mkdir(userDir("bob").c_str(), 0755), 0);
        for (unsigned i = 0; i < kMarkers; ++i) {
            Bytes marker = thumb;
            const unsigned slot = kFirstSlot + i;
            for (int k = 0; k < 4; ++k)
                marker[kIndexOffset + k] = static_cast<uint8_t>(slot >> (24 - 8 * k));
            writeBytes(userDir("bob") + ".pending.M" + std::to_string(10000 + i), marker);
            model().setEnrolled(slot);
        }
        ASSERT_TRUE(restart());
    }
    // A second start with a module that answers finishes what is left.
    void secondStartFinishes()
    {
        ASSERT_NO_FATAL_FAILURE(fastAgain());
        model().clearScripts();
        ASSERT_TRUE(restart());
        EXPECT_TRUE(claimUnlessATimeWasMissed("alice"));
        EXPECT_TRUE(markerNames("bob").empty());
        EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
        EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
    }
};

TEST_F(ReconcileDeadlineTest, AModuleThatStopsAnsweringDeletionsEndsItAtTheFirstAndTheBusKeepsAnswering)
{
    ASSERT_NO_FATAL_FAILURE(twentyMarkers());
    model().queueFault(modsim::Fault(modsim::FaultKind::Silence, cmd::DeleteRange), kMarkers);
    QDBusPendingCall claim = claimAsync("alice");
    ASSERT_TRUE(client->waitFor([&] { return model().count(cmd::DeleteRange) > 0; }, kCallLimitMs));
    // Another client reads a property while the claim waits for the
    // module's answer: it is answered once the claim has given up on that
    // deletion, before any other is asked.
    Client &other = newClient("other");
    EXPECT_EQ(other.property("Type"), QVariant(2));
    EXPECT_EQ(model().count(cmd::DeleteRange), 1u);
    // The claim itself succeeds; the markers stay for the next time.
    claim.waitForFinished();
    EXPECT_FALSE(claim.isError()) << claim.error().message().toStdString();
    EXPECT_EQ(model().count(cmd::DeleteRange), 1u);
    EXPECT_EQ(markerNames("bob").size(), kMarkers);
    ASSERT_NO_FATAL_FAILURE(secondStartFinishes());
}

TEST_F(ReconcileDeadlineTest, SlowDeletionsEndItAtTheDeadline)
{
    ASSERT_NO_FATAL_FAILURE(twentyMarkers());
    slowDeletions();
    const size_t from = model().commands().size();
    const QDBusMessage reply = client->call("Claim", {QString("alice"), true}, kCallLimitMs);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_LT(waitedBeforeLast(from, {cmd::DeleteRange}), kDeadlineMs);
    // Every marker whose deletion was not answered stays.
    const size_t asked = model().count(cmd::DeleteRange);
    EXPECT_LT(asked, kMarkers);
    EXPECT_GE(markerNames("bob").size(), kMarkers - asked);
    ASSERT_NO_FATAL_FAILURE(secondStartFinishes());
}

TEST_F(ReconcileDeadlineTest, AStopSignalDuringItIsHonouredWithinTheDeadline)
{
    ASSERT_NO_FATAL_FAILURE(twentyMarkers());
    model().queueFault(modsim::Fault(modsim::FaultKind::Silence, cmd::DeleteRange), kMarkers);
    claimAsync("alice");
    ASSERT_TRUE(client->waitFor([&] { return model().count(cmd::DeleteRange) > 0; }, kCallLimitMs));
    ASSERT_EQ(kill(service->pid(), SIGTERM), 0);
    EXPECT_EQ(service->waitExit(kCallLimitMs), 0);
    EXPECT_EQ(model().count(cmd::DeleteRange), 1u);
    EXPECT_EQ(markerNames("bob").size(), kMarkers);
    ASSERT_NO_FATAL_FAILURE(secondStartFinishes());
}

}  // namespace
}  // namespace svctest
