// End to end with a WBF fingerprint key (COS type 25) under umockdev: its
// records are data records (the user IDs of its slots), it picks the slot of
// an enrollment itself, and it verifies by its own choice, whose match must be
// one of the claimed user's fingers.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "ServiceFixture.h"

namespace svctest {
namespace {

constexpr uint8_t kVerifyCommand = 0x80;

class WbfKeyTest : public ServiceTest {
protected:
    void SetUp() override
    {
        bus = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus->ok());
        wbf = std::make_unique<SimulatedWbfKey>();
        ASSERT_TRUE(launch([&] { return std::make_unique<ServiceProcess>(*bus, *wbf, recordBase()); }));
        client = std::make_unique<Client>(bus->address(), "main");
        ASSERT_TRUE(client->connected());
    }
    void TearDown() override
    {
        ServiceTest::TearDown();
        wbf.reset();
    }
    keysim::WbfFingerKey &key() { return wbf->key(); }

    // A whole enrollment with the key's sixteen presses; the final code.
    int enrollOnKey(const QString &id, const QString &finger)
    {
        key().queueGoodPresses(16);
        const size_t before = finals();
        if (!client->ok("Enroll", {id, finger}) || !client->waitFor([&] { return finals() > before; }))
            return -100;
        return lastEnroll().code;
    }
    // One verification in which the key matches `slot` (-2: nothing).
    StatusSignal verifyOnKey(int slot)
    {
        if (slot == -2)
            key().queueVerifyNoMatch();
        else
            key().queueVerifyMatch(slot);
        const size_t before = client->signalsNamed("VerifyStatus").size();
        if (!client->ok("Verify", {QString("any")}) || !client->waitVerifyStatus(static_cast<int>(before) + 1))
            return StatusSignal{"none", "", -100, "", false};
        return client->signalsNamed("VerifyStatus").back();
    }

    std::unique_ptr<SimulatedWbfKey> wbf;
};

TEST_F(WbfKeyTest, MainScenarioWithTheKeysUserIds)
{
    ASSERT_TRUE(client->ok("Claim", {QString("alice"), true}));
    ASSERT_EQ(enrollOnKey("alice", "thumb"), 0);
    const auto enroll = client->signalsNamed("EnrollStatus");
    ASSERT_EQ(enroll.size(), 18u);  // sixteen presses, the stored finger, completion
    EXPECT_EQ(enroll[15].msg, "{\"progress\": 100}");
    EXPECT_EQ(enroll[16].msg, "{\"progress\": 100}");
    EXPECT_EQ(enroll[17].code, 0);

    // The key chose slot 0; the record file holds its user ID as a data record.
    ASSERT_EQ(key().enrolledSlots(), std::vector<unsigned>{0});
    std::ifstream in(userDir("alice") + "0", std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(file.size(), 31273u);
    EXPECT_EQ(file[548], 2);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 549, file.begin() + 553), (std::vector<uint8_t>{32, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 553, file.begin() + 585), key().userIdOf(0));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&file[4]), 16), "SIMWBFKEY0000001");
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});

    // Verification by the key's own choice.
    EXPECT_EQ(verifyOnKey(-1).code, 0);
    EXPECT_EQ(verifyOnKey(-2).code, 1);
    EXPECT_EQ(key().count(kVerifyCommand), 2u);

    ASSERT_EQ(enrollOnKey("alice", "index"), 0);
    EXPECT_EQ(key().enrolledSlots(), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(client->listFingers("alice"), (QStringList{"thumb", "index"}));
    EXPECT_TRUE(client->ok("RenameFinger", {QString("alice"), QString("thumb"), QString("ring")}));
    EXPECT_TRUE(client->ok("DeleteFinger", {QString("alice"), QString("ring")}));
    EXPECT_EQ(key().enrolledSlots(), std::vector<unsigned>{1});
    EXPECT_EQ(client->listFingers("alice"), QStringList{"index"});
    EXPECT_TRUE(client->ok("DeleteAllFingers", {QString("alice")}));
    EXPECT_TRUE(key().enrolledSlots().empty());
    EXPECT_TRUE(dirEntries(recordBase()).empty());
    EXPECT_TRUE(client->ok("Claim", {QString("alice"), false}));
}

TEST_F(WbfKeyTest, AMatchOnAnotherUsersFingerIsNoMatch)
{
    ASSERT_TRUE(client->ok("Claim", {QString("bob"), true}));
    ASSERT_EQ(enrollOnKey("bob", "index"), 0);
    ASSERT_TRUE(client->ok("Claim", {QString("alice"), true}));
    ASSERT_EQ(enrollOnKey("alice", "thumb"), 0);
    ASSERT_EQ(key().enrolledSlots(), (std::vector<unsigned>{0, 1}));

    const StatusSignal bobs = verifyOnKey(0);
    EXPECT_EQ(bobs.id, "alice");
    EXPECT_EQ(bobs.code, 1);
    const StatusSignal hers = verifyOnKey(1);
    EXPECT_EQ(hers.id, "alice");
    EXPECT_EQ(hers.code, 0);
}

TEST_F(WbfKeyTest, AFileNamingTheTemplateTheKeyHasJustMadeIsDropped)
{
    ASSERT_TRUE(client->ok("Claim", {QString("alice"), true}));
    ASSERT_EQ(enrollOnKey("alice", "thumb"), 0);
    // Bob's file names a user ID the key does not hold (left by an earlier
    // fault); the key then gives that ID to alice's next finger.
    const std::vector<uint8_t> id(32, 0xB0);
    std::ifstream in(userDir("alice") + "0", std::ios::binary);
    std::vector<uint8_t> record{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(record.size(), 31273u);
    std::copy(id.begin(), id.end(), record.begin() + 553);
    ASSERT_EQ(mkdir(userDir("bob").c_str(), 0755), 0);
    std::ofstream(userDir("bob") + "0", std::ios::binary)
        .write(reinterpret_cast<const char *>(record.data()), static_cast<std::streamsize>(record.size()));
    key().queueUserId(id);
    ASSERT_EQ(enrollOnKey("alice", "index"), 0);
    ASSERT_EQ(key().userIdOf(1), id);

    EXPECT_TRUE(dirEntries(userDir("bob")).empty());
    ASSERT_TRUE(client->ok("Claim", {QString("bob"), true}));
    const StatusSignal bobs = verifyOnKey(1);
    EXPECT_EQ(bobs.id, "bob");
    EXPECT_EQ(bobs.code, 1);
}

}  // namespace
}  // namespace svctest
