// End to end: a module that vanishes and comes back, one that is gone for
// good, one that signs with a key the service does not trust, and the
// service's refusals at start.
#include "ServiceFixture.h"

namespace svctest {
namespace {

class FaultTest : public ServiceTest {
protected:
    void claimAndEnroll()
    {
        ASSERT_TRUE(start());
        ASSERT_TRUE(client->ok("Claim", {QString("alice"), true}));
        ASSERT_EQ(enroll("alice", "thumb"), 0);
    }
    bool logHas(const std::string &text) const { return service->log().find(text) != std::string::npos; }

    // Waits until the verification is past its start and polls the module.
    bool polling()
    {
        const size_t before = model().count(modsim::cmd::State);
        return client->waitFor([&] {
            return model().activity() == modsim::ModuleModel::Activity::Verifying &&
                   model().count(modsim::cmd::State) > before + 1;
        });
    }
};

TEST_F(FaultTest, AModuleThatVanishesMidVerificationAndReturnsIsReconnected)
{
    claimAndEnroll();
    ASSERT_TRUE(client->ok("Verify", {QString("thumb")}));
    ASSERT_TRUE(polling());
    module->unplug();
    // Back once the service has found it gone.
    ASSERT_TRUE(client->waitFor([&] { return logHas("communicate failed, retryCount=0"); }, 60000));
    model().queueVerifyMatch();
    module->plugBackIn();
    ASSERT_TRUE(client->waitVerifyStatus(1, 60000));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 0);
    EXPECT_FALSE(client->waitFor([&] { return client->signalsNamed("VerifyStatus").size() > 1; }, 300));
}

TEST_F(FaultTest, AModuleGoneForGoodEndsTheVerificationOnceAndIsFoundWhenBack)
{
    claimAndEnroll();
    ASSERT_TRUE(client->ok("Verify", {QString("thumb")}));
    ASSERT_TRUE(polling());
    module->unplug();
    ASSERT_TRUE(client->waitVerifyStatus(1, 120000));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);
    // Three retries in place, then one full reconnection.
    EXPECT_TRUE(logHas("communicate failed, retryCount=3"));
    EXPECT_TRUE(logHas("need reconnected"));
    EXPECT_FALSE(client->waitFor([&] { return client->signalsNamed("VerifyStatus").size() > 1; }, 300));

    module->plugBackIn();
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
    EXPECT_EQ(verify(true), 0);
}

TEST_F(FaultTest, AnEnrollmentWhoseModuleVanishesEndsWithItsLastText)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(client->ok("Claim", {QString("alice"), true}));
    model().queueEnrollSteps({{modsim::code::GoodFinger}});
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("thumb")}));
    ASSERT_TRUE(client->waitFor([&] { return !client->signalsNamed("EnrollStatus").empty(); }));
    module->unplug();
    ASSERT_TRUE(client->waitEnrollFinal(1, 60000));
    const StatusSignal last = lastEnroll();
    if (kRoad == Road::Serial) {
        // A line that hangs up is a communication failure: the module is
        // lost, and the text is the last one the worker built.
        EXPECT_EQ(last.code, 4);
        EXPECT_EQ(last.msg, "{\"progress\": 25}");
    } else {
        // The USB transport reports a device gone from the bus as an unknown
        // failure, which ends the enrollment as failed.
        EXPECT_EQ(last.code, 1);
        EXPECT_EQ(last.msg, "{\"subcode\": 1}");
    }
    module->plugBackIn();
    EXPECT_TRUE(model().enrolledSlots().empty());
    EXPECT_EQ(client->listFingers("alice"), QStringList{});
}

TEST_F(FaultTest, AModuleSigningWithAnotherKeyIsNotTrusted)
{
    // The service trusts only its built-in key, which the module does not have.
    ASSERT_TRUE(start(defaultModuleConfig(), {"TSFINGER_GENUINE_SM2_PUBKEYS="}));
    EXPECT_TRUE(client->ok("Claim", {QString("alice"), true}));
    EXPECT_TRUE(logHas("Leave Claim, iRtn=0x8000000e"));
    // Not claimed: an enrollment starts nothing.
    EXPECT_TRUE(client->ok("Enroll", {QString("alice"), QString("thumb")}));
    EXPECT_FALSE(client->waitFor([&] { return !client->signalsSeen().empty(); }, 300));
    EXPECT_EQ(model().count(modsim::cmd::Enroll), 0u);
}

TEST_F(FaultTest, NoAnsweringModuleEndsTheServiceBeforeItTouchesTheBus)
{
    bus = std::make_unique<PrivateBus>();
    module = std::make_unique<SimulatedModule>(kRoad, defaultModuleConfig());
    module->model().queueFault(modsim::Fault(modsim::FaultKind::Vanish));
    service = std::make_unique<ServiceProcess>(*bus, module.get(), recordBase());
    EXPECT_EQ(service->waitExit(), 255);
    EXPECT_TRUE(logHas("device not connected"));
    EXPECT_FALSE(logHas("D-Bus Interface"));
}

TEST_F(FaultTest, MalformedKeySettingsAreRefusedAtStart)
{
    for (const std::string &setting :
         {std::string("TSFINGER_GENUINE_SM2_PUBKEYS=0123"), std::string("COSAPI_FPMODULE_SM2_PUBKEY=not-a-key")}) {
        bus = std::make_unique<PrivateBus>();
        module = std::make_unique<SimulatedModule>(kRoad, defaultModuleConfig());
        service = std::make_unique<ServiceProcess>(*bus, module.get(), recordBase(), std::vector<std::string>{setting});
        EXPECT_EQ(service->waitExit(), 255) << setting;
        const std::string name = setting.substr(0, setting.find('='));
        EXPECT_TRUE(logHas("refusing to start: " + name)) << service->log();
        EXPECT_TRUE(module->model().commands().empty());  // not even probed
    }
}

TEST_F(FaultTest, ASecondServiceCannotTakeTheName)
{
    ASSERT_TRUE(start());
    ServiceProcess second(*bus, module.get(), recordBase());
    EXPECT_EQ(second.waitExit(), 255);
    EXPECT_NE(second.log().find("registerService failed"), std::string::npos) << second.log();
}

}  // namespace
}  // namespace svctest
