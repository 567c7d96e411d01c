// End to end on the serial road, whose harness serves late answers: a
// listing on a module that is there never answers the empty list for a user
// who has fingers, however late the module answers. It answers her fingers,
// or ListFailed with the library's code: the empty list would tell her
// client that she has none. (A module that is not there at all answers the
// empty list: e2e_faults_test.)
#include <map>

#include "ExchangeBound.h"
#include "ServiceFixture.h"

namespace svctest {
namespace {

namespace cmd = modsim::cmd;

const QString kListFailed = "com.tessarine.halcyq5.fprint.Error.ListFailed";
const QStringList kBothFingers = {"thumb", "index"};
constexpr int kCallLimitMs = 120000;  // a hung call, never a figure of the service

class ListingTest : public ServiceTest {
protected:
    // Alice's fingers as `who` lists them: both, or a failure that says so
    // with the library's code; never the empty list.
    void expectFingersOrFailure(Client &who, const char *what)
    {
        SCOPED_TRACE(what);
        const QDBusMessage reply = who.call("ListFingers", {QString("alice")}, kCallLimitMs);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            EXPECT_EQ(reply.arguments().value(0).toStringList(), kBothFingers);
        } else {
            EXPECT_EQ(reply.errorName(), kListFailed) << reply.errorMessage().toStdString();
            EXPECT_TRUE(reply.errorMessage().contains("iRtn=0x8")) << reply.errorMessage().toStdString();
        }
    }
};

struct SlowRow {
    const char *name;
    int everyAnswerMs;                // every answer this late
    std::map<uint8_t, int> byCode;    // these answers this late instead
    bool onlyTheFirstOfThem = false;  // the first answer of byCode's command only
};

void PrintTo(const SlowRow &row, std::ostream *os)
{
    *os << row.name;
}

class SlowListingTest : public ListingTest, public ::testing::WithParamInterface<SlowRow> {};

// The listing, and another client's right after it, on the slow module;
// then the module is plugged in again, answering at once, and the next
// listing has both fingers.
TEST_P(SlowListingTest, NeverAnswersTheEmptyListForAUserWithFingers)
{
    const SlowRow &row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startClaimedByAliceWith(kBothFingers));
    model().setAnswerDelay(row.everyAnswerMs, row.byCode);
    if (row.onlyTheFirstOfThem)
        afterNth(row.byCode.begin()->first, 1, [this] { model().setAnswerDelay(0); });
    expectFingersOrFailure(*client, "the listing");
    expectFingersOrFailure(newClient("other"), "another client's listing right after it");
    // A new line without the late answers the module still owes.
    model().setAnswerDelay(0);
    module->plugBackIn();
    EXPECT_EQ(client->listFingers("alice"), kBothFingers);
}

const SlowRow kSlowRows[] = {
    // The validity probe of the open connection, and the probe of the
    // search for the module after it, answered late; the rest at once.
    {"ProbeLate1500ms", 0, {{cmd::CheckValid, 1500}}},
    {"ProbeLate4300ms", 0, {{cmd::CheckValid, 4300}}},
    {"ProbeLate5500ms", 0, {{cmd::CheckValid, 5500}}},
    // Every answer late.
    {"EverythingLate1500ms", 1500, {}},
    {"EverythingLate4000ms", 4000, {}},
    // One reading of the list late: its late answer meets the exchanges
    // that open the next connection, the next listing's included.
    {"OneListReadLate4500ms", 0, {{cmd::IndexTable, 4500}}, true},
};

INSTANTIATE_TEST_SUITE_P(SerialRoad, SlowListingTest, ::testing::ValuesIn(kSlowRows),
                         [](const ::testing::TestParamInfo<SlowRow> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace svctest
