// End to end: the service keeps the fingers of one module apart from those of
// another. A module replaced at its place by another one (another serial
// number) shares the user's record directory with it: each method acts on the
// fingers of the module it is connected to only. With two modules attached,
// every reconnection serves the module served before while it is there.
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ExchangeBound.h"
#include "ServiceFixture.h"

namespace svctest {
namespace {

using Bytes = std::vector<uint8_t>;
namespace cmd = modsim::cmd;

constexpr size_t kSerialOffset = 4;
const std::array<uint8_t, 16> kSecondSerial{'S', 'I', 'M', 'M', 'O', 'D', 'U', 'L',
                                            'E', '0', '0', '0', '0', '0', '0', '2'};
const std::array<uint8_t, 16> kThirdSerial{'S', 'I', 'M', 'M', 'O', 'D', 'U', 'L',
                                           'E', '0', '0', '0', '0', '0', '0', '3'};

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
        putIn(config, store);
    }
    // Plugs a module in where the one taken out was: nothing runs on it.
    void putIn(const modsim::ModuleConfig &config, const std::vector<unsigned> &store)
    {
        model().idle();
        model().setConfig(config);
        model().clearStore();
        for (unsigned slot : store)
            model().setEnrolled(slot);
        module->plugBackIn();
    }

    // A verification of alice's (the claim's user) whose module is taken out
    // once the worker has polled it `polls` times; then `meanwhile` runs.
    // The codes of her VerifyStatus signals of this verification (negative:
    // the verification did not start or end).
    std::vector<int> verifyLosingTheModule(size_t polls, const std::function<void()> &meanwhile)
    {
        const size_t changes = logCount(kModuleChanged);
        const size_t before = client->signalsNamed("VerifyStatus").size();
        const size_t polled = model().count(cmd::State);
        if (!client->ok("Verify", {QString("any")}))
            return {-100};
        if (!client->waitFor([&] { return model().count(cmd::State) >= polled + polls; }))
            return {-101};
        module->unplug();
        meanwhile();
        if (!client->waitVerifyStatus(static_cast<int>(before) + 1) || !client->settle())
            return {-102};
        std::vector<int> codes;
        const std::vector<StatusSignal> all = client->signalsNamed("VerifyStatus");
        for (size_t i = before; i < all.size(); ++i) {
            EXPECT_EQ(all[i].id, QString("alice"));
            codes.push_back(all[i].code);
        }
        changesSeen += logCount(kModuleChanged) > changes ? 1 : 0;
        return codes;
    }
    // What the service logs when its module is no longer the one the slots
    // of a verification came from, and the verifications that saw it.
    static constexpr const char *kModuleChanged = "the module changed";
    int changesSeen = 0;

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
    ASSERT_NO_FATAL_FAILURE(startClaimedByAliceWith({"thumb", "index"}));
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
    ASSERT_NO_FATAL_FAILURE(startClaimedByAliceWith({"thumb"}));
    const size_t deletions = model().count(cmd::DeleteRange) + model().count(cmd::DeleteAll);
    expectOk("DeleteAllFingers", {QString("bob")});
    expectOk("DeleteFinger", {QString("bob"), QString("thumb")});
    expectOk("RenameFinger", {QString("bob"), QString("thumb"), QString("ring")});
    EXPECT_EQ(client->listFingers("bob"), QStringList{});
    EXPECT_EQ(model().count(cmd::DeleteRange) + model().count(cmd::DeleteAll), deletions);
    EXPECT_TRUE(dirEntries(recordBase()).count("bob") == 0);
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
}

// Bob's thumb is at slot 0 of module 1, alice's thumb and index at slots 1
// and 2. While her verification waits for a finger, module 1 is swapped for
// module 2 at its place, whose slots 0, 1 and 2 hold carol's fingers, and
// module 2 matches the first slot it is asked for. A slot names a finger of
// alice's on module 1 only: the verification never ends as hers by module 2's
// finger, whether the worker's poll finds the swap (at once, or after a
// while without a module) or a listing of another client connects module 2
// first. Once module 1 is back her finger verifies.
TEST_F(ModulesTest, AFingerOfAModuleSwappedInDuringAVerificationNeverVerifies)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claimUnlessATimeWasMissed("bob"));
    ASSERT_EQ(enroll("bob", "thumb"), 0);
    ASSERT_TRUE(client->ok("Claim", {QString("alice"), true}));
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    ASSERT_EQ(enroll("alice", "index"), 0);
    const std::vector<unsigned> store{0, 1, 2};
    ASSERT_EQ(model().enrolledSlots(), store);
    const modsim::ModuleConfig first = model().config();
    modsim::ModuleConfig second = first;
    second.serialNumber = kSecondSerial;
    Client &lister = newClient("lister");

    struct Row {
        const char *what;
        size_t polls;     // the worker's polls before module 1 is taken out
        int unpluggedMs;  // no module there meanwhile
        bool listing;     // another client lists alice's fingers once module 2 is in
    };
    const std::vector<Row> rows = {
        {"swapped at the first poll", 1, 0, false},
        {"swapped after 40 polls", 40, 0, false},
        {"swapped after 150 polls", 150, 0, false},
        {"swapped after 40 polls, 100 ms without a module", 40, 100, false},
        {"swapped after 150 polls, 100 ms without a module", 150, 100, false},
        {"swapped after 40 polls, listed at once", 40, 0, true},
    };
    int matched = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
        const std::vector<int> codes = verifyLosingTheModule(r.polls, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(r.unpluggedMs));
            model().queueVerifyMatch();
            putIn(second, store);
            if (r.listing) {
                EXPECT_EQ(lister.listFingers("alice"), QStringList{});
            }
        });
        matched += static_cast<int>(std::count(codes.begin(), codes.end(), 0));
        EXPECT_EQ(codes, std::vector<int>{1});
        model().clearScripts();
        replaceModule(first, store);
    }
    std::cout << "alice's verification matched by module 2's finger in " << matched << " of " << rows.size()
              << " rounds; the service saw the module change in " << changesSeen << "\n";
    EXPECT_GT(changesSeen, 0);
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    EXPECT_EQ(verify(true), 0);
    EXPECT_EQ(client->listFingers("alice"), (QStringList{"thumb", "index"}));
}

#ifdef TSFINGER_ROAD_SERIAL
// (Serial road: the USB harness cannot unplug a module while it holds a
// command.)
// Alice's enrollment of her index waits for presses on module 1, its slot
// (1) pending. Module 1 is swapped for module 2 (empty) while the worker
// waits for the answer to a poll, and another client's listing, which came
// meanwhile, connects module 2 before the enrollment hears of the swap. The
// enrollment ends; its pending slot is module 1's, of which module 2's list
// tells nothing: the marker stays for the next start. Module 1 comes back
// holding a template at that slot (the enrollment completed unseen): the
// next start reclaims the template with the marker, and no template is left
// that nobody names.
TEST_F(ModulesTest, AnEnrollmentsPendingSlotIsSettledOnlyOnTheModuleItWasChosenOn)
{
    ASSERT_NO_FATAL_FAILURE(startClaimedByAliceWith({"thumb"}));
    const modsim::ModuleConfig first = model().config();
    modsim::ModuleConfig second = first;
    second.serialNumber = kSecondSerial;
    Client &lister = newClient("lister");
    const size_t before = finals();
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("index")}));
    ASSERT_TRUE(client->waitFor([&] { return model().activity() == modsim::ModuleModel::Activity::Enrolling; }));
    ASSERT_EQ(model().enrollSlot(), 1);
    ASSERT_EQ(markerNames("alice").size(), 1u);

    model().holdCommand(cmd::State);
    ASSERT_TRUE(model().waitHeld(20000));
    const size_t listings = logCount("Enter ListFingers");
    QDBusPendingReply<QStringList> listing = lister.connection().asyncCall(
        QDBusMessage::createMethodCall(kService, kPath, kInterface, "ListFingers") << QString("alice"));
    ASSERT_TRUE(client->waitFor([&] { return logCount("Enter ListFingers") > listings; }));
    module->unplug();
    model().releaseHold();
    putIn(second, {});
    listing.waitForFinished();
    ASSERT_FALSE(listing.isError()) << listing.error().message().toStdString();
    EXPECT_EQ(listing.value(), QStringList{});
    ASSERT_TRUE(client->waitFor([&] { return finals() > before; }));
    EXPECT_EQ(markerNames("alice").size(), 1u) << "module 1's pending slot was settled on module 2's list";
    EXPECT_TRUE(model().enrolledSlots().empty()) << "module 2 was asked to enroll";

    replaceModule(first, {0, 1});
    ASSERT_TRUE(restart());
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    EXPECT_TRUE(markerNames("alice").empty());
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
}
#endif

#ifdef TSFINGER_ROAD_SERIAL

// Two modules on two serial ports, sharing the channel key.
class TwoModulesTest : public ModulesTest {
protected:
    void TearDown() override
    {
        ModulesTest::TearDown();
        other.reset();
        third.reset();
    }

    // Attaches both modules: `module` on the first port, `other` on the
    // second; with `withThird`, `third` on a third port. With `oneSerial`
    // the second reports the first one's serial number.
    bool attachTwo(bool withThird = false, bool oneSerial = false)
    {
        bus = std::make_unique<PrivateBus>();
        if (!bus->ok())
            return false;
        module = std::make_unique<SimulatedModule>(kRoad, defaultModuleConfig());
        modsim::ModuleConfig second = defaultModuleConfig();
        if (!oneSerial)
            second.serialNumber = kSecondSerial;
        other = std::make_unique<SimulatedModule>(kRoad, second, module.get());
        if (withThird) {
            modsim::ModuleConfig last = defaultModuleConfig();
            last.serialNumber = kThirdSerial;
            third = std::make_unique<SimulatedModule>(kRoad, last, module.get());
        }
        return true;
    }

    // Starts the service with both modules and claims the module for alice;
    // whether it connected to `module` (else to `other`), in `first`.
    bool launchAndClaim(bool &first)
    {
        const size_t keys = model().count(cmd::SessionKey), otherKeys = other->model().count(cmd::SessionKey);
        std::vector<const SimulatedModule *> attached{module.get(), other.get()};
        if (third)
            attached.push_back(third.get());
        if (!launch([&] { return std::make_unique<ServiceProcess>(*bus, attached, recordBase()); }))
            return false;
        if (!client)
            client = std::make_unique<Client>(bus->address(), "main");
        if (!client->connected() || !claimUnlessATimeWasMissed("alice"))
            return false;
        first = model().count(cmd::SessionKey) > keys;
        return first != (other->model().count(cmd::SessionKey) > otherKeys);
    }

    // Starts the service with both modules attached; afterwards `module` is
    // the one it serves and `other` the other one.
    bool startWithTwo()
    {
        bool first = false;
        if (!attachTwo() || !launchAndClaim(first))
            return false;
        if (!first)
            std::swap(module, other);
        return true;
    }

    // Rounds of a listing after both modules' sessions were reset (so that
    // the service searches for its module again): the number of rounds
    // whose answer is not `expected`.
    int roundsNotAnswering(const QStringList &expected, int rounds)
    {
        int wrong = 0;
        for (int round = 0; round < rounds; ++round) {
            const size_t keys = model().count(cmd::SessionKey) + other->model().count(cmd::SessionKey);
            model().dropSession();
            other->model().dropSession();
            const QStringList got = client->listFingers("alice");
            if (got != expected) {
                ++wrong;
                std::cout << "round " << round << ": " << got.join(",").toStdString() << "\n";
            }
            EXPECT_GT(model().count(cmd::SessionKey) + other->model().count(cmd::SessionKey), keys)
                << "round " << round << " did not connect again";
        }
        return wrong;
    }

    // Session keys that the modules the service does not serve were given.
    size_t keysOfTheOthers()
    {
        return other->model().count(cmd::SessionKey) + (third ? third->model().count(cmd::SessionKey) : 0);
    }
    void dropEverySession()
    {
        model().dropSession();
        other->model().dropSession();
        if (third)
            third->model().dropSession();
    }

    // Starts the service with the modules attached and has it serve the one
    // on the second port, which the search lists after the first: the first
    // is unplugged for a listing and plugged in again. Afterwards `module`
    // is the served one, `other` the one on the first port. (On a busy
    // machine the first port's probe at the start can miss its 650 ms: the
    // service then serves the second port from the start.)
    bool startServingTheSecondPort(bool withThird)
    {
        bool first = false;
        if (!attachTwo(withThird) || !launchAndClaim(first))
            return false;
        if (!first) {
            std::swap(module, other);
            return true;
        }
        const size_t keys = other->model().count(cmd::SessionKey);
        module->unplug();
        client->listFingers("alice");
        module->plugBackIn();
        std::swap(module, other);
        return model().count(cmd::SessionKey) > keys && claimUnlessATimeWasMissed("alice");
    }

    // Has the service serve `module` again (the other one is out while the
    // claim looks for a module), claimed by alice.
    bool serveTheFirstAgain()
    {
        other->unplug();
        const bool claimed = claimUnlessATimeWasMissed("alice");
        other->plugBackIn();
        return claimed;
    }

    // Both modules attached, `module` served and claimed by alice. Module 1
    // (`module`) holds alice's thumb at slot 0. Module 2 (`other`) holds a
    // template no file names at slot 0 (another program's), bob's thumb at
    // slot 1 and alice's ring finger at slot 2: her slot there is none of
    // her slots on module 1, and her slot 0 there is somebody else's.
    void startWithAliceOnBoth()
    {
        ASSERT_TRUE(startWithTwo());
        ASSERT_EQ(enroll("alice", "thumb"), 0);
        other->model().setEnrolled(0);
        module->unplug();
        // Module 2 served meanwhile: model() is its model.
        std::swap(module, other);
        ASSERT_TRUE(claimUnlessATimeWasMissed("bob"));
        ASSERT_EQ(enroll("bob", "thumb"), 0);
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
        ASSERT_EQ(enroll("alice", "ring"), 0);
        std::swap(module, other);
        module->plugBackIn();
        ASSERT_TRUE(serveTheFirstAgain());
        ASSERT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
        ASSERT_EQ(other->model().enrolledSlots(), (std::vector<unsigned>{0, 1, 2}));
        ASSERT_EQ(client->listFingers("alice"), QStringList{"thumb"});
    }

    // Another client's listing of `user` connects module 2 at the worker's
    // next pause: module 1 is taken out while the listing's probe of the
    // connection waits in it. With `pollHeld` the worker's poll waits in
    // module 1 meanwhile: the listing stands as a request before the poll is
    // let go, so that the pause is the one after that poll. The listing
    // answers `expected`, the user's fingers on module 2. With `connected`,
    // a search of the listing's that did not connect module 2 (on a busy
    // machine module 2's probe can miss the search's 650 ms) is said there
    // (false) instead of failing the test; the listing is not judged then.
    void listingSwapsModules(Client &lister, const QString &user, const QStringList &expected, bool pollHeld,
                             bool *connected = nullptr)
    {
        const size_t waits = logCount(kListWaits);
        const size_t keys = other->model().count(cmd::SessionKey);
        model().holdCommand(cmd::CheckValid);
        QDBusPendingReply<QStringList> listing = lister.connection().asyncCall(
            QDBusMessage::createMethodCall(kService, kPath, kInterface, "ListFingers") << user);
        if (pollHeld) {
            ASSERT_TRUE(client->waitFor([&] { return logCount(kListWaits) > waits; }));
            model().releaseHold();
        }
        ASSERT_TRUE(model().waitHeld(20000));
        module->unplug();
        model().releaseHold();
        listing.waitForFinished();
        if (connected) {
            *connected = other->model().count(cmd::SessionKey) > keys;
            if (!*connected)
                return;
        }
        ASSERT_FALSE(listing.isError()) << listing.error().message().toStdString();
        EXPECT_EQ(listing.value(), expected);
    }
    // What the service logs once a listing stands as a request to the
    // running operation.
    static constexpr const char *kListWaits = "waiting for the running operation to pause";

    // The verification commands module 2 received from its command `from` on,
    // as the slots each names, and whether a state poll came before the first.
    struct SecondModuleSaw {
        std::vector<std::vector<unsigned>> verifications;
        bool polledFirst = false;
    };
    SecondModuleSaw secondModuleSaw(size_t from) const
    {
        SecondModuleSaw saw;
        const std::vector<modsim::ReceivedCommand> all = other->model().commands();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].code == cmd::VerifyList || all[i].code == cmd::VerifyRange)
                saw.verifications.emplace_back(all[i].data.begin(), all[i].data.end());
            else if (all[i].code == cmd::State && saw.verifications.empty())
                saw.polledFirst = true;
        }
        return saw;
    }

    std::unique_ptr<SimulatedModule> other;
    std::unique_ptr<SimulatedModule> third;
};

// Alice's two fingers are on the module the service serves; the other module
// is empty. After each reset of both sessions the service searches again and
// serves the same module, although its probe answers later than the other's.
// Once it is unplugged the other one is served; when it is back, the one
// served since stays, its own probe now the later one.
TEST_F(TwoModulesTest, EachReconnectionServesTheModuleServedBefore)
{
    ASSERT_TRUE(startWithTwo());
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    ASSERT_EQ(enroll("alice", "index"), 0);
    const QStringList both{"thumb", "index"};
    ASSERT_EQ(client->listFingers("alice"), both);
    constexpr int kRounds = 12;
    constexpr int kLateProbeMs = 100;

    model().setAnswerDelay(0, {{cmd::CheckValid, kLateProbeMs}});
    const int wrongWhileBothThere = roundsNotAnswering(both, kRounds);
    std::cout << "served module kept: " << kRounds - wrongWhileBothThere << " of " << kRounds
              << " rounds, another module served in " << wrongWhileBothThere << "\n";
    EXPECT_EQ(wrongWhileBothThere, 0);

    model().setAnswerDelay(0);
    module->unplug();
    EXPECT_EQ(client->listFingers("alice"), QStringList{});
    module->plugBackIn();
    other->model().setAnswerDelay(0, {{cmd::CheckValid, kLateProbeMs}});
    const int wrongAfterReturn = roundsNotAnswering(QStringList{}, kRounds);
    std::cout << "with the first module back, the module served since kept: " << kRounds - wrongAfterReturn << " of "
              << kRounds << " rounds, another module served in " << wrongAfterReturn << "\n";
    EXPECT_EQ(wrongAfterReturn, 0);
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0, 1}));
    EXPECT_TRUE(other->model().enrolledSlots().empty());
}

// Alice's thumb and index are at slots 0 and 1 of the module served, bob's
// fingers at slots 0 and 1 of the other one. The served module is unplugged
// while her verification waits for a finger, and the other one matches the
// first slot it is asked for: her slots are not its slots, and the
// verification never ends as hers by bob's finger.
TEST_F(TwoModulesTest, AFingerOfTheOtherModuleNeverVerifiesWhenTheServedOneIsUnplugged)
{
    ASSERT_TRUE(startWithTwo());
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    ASSERT_EQ(enroll("alice", "index"), 0);
    const QStringList hers{"thumb", "index"};
    ASSERT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0, 1}));
    other->model().setEnrolled(0);
    other->model().setEnrolled(1);

    int matched = 0;
    const std::vector<size_t> pollsBeforeUnplug = {1, 40, 150, 400};
    for (size_t polls : pollsBeforeUnplug) {
        SCOPED_TRACE("unplugged after " + std::to_string(polls) + " polls");
        // Alice's module is served again: the other one is out while the
        // claim looks for a module.
        other->unplug();
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
        other->plugBackIn();
        ASSERT_EQ(client->listFingers("alice"), hers);
        const std::vector<int> codes = verifyLosingTheModule(polls, [&] { other->model().queueVerifyMatch(); });
        matched += static_cast<int>(std::count(codes.begin(), codes.end(), 0));
        EXPECT_EQ(codes, std::vector<int>{1});
        other->model().clearScripts();
        other->model().idle();
        module->plugBackIn();
    }
    std::cout << "alice's verification matched by bob's finger in " << matched << " of " << pollsBeforeUnplug.size()
              << " rounds; the service saw the module change in " << changesSeen << "\n";
    EXPECT_GT(changesSeen, 0);
    EXPECT_EQ(other->model().enrolledSlots(), (std::vector<unsigned>{0, 1}));
}

// Alice's fingers are on the served module, the one on the second port (the
// search lists another module before it). All sessions are reset and the
// served module has a slow moment while the service searches for it: its
// probe answers 900 ms late (past the probe's 650 ms) once, the first
// command of its open goes unanswered once, or every answer comes 900 ms late
// through the listing. The module is there: the listing
// answers her fingers or ListFailed with the time-out code, never the empty
// list of another module, and with the module fast again the next listings
// have her fingers and her verification matches. With two modules and with
// three.
TEST_F(TwoModulesTest, OneSlowMomentOfTheServedModuleNeverMovesTheService)
{
    const QStringList both{"thumb", "index"};
    struct Row {
        const char *what;
        std::function<void()> slow;
        std::string logged;  // what the service's log shows of the slow moment
    };
    const std::vector<Row> rows = {
        {"its probe answers 900 ms late once",
         [&] {
             model().setAnswerDelay(0, {{cmd::CheckValid, 900}});
         },
         "/dev/ttySIM1 timeout, time="},
        // The open connection's check is refused unread (its session is
        // gone): the first check carried out is the search's probe, and the
        // open follows it.
        {"the first command of its open unanswered once",
         [&] {
             afterNth(cmd::CheckValid, 1,
                      [this] { model().queueFault(modsim::Fault(modsim::FaultKind::Silence, cmd::LineCalibration)); });
         },
         "open failed"},
        // Its port brings every answer, late: it is there all along, and
        // the listing fails.
        {"every answer 900 ms late through the listing", [&] { model().setAnswerDelay(900); },
         "the module served before did not answer at /dev/ttySIM1"},
    };
    int switches = 0, moments = 0;
    for (const bool withThird : {false, true}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.what) + (withThird ? ", three modules" : ", two modules"));
            ++moments;
            // A service and modules of the row's own, alice's fingers on the
            // served one.
            service.reset();
            client.reset();
            ASSERT_TRUE(startServingTheSecondPort(withThird));
            ASSERT_EQ(enroll("alice", "thumb"), 0);
            ASSERT_EQ(enroll("alice", "index"), 0);
            const size_t othersKeys = keysOfTheOthers(), logged = logCount(row.logged);
            dropEverySession();
            row.slow();
            const QDBusMessage reply = client->call("ListFingers", {QString("alice")});
            EXPECT_GT(logCount(row.logged), logged) << "the slow moment did not come";
            if (reply.type() == QDBusMessage::ReplyMessage) {
                EXPECT_EQ(reply.arguments().value(0).toStringList(), both);
            } else {
                EXPECT_EQ(reply.errorName(), kErrors + "ListFailed");
                EXPECT_EQ(reply.errorMessage().toStdString(), "ListFingers failed, iRtn=0x8000001a");
            }
            model().setAnswerDelay(0);
            model().clearScripts();
            ASSERT_TRUE(module->waitIdle());
            EXPECT_EQ(roundsNotAnswering(both, 2), 0);
            EXPECT_EQ(verify(true), 0);
            if (keysOfTheOthers() != othersKeys)
                ++switches;
        }
    }
    std::cout << "another module served after " << switches << " of " << moments << " slow moments\n";
    EXPECT_EQ(switches, 0);
}

// The served module falls silent: its port is listed and opens, but brings
// no byte. After a whole connection attempt (3 s without an answer) it
// counts as gone and the other module is served; once it answers again, the
// one served since stays.
TEST_F(TwoModulesTest, AServedPortSilentThroughAWholeAttemptIsGone)
{
    ASSERT_TRUE(startWithTwo());
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    const size_t keys = other->model().count(cmd::SessionKey);
    model().fallSilent();
    // The first listing may run out of its deadline before it has chosen
    // again (a loaded machine); the next one chooses.
    QDBusMessage reply = client->call("ListFingers", {QString("alice")});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        EXPECT_EQ(reply.errorMessage().toStdString(), "ListFingers failed, iRtn=0x8000001a");
        reply = client->call("ListFingers", {QString("alice")});
    }
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().value(0).toStringList(), QStringList{});
    EXPECT_GT(other->model().count(cmd::SessionKey), keys);
    EXPECT_TRUE(logHas("brought no answer for 3000 ms"));

    model().clearScripts();
    ASSERT_TRUE(module->waitIdle());
    std::swap(module, other);
    EXPECT_EQ(roundsNotAnswering(QStringList{}, 2), 0);
    EXPECT_EQ(other->model().enrolledSlots(), std::vector<unsigned>{0});
}

// The served module answering late, for seconds at a time: slow, and run
// beside the other slow serial suites.
class ServedModuleLateTest : public TwoModulesTest {
protected:
    static constexpr const char *kGone = "the module served there is gone";
    const QStringList hers{"thumb", "index"};

    // Alice's thumb and index on module 1 (`module`, served), bob's thumb on
    // module 2 (`other`): bob enrolls while module 1 is out, then module 2 is
    // out while alice claims, and module 1 is served again.
    void startWithAliceAndBob()
    {
        ASSERT_TRUE(startWithTwo());
        ASSERT_EQ(enroll("alice", "thumb"), 0);
        ASSERT_EQ(enroll("alice", "index"), 0);
        module->unplug();
        ASSERT_TRUE(claimUnlessATimeWasMissed("bob"));
        std::swap(module, other);
        ASSERT_EQ(enroll("bob", "thumb"), 0);
        std::swap(module, other);
        module->plugBackIn();
        ASSERT_NO_FATAL_FAILURE(serveModuleOne());
        ASSERT_EQ(other->model().enrolledSlots(), std::vector<unsigned>{0});
    }
    // Module 1 served again, claimed by alice: module 2 is out meanwhile.
    void serveModuleOne()
    {
        other->unplug();
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
        other->plugBackIn();
        ASSERT_EQ(client->listFingers("alice"), hers);
    }
    // A listing of alice's fingers while module 1 is slow: ListFailed with
    // the time-out code (never module 2's empty list).
    void listingTimesOut(const std::string &what)
    {
        const QDBusMessage reply = client->call("ListFingers", {QString("alice")});
        EXPECT_EQ(reply.errorName(), kErrors + "ListFailed") << what;
        EXPECT_EQ(reply.errorMessage().toStdString(), "ListFingers failed, iRtn=0x8000001a")
            << what << ": " << reply.arguments().value(0).toStringList().join(",").toStdString();
    }
};

// Module 1 stays attached and answers every command late, 1.0 s to 2.9 s:
// each answer comes within one connection attempt (3 s) after the module
// took its command, so its port brings bytes through every attempt and it
// may still be there, however the bytes are taken (between the tries, by a
// try's opening that drops them, or by a try's reads). With both sessions
// reset, each of her listings answers the time-out code meanwhile (the
// serial open's reads have 100 ms), module 2 is given no session key, and
// with module 1 fast again her listing has her fingers.
TEST_F(ServedModuleLateTest, AServedModuleThatAnswersLateStaysServed)
{
    ASSERT_NO_FATAL_FAILURE(startWithAliceAndBob());
    constexpr int kCalls = 3;
    int switches = 0;
    for (const int late : {1000, 1500, 2500, 2900}) {
        const std::string row = "every answer " + std::to_string(late) + " ms late";
        SCOPED_TRACE(row);
        const size_t othersKeys = keysOfTheOthers(), gone = logCount(kGone);
        dropEverySession();
        model().setAnswerDelay(late);
        for (int call = 1; call <= kCalls; ++call)
            listingTimesOut("call " + std::to_string(call));
        EXPECT_EQ(logCount(kGone), gone);
        model().setAnswerDelay(0);
        ASSERT_TRUE(module->waitIdle(120000));
        EXPECT_EQ(client->listFingers("alice"), hers);
        const bool switched = keysOfTheOthers() != othersKeys;
        EXPECT_FALSE(switched) << "module 2 was served";
        std::cout << row << ": module 2 " << (switched ? "served" : "not served") << "\n";
        if (switched) {
            ++switches;
            ASSERT_NO_FATAL_FAILURE(serveModuleOne());
        }
    }
    std::cout << "module 2 served after " << switches << " of 4 late spells of module 1\n";
}

// A method with under 3 s of its deadline left never judges the served port
// gone: the attempt it can make there is not a whole one. Module 1 falls
// silent while alice's verification polls it (that poll unanswered), and a
// deletion of a finger she does not have comes: it stops the verification
// (the poll's 1 s, the abort's 1 s), checks the open connection (1 s) and
// searches (650 ms), so that its attempt at module 1's place has about 2 s
// left, silent throughout. The deletion answers the time-out code; module 1
// answers again, and alice's listing has her fingers there.
TEST_F(ServedModuleLateTest, AMethodWithUnderAnAttemptLeftNeverJudgesTheServedPortGone)
{
    ASSERT_NO_FATAL_FAILURE(startWithAliceAndBob());
    const size_t othersKeys = keysOfTheOthers(), gone = logCount(kGone),
                 unreached = logCount("the module served before did not answer at");
    const size_t polls = model().count(cmd::State);
    ASSERT_TRUE(client->ok("Verify", {QString("any")}));
    ASSERT_TRUE(client->waitFor([&] { return model().count(cmd::State) > polls; }));
    std::atomic<bool> silent{false};
    model().afterCommand(cmd::State, [this, &silent] {
        model().fallSilent();
        silent = true;
        return true;
    });
    ASSERT_TRUE(client->waitFor([&] { return silent.load(); }));
    const QDBusMessage reply = client->call("DeleteFinger", {QString("alice"), QString("ring")});
    EXPECT_EQ(reply.errorName(), kErrors + "DeleteFailed");
    EXPECT_EQ(reply.errorMessage().toStdString(), "DeleteFinger failed, iRtn=0x8000001a");
    EXPECT_GT(logCount("the module served before did not answer at"), unreached) << "no attempt at module 1's place";
    EXPECT_EQ(logCount(kGone), gone);
    model().clearScripts();
    ASSERT_TRUE(module->waitIdle());
    EXPECT_EQ(client->listFingers("alice"), hers);
    EXPECT_EQ(keysOfTheOthers(), othersKeys) << "module 2 was served";
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0, 1}));
}

// Every search that a method begins ends by its deadline. Alice's
// verification waits on module 1; its poll is held by the module when bob's
// listing comes, which waits for it (what is left of the poll's 1 s: the
// listing comes 250 ms into it). Module 1's session was reset and every
// answer but the abort's comes 900 ms late: the listing's check of the open
// connection takes its 1 s, the close of that connection ends the
// verification with the abort (not waited for: the module has just not
// answered the check), the search takes its probe round, the attempt at
// module 1's place its 3 s (the module there, late), and the listing, with
// about 450 ms left, searches once more. That search's probe round (650 ms)
// is cut at the deadline: the listing answers the time-out code within its
// deadline (and what the bus and a busy machine add to it, kBusMs, less than
// the probe round would have overrun it).
// On a busy machine the steps before the second search can take the time
// left for it, so that the listing ends without one, a sound result that is
// not the point of the row: the row is then made again, a few times at most.
TEST_F(ServedModuleLateTest, ASearchBegunLateEndsByTheDeadline)
{
    constexpr qint64 kBusMs = 300;
    constexpr int kAttempts = 4;
    ASSERT_NO_FATAL_FAILURE(startWithAliceAndBob());
    Client &lister = newClient("lister");
    bool searchedAgain = false;
    for (int attempt = 1; attempt <= kAttempts && !searchedAgain; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const size_t polls = model().count(cmd::State);
        ASSERT_TRUE(client->ok("Verify", {QString("any")}));
        ASSERT_TRUE(client->waitFor([&] { return model().count(cmd::State) > polls; }));
        const size_t searches = logCount("need reconnected"), waits = logCount("start waiting get list");
        model().holdCommand(cmd::State);
        ASSERT_TRUE(model().waitHeld(20000));
        model().dropSession();
        model().setAnswerDelay(900, {{cmd::State, 2000}, {cmd::Abort, 0}});
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        QElapsedTimer clock;
        clock.start();
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "ListFingers");
        call.setArguments({QString("bob")});
        QDBusPendingCall listing = lister.connection().asyncCall(call, 60000);
        ASSERT_TRUE(client->waitFor([&] { return logCount("start waiting get list") > waits; }));
        model().releaseHold();
        listing.waitForFinished();
        const qint64 tookMs = clock.elapsed();
        searchedAgain = logCount("need reconnected") > searches;
        std::cout << "attempt " << attempt << ": the listing answered in " << tookMs << " ms, "
                  << (searchedAgain ? "after a second search" : "without a second search") << "\n";
        const QDBusMessage reply = listing.reply();
        EXPECT_EQ(reply.errorName(), kErrors + "ListFailed");
        EXPECT_EQ(reply.errorMessage().toStdString(), "ListFingers failed, iRtn=0x8000001a");
        EXPECT_LE(tookMs, static_cast<qint64>(tsfinger::kMethodDeadlineMs) + kBusMs);
        model().setAnswerDelay(0);
        ASSERT_TRUE(module->waitIdle(60000));
        ASSERT_TRUE(client->ok("StopVerify"));
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
        EXPECT_EQ(client->listFingers("alice"), hers);
    }
    EXPECT_TRUE(searchedAgain) << "in none of " << kAttempts
                               << " attempts did the listing search a second time: the machine was too busy for "
                                  "the steps before it to leave it any time";
}

// Another module (another serial number, a template in the slot that
// alice's file of the served module names) takes the served module's place
// while the service is connected to it. It is another module: the search
// does not wait for the served one there, but chooses again and serves the
// first of the list, the one at that place, with its own fingers: alice has
// none there, and a finger she enrolls goes to it.
TEST_F(TwoModulesTest, AModuleSwappedInAtTheServedPlaceIsAnotherModule)
{
    ASSERT_TRUE(startWithTwo());
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    ASSERT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    const size_t keys = model().count(cmd::SessionKey), otherKeys = other->model().count(cmd::SessionKey);
    modsim::ModuleConfig swapped = defaultModuleConfig();
    swapped.serialNumber = kThirdSerial;
    replaceModule(swapped, {0});
    EXPECT_EQ(client->listFingers("alice"), QStringList{});
    EXPECT_GT(model().count(cmd::SessionKey), keys);
    EXPECT_EQ(other->model().count(cmd::SessionKey), otherKeys);
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    ASSERT_EQ(enroll("alice", "ring"), 0);
    EXPECT_EQ(client->listFingers("alice"), QStringList{"ring"});
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0, 1}));
}

// Alice has fingers on both modules (see startWithAliceOnBoth). While her
// verification waits on module 1, module 1 is taken out and the service
// connects module 2 at one of three points, each of which only one check of
// the worker stops (the slots of a verification are those of the module they
// were read from):
// - a listing of another client connects it at the pause after a poll that
//   answered "waiting": the check before each poll;
// - the worker's own poll fails and the worker connects it: the check after
//   the worker connected again (the restart would send module 2 module 1's
//   slots);
// - module 1 answers a match, and a listing connects module 2 at that poll's
//   pause: the check of the match (a module change under the verification
//   restarts it on the module now served).
// (A fourth point, a listing at the pause between the worker's reading of
// her fingers on module 1 and the start of its verification there, is the
// check before that start.)
// Each time the worker reads her fingers of module 2 and starts once more:
// module 2 is sent one verification, of her slot there (2), polled only after
// it, and its match is hers.
// A listing's search that did not connect module 2 (on a busy machine module
// 2's probe can take longer than the search's 650 ms) leaves module 1's
// verification to go on there, a sound result that is not the point of the
// row: the row is then made again, a few times at most.
TEST_F(TwoModulesTest, AVerificationWhoseModuleIsSwappedStartsAgainWithTheNewModulesSlots)
{
    ASSERT_NO_FATAL_FAILURE(startWithAliceOnBoth());
    Client &lister = newClient("lister");
    bool connected = true;  // the listing's search connected module 2
    struct Row {
        const char *what;
        bool polling;                // the swap comes once the worker polls module 1
        std::function<void()> swap;  // has the service connect module 2
    };
    const std::vector<Row> rows = {
        // The worker's reading of her fingers on module 1 waits in the module.
        {"a listing at the pause before module 1's verification began", false,
         [&] {
             ASSERT_TRUE(model().waitHeld(20000));
             listingSwapsModules(lister, "alice", {"ring"}, true, &connected);
         }},
        {"a listing at the pause after a waiting poll", true,
         [&] { listingSwapsModules(lister, "alice", {"ring"}, false, &connected); }},
        {"the worker's poll after module 1 was taken out", true, [&] { module->unplug(); }},
        {"a listing at the pause after module 1's match", true,
         [&] {
             model().holdCommand(cmd::State);
             ASSERT_TRUE(model().waitHeld(20000));
             model().queueVerifyMatch();
             listingSwapsModules(lister, "alice", {"ring"}, true, &connected);
         }},
    };
    // Her verification, swapped to module 2 at the row's point, then module 1
    // served again.
    auto verifySwapped = [&](const Row &r) {
        connected = true;
        const size_t before = client->signalsNamed("VerifyStatus").size();
        const size_t polled = model().count(cmd::State);
        const size_t seen = other->model().commands().size();
        other->model().queueVerifyMatch();
        if (!r.polling)
            model().holdCommand(cmd::IndexTable);
        ASSERT_TRUE(client->ok("Verify", {QString("any")}));
        if (r.polling) {
            ASSERT_TRUE(client->waitFor([&] { return model().count(cmd::State) > polled; }));
        }
        ASSERT_NO_FATAL_FAILURE(r.swap());
        ASSERT_TRUE(client->waitVerifyStatus(static_cast<int>(before) + 1));
        ASSERT_TRUE(client->settle());
        if (connected) {
            std::vector<int> codes;
            for (const StatusSignal &s : client->signalsNamed("VerifyStatus"))
                codes.push_back(s.code);
            codes.erase(codes.begin(), codes.begin() + static_cast<long>(before));
            EXPECT_EQ(codes, std::vector<int>{0}) << "her verification did not end with module 2's match";
            const SecondModuleSaw saw = secondModuleSaw(seen);
            EXPECT_EQ(saw.verifications, std::vector<std::vector<unsigned>>{{2}})
                << "module 2 was not sent her slot there alone, once";
            EXPECT_FALSE(saw.polledFirst) << "module 2 was polled before its own verification began";
            EXPECT_TRUE(logHas("reading the user's fingers of the module now served"));
        }

        model().clearScripts();
        model().idle();
        other->model().clearScripts();
        other->model().idle();
        module->plugBackIn();
        ASSERT_TRUE(serveTheFirstAgain());
    };
    constexpr int kAttempts = 4;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        for (int attempt = 1;; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(verifySwapped(r));
            if (connected)
                break;
            std::cout << r.what << ": the listing's search did not connect module 2 (attempt " << attempt << ")\n";
            ASSERT_LT(attempt, kAttempts) << "in every attempt module 2's probe missed the listing's search (650 ms): "
                                             "the machine is too busy for this row";
        }
    }
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
    EXPECT_EQ(other->model().enrolledSlots(), (std::vector<unsigned>{0, 1, 2}));
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
}

// Alice enrolls her index on module 1 (her thumb is at slot 0 there, so its
// slot is 1, the slot of bob's thumb on module 2). Module 1 answers that the
// enrollment is done; at the pause after that poll another client's listing
// connects module 2 (module 1 is taken out). The template is module 1's: the
// finger is not stored under module 2's serial number, and no file of module
// 2 is touched (bob's names slot 1 there). The enrollment ends as lost
// (code 4), its pending slot left for module 1.
TEST_F(TwoModulesTest, AnEnrolledFingerIsStoredOnlyForTheModuleThatMadeIt)
{
    ASSERT_NO_FATAL_FAILURE(startWithAliceOnBoth());
    Client &lister = newClient("lister");
    const std::vector<Bytes> secondAlice = recordsOfModule("alice", kSecondSerial);
    const std::vector<Bytes> secondBob = recordsOfModule("bob", kSecondSerial);
    ASSERT_EQ(secondAlice.size(), 1u);
    ASSERT_EQ(secondBob.size(), 1u);
    const size_t finalsBefore = finals();

    // The enrollment's first poll waits in the module while its presses are
    // queued: four presses and their lift-offs but the last, then the poll
    // that answers that the enrollment is done, which waits in the module
    // too.
    model().holdCommand(cmd::State);
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("index")}));
    ASSERT_TRUE(model().waitHeld(20000));
    ASSERT_EQ(model().enrollSlot(), 1);
    const modsim::EnrollStep press{modsim::code::GoodFinger}, off{modsim::code::FingerOff};
    model().queueEnrollSteps({press, off, press, off, press, off, press});
    afterNth(cmd::State, 6, [this] { model().holdCommand(cmd::State); });
    model().releaseHold();
    ASSERT_TRUE(model().waitHeld(20000));

    ASSERT_NO_FATAL_FAILURE(listingSwapsModules(lister, "bob", {"thumb"}, true));
    ASSERT_TRUE(client->waitFor([&] { return finals() > finalsBefore; }));
    EXPECT_EQ(lastEnroll().code, 4);

    EXPECT_EQ(recordsOfModule("alice", kSecondSerial), secondAlice) << "a record of alice's names module 2";
    EXPECT_EQ(recordsOfModule("bob", kSecondSerial), secondBob) << "bob's record of module 2 was changed";
    EXPECT_EQ(markerNames("alice").size(), 1u);
    EXPECT_EQ(other->model().enrolledSlots(), (std::vector<unsigned>{0, 1, 2}));
    EXPECT_EQ(client->listFingers("bob"), QStringList{"thumb"});
}

// Two modules attached at once report one serial number: the record files
// cannot tell them apart. The service says so at every search (and at the
// first connection, from the start's), and serves the first of the list:
// at the start, after every reset of both sessions, and also once the
// second was served while the first was out, as soon as both are there.
TEST_F(TwoModulesTest, TwoModulesThatReportOneSerialNumberAreLoggedAndTheFirstServed)
{
    constexpr const char *kOneSerial = "/dev/ttySIM0 and /dev/ttySIM1 report one serial number, SIMMODULE0000001";
    ASSERT_TRUE(attachTwo(false, true));
    bool firstServed = false;
    ASSERT_TRUE(launchAndClaim(firstServed));
    EXPECT_TRUE(firstServed);
    EXPECT_EQ(logCount(kOneSerial), 1u);
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    const auto servedTheFirst = [&] {
        const size_t keys = model().count(cmd::SessionKey), otherKeys = other->model().count(cmd::SessionKey);
        const size_t said = logCount(kOneSerial);
        dropEverySession();
        EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
        EXPECT_EQ(logCount(kOneSerial), said + 1) << "the search did not say so once";
        return model().count(cmd::SessionKey) > keys && other->model().count(cmd::SessionKey) == otherKeys;
    };
    for (int round = 0; round < 3; ++round)
        EXPECT_TRUE(servedTheFirst()) << "round " << round;

    // The second one is served while the first is out (a listing of bob's
    // there: alice's would find her slot empty, and remove her file); the
    // first is back.
    module->unplug();
    const size_t otherKeys = other->model().count(cmd::SessionKey);
    EXPECT_EQ(client->listFingers("bob"), QStringList{});
    EXPECT_GT(other->model().count(cmd::SessionKey), otherKeys);
    module->plugBackIn();
    EXPECT_TRUE(servedTheFirst());
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
}

// Which module a start serves does not depend on which one answers its probe
// first: the first of the enumeration, both times.
TEST_F(TwoModulesTest, AStartServesTheSameModuleWhicheverProbeAnswersFirst)
{
    constexpr int kLateProbeMs = 100;
    ASSERT_TRUE(attachTwo());
    model().setAnswerDelay(0, {{cmd::CheckValid, kLateProbeMs}});
    bool firstServed = false;
    ASSERT_TRUE(launchAndClaim(firstServed));

    model().setAnswerDelay(0);
    other->model().setAnswerDelay(0, {{cmd::CheckValid, kLateProbeMs}});
    service.reset();
    bool firstServedAgain = false;
    ASSERT_TRUE(launchAndClaim(firstServedAgain));
    EXPECT_EQ(firstServedAgain, firstServed);
}

#endif

}  // namespace
}  // namespace svctest
