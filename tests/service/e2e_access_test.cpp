// End to end: who may do what. The shipped bus policy lets only root call
// the service; behind a bus that lets everyone through, the service itself
// refuses forged status signals, calls from connections other than the
// claiming one, and user identifiers that would leave the record directory.
#include <dirent.h>

#include <cstring>
#include <set>

#include "ServiceFixture.h"

namespace svctest {
namespace {

std::vector<std::string> gdbusCall(const PrivateBus &bus, const std::string &method,
                                   const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"gdbus",  "call",          "--address", bus.address(), "--dest",
                                     kService, "--object-path", kPath,       "--method",    method};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

const std::string kIface = std::string(kInterface) + ".";

TEST_F(ServiceTest, UnprivilegedCallersMayOnlyIntrospectAndReadProperties)
{
    ASSERT_TRUE(start());
    for (const auto &call : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {kIface + "Claim", {"alice", "true"}},
             {kIface + "ListFingers", {"alice"}},
             {kIface + "EmitVerifyStatus", {"alice", "0", ""}}}) {
        const Outcome o = runAsNobody(gdbusCall(*bus, call.first, call.second));
        EXPECT_NE(o.status, 0) << call.first;
        EXPECT_NE(o.output.find("AccessDenied"), std::string::npos) << o.output;
    }
    const Outcome type = runAsNobody(gdbusCall(*bus, "org.freedesktop.DBus.Properties.Get", {kInterface, "Type"}));
    EXPECT_EQ(type.status, 0) << type.output;
    EXPECT_NE(type.output.find("<2>"), std::string::npos) << type.output;
    const Outcome all = runAsNobody(gdbusCall(*bus, "org.freedesktop.DBus.Properties.GetAll", {kInterface}));
    EXPECT_EQ(all.status, 0) << all.output;
    const Outcome intro = runAsNobody(gdbusCall(*bus, "org.freedesktop.DBus.Introspectable.Introspect", {}));
    EXPECT_EQ(intro.status, 0) << intro.output;
    EXPECT_NE(intro.output.find("ListFingers"), std::string::npos);
    ASSERT_TRUE(client->settle());
    EXPECT_TRUE(client->signalsSeen().empty());
}

TEST_F(ServiceTest, StatusSignalsOfUnprivilegedSendersReachNoSubscriber)
{
    ASSERT_TRUE(start());
    // A subscriber that matches only path and interface, not the sender.
    Client &listener = newClient("listener", /*anySender=*/true);
    for (const auto &signal :
         std::vector<std::pair<std::string, std::vector<std::string>>>{{"VerifyStatus", {"'alice'", "0", "''"}},
                                                                       {"EnrollStatus", {"'alice'", "0", "''"}},
                                                                       {"Touch", {"'alice'", "true"}}}) {
        // As a client of the bus (gdbus's --address would speak to it as a
        // peer, whose messages the bus never routes).
        std::vector<std::string> argv = {"env",
                                         "DBUS_SYSTEM_BUS_ADDRESS=" + bus->address(),
                                         "gdbus",
                                         "emit",
                                         "--system",
                                         "--object-path",
                                         kPath,
                                         "--signal",
                                         kIface + signal.first};
        argv.insert(argv.end(), signal.second.begin(), signal.second.end());
        const Outcome o = runAsNobody(argv);
        EXPECT_EQ(o.status, 0) << o.output;  // a broadcast is not refused to its sender, only not delivered
    }
    // Root's signals still go out: the marker comes, and nothing before it.
    const QString marker = client->emitMarker();
    ASSERT_TRUE(listener.waitMarker(marker));
    EXPECT_TRUE(listener.signalsSeen().empty());
    ASSERT_TRUE(client->ok("EmitVerifyStatus", {QString("bob"), 1, QString()}));
    ASSERT_TRUE(listener.waitVerifyStatus());
    EXPECT_EQ(listener.signalsNamed("VerifyStatus").front().id, "bob");
}

TEST_F(ServiceTest, TheServiceRefusesForgedStatusFromUsersOtherThanRoot)
{
    ASSERT_TRUE(start(defaultModuleConfig(), {}, /*openPolicy=*/true));
    for (const auto &call : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {kIface + "EmitVerifyStatus", {"alice", "0", ""}},
             {kIface + "EmitEnrollStatus", {"alice", "0", ""}},
             {kIface + "EmitTouch", {"alice", "true"}}}) {
        const Outcome o = runAsNobody(gdbusCall(*bus, call.first, call.second));
        EXPECT_NE(o.status, 0) << call.first;
        EXPECT_NE(o.output.find("AccessDenied"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("only root"), std::string::npos) << o.output;
    }
    ASSERT_TRUE(client->settle());
    EXPECT_TRUE(client->signalsSeen().empty());
    // Root may: the signal goes out with the given values.
    ASSERT_TRUE(client->ok("EmitVerifyStatus", {QString("bob"), 0, QString()}));
    ASSERT_TRUE(client->waitVerifyStatus());
    const StatusSignal s = client->signalsNamed("VerifyStatus").front();
    EXPECT_EQ(s.id, "bob");
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.msg, "");
}

TEST_F(ServiceTest, OnlyTheClaimingConnectionActsWhileTheClaimLasts)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    Client &other = newClient("other");
    const std::vector<std::pair<QString, QList<QVariant>>> calls = {
        {"Claim", {QString("mallory"), true}},
        {"Claim", {QString("alice"), false}},
        {"Enroll", {QString("alice"), QString("x")}},
        {"StopEnroll", {}},
        {"Verify", {QString("thumb")}},
        {"StopVerify", {}},
        {"DeleteFinger", {QString("alice"), QString("thumb")}},
        {"DeleteAllFingers", {QString("alice")}},
        {"RenameFinger", {QString("alice"), QString("thumb"), QString("y")}},
    };
    for (const auto &c : calls) {
        const QDBusMessage reply = other.call(c.first, c.second);
        EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.AccessDenied") << c.first.toStdString();
    }
    // Each refusal's leave line carries no code: no step ran (an argument
    // refused would say ARGUMENTBAD, which none of these calls met).
    for (const char *method : {"Claim", "DeleteFinger", "DeleteAllFingers", "RenameFinger"})
        EXPECT_TRUE(logHas(std::string("Leave ") + method + ": refused")) << method;
    EXPECT_EQ(logCount("ARGUMENTBAD"), 0u) << service->log();
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{0}));
    EXPECT_EQ(other.listFingers("alice"), QStringList{"thumb"});
    EXPECT_EQ(client->listFingers("alice"), QStringList{"thumb"});

    // The claim ends when its connection leaves the bus.
    client->disconnectFromBus();
    EXPECT_TRUE(other.waitFor([&] { return other.ok("Claim", {QString("bob"), true}); }, 10000));
    EXPECT_TRUE(other.ok("DeleteAllFingers", {QString("alice")}));
    EXPECT_TRUE(model().enrolledSlots().empty());
}

TEST_F(ServiceTest, UserIdentifiersThatNameNoPlainDirectoryAreRefused)
{
    ASSERT_TRUE(start());
    const std::set<std::string> before = dirEntries(records.path());
    for (const QString &id : {QString(""), QString("."), QString(".."), QString("../escape"), QString("a/b"),
                              QString("/abs"), QString(256, 'u')}) {
        for (const auto &call :
             std::vector<std::pair<QString, QList<QVariant>>>{{"Claim", {id, true}},
                                                              {"ListFingers", {id}},
                                                              {"DeleteFinger", {id, QString("thumb")}},
                                                              {"DeleteAllFingers", {id}},
                                                              {"RenameFinger", {id, QString("a"), QString("b")}}}) {
            const QDBusMessage reply = client->call(call.first, call.second);
            EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs")
                << call.first.toStdString() << "(" << id.toStdString() << ")";
        }
    }
    // Nothing appeared outside the base directory.
    EXPECT_EQ(dirEntries(records.path()), before);
    // The longest plain identifier is fine, and so is enrolling under it.
    ASSERT_TRUE(client->ok("Claim", {QString(255, 'u'), true}));
    ASSERT_EQ(enroll(QString(255, 'u'), "thumb"), 0);
    EXPECT_EQ(client->listFingers(QString(255, 'u')), QStringList{"thumb"});
    // A finger name that does not fit its record field is refused too.
    EXPECT_EQ(client->call("Enroll", {QString("alice"), QString(512, 'n')}).errorName(),
              "org.freedesktop.DBus.Error.InvalidArgs");
}

TEST_F(ServiceTest, ClientStringsAreLoggedOnlyInPart)
{
    ASSERT_TRUE(start());
    const QString huge(1 << 20, QChar('x'));
    const size_t before = service->log().size();
    for (const auto &call : std::vector<std::pair<QString, QList<QVariant>>>{{"Claim", {huge, true}},
                                                                             {"ListFingers", {huge}},
                                                                             {"Enroll", {huge, huge}},
                                                                             {"DeleteFinger", {huge, huge}},
                                                                             {"DeleteAllFingers", {huge}},
                                                                             {"RenameFinger", {huge, huge, huge}}})
        EXPECT_EQ(client->call(call.first, call.second).errorName(), "org.freedesktop.DBus.Error.InvalidArgs")
            << call.first.toStdString();
    // Accepted strings are cut the same way in the log.
    ASSERT_TRUE(client->ok("EmitVerifyStatus", {huge, 1, huge}));
    ASSERT_TRUE(client->settle());
    const std::string log = service->log();
    EXPECT_LT(log.size() - before, 64u * 1024u);
    EXPECT_NE(log.find(std::string(256, 'x') + "...(1048576 characters)"), std::string::npos);
}

}  // namespace
}  // namespace svctest
