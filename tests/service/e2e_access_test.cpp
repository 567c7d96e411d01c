// End to end: who may do what. The shipped bus policy lets only root call
// the service; behind a bus that lets everyone through, the service itself
// refuses forged status signals, calls from connections other than the
// claiming one, and user identifiers that would leave the record directory.
#include <dirent.h>

#include <algorithm>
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

// The most bytes of `unit`, repeated back to back, on one line of `log`.
size_t longestRun(const std::string &log, const std::string &unit)
{
    size_t best = 0, run = 0;
    for (size_t at = 0; at < log.size();) {
        if (log.compare(at, unit.size(), unit) == 0) {
            run += unit.size();
            at += unit.size();
            best = std::max(best, run);
        } else {
            run = 0;
            ++at;
        }
    }
    return best;
}

// A user identifier and finger names that would forge log lines (a line
// feed, a carriage return) or fill them (511 bytes), through every method
// that logs a client's string and the record files' lines that name the
// user's directory or a finger: no line of the log begins with a client's
// text, and none carries more than 256 bytes of one string.
TEST_F(ServiceTest, ClientStringsNeitherStartALineNorPassTheirBound)
{
    const std::string forged = "[1999-01-01 00:00:00] Leave Claim, iRtn=0x0 OK";
    const QString user = QString::fromStdString("u\n" + forged);
    const QString lf = QString::fromStdString("f\n" + forged), cr = QString::fromStdString("g\r" + forged),
                  crlf = QString::fromStdString("h\r\n" + forged);
    const QString plainLong(511, 'L'), otherLong(511, 'M'), tabs(511, '\t');
    const QString accents = QString(255, QChar(0xe9)) + "L";  // 511 bytes of UTF-8
    ASSERT_EQ(accents.toUtf8().size(), 511);

    ASSERT_TRUE(start());
    ASSERT_TRUE(claimUnlessATimeWasMissed(user));
    for (const QString &name : {lf, cr, plainLong, tabs, accents})
        ASSERT_EQ(enroll(user, name), 0) << name.toStdString();
    EXPECT_EQ(client->listFingers(user), (QStringList{lf, cr, plainLong, tabs, accents}));
    ASSERT_TRUE(client->ok("RenameFinger", {user, lf, crlf}));
    ASSERT_TRUE(client->ok("RenameFinger", {user, plainLong, otherLong}));
    model().queueVerifyMatch();
    ASSERT_TRUE(client->ok("Verify", {cr}));
    ASSERT_TRUE(client->waitVerifyStatus());
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 0);
    for (const QString &name : {crlf, otherLong, tabs})
        ASSERT_TRUE(client->ok("DeleteFinger", {user, name})) << name.toStdString();
    EXPECT_EQ(client->listFingers(user), (QStringList{cr, accents}));
    ASSERT_TRUE(client->settle());

    const std::string log = service->log();
    // The service writes no carriage return of its own.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\r'), 0) << "carriage returns in the log";
    std::vector<std::string> begun;
    for (size_t at = 0; at < log.size();) {
        const size_t end = std::min(log.find('\n', at), log.size());
        if (log.compare(at, forged.size(), forged) == 0)
            begun.push_back(log.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_TRUE(begun.empty()) << begun.size() << " lines begin with a client's text, the first: "
                               << (begun.empty() ? "" : begun.front());
    for (const auto &unit : std::vector<std::pair<std::string, const char *>>{
             {"L", "L"}, {"M", "M"}, {"\t", "tabs"}, {"\\t", "\\t"}, {"\xc3\xa9", "\xc3\xa9"}})
        EXPECT_LE(longestRun(log, unit.first), 256u) << "bytes of one string on one line, written as " << unit.second;
    // Each string is there, as the log writes it.
    const std::string userLogged = "u\\n" + forged;
    const std::string lfLogged = "f\\n" + forged, crLogged = "g\\r" + forged, crlfLogged = "h\\r\\n" + forged;
    std::string accentsLogged;
    for (int i = 0; i < 128; ++i)
        accentsLogged += "\xc3\xa9";
    std::string tabsLogged;
    for (int i = 0; i < 128; ++i)
        tabsLogged += "\\t";
    const std::string cut = "...(511 characters)";
    for (const std::string &shown : {
             "Enter Claim, id = " + userLogged + ", claimed = 1",
             "Enter Enroll, id = " + userLogged + ", finger = " + lfLogged,
             "Enter Enroll, id = " + userLogged + ", finger = " + std::string(256, 'L') + cut,
             "store record in file: " + recordBase() + userLogged + "/",
             "finger[0]: " + lfLogged + "\n",
             "finger[1]: " + crLogged + "\n",
             "finger[3]: " + tabsLogged + cut + "\n",
             "finger[4]: " + accentsLogged + "...(256 characters)\n",
             "Enter RenameFinger, id = " + userLogged + ", finger = " + lfLogged + ", newName = " + crlfLogged,
             "rename " + lfLogged + " to " + crlfLogged + "\n",
             "rename " + std::string(256, 'L') + cut + " to " + std::string(256, 'M') + cut + "\n",
             "Enter Verify, finger = " + crLogged,
             "Enter DeleteFinger, id = " + userLogged + ", finger = " + crlfLogged,
             "deleting " + recordBase() + userLogged + "/",
         })
        EXPECT_NE(log.find(shown), std::string::npos) << "the log does not show: " << shown;
}

}  // namespace
}  // namespace svctest
