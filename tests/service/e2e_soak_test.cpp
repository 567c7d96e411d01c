// End to end soak: many enroll/verify/delete cycles with exactly one final
// status per operation and flat memory, and twenty clients reading and
// listing while a verification waits.
#include <QDBusPendingCall>
#include <QDBusPendingReply>

#include "ServiceFixture.h"

namespace svctest {
namespace {

TEST_F(ServiceTest, SoakOfEnrollVerifyDeleteCycles)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    long warmRss = -1;
    for (int i = 0; i < kSoakCycles; ++i) {
        ASSERT_EQ(enroll("alice", "thumb"), 0) << "cycle " << i;
        ASSERT_EQ(verify(true), 0) << "cycle " << i;
        ASSERT_TRUE(client->ok("DeleteFinger", {QString("alice"), QString("thumb")})) << "cycle " << i;
        ASSERT_TRUE(model().enrolledSlots().empty()) << "cycle " << i;
        if (i == kSoakCycles / 5)
            warmRss = service->residentKb();
    }
    // One final status per operation, nothing more.
    EXPECT_EQ(finals(), static_cast<size_t>(kSoakCycles));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").size(), static_cast<size_t>(kSoakCycles));
    const long endRss = service->residentKb();
    std::cout << "service resident memory: " << warmRss << " kB after " << kSoakCycles / 5 << " cycles, " << endRss
              << " kB after " << kSoakCycles << "\n";
#ifndef COSAPI_SANITIZE_BUILD
    // (Under AddressSanitizer freed memory sits in its quarantine, so the
    // resident size says nothing there.)
    EXPECT_LT(endRss - warmRss, 2048) << "memory grows with the cycles";
#endif
}

TEST_F(ServiceTest, TwentyClientsReadAndListWhileAVerificationWaits)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(claimUnlessATimeWasMissed("alice"));
    ASSERT_EQ(enroll("alice", "thumb"), 0);
    ASSERT_TRUE(client->ok("Verify", {QString("thumb")}));
    ASSERT_TRUE(client->waitFor([&] { return model().activity() == modsim::ModuleModel::Activity::Verifying; }));

    std::vector<Client *> readers;
    for (int i = 0; i < 20; ++i)
        readers.push_back(&newClient(QString("reader%1").arg(i)));
    std::vector<QDBusPendingCall> pending;
    for (int round = 0; round < 3; ++round) {
        for (Client *r : readers) {
            QDBusMessage get =
                QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "GetAll");
            get.setArguments({QString(kInterface)});
            pending.push_back(r->connection().asyncCall(get));
            QDBusMessage list = QDBusMessage::createMethodCall(kService, kPath, kInterface, "ListFingers");
            list.setArguments({QString("alice")});
            pending.push_back(r->connection().asyncCall(list));
        }
    }
    for (QDBusPendingCall &p : pending) {
        p.waitForFinished();
        ASSERT_FALSE(p.isError()) << p.error().message().toStdString();
        const QDBusMessage reply = p.reply();
        if (reply.signature() == "as") {
            EXPECT_EQ(reply.arguments().first().toStringList(), QStringList{"thumb"});
        }
    }
    // The verification was only paused: it still waits, and ends once.
    EXPECT_EQ(model().activity(), modsim::ModuleModel::Activity::Verifying);
    model().queueVerifyMatch();
    ASSERT_TRUE(client->waitVerifyStatus());
    EXPECT_EQ(client->signalsNamed("VerifyStatus").back().code, 0);
    // Every reader has all that the service sent once it has the marker sent after.
    const QString marker = client->emitMarker();
    ASSERT_TRUE(client->waitMarker(marker));
    EXPECT_EQ(client->signalsNamed("VerifyStatus").size(), 1u);
    for (Client *r : readers) {
        ASSERT_TRUE(r->waitMarker(marker));
        EXPECT_EQ(r->signalsNamed("VerifyStatus").size(), 1u);
    }
}

}  // namespace
}  // namespace svctest
