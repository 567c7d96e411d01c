// End to end: the service keeps the fingers of one module apart from those of
// another. A module replaced at its place by another one (another serial
// number) shares the user's record directory with it: each method acts on the
// fingers of the module it is connected to only.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "ServiceFixture.h"

namespace svctest {
namespace {

using Bytes = std::vector<uint8_t>;
namespace cmd = modsim::cmd;

constexpr size_t kSerialOffset = 4;
const std::array<uint8_t, 16> kSecondSerial{'S', 'I', 'M', 'M', 'O', 'D', 'U', 'L',
                                            'E', '0', '0', '0', '0', '0', '0', '2'};

class ModulesTest : public ServiceTest {
protected:
    // The bytes of every record file of a user, whatever their names (a
    // listing renumbers the files).
    std::vector<Bytes> recordContents(const std::string &user) const
    {
        std::vector<Bytes> out;
        for (const std::string &name : recordNames(user))
            out.push_back(fileBytes(userDir(user) + name));
        std::sort(out.begin(), out.end());
        return out;
    }
    // The record files of a user that belong to the module with this serial
    // number.
    std::vector<Bytes> recordsOfModule(const std::string &user, const std::array<uint8_t, 16> &serial) const
    {
        std::vector<Bytes> out;
        for (const Bytes &file : recordContents(user))
            if (file.size() > kSerialOffset + serial.size() &&
                std::equal(serial.begin(), serial.end(), file.begin() + kSerialOffset))
                out.push_back(file);
        return out;
    }

    // Takes the module out and puts another one in its place: the
    // configuration and the store given.
    void replaceModule(const modsim::ModuleConfig &config, const std::vector<unsigned> &store)
    {
        module->unplug();
        model().setConfig(config);
        model().clearStore();
        for (unsigned slot : store)
            model().setEnrolled(slot);
        module->plugBackIn();
    }

    void expectOk(const QString &method, const QList<QVariant> &args)
    {
        const QDBusMessage reply = client->call(method, args);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << method.toStdString() << ": " << reply.errorName().toStdString() << " "
            << reply.errorMessage().toStdString();
    }
};

// Alice's thumb and index are on module 1. Module 2 (another serial number,
// an empty store) takes its place, and she enrolls a thumb there. Every
// method then sees module 2's fingers only: "index" is free for a rename of
// her thumb here, and renames module 2's thumb, not module 1's; a name that
// only module 1's files carry is no finger here (renamed and deleted as
// nothing). Module 1's files are left as they were. With module 1 back she
// has its two fingers under two names, a rename and a deletion act on the
// finger she named, and module 2's file stays as it was.
TEST_F(ModulesTest, AModuleSwappedInItsPlaceNeverMixesItsFingersWithTheOther)
{
    startClaimedByAliceWith({"thumb", "index"});
    if (HasFatalFailure())
        return;
    const modsim::ModuleConfig first = model().config();
    const std::vector<unsigned> firstStore = model().enrolledSlots();
    ASSERT_EQ(firstStore, (std::vector<unsigned>{0, 1}));
    const std::vector<Bytes> firstFiles = recordContents("alice");
    ASSERT_EQ(firstFiles.size(), 2u);

    modsim::ModuleConfig second = first;
    second.serialNumber = kSecondSerial;
    replaceModule(second, {});
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});

    expectOk("RenameFinger", {QString("alice"), QString("thumb"), QString("index")});
    EXPECT_EQ(client->listFingers("alice"), QStringList{"index"});
    expectOk("RenameFinger", {QString("alice"), QString("thumb"), QString("ring")});
    expectOk("DeleteFinger", {QString("alice"), QString("thumb")});
    EXPECT_EQ(client->listFingers("alice"), QStringList{"index"});
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    EXPECT_EQ(recordsOfModule("alice", first.serialNumber), firstFiles) << "module 1's files were changed";
    const std::vector<Bytes> secondFiles = recordsOfModule("alice", kSecondSerial);
    ASSERT_EQ(secondFiles.size(), 1u);

    replaceModule(first, firstStore);
    EXPECT_EQ(client->listFingers("alice"), (QStringList{"thumb", "index"}));
    expectOk("RenameFinger", {QString("alice"), QString("thumb"), QString("ring")});
    EXPECT_EQ(client->listFingers("alice"), (QStringList{"ring", "index"}));
    expectOk("DeleteFinger", {QString("alice"), QString("index")});
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    EXPECT_EQ(client->listFingers("alice"), QStringList{"ring"});
    EXPECT_EQ(recordsOfModule("alice", kSecondSerial), secondFiles) << "module 2's file was changed";
}

// A user who has nothing to delete or rename (no record directory at all)
// gets the answer of a name she lacks: done, nothing sent to the module and
// no directory made for her.
TEST_F(ModulesTest, AUserWithoutRecordsHasNothingToDeleteOrRename)
{
    startClaimedByAliceWith({"thumb"});
    if (HasFatalFailure())
        return;
    const size_t deletions = model().count(cmd::DeleteRange) + model().count(cmd::DeleteAll);
    expectOk("DeleteAllFingers", {QString("bob")});
    expectOk("DeleteFinger", {QString("bob"), QString("thumb")});
    expectOk("RenameFinger", {QString("bob"), QString("thumb"), QString("ring")});
    EXPECT_EQ(client->listFingers("bob"), QStringList{});
    EXPECT_EQ(model().count(cmd::DeleteRange) + model().count(cmd::DeleteAll), deletions);
    EXPECT_TRUE(dirEntries(recordBase()).count("bob") == 0);
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
}

}  // namespace
}  // namespace svctest
