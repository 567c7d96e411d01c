// End to end: a verification reaches the module whenever the service can
// reach it. Whatever let the service's connection go (a failed listing or
// deletion, a refused validity probe, the module unplugged and back), the
// verification's worker connects as the methods do before it reads the
// user's fingers, and asks the module. Only a module that cannot be reached
// ends the verification unasked, once, with the reason in the log; a stop
// during that connection ends it with its one final status.
#include <QDBusPendingCall>
#include <QElapsedTimer>

#include <functional>
#include <iostream>

#include "ServiceFixture.h"

namespace svctest {
namespace {

namespace cmd = modsim::cmd;

class VerifyConnectTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(start());
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
        ASSERT_EQ(enroll("alice", "thumb"), 0);
    }

    // From now on the module takes every command and answers none.
    void silence() { model().queueFault(modsim::Fault(modsim::FaultKind::Silence), 1000000); }

    // One verification of alice's, the module answering `match`: its code,
    // how long it took from the call to the status, and whether the module
    // was asked to verify (by her list of fingers).
    struct Verification {
        int code;
        long long ms;
        bool asked;
    };
    Verification timedVerify(bool match)
    {
        const size_t asked = model().count(cmd::VerifyList);
        QElapsedTimer t;
        t.start();
        const int code = verify(match);
        return {code, t.elapsed(), model().count(cmd::VerifyList) > asked};
    }
    // timedVerify(true), asked again when it ended unasked after the module
    // missed one of the service's fixed times (see unlessATimeWasMissed).
    Verification verifyUnlessATimeWasMissed()
    {
        Verification v{};
        unlessATimeWasMissed([&] {
            model().clearScripts();  // a match that no verification took
            v = timedVerify(true);
            return v.code == 0 || v.asked;
        });
        return v;
    }
    // Prints a verification's figures, for the record (not judged).
    static void print(const std::string &what, int i, const Verification &v)
    {
        std::cout << what << ": verification " << i << " answered " << v.code << " in " << v.ms << " ms, module "
                  << (v.asked ? "asked" : "not asked") << "\n";
    }
};

// Each way the service loses its connection while alice keeps her claim;
// then the module answers again and three verifications of hers each ask it
// and match.
TEST_F(VerifyConnectTest, EachVerificationAfterTheConnectionWasLetGoAsksTheModule)
{
    const QString kListFailed = kErrors + "ListFailed";
    struct Cause {
        const char *what;
        std::function<void()> loseConnection;
    };
    const std::vector<Cause> causes = {
        {"another client's listing on a silent module",
         [&] {
             silence();
             EXPECT_EQ(newClient("other").call("ListFingers", {QString("alice")}).errorName(), kListFailed);
             model().clearScripts();
         }},
        {"a deletion that fails on a silent module",
         [&] {
             silence();
             EXPECT_EQ(client->call("DeleteFinger", {QString("alice"), QString("index")}).errorName(),
                       kErrors + "DeleteFailed");
             model().clearScripts();
         }},
        {"a refused validity probe",
         [&] {
             modsim::ModuleConfig refusing = model().config();
             refusing.checkValidCode = modsim::code::Error;
             model().setConfig(refusing);
             EXPECT_EQ(client->call("Claim", {QString("alice"), true}).errorName(), kErrors + "ClaimFailed");
             refusing.checkValidCode = modsim::code::Ok;
             model().setConfig(refusing);
         }},
        {"the module unplugged, with a listing meanwhile",
         [&] {
             module->unplug();
             EXPECT_EQ(newClient("lister").listFingers("alice"), QStringList{});
             module->plugBackIn();
         }},
        {"the module unplugged and plugged back in, with no call between",
         [&] {
             module->unplug();
             module->plugBackIn();
         }},
    };
    for (const Cause &c : causes) {
        SCOPED_TRACE(c.what);
        // A working connection first, whatever the row before left.
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
        c.loseConnection();
        for (int i = 1; i <= 3; ++i) {
            const Verification v = verifyUnlessATimeWasMissed();
            print(c.what, i, v);
            EXPECT_EQ(v.code, 0);
            EXPECT_TRUE(v.asked);
        }
    }
    // Nothing else changed on the way.
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});
    EXPECT_EQ(model().enrolledSlots(), std::vector<unsigned>{0});
}
// A module that cannot be reached ends each verification with one code-1
// status, without a retry that would keep the claimant waiting, and the log
// says why: no module is there, or the one there could not be connected
// (with the code and its name). Once it answers again, it is asked.
TEST_F(VerifyConnectTest, AModuleThatCannotBeReachedEndsEachVerificationOnceWithTheReason)
{
    struct Row {
        const char *what;
        std::function<void()> makeUnreachable;
        std::function<void()> makeReachable;
        int verifications;
        std::string reason;  // the log line that says why
    };
    const std::vector<Row> rows = {
        {"no module there", [&] { module->unplug(); }, [&] { module->plugBackIn(); }, 3,
         "DeviceVerifyFailed: no module"},
        {"a silent module", [&] { silence(); }, [&] { model().clearScripts(); }, 1,
         "DeviceVerifyFailed: connect failed, iRtn = 0x8000001a DEV_TIMEOUT"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        r.makeUnreachable();
        const size_t before = client->signalsNamed("VerifyStatus").size();
        const size_t reasons = logCount(r.reason);
        for (int i = 1; i <= r.verifications; ++i) {
            const Verification v = timedVerify(true);
            print(r.what, i, v);
            EXPECT_EQ(v.code, 1);
            EXPECT_FALSE(v.asked);
        }
        ASSERT_TRUE(client->settle());
        EXPECT_EQ(client->signalsNamed("VerifyStatus").size(), before + static_cast<size_t>(r.verifications));
        EXPECT_TRUE(logHas(r.reason)) << service->log();
        EXPECT_EQ(logCount(r.reason), reasons + static_cast<size_t>(r.verifications));
        r.makeReachable();
        // The queued match that no verification took.
        model().clearScripts();
        const Verification v = timedVerify(true);
        print(std::string(r.what) + ", then reachable again", 1, v);
        EXPECT_EQ(v.code, 0);
        EXPECT_TRUE(v.asked);
    }
}

// A stop that comes while the verification's worker connects the module
// (it waits for the module's signature of the genuineness check) ends the
// verification with its one final status; the worker sends no verification
// command after it. The next verification matches.
TEST_F(VerifyConnectTest, AStopDuringTheWorkersConnectionEndsItWithOneStatus)
{
    struct Row {
        const char *what;
        bool byAnotherClaimant;              // the verification is another client's, who then leaves
        std::function<void(Client &)> stop;  // stops the verification
        std::string stopped;                 // the log line that tells the stop has begun
    };
    QDBusPendingCall stopCall = QDBusPendingCall::fromError(QDBusError());
    const std::vector<Row> rows = {
        {"StopVerify", false,
         [&](Client &c) {
             stopCall =
                 c.connection().asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface, "StopVerify"));
         },
         "Enter StopVerify"},
        {"the claimant leaving the bus", true, [&](Client &c) { c.disconnectFromBus(); },
         "left the bus, releasing the device"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Client &claimant = r.byAnotherClaimant ? newClient("lockscreen") : *client;
        if (r.byAnotherClaimant) {
            ASSERT_TRUE(client->ok("Claim", {QString("alice"), false}));
        }
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice", &claimant));
        // The service lets its connection go.
        silence();
        EXPECT_EQ(client->call("ListFingers", {QString("alice")}).errorName(), kErrors + "ListFailed");
        model().clearScripts();

        const size_t verifies = model().count(cmd::VerifyList);
        const size_t stopsBefore = logCount(r.stopped);
        model().holdCommand(cmd::Sign);
        // On a busy machine the worker's connection can miss one of the
        // service's fixed times (missedTimes()): the verification then ends
        // with code 1 before it reaches the module, and the client asks
        // again. Only that case is.
        size_t before = 0;
        bool held = false;
        for (int attempt = 0; attempt < 5 && !held; ++attempt) {
            before = client->signalsNamed("VerifyStatus").size();
            const size_t missed = missedTimes();
            ASSERT_TRUE(claimant.ok("Verify", {QString("any")}));
            ASSERT_TRUE(client->waitFor(
                [&] { return model().waitHeld(0) || client->signalsNamed("VerifyStatus").size() > before; }, 20000))
                << "the worker connects";
            held = model().waitHeld(0);
            if (!held) {
                ASSERT_GT(missedTimes(), missed) << "the verification ended before the worker connected";
            }
        }
        ASSERT_TRUE(held) << "the worker connects";
        r.stop(claimant);
        ASSERT_TRUE(client->waitFor([&] { return logCount(r.stopped) > stopsBefore; }));
        model().releaseHold();
        ASSERT_TRUE(client->waitVerifyStatus(static_cast<int>(before) + 1));
        EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 1);
        ASSERT_TRUE(client->settle());
        EXPECT_EQ(client->signalsNamed("VerifyStatus").size(), before + 1);
        EXPECT_EQ(model().count(cmd::VerifyList), verifies);
        if (!r.byAnotherClaimant) {
            stopCall.waitForFinished();
            EXPECT_FALSE(stopCall.isError()) << stopCall.error().message().toStdString();
        }
        // The next verification, with the claim back where it went, asks the module.
        ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
        EXPECT_EQ(verify(true), 0);
    }
}

}  // namespace
}  // namespace svctest
