// End to end: the service and its one module. A second instance of the
// service touches nothing of the module the first one serves, and a module
// that goes silent and comes back is found again.
#include <functional>

#include "ServiceFixture.h"

namespace svctest {
namespace {

using Activity = modsim::ModuleModel::Activity;

// The commands with which a host opens and sets up a connection to the
// module, counted: a process that sends none of them has not begun one.
struct ConnectionCommands {
    explicit ConnectionCommands(const modsim::ModuleModel &m)
    {
        for (uint8_t code : {modsim::cmd::SysParam, modsim::cmd::GetIv, modsim::cmd::SessionKey, modsim::cmd::Sign,
                             modsim::cmd::CheckValid, modsim::cmd::Calibrate})
            counts.push_back(m.count(code));
    }
    bool operator==(const ConnectionCommands &o) const { return counts == o.counts; }
    std::vector<size_t> counts;
};

class SessionTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(start());
        ASSERT_TRUE(client->ok("Claim", {QString("alice"), true}));
    }
    // Waits until the running operation polls the module.
    bool polling(Activity activity)
    {
        const size_t before = model().count(modsim::cmd::State);
        return client->waitFor(
            [&] { return model().activity() == activity && model().count(modsim::cmd::State) > before + 1; });
    }
    // The pending markers in a user's directory.
    size_t markers(const std::string &user) const
    {
        size_t n = 0;
        for (const std::string &e : dirEntries(userDir(user)))
            n += e.rfind(".pending.", 0) == 0 ? 1 : 0;
        return n;
    }
    bool logHas(const std::string &text) const { return service->log().find(text) != std::string::npos; }
};

TEST_F(SessionTest, ASecondInstanceTouchesNothingAndTheRunningOperationCompletes)
{
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    struct Row {
        const char *what;
        std::function<void()> begin;    // starts the operation
        Activity activity;              // what the module does meanwhile
        std::function<void()> finish;   // lets it complete
        std::function<int()> outcome;   // its final code
    };
    const std::vector<Row> rows = {
        {"an enrollment", [&] { ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("index")})); },
         Activity::Enrolling, [&] { model().queueGoodPresses(4); },
         [&] { return client->waitEnrollFinal(2) ? lastEnroll().code : -1; }},
        {"a verification", [&] { ASSERT_TRUE(client->ok("Verify", {QString("any")})); }, Activity::Verifying,
         [&] { model().queueVerifyMatch(); },
         [&] { return client->waitVerifyStatus(1) ? client->signalsNamed("VerifyStatus").back().code : -1; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        r.begin();
        ASSERT_TRUE(polling(r.activity));
        const ConnectionCommands before(model());
        const unsigned opensBefore = module->hostOpens();

        ServiceProcess second(*bus, module.get(), recordBase());
        EXPECT_EQ(second.waitExit(), 255);
        EXPECT_NE(second.log().find("registerService failed"), std::string::npos) << second.log();
        // It neither opened the module nor sent it anything: no probe, no
        // channel request that would reset the running session.
        EXPECT_EQ(module->hostOpens(), opensBefore);
        EXPECT_TRUE(ConnectionCommands(model()) == before);
        EXPECT_EQ(second.log().find("checking "), std::string::npos) << second.log();

        // The first instance's operation goes on undisturbed and completes.
        EXPECT_EQ(model().activity(), r.activity);
        r.finish();
        EXPECT_EQ(r.outcome(), 0);
    }
    EXPECT_EQ(client->listFingers("alice"), (QStringList{"thumb", "index"}));
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(markers("alice"), 0u);
    EXPECT_FALSE(logHas("NEED_RESEND"));
}

// A module that stops answering (it takes commands and answers none) and
// then answers again is found again by the running service: no probe of the
// service waits for it without end, holding the module.
TEST_F(SessionTest, AModuleThatGoesSilentAndComesBackIsFoundAgain)
{
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        model().queueFault(modsim::Fault(modsim::FaultKind::Silence), 1000000);
        EXPECT_EQ(client->listFingers("alice"), QStringList{});
        EXPECT_EQ(client->call("Claim", {QString("alice"), true}).type(), QDBusMessage::ErrorMessage);
        model().clearScripts();
        EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
        EXPECT_TRUE(client->ok("Claim", {QString("alice"), true}));
        EXPECT_EQ(verify(true), 0);
    }
}

}  // namespace
}  // namespace svctest
