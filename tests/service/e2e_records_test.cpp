// End to end: no finger ever verifies as another user's. Crashes between the
// steps of a deletion or an enrollment and the reconciliation when the service
// next connects, a module that answers a match it was not asked for, the
// claim's user, and record directories that hold what the service did not put
// there.
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusPendingCall>

#include "ServiceFixture.h"

namespace svctest {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kRecordSize = 31273;
constexpr size_t kSerialOffset = 4, kNameOffset = 36, kIndexOffset = 553;

uint32_t slotOf(const Bytes &record)
{
    return uint32_t(record[kIndexOffset]) << 24 | uint32_t(record[kIndexOffset + 1]) << 16 |
           uint32_t(record[kIndexOffset + 2]) << 8 | record[kIndexOffset + 3];
}

// A record as the service writes it (this module's serial and version),
// naming another finger and slot.
Bytes recordFor(Bytes record, const std::string &finger, uint32_t slot)
{
    std::fill(record.begin() + kNameOffset, record.begin() + kNameOffset + 512, 0);
    std::copy(finger.begin(), finger.end(), record.begin() + kNameOffset);
    for (int i = 0; i < 4; ++i)
        record[kIndexOffset + i] = static_cast<uint8_t>(slot >> (24 - 8 * i));
    return record;
}

class RecordsTest : public ServiceTest {
protected:
    // The slots that a user's pending markers name.
    std::vector<uint32_t> pendingSlots(const std::string &user) const
    {
        std::vector<uint32_t> out;
        for (const std::string &e : markerNames(user))
            out.push_back(slotOf(fileBytes(userDir(user) + e)));
        return out;
    }

    // Runs `act` right after the module has carried out the next command of
    // this code for which `when` holds, before its answer leaves; the answer
    // goes nowhere when `act` answers true.
    void onCommand(uint8_t code, std::function<bool()> when, std::function<bool()> act)
    {
        model().afterCommand(code, [this, code, when, act] {
            if (!when()) {
                onCommand(code, when, act);
                return false;
            }
            return act();
        });
    }
    // The service dies, as in a crash, right after the module has carried out
    // a command of this code (for which `when` holds) and before the service
    // hears its answer.
    void crashAfter(
        uint8_t code, std::function<bool()> when = [] { return true; })
    {
        onCommand(code, when, [this] {
            service->crash();
            return true;  // its answer goes nowhere
        });
    }
    // The module carries out a command of this code (for which `when`
    // holds) and its answer is lost on the way: the service hears nothing.
    void loseAnswerAfter(uint8_t code, std::function<bool()> when)
    {
        onCommand(code, when, [] { return true; });
    }
    bool waitCrashed()
    {
        return client->waitFor([&] { return service->exited(); }, 60000);
    }

    bool claim(const QString &id) { return claimUnlessATimeWasMissed(id); }
    // Restarts the service and makes the first connection to the module, by
    // listing a user who has no fingers: it reconciles every user's records.
    bool restartAndConnect()
    {
        return restart() && unlessATimeWasMissed([&] { return client->listFingers("carol").isEmpty(); });
    }
    // Bob's index finger in slot 0, then alice's thumb in slot 1, claimed by alice.
    void bobThenAlice()
    {
        ASSERT_TRUE(claim("bob"));
        ASSERT_EQ(enroll("bob", "index"), 0);
        ASSERT_TRUE(claim("alice"));
        ASSERT_EQ(enroll("alice", "thumb"), 0);
        ASSERT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0, 1}));
    }
    int verifyStatusOf(const QString &id)
    {
        const size_t before = client->signalsNamed("VerifyStatus").size();
        if (!client->ok("Verify", {QString("any")}) || !client->waitVerifyStatus(static_cast<int>(before) + 1))
            return -100;
        const StatusSignal s = client->signalsNamed("VerifyStatus").back();
        return s.id == id ? s.code : -200;
    }
};

TEST_F(RecordsTest, ACrashWhileAFingerIsDeletedLeavesNoFileNamingItsSlot)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claim("alice"));
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    ASSERT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});

    crashAfter(modsim::cmd::DeleteRange);
    client->call("DeleteFinger", {QString("alice"), QString("thumb")}, 10000);
    ASSERT_TRUE(waitCrashed());
    // The template is gone, and so is the record file that named it: only a
    // pending marker of the slot is left.
    EXPECT_TRUE(model().enrolledSlots().empty());
    EXPECT_TRUE(recordNames("alice").empty());
    EXPECT_EQ(pendingSlots("alice"), std::vector<uint32_t>{0});

    // After a restart the marker is gone; bob's new finger takes the slot,
    // and alice has no finger that could verify as his.
    ASSERT_TRUE(restartAndConnect());
    EXPECT_TRUE(pendingSlots("alice").empty());
    ASSERT_TRUE(claim("bob"));
    ASSERT_EQ(enroll("bob", "index"), 0);
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    ASSERT_TRUE(claim("alice"));
    EXPECT_EQ(client->listFingers("alice"), QStringList{});
    model().queueVerifyMatch();
    EXPECT_EQ(verifyStatusOf("alice"), 1);
    // Deleting all of alice's fingers leaves bob's alone.
    EXPECT_TRUE(client->ok("DeleteAllFingers", {QString("alice")}));
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    EXPECT_EQ(client->listFingers("bob"), QStringList{"index"});
}

TEST_F(RecordsTest, ACrashBetweenEnrollmentAndStoreLeavesATemplateTheNextRunReclaims)
{
    ASSERT_TRUE(start());
    model().setEnrolled(7);  // another program's template, named by no file
    ASSERT_TRUE(claim("alice"));
    crashAfter(modsim::cmd::State, [this] { return model().isEnrolled(0); });
    model().queueGoodPresses(4);
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("thumb")}));
    ASSERT_TRUE(waitCrashed());
    // The module made the template; no record file names it, a marker does.
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0, 7}));
    EXPECT_TRUE(recordNames("alice").empty());
    EXPECT_EQ(pendingSlots("alice"), std::vector<uint32_t>{0});

    // The next run deletes the template the marker names, and only that one.
    ASSERT_TRUE(restartAndConnect());
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{7});
    EXPECT_TRUE(pendingSlots("alice").empty());
    EXPECT_EQ(client->listFingers("alice"), QStringList{});
}

TEST_F(RecordsTest, AnEnrollmentThatFailsWhileTheModuleHoldsItsSlotIsSettledAtTheNextConnection)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claim("alice"));
    // The module completes the enrollment, but the answer that says so is
    // lost: the service ends the enrollment as failed while the module
    // holds the new template.
    loseAnswerAfter(modsim::cmd::State, [this] { return model().isEnrolled(0); });
    model().queueGoodPresses(4);
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("thumb")}));
    ASSERT_TRUE(client->waitEnrollFinal());
    EXPECT_NE(lastEnroll().code, 0);
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    // The marker stays, naming the slot, until the next connection to the
    // module: no other finger is given it, and the finger is no one's.
    EXPECT_EQ(pendingSlots("alice"), std::vector<uint32_t>{0});
    EXPECT_TRUE(recordNames("alice").empty());
    // The next connection (a listing's) deletes the template the marker
    // names, and the marker: the slot is free for the next enrollment.
    EXPECT_EQ(client->listFingers("alice"), QStringList{});
    EXPECT_TRUE(model().enrolledSlots().empty());
    EXPECT_TRUE(pendingSlots("alice").empty());
    ASSERT_EQ(enroll("alice", "index"), 0);
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});

    // The next run finds them as they are.
    ASSERT_TRUE(restartAndConnect());
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    EXPECT_TRUE(pendingSlots("alice").empty());
    EXPECT_EQ(client->listFingers("alice"), QStringList{"index"});
}

TEST_F(RecordsTest, AStoppedEnrollmentLeavesNoMarkerAndItsSlotFree)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claim("alice"));
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("thumb")}));
    ASSERT_TRUE(client->waitFor([&] { return model().activity() == modsim::ModuleModel::Activity::Enrolling; }));
    EXPECT_EQ(pendingSlots("alice"), std::vector<uint32_t>{0});
    ASSERT_TRUE(client->ok("StopEnroll"));
    ASSERT_TRUE(client->waitEnrollFinal());
    EXPECT_EQ(lastEnroll().msg, "{\"subcode\": 3}");
    EXPECT_TRUE(pendingSlots("alice").empty());
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
}

// The first connection to the module reconciles the records whichever method
// makes it: a deletion or a rename that connects first deletes the template
// that a crashed enrollment's marker names before it acts.
TEST_F(RecordsTest, TheFirstConnectionReconcilesWhicheverMethodMakesIt)
{
    const std::pair<QString, QList<QVariant>> firsts[] = {
        {"DeleteFinger", {QString("carol"), QString("thumb")}},
        {"DeleteAllFingers", {QString("carol")}},
        {"RenameFinger", {QString("carol"), QString("thumb"), QString("ring")}},
    };
    ASSERT_TRUE(start());
    for (const auto &first : firsts) {
        SCOPED_TRACE(first.first.toStdString());
        ASSERT_TRUE(claim("alice"));
        crashAfter(modsim::cmd::State, [this] { return model().isEnrolled(0); });
        model().queueGoodPresses(4);
        ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("thumb")}));
        ASSERT_TRUE(waitCrashed());
        ASSERT_EQ(pendingSlots("alice"), std::vector<uint32_t>{0});

        ASSERT_TRUE(restart());
        client->call(first.first, first.second);  // carol has no fingers: its own answer does not matter
        EXPECT_TRUE(model().enrolledSlots().empty());
        EXPECT_TRUE(pendingSlots("alice").empty());
    }
}

TEST_F(RecordsTest, AConnectionThatFailsReconcilesNothingAndTheNextOneDoes)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claim("alice"));
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    service->crash();
    // Alice's finger is gone from the module, which refuses to sign once.
    model().clearStore();
    model().queueCommandReply(modsim::cmd::Sign, {modsim::code::Error});
    ASSERT_TRUE(restart());
    EXPECT_FALSE(claim("bob"));
    EXPECT_EQ(recordNames("alice"), std::set<std::string>{"0"});
    ASSERT_TRUE(claim("bob"));
    EXPECT_TRUE(recordNames("alice").empty());
}

TEST_F(RecordsTest, AfterARestartFilesNamingOneTemplateGoWithItAndInterruptedWritesAreSwept)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claim("alice"));
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    ASSERT_TRUE(claim("bob"));
    ASSERT_EQ(enroll("bob", "index"), 0);
    ASSERT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0, 1}));
    service->crash();

    // Bob's file names alice's slot too; a write was interrupted; another
    // program holds slot 5.
    const Bytes alice = fileBytes(userDir("alice") + "0");
    writeBytes(userDir("bob") + "0", recordFor(alice, "index", 0));
    writeBytes(userDir("alice") + ".0.Ab12Cd", alice);
    model().setEnrolled(5);

    ASSERT_TRUE(restartAndConnect());
    // Neither file can be trusted: both went, and so did the template. What
    // no file names stays.
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{1, 5}));
    EXPECT_TRUE(dirEntries(userDir("alice")).empty());
    EXPECT_TRUE(dirEntries(userDir("bob")).empty());
}

TEST_F(RecordsTest, ASlotAFileNamesIsNeverHandedToANewEnrollment)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claim("alice"));
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    // A file of alice names slot 1, which the module does not hold (left by
    // an earlier fault; nothing has read alice's files since).
    writeBytes(userDir("alice") + "1", recordFor(fileBytes(userDir("alice") + "0"), "ring", 1));
    ASSERT_TRUE(claim("bob"));
    ASSERT_EQ(enroll("bob", "index"), 0);
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0, 2}));
    ASSERT_TRUE(claim("alice"));
    model().queueVerifyMatch(2);
    EXPECT_EQ(verifyStatusOf("alice"), 1);
}

TEST_F(RecordsTest, AMatchOnASlotThatWasNotSentIsNoMatch)
{
    ASSERT_TRUE(start());
    ASSERT_NO_FATAL_FAILURE(bobThenAlice());

    // A faulty module answers a match on bob's slot, or on an empty one.
    for (int slot : {0, 9}) {
        model().queueVerifySteps({{modsim::code::VerifyDone, slot, 100}});
        EXPECT_EQ(verifyStatusOf("alice"), 1) << "slot " << slot;
        EXPECT_EQ(model().verifyCandidates(), std::vector<unsigned>{1});
    }
    model().queueVerifySteps({{modsim::code::VerifyDone, 1, 100}});
    EXPECT_EQ(verifyStatusOf("alice"), 0);
}

TEST_F(RecordsTest, EnrollAndVerifyActForTheClaimedUserOnly)
{
    ASSERT_TRUE(start());
    ASSERT_NO_FATAL_FAILURE(bobThenAlice());

    // Listing bob's fingers changes nothing of alice's claim.
    EXPECT_EQ(client->listFingers("bob"), QStringList{"index"});
    model().queueVerifyMatch();
    EXPECT_EQ(verifyStatusOf("alice"), 0);
    EXPECT_EQ(model().verifyCandidates(), std::vector<unsigned>{1});

    // An enrollment for another user, or under a name the user has, starts nothing.
    model().clearCommands();
    const QDBusMessage other = client->call("Enroll", {QString("bob"), QString("ring")});
    EXPECT_EQ(other.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
    const QDBusMessage taken = client->call("Enroll", {QString("alice"), QString("thumb")});
    EXPECT_EQ(taken.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(taken.errorMessage(), "Finger Name Redundant");
    EXPECT_EQ(model().count(modsim::cmd::Enroll), 0u);
    // The log gives each refusal's reason, and no code: no step failed.
    for (const char *reason : {"Not the claimed user", "Finger Name Redundant"})
        EXPECT_TRUE(logHas(std::string("refused enrollment: ") + reason + "\n")) << reason << "\n" << service->log();
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
    EXPECT_EQ(client->listFingers("bob"), QStringList{"index"});
    // Deleting the one finger of that name leaves the other user's.
    EXPECT_TRUE(client->ok("DeleteFinger", {QString("alice"), QString("thumb")}));
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
}

// An enrollment of the name with which the running enrollment completes, at
// the module's answer to the poll that was under way when the call came.
// Whether the running one completes or is stopped first, the user ends with
// one finger of that name: the call reads her fingers once more after the
// stop and is refused when the name was stored meanwhile. Which of the two
// happens is up to the service's threads: each round tries again.
TEST_F(RecordsTest, AnEnrollmentOfTheNameTheRunningOneCompletesWithLeavesOneFingerOfIt)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claim("alice"));
    const auto enters = [&] { return logCount("Enter Enroll,"); };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const QString name = QString("finger%1").arg(round);
        const size_t before = finals();
        ASSERT_TRUE(client->ok("Enroll", {QString("alice"), name}));
        // The running enrollment's next poll waits in the module; its answer
        // will complete the enrollment.
        model().holdCommand(modsim::cmd::State);
        ASSERT_TRUE(model().waitHeld(20000));
        model().queueEnrollSteps({{modsim::code::EnrollDone}});
        const size_t entered = enters();
        QDBusMessage again = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Enroll");
        again.setArguments({QString("alice"), name});
        QDBusPendingCall call = client->connection().asyncCall(again);
        ASSERT_TRUE(client->waitFor([&] { return enters() > entered; }));
        model().releaseHold();
        call.waitForFinished();
        ASSERT_TRUE(client->waitFor([&] { return finals() > before; }));
        if (!call.isError()) {
            // The running one was stopped first; the new one completes.
            model().queueGoodPresses(4);
            ASSERT_TRUE(client->waitFor([&] { return finals() > before + 1; }));
            EXPECT_EQ(lastEnroll().code, 0);
        } else {
            EXPECT_EQ(lastEnroll().code, 0);
            EXPECT_EQ(call.error().message(), "Finger Name Redundant");
        }
        EXPECT_EQ(client->listFingers("alice").count(name), 1);
    }
}

// A record file of another module (another serial number) in the user's
// directory carries the name "thumb": no finger of this module does, so an
// enrollment of "thumb" here is not refused, at the first reading of her
// fingers nor at the second, and completes. The other module's file stays.
TEST_F(RecordsTest, ANameStoredForAnotherModuleIsFreeOnThisOne)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claim("alice"));
    ASSERT_EQ(enroll("alice", "index"), 0);
    Bytes other = recordFor(fileBytes(userDir("alice") + "0"), "thumb", 50);
    ASSERT_EQ(other.size(), kRecordSize);
    other[kSerialOffset] ^= 0xFF;
    writeBytes(userDir("alice") + "7", other);

    EXPECT_EQ(enroll("alice", "thumb"), 0);
    EXPECT_EQ(client->listFingers("alice"), (QStringList{"index", "thumb"}));
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0, 1}));
    size_t kept = 0;
    for (const std::string &name : recordNames("alice"))
        kept += fileBytes(userDir("alice") + name) == other ? 1 : 0;
    EXPECT_EQ(kept, 1u);
}

TEST_F(RecordsTest, EntriesThatAreNoRecordFilesAreSkippedAndLeftAlone)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claim("alice"));
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    // A FIFO, a directory and a file of the wrong size under record names.
    ASSERT_EQ(mkfifo((userDir("alice") + "1").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((userDir("alice") + "2").c_str(), 0700), 0);
    writeBytes(userDir("alice") + "3", Bytes(100, 0x33));

    const QDBusMessage list = client->call("ListFingers", {QString("alice")}, 20000);
    ASSERT_EQ(list.type(), QDBusMessage::ReplyMessage) << list.errorMessage().toStdString();
    EXPECT_EQ(list.arguments().first().toStringList(), QStringList{"thumb"});
    ASSERT_EQ(enroll("alice", "index"), 0);
    EXPECT_EQ(client->listFingers("alice"), (QStringList{"thumb", "index"}));
    EXPECT_EQ(recordNames("alice"), (std::set<std::string>{"0", "1", "2", "3", "4"}));

    EXPECT_TRUE(client->ok("DeleteFinger", {QString("alice"), QString("thumb")}));
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{1});
    EXPECT_EQ(client->listFingers("alice"), QStringList{"index"});
    // A file a byte longer than a record is no record either.
    writeBytes(userDir("alice") + "7", Bytes(kRecordSize + 1, 0x77));
    EXPECT_TRUE(client->ok("DeleteAllFingers", {QString("alice")}));
    EXPECT_TRUE(model().enrolledSlots().empty());
    // The record files went; the FIFO, the directory and the files of the
    // wrong size (never a record) stay, and so does the directory that
    // holds them.
    EXPECT_EQ(dirEntries(userDir("alice")), (std::set<std::string>{"1", "2", "3", "7"}));
    EXPECT_EQ(fileBytes(userDir("alice") + "3"), Bytes(100, 0x33));
    EXPECT_EQ(fileBytes(userDir("alice") + "7"), Bytes(kRecordSize + 1, 0x77));
}

TEST_F(RecordsTest, AUserDirectoryThatIsALinkIsNeverFollowed)
{
    ASSERT_TRUE(start());
    const std::string outside = records.path() + "/outside/";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((outside + "keep").c_str(), 0700), 0);
    writeBytes(outside + "0", Bytes(kRecordSize, 0x5A));
    ASSERT_EQ(mkdir(recordBase().c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), userDir("mallory").substr(0, userDir("mallory").size() - 1).c_str()), 0);
    const std::set<std::string> before = dirEntries(outside);

    ASSERT_TRUE(claim("mallory"));
    EXPECT_EQ(enroll("mallory", "thumb"), 1);
    EXPECT_EQ(model().count(modsim::cmd::Enroll), 0u);
    EXPECT_EQ(client->call("DeleteAllFingers", {QString("mallory")}).type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(client->listFingers("mallory"), QStringList{});
    EXPECT_EQ(dirEntries(outside), before);
    EXPECT_EQ(fileBytes(outside + "0"), Bytes(kRecordSize, 0x5A));
}

}  // namespace
}  // namespace svctest
