// End to end: a module that vanishes and comes back, one that is gone for
// good, one that stops answering (also while a claim opens it), one that
// signs with a key the service does not trust, failures answered as errors,
// and the service's refusals at start.
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QElapsedTimer>

#include <functional>
#include <set>
#include <sstream>

#include "ExchangeBound.h"
#include "ReturnCodeNames.h"
#include "ServiceFixture.h"
#ifndef TSFINGER_ROAD_SERIAL
#include "loader/LoaderAdapters.h"
#include "usb/UsbSim.h"
#endif

namespace svctest {
namespace {

const QString kErrors = "com.tessarine.halcyq5.fprint.Error.";

// How long a method may take on a module that stopped answering: the wait for
// the worker (a state poll and the aborts) and the method's own exchange, each
// within its time-out, and a search for the module (a probe's budget) or two.
constexpr int kMethodBoundMs = 2 * static_cast<int>(tsfinger::kExchangeTimeoutMs) + 2000;

class FaultTest : public ServiceTest {
protected:
    void claimAndEnroll()
    {
        ASSERT_TRUE(start());
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
        ASSERT_EQ(enroll("alice", "thumb"), 0);
    }
    // Waits until the operation is past its start and polls the module.
    bool polling(modsim::ModuleModel::Activity activity = modsim::ModuleModel::Activity::Verifying)
    {
        const size_t before = model().count(modsim::cmd::State);
        return client->waitFor(
            [&] { return model().activity() == activity && model().count(modsim::cmd::State) > before + 1; });
    }

    // From now on the module takes every command and answers none.
    void silence() { model().queueFault(modsim::Fault(modsim::FaultKind::Silence), 1000000); }

    // A call that is given kMethodBoundMs: a reply later than that is the
    // local NoReply error.
    QDBusMessage bounded(const QString &method, const QList<QVariant> &args = {})
    {
        QElapsedTimer t;
        t.start();
        const QDBusMessage reply = client->call(method, args, kMethodBoundMs);
        std::cout << method.toStdString() << " on a silent module: " << t.elapsed() << " ms, "
                  << (reply.type() == QDBusMessage::ReplyMessage ? "reply" : reply.errorName().toStdString()) << "\n";
        EXPECT_NE(reply.errorName(), "org.freedesktop.DBus.Error.NoReply") << method.toStdString();
        return reply;
    }
};

TEST_F(FaultTest, AModuleThatVanishesMidVerificationAndReturnsIsReconnected)
{
    ASSERT_NO_FATAL_FAILURE(claimAndEnroll());
    ASSERT_TRUE(client->ok("Verify", {QString("thumb")}));
    ASSERT_TRUE(polling());
    module->unplug();
    // Back once the service has found it gone.
    ASSERT_TRUE(client->waitFor([&] { return logHas("communicate failed, retryCount=0"); }, 60000));
    model().queueVerifyMatch();
    module->plugBackIn();
    ASSERT_TRUE(client->waitVerifyStatus(1, 60000));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 0);
    ASSERT_TRUE(client->settle());
    EXPECT_EQ(client->signalsNamed("VerifyStatus").size(), 1u);
}

TEST_F(FaultTest, AModuleGoneForGoodEndsTheVerificationOnceAndIsFoundWhenBack)
{
    ASSERT_NO_FATAL_FAILURE(claimAndEnroll());
    ASSERT_TRUE(client->ok("Verify", {QString("thumb")}));
    ASSERT_TRUE(polling());
    module->unplug();
    ASSERT_TRUE(client->waitVerifyStatus(1, 120000));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);
    // Three retries in place, then one full reconnection.
    EXPECT_TRUE(logHas("communicate failed, retryCount=3"));
    EXPECT_TRUE(logHas("need reconnected"));
    ASSERT_TRUE(client->settle());
    EXPECT_EQ(client->signalsNamed("VerifyStatus").size(), 1u);

    module->plugBackIn();
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
    EXPECT_EQ(verify(true), 0);
}

// With no module there at all, a listing answers the empty list, as for a
// user without fingers (clients rely on that); with the module back, her
// fingers. (A module that is there but does not answer, or answers late,
// never answers the empty list: SessionTest, SlowListingTest.)
TEST_F(FaultTest, AListingWithNoModuleThereAnswersTheEmptyList)
{
    ASSERT_NO_FATAL_FAILURE(claimAndEnroll());
    module->unplug();
    const QDBusMessage reply = client->call("ListFingers", {QString("alice")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().value(0).toStringList(), QStringList{});
    module->plugBackIn();
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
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

TEST_F(FaultTest, ASilentModuleDuringAVerificationHoldsNoMethodPastItsBound)
{
    ASSERT_NO_FATAL_FAILURE(claimAndEnroll());
    ASSERT_TRUE(client->ok("Verify", {QString("thumb")}));
    ASSERT_TRUE(polling());
    silence();
    // A stop while the worker waits for the module's answer to its poll ends
    // the verification with its one final status.
    EXPECT_EQ(bounded("StopVerify").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(client->waitVerifyStatus(1, kMethodBoundMs));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);
    // The owner lists while the next verification waits for the module: the
    // list waits for the worker's exchange, finds the module there but
    // silent and says that it ran out of time (never the empty list, which
    // would tell of a user without fingers); the verification ends once.
    EXPECT_EQ(bounded("Verify", {QString("thumb")}).type(), QDBusMessage::ReplyMessage);
    const QDBusMessage listing = bounded("ListFingers", {QString("alice")});
    EXPECT_EQ(listing.errorName(), kErrors + "ListFailed");
    EXPECT_TRUE(listing.errorMessage().contains("iRtn=0x8000001a")) << listing.errorMessage().toStdString();
    ASSERT_TRUE(client->waitVerifyStatus(2, kMethodBoundMs));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);
    // A claim that finds no answering module says so.
    EXPECT_EQ(bounded("Claim", {QString("alice"), true}).errorName(), kErrors + "ClaimFailed");
    ASSERT_TRUE(client->settle());
    EXPECT_EQ(client->signalsNamed("VerifyStatus").size(), 2u);
}

TEST_F(FaultTest, ASilentModuleDuringAnEnrollmentHoldsNoMethodPastItsBound)
{
    ASSERT_NO_FATAL_FAILURE(claimAndEnroll());
    ASSERT_TRUE(client->ok("Enroll", {QString("alice"), QString("index")}));
    ASSERT_TRUE(polling(modsim::ModuleModel::Activity::Enrolling));
    silence();
    // A deletion stops the enrollment (its one final status follows), then
    // cannot read the module's records.
    EXPECT_EQ(bounded("DeleteFinger", {QString("alice"), QString("thumb")}).errorName(), kErrors + "DeleteFailed");
    ASSERT_TRUE(client->waitEnrollFinal(2, kMethodBoundMs));
    EXPECT_EQ(lastEnroll().code, 1);
    EXPECT_EQ(bounded("RenameFinger", {QString("alice"), QString("thumb"), QString("ring")}).errorName(),
              kErrors + "RenameFailed");
    EXPECT_EQ(bounded("DeleteAllFingers", {QString("alice")}).errorName(), kErrors + "DeleteFailed");
    // An enrollment cannot learn the names of the user's fingers: it is
    // refused and starts nothing.
    EXPECT_EQ(bounded("Enroll", {QString("alice"), QString("ring")}).errorName(), kErrors + "ListFailed");
    ASSERT_TRUE(client->settle());
    EXPECT_EQ(finals(), 2u);
    // An enrollment that starts before the module falls silent, and a
    // verification, each end alone with their final status once the module
    // has not answered.
    model().clearScripts();
    EXPECT_EQ(bounded("Enroll", {QString("alice"), QString("ring")}).type(), QDBusMessage::ReplyMessage);
    silence();
    ASSERT_TRUE(client->waitEnrollFinal(3, kMethodBoundMs));
    EXPECT_EQ(lastEnroll().code, 1);
    EXPECT_EQ(bounded("Verify", {QString("any")}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(bounded("StopVerify").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(client->waitVerifyStatus(1, kMethodBoundMs));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);
    // Nothing was lost on the way: the module answers again, and alice's
    // finger is still hers.
    model().clearScripts();
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
}

// A module that passed the service's probe and stops answering while a
// claim opens the connection to it, before the open or in the middle of it:
// the exchanges with which the library opens the connection (the line
// calibration on the serial line, the device information, the channel IV)
// are bounded like every other, so the claim answers its error instead of
// waiting for ever with the module's transfer lock held, and once the module
// answers again the next claim gets it.
TEST_F(FaultTest, AModuleThatFallsSilentWhileAClaimOpensItFailsTheClaimAndIsClaimedWhenBack)
{
    namespace cmd = modsim::cmd;
    // The D-Bus default for a reply: far beyond the method's deadline, which
    // bounds all its exchanges, so only a claim that waits without end
    // reaches it.
    constexpr int kReplyLimitMs = 25000;
    static_assert(kReplyLimitMs > 2 * static_cast<int>(tsfinger::kMethodDeadlineMs),
                  "a limit that only a claim without end reaches, however loaded the machine");
    // The first exchange of an open: the serial line is calibrated first.
    const uint8_t openFirst = kRoad == Road::Serial ? cmd::LineCalibration : cmd::SysParam;
    auto silenceAfter = [this](uint8_t code) {
        model().afterCommand(code, [this] {
            model().fallSilent();
            return false;
        });
    };
    struct Row {
        const char *what;
        // The service has just started: its start-up probe found the module,
        // and the claim opens it straight away. Else the claim finds it with
        // a probe of its own, since the last claim failed.
        bool started;
        std::function<void()> arm;  // when the module falls silent
        uint8_t silent;             // the first command it leaves unanswered
    };
    const std::vector<Row> rows = {
        {"from the open's first command", true, [&] { model().fallSilent(); }, openFirst},
        {"from the open's first command, after the claim's own probe", false, [&] { silenceAfter(cmd::CheckValid); },
         openFirst},
        {"from the channel IV, once the device information was answered", true, [&] { silenceAfter(cmd::SysParam); },
         cmd::GetIv},
    };
    ASSERT_TRUE(start());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.what);
        for (int attempt = 0;; ++attempt) {
            model().clearScripts();  // the module answers again
            if (r.started && (i > 0 || attempt > 0)) {
                ASSERT_TRUE(restart());
            }
            const size_t from = model().commands().size();
            const size_t missed = missedTimes();
            r.arm();
            QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Claim");
            m.setArguments({QString("alice"), true});
            QDBusPendingCall claim = client->connection().asyncCall(m, kReplyLimitMs);
            // The module tells when it has taken the command it leaves
            // unanswered: the service now waits on the open.
            auto silencedCode = [&] {
                const std::vector<modsim::ReceivedCommand> seen = model().commands();
                for (size_t k = from; k < seen.size(); ++k)
                    if (seen[k].silenced)
                        return static_cast<int>(seen[k].code);
                return -1;
            };
            ASSERT_TRUE(client->waitFor([&] { return silencedCode() >= 0 || claim.isFinished(); }, kReplyLimitMs));
            // On a busy machine the claim's probe can miss its 650 ms, or the
            // serial open's short fixed reads end before the module has even
            // taken the open's first command: the claim then failed without
            // meeting the silence. Only that case, a claim that ended short of
            // the silence while the log shows such a miss, is made again
            // (twice at most).
            if (silencedCode() < 0 && attempt < 2 && missedTimes() > missed) {
                claim.waitForFinished();
                ASSERT_TRUE(module->waitIdle());
                std::cout << "the claim missed one of the service's fixed times before the silence; made again\n";
                continue;
            }
            ASSERT_EQ(silencedCode(), r.silent)
                << "the claim ended before the module fell silent, or it fell silent elsewhere";
            // What the module got first was an open: the claim's, or its probe's.
            EXPECT_EQ(model().commands()[from].code, openFirst);
            // The claim ends with its error; a claim that waited without end
            // would meet the reply limit instead (NoReply).
            claim.waitForFinished();
            const QDBusMessage reply = claim.reply();
            ASSERT_EQ(reply.errorName().toStdString(), (kErrors + "ClaimFailed").toStdString())
                << reply.errorMessage().toStdString();
            EXPECT_EQ(reply.errorMessage().toStdString(), "Claim failed, iRtn=0x8000000a");  // CONNECT_FAIL
            break;
        }
    }
    // The module answers again: the next claim finds it (a probe of its own),
    // opens it, sets up its channel and uses it.
    model().clearScripts();
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    EXPECT_EQ(enroll("alice", "thumb"), 0);
    EXPECT_EQ(verify(true), 0);
}

TEST_F(FaultTest, AModuleSigningWithAnotherKeyIsNotTrusted)
{
    // The service trusts only its built-in key, which the module does not have.
    ASSERT_TRUE(start(defaultModuleConfig(), {"TSFINGER_GENUINE_SM2_PUBKEYS="}));
    const QDBusMessage claim = client->call("Claim", {QString("alice"), true});
    EXPECT_EQ(claim.errorName(), kErrors + "ClaimFailed");
    // The text says in words what failed and which setting lists the keys;
    // its code is the library's, under the name the library's table gives
    // it (the signature check's own code, 0x8000000e, is the library's
    // IN_DATA_INVALID there).
    EXPECT_EQ(claim.errorMessage().toStdString(),
              "Claim failed, iRtn=0x8000002e: the module's genuineness signature verifies under none of the trusted "
              "keys (TSFINGER_GENUINE_SM2_PUBKEYS)");
    const uint32_t shown = claim.errorMessage().section("iRtn=0x", 1).section(':', 0, 0).toUInt(nullptr, 16);
    ASSERT_NE(retnames::name(shown), nullptr) << shown;
    EXPECT_STREQ(retnames::name(shown), "DEV_AUTH_FAIL");
    EXPECT_TRUE(logHas("Leave connect, iRtn = 0x8000002e DEV_AUTH_FAIL"));
    EXPECT_TRUE(logHas("Leave Claim, iRtn=0x8000002e DEV_AUTH_FAIL"));
    EXPECT_TRUE(logHas("genuineness check failed: the module's genuineness signature verifies under none of the "
                       "trusted keys (TSFINGER_GENUINE_SM2_PUBKEYS) (trusted keys: 1)"));
    // Not claimed: an enrollment starts nothing, and the caller is told.
    EXPECT_EQ(client->call("Enroll", {QString("alice"), QString("thumb")}).errorName(), kErrors + "NotClaimed");
    ASSERT_TRUE(client->settle());
    EXPECT_TRUE(client->signalsSeen().empty());
    EXPECT_EQ(model().count(modsim::cmd::Enroll), 0u);
}

TEST_F(FaultTest, FailuresAreAnsweredAsErrorsAndChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(claimAndEnroll());
    struct Row {
        const char *what;
        std::function<void()> arrange;
        QString method;
        QList<QVariant> args;
        QString error;
        QString text;
    };
    const modsim::Bytes refused{modsim::code::Error};
    const std::vector<Row> rows = {
        {"the module refuses the deletion",
         [&] { model().queueCommandReply(modsim::cmd::DeleteRange, refused); },
         "DeleteFinger",
         {QString("alice"), QString("thumb")},
         "DeleteFailed",
         "DeleteFinger failed, iRtn=0x"},
        {"the module refuses deleting all",
         [&] { model().queueCommandReply(modsim::cmd::DeleteRange, refused); },
         "DeleteAllFingers",
         {QString("alice")},
         "DeleteFailed",
         "DeleteAllFingers failed, iRtn=0x"},
        {"an empty new name",
         [] {},
         "RenameFinger",
         {QString("alice"), QString("thumb"), QString("")},
         "RenameFailed",
         "RenameFinger failed, iRtn=0x80000002"},
        {"a verification while released",
         [&] {
             ASSERT_TRUE(client->ok("Claim", {QString("alice"), false}));
         },
         "Verify",
         {QString("thumb")},
         "NotClaimed",
         "The module is not claimed"},
        {"an enrollment while released",
         [] {},
         "Enroll",
         {QString("alice"), QString("index")},
         "NotClaimed",
         "The module is not claimed"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        r.arrange();
        const QDBusMessage reply = client->call(r.method, r.args);
        EXPECT_EQ(reply.errorName(), kErrors + r.error);
        EXPECT_TRUE(reply.errorMessage().startsWith(r.text)) << reply.errorMessage().toStdString();
        EXPECT_FALSE(reply.errorMessage().startsWith(r.text + "0x0")) << reply.errorMessage().toStdString();
    }
    // Nothing changed: the finger is on the module and in the files under
    // its name, and no operation started.
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0}));
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
    ASSERT_TRUE(client->settle());
    EXPECT_EQ(finals(), 1u);
    EXPECT_TRUE(client->signalsNamed("VerifyStatus").empty());
    // The log names each library code beside its number.
    EXPECT_TRUE(logHas("Leave RenameFinger, iRtn=0x80000002 ARGUMENTBAD"));
    EXPECT_TRUE(logHas("Leave Claim, iRtn=0x0 OK"));
}

TEST_F(FaultTest, NoAnsweringModuleEndsTheServiceAndGivesItsNameBack)
{
    bus = std::make_unique<PrivateBus>();
    module = std::make_unique<SimulatedModule>(kRoad, defaultModuleConfig());
    module->model().queueFault(modsim::Fault(modsim::FaultKind::Vanish));
    service = std::make_unique<ServiceProcess>(*bus, module.get(), recordBase());
    EXPECT_EQ(service->waitExit(), 255);
    EXPECT_TRUE(logHas("device not connected"));
    // The name was taken before the module was looked for (a second
    // instance must find it taken before it touches the module), and went
    // with the process.
    const std::string log = service->log();
    ASSERT_NE(log.find("D-Bus Interface"), std::string::npos);
    EXPECT_LT(log.find("D-Bus Interface"), log.find("checking "));
    Client observer(bus->address(), "observer");
    EXPECT_FALSE(observer.connection().interface()->isServiceRegistered(kService));
}

// A call that starts the service by bus activation while no module is
// attached: the service finds none, answers the call (and every other that
// came meanwhile) that no module is attached, gives its name back and ends.
// It never leaves a call to the bus's "no reply".
TEST_F(FaultTest, ACallThatStartsTheServiceWithoutAModuleIsAnsweredThatNoneIsAttached)
{
    bus = std::make_unique<PrivateBus>();
    ASSERT_TRUE(bus->ok());
    ActivatedService activated(*bus, recordBase());
    Client caller(bus->address(), "caller");
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        // The second call starts the service again, and is answered alike.
        const QDBusMessage reply = caller.call("Claim", {QString("alice"), true});
        EXPECT_NE(reply.errorName().toStdString(), "org.freedesktop.DBus.Error.NoReply");
        EXPECT_EQ(reply.errorName().toStdString(), (kErrors + "NoModule").toStdString())
            << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.errorMessage().toStdString(),
                  "No fingerprint module is attached: the service found none at its "
                  "start and ends; attach one, then call again");
        ASSERT_TRUE(activated.waitEnded(start)) << activated.log();
    }
    const std::string log = activated.log();
    EXPECT_NE(log.find("device not connected"), std::string::npos) << log;
    EXPECT_NE(
        log.find("refused Claim from " + caller.uniqueName().toStdString() + ": no fingerprint module is attached"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("service ended, exit status 255"), std::string::npos) << log;
    EXPECT_FALSE(caller.connection().interface()->isServiceRegistered(kService));
}

// --help and --version print and exit, as the daemons a user knows do: no
// daemon starts (on a bus that is there, with no module, one would log its
// start and end with status 255).
TEST(ServiceOptions, HelpAndVersionPrintAndExitWithoutStartingTheDaemon)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    const std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(), "QT_LOGGING_RULES=*.debug=true",
                                          "QT_FORCE_STDERR_LOGGING=1"};
    struct Row {
        const char *option;
        int status;
        const char *begins;
    };
    for (const Row &r :
         {Row{"--help", 0, "usage: tsfinger-service [--help | --version]\n"},
          Row{"-h", 0, "usage: tsfinger-service [--help | --version]\n"}, Row{"--version", 0, "tsfinger-service 1."},
          Row{"--start", 2, "tsfinger-service: unknown argument \"--start\""}}) {
        SCOPED_TRACE(r.option);
        const Outcome out = runProgram({TSFINGER_SERVICE_BIN, r.option}, env);
        EXPECT_EQ(out.status, r.status);
        EXPECT_EQ(out.output.rfind(r.begins, 0), 0u) << out.output;
        EXPECT_EQ(out.output.find("D-Bus ObjPath"), std::string::npos) << out.output;  // the daemon's first line
    }
    const Outcome help = runProgram({TSFINGER_SERVICE_BIN, "--help"}, env);
    for (const char *setting : {"TSFINGER_RECORD_DIR", "TSFINGER_GENUINE_SM2_PUBKEYS", "COSAPI_FPMODULE_SM2_PUBKEY",
                                "DBUS_SYSTEM_BUS_ADDRESS", "tsfinger-service(8)"})
        EXPECT_NE(help.output.find(setting), std::string::npos) << setting;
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
    const QDBusReply<QString> owner = client->connection().interface()->serviceOwner(kService);
    ASSERT_TRUE(owner.isValid());
    ServiceProcess second(*bus, module.get(), recordBase());
    EXPECT_EQ(second.waitExit(), 255);
    // The log says why: the name is the first instance's.
    EXPECT_NE(second.log().find("registerService failed: the name is owned by " + owner.value().toStdString()),
              std::string::npos)
        << second.log();
}

#ifndef TSFINGER_ROAD_SERIAL
// A firmware loader (COS 35) attached beside the module is no module: the
// searches probe only the families the service serves, so the loader is
// never opened, and no probe of it outlives a search.
TEST_F(FaultTest, AFirmwareLoaderBesideTheModuleIsNotProbed)
{
    bus = std::make_unique<PrivateBus>();
    ASSERT_TRUE(bus->ok());
    module = std::make_unique<SimulatedModule>(kRoad, defaultModuleConfig());
    loadersim::HidApduLoader loader;
    const usbsim::UsbSimDevice &loaderDevice = module->attachUsbBeside(
        9, loadersim::hidLoaderSpec(loadersim::kModuleLoaderProductId), loadersim::makeUsbHidLoader(loader).adapter);
    ASSERT_TRUE(launch([&] { return std::make_unique<ServiceProcess>(*bus, module.get(), recordBase()); }));
    client = std::make_unique<Client>(bus->address(), "main");
    // The start's search, then another: the module lost and found again.
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    module->unplug();
    module->plugBackIn();
    EXPECT_TRUE(unlessATimeWasMissed(
        [&] { return client->call("ListFingers", {QString("alice")}).type() == QDBusMessage::ReplyMessage; }));
    EXPECT_EQ(loaderDevice.OpenCount(), 0);
    EXPECT_TRUE(loader.rawCommands().empty());
    // Each search probed the module alone.
    std::istringstream lines(service->log());
    std::set<std::string> probed;
    size_t probes = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("checking ", 0) == 0) {
            ++probes;
            probed.insert(line);
        }
    EXPECT_GE(probes, 2u) << service->log();
    EXPECT_EQ(probed.size(), 2u) << service->log();  // the module at its first address, then at its second
    // It ends with its clean-up: no probe was left running.
    kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->waitExit(), 0);
    EXPECT_EQ(logCount("a module probe is still running"), 0u) << service->log();
}
#endif

}  // namespace
}  // namespace svctest
