// End to end: the service process on a private bus against a simulated
// module, driven by a D-Bus client through claim, enrollment, listing,
// verification, renaming and deletion.
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "ServiceFixture.h"

namespace svctest {
namespace {

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST_F(ServiceTest, MainScenarioFromClaimToRelease)
{
    ASSERT_TRUE(start());

    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    // The claim connected with a fresh session key and a signed challenge.
    EXPECT_TRUE(model().sessionChannel().has_value());
    EXPECT_EQ(model().count(modsim::cmd::Sign), 1u);

    // Enrollment: four accepted presses of a module that wants four.
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    std::vector<int> codes;
    std::vector<QString> texts;
    for (const StatusSignal &s : client->signalsNamed("EnrollStatus")) {
        EXPECT_EQ(s.id, "alice");
        codes.push_back(s.code);
        texts.push_back(s.msg);
    }
    EXPECT_EQ(codes, (std::vector<int>{2, 2, 2, 2, 2, 0}));
    EXPECT_EQ(texts, (std::vector<QString>{"{\"progress\": 25}", "{\"progress\": 50}", "{\"progress\": 75}",
                                           "{\"progress\": 100}", "{\"progress\": 100}", ""}));
    // The first free slot, and one record file that names it.
    ASSERT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0}));
    const std::vector<uint8_t> file = fileBytes(userDir("alice") + "0");
    ASSERT_EQ(file.size(), 31273u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&file[36])), "thumb");
    EXPECT_EQ(file[548], 1);  // slot index record
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 553, file.begin() + 557), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&file[4]), 16), "SIMMODULE0000001");

    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});

    // Verification: one status per verification, 0 on a match, 1 otherwise.
    EXPECT_EQ(verify(true), 0);
    EXPECT_EQ(verify(false), 1);
    EXPECT_EQ(client->signalsNamed("VerifyStatus").size(), 2u);
    EXPECT_EQ(client->signalsNamed("VerifyStatus").front().id, "alice");
    // The user's own slots were the candidates.
    EXPECT_EQ(model().verifyCandidates(), (std::vector<unsigned>{0}));

    ASSERT_EQ(enroll("alice", "index"), 0);
    EXPECT_EQ(client->listFingers("alice"), (QStringList{"thumb", "index"}));

    // Renaming onto a taken name is refused; onto a free one it works.
    const QDBusMessage taken = client->call("RenameFinger", {QString("alice"), QString("thumb"), QString("index")});
    EXPECT_EQ(taken.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(taken.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(taken.errorMessage(), "Finger Name Redundant");
    EXPECT_EQ(client->listFingers("alice"), (QStringList{"thumb", "index"}));
    EXPECT_TRUE(client->ok("RenameFinger", {QString("alice"), QString("thumb"), QString("ring")}));
    EXPECT_EQ(client->listFingers("alice"), (QStringList{"ring", "index"}));

    // Deleting one finger takes it off the module and out of the files.
    EXPECT_TRUE(client->ok("DeleteFinger", {QString("alice"), QString("ring")}));
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{1}));
    EXPECT_EQ(client->listFingers("alice"), QStringList{"index"});

    // Deleting all of them removes the user's directory too.
    EXPECT_TRUE(client->ok("DeleteAllFingers", {QString("alice")}));
    EXPECT_TRUE(model().enrolledSlots().empty());
    EXPECT_FALSE(exists(userDir("alice")));
    EXPECT_EQ(client->listFingers("alice"), QStringList{});

    EXPECT_TRUE(client->ok("Claim", {QString("alice"), false}));
    // Released: Enroll starts nothing, and says so.
    const size_t before = client->signalsSeen().size();
    EXPECT_EQ(client->call("Enroll", {QString("alice"), QString("thumb")}).errorName(),
              "com.tessarine.halcyq5.fprint.Error.NotClaimed");
    ASSERT_TRUE(client->settle());
    EXPECT_EQ(client->signalsSeen().size(), before);
}

TEST_F(ServiceTest, SessionKeysAreFreshRandomAndAHealthyConnectionIsOnlyProbed)
{
    const time_t first = std::time(nullptr);
    ASSERT_TRUE(start());
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    const time_t last = std::time(nullptr);
    ASSERT_TRUE(model().sessionChannel().has_value());
    const auto key = model().sessionChannel()->key;
    // Not the C library's generator seeded with the time of the connection.
    for (time_t seed = first - 5; seed <= last + 5; ++seed) {
        std::srand(static_cast<unsigned>(seed));
        bool same = true;
        for (uint8_t b : key)
            same = same && b == static_cast<uint8_t>(std::rand() % 256);
        EXPECT_FALSE(same) << "the session key follows srand(" << seed << ")";
    }
    // A second claim on the healthy connection probes it once and renews nothing.
    model().clearCommands();
    ASSERT_TRUE(client->ok("Claim", {QString("alice"), true}));
    EXPECT_EQ(model().commandCodes(), (std::vector<uint8_t>{modsim::cmd::CheckValid}));
    EXPECT_EQ(model().sessionChannel()->key, key);
}

TEST_F(ServiceTest, DeletionsReconcileTheFilesWithTheModule)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    ASSERT_EQ(enroll("alice", "index"), 0);

    // A name no finger carries: nothing is sent to the module, no file goes.
    model().clearCommands();
    EXPECT_TRUE(client->ok("DeleteFinger", {QString("alice"), QString("pinky")}));
    EXPECT_EQ(model().count(modsim::cmd::DeleteRange), 0u);
    EXPECT_EQ(dirEntries(userDir("alice")), (std::set<std::string>{"0", "1"}));

    // The module lost its records: the stale files go, the directory stays,
    // nothing is deleted on the module, and the outcome is success.
    model().clearStore();
    model().clearCommands();
    EXPECT_TRUE(client->ok("DeleteAllFingers", {QString("alice")}));
    EXPECT_EQ(model().count(modsim::cmd::DeleteRange), 0u);
    EXPECT_TRUE(exists(userDir("alice")));
    EXPECT_TRUE(dirEntries(userDir("alice")).empty());
    EXPECT_NE(service->log().find("Leave DeleteAllFingers, iRtn=0x0"), std::string::npos);
}

}  // namespace
}  // namespace svctest
