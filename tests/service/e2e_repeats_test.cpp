// End to end on the serial road: a module that asks for every answer again
// after a delay no longer holds a method past its deadline, and a method
// that cut an exchange short leaves the module's late answer to no later
// command: the next methods get their own answers.
//
// No test here judges how long anything took (see e2e_deadline_test): the
// module answers each command a known time after it came, so the delays of
// the commands a method sent, all but the last, add up to less than the
// method's deadline when the service keeps to it.
#include <map>
#include <set>

#include "ExchangeBound.h"
#include "ServiceFixture.h"

namespace svctest {
namespace {

namespace cmd = modsim::cmd;
using modsim::Fault;
using modsim::FaultKind;

const QString kErrors = "com.tessarine.halcyq5.fprint.Error.";
constexpr int kDeadlineMs = static_cast<int>(tsfinger::kMethodDeadlineMs);
constexpr int kCallLimitMs = 120000;   // a hung call, never a figure of the service
constexpr unsigned kEndless = 100000;  // repeat requests the module never runs out of

class RepeatsTest : public ServiceTest {
public:
    using ServiceTest::client;
    using ServiceTest::enroll;
    using ServiceTest::lastEnroll;
    using ServiceTest::model;
    using ServiceTest::start;

    // Alice claimed, with her thumb and index finger.
    void claimWithTwoFingers() { startClaimedByAliceWith({"thumb", "index"}); }
    // The module answers `codes` (every code when empty) "send again",
    // delayMs after each came.
    void resendAfter(int delayMs, const std::set<uint8_t> &codes)
    {
        delays_.clear();
        defaultDelay_ = codes.empty() ? delayMs : 0;
        if (codes.empty()) {
            model().queueFault(Fault(FaultKind::Resend), kEndless);
        } else {
            for (uint8_t code : codes) {
                delays_[code] = delayMs;
                model().queueFault(Fault(FaultKind::Resend, code), kEndless);
            }
        }
        model().setAnswerDelay(defaultDelay_, delays_);
    }
    // The answers to `code` late, by delayMs; every other answer a little
    // late (kStepMs), so that a command written before a late answer came
    // finds it there, and the answer of its own comes after the line's reset
    // before the next command.
    void lateAnswersTo(uint8_t code, int delayMs)
    {
        delays_ = {{code, delayMs}};
        defaultDelay_ = kStepMs;
        model().setAnswerDelay(defaultDelay_, delays_);
    }
    // Every answer a little late, none later.
    void onlyALittleLate()
    {
        model().clearScripts();
        delays_.clear();
        defaultDelay_ = kStepMs;
        model().setAnswerDelay(defaultDelay_);
    }
    static constexpr int kStepMs = 150;
    // How long the module kept the service waiting with the commands it took
    // from `from` on, less the longest: the last may have been cut short.
    int waitedBeforeLast(size_t from) const
    {
        const std::vector<uint8_t> all = module->model().commandCodes();
        int sum = 0, longest = 0;
        for (size_t i = from; i < all.size(); ++i) {
            const auto d = delays_.find(all[i]);
            const int delay = d != delays_.end() ? d->second : defaultDelay_;
            sum += delay;
            longest = std::max(longest, delay);
        }
        return sum - longest;
    }

private:
    std::map<uint8_t, int> delays_;
    int defaultDelay_ = 0;
};

// ---------------------------------------------------------------------------
// Methods on a module that keeps asking for a repeat
// ---------------------------------------------------------------------------

struct RepeatRow {
    const char *name;
    int delayMs;
    std::set<uint8_t> codes;  // answered "send again" (empty: every command)
    bool claimFirst;          // alice claimed with two fingers before
    QString method;
    QList<QVariant> args;
    QStringList errors;     // the errors the method may answer (empty: any of the service's)
    bool mayReply = false;  // or a reply
};

void PrintTo(const RepeatRow &row, std::ostream *os)
{
    *os << row.name;
}

class MethodRepeatsTest : public RepeatsTest, public ::testing::WithParamInterface<RepeatRow> {};

TEST_P(MethodRepeatsTest, AnswersWithinItsDeadline)
{
    const RepeatRow &row = GetParam();
    if (row.claimFirst)
        ASSERT_NO_FATAL_FAILURE(claimWithTwoFingers());
    else
        ASSERT_TRUE(start());
    if (HasFatalFailure())
        return;
    resendAfter(row.delayMs, row.codes);
    const size_t from = model().commands().size();
    const QDBusMessage reply = client->call(row.method, row.args, kCallLimitMs);
    EXPECT_LT(waitedBeforeLast(from), kDeadlineMs);
    if (row.mayReply && reply.type() == QDBusMessage::ReplyMessage)
        return;
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    QStringList names;
    for (const QString &e : row.errors)
        names << kErrors + e;
    EXPECT_TRUE(names.isEmpty() ? reply.errorName().startsWith(kErrors) : names.contains(reply.errorName()))
        << reply.errorName().toStdString() << ": " << reply.errorMessage().toStdString();
}

const RepeatRow kRepeatRows[] = {
    // A listing that runs out of time says so: never the empty list.
    {"ListFingersOnListReadsAskedAgainAfter2900ms",
     2900,
     {cmd::IndexTable},
     true,
     "ListFingers",
     {QString("alice")},
     {"ListFailed"}},
    {"DeleteFingerOnListReadsAskedAgainAfter2900ms",
     2900,
     {cmd::IndexTable},
     true,
     "DeleteFinger",
     {QString("alice"), QString("thumb")},
     {"DeleteFailed"}},
    // The enrollment's reply, whether it starts or not.
    {"EnrollOnListReadsAskedAgainAfter2900ms",
     2900,
     {cmd::IndexTable},
     true,
     "Enroll",
     {QString("alice"), QString("ring")},
     {},
     true},
    // A claim of the open connection: its validity probe first.
    {"ClaimOnEveryCommandAskedAgainAfter800ms", 800, {}, true, "Claim", {QString("alice"), true}, {"ClaimFailed"}},
};

INSTANTIATE_TEST_SUITE_P(SerialRoad, MethodRepeatsTest, ::testing::ValuesIn(kRepeatRows),
                         [](const ::testing::TestParamInfo<RepeatRow> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The late answer of an exchange cut short
// ---------------------------------------------------------------------------

// The deletion's answer comes after the exchange's limit: DeleteFinger fails
// (the module deleted the template meanwhile). The listing, the release and
// the claim after it each get their own answers: the fingers listed are
// those whose templates the module holds.
TEST_F(RepeatsTest, ALateDeletionAnswerIsNoListAndNoClaim)
{
    ASSERT_NO_FATAL_FAILURE(claimWithTwoFingers());
    lateAnswersTo(cmd::DeleteRange, static_cast<int>(tsfinger::kExchangeTimeoutMs) + 800);
    const QDBusMessage cut = client->call("DeleteFinger", {QString("alice"), QString("index")}, kCallLimitMs);
    EXPECT_EQ(cut.errorName(), kErrors + "DeleteFailed") << cut.errorMessage().toStdString();
    onlyALittleLate();

    QStringList held;
    for (unsigned slot : model().enrolledSlots()) {
        ASSERT_LT(slot, 2u);
        held << (slot == 0 ? "thumb" : "index");
    }
    EXPECT_EQ(client->listFingers("alice"), held);
    EXPECT_TRUE(client->ok("Claim", {QString("alice"), false}));
    EXPECT_TRUE(client->ok("Claim", {QString("alice"), true}));
    EXPECT_EQ(client->listFingers("alice"), held);
}

// The answer to the start of an enrollment comes after the exchange's
// limit: that enrollment fails; the one started right after runs to its
// end.
TEST_F(RepeatsTest, ALateEnrollmentAnswerIsNotTheNextEnrollments)
{
    ASSERT_NO_FATAL_FAILURE(claimWithTwoFingers());
    lateAnswersTo(cmd::Enroll, static_cast<int>(tsfinger::kExchangeTimeoutMs) + 800);
    const size_t starts = model().count(cmd::Enroll);
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("ring")}));
    ASSERT_TRUE(client->waitEnrollFinal(3));
    EXPECT_NE(lastEnroll().code, 0);
    ASSERT_GT(model().count(cmd::Enroll), starts) << "the cut enrollment's start";
    onlyALittleLate();

    EXPECT_EQ(enroll("alice", "ring"), 0);
    EXPECT_EQ(client->listFingers("alice"), (QStringList{"thumb", "index", "ring"}));
}

}  // namespace
}  // namespace svctest
