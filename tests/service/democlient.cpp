// tsfinger-democlient: drives the fingerprint service through claim,
// enrollment, listing, verification, renaming and deletion on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS), printing each step and each signal as it comes.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

const char kService[] = "com.tessarine.halcyq5.fprint";
const char kPath[] = "/com/tessarine/halcyq5";
const char kInterface[] = "com.tessarine.halcyq5.fprint";

}  // namespace

// Demo wraps one bus connection: it prints every call and its reply, and records the final status
// code of the operation that runToFinal started. The two slots and runToFinal share waitingEnroll_
// and final_.
class Demo : public QObject {
    Q_OBJECT
public:
    explicit Demo(QDBusConnection bus) : bus_(bus)
    {
        // The subscriptions name the service as sender, so only its signals reach the slots. Both
        // are set up before any call, so no status of a later operation can arrive unheard.
        bus_.connect(kService, kPath, kInterface, "EnrollStatus", this, SLOT(enrollStatus(QString, int, QString)));
        bus_.connect(kService, kPath, kInterface, "VerifyStatus", this, SLOT(verifyStatus(QString, int, QString)));
    }

    QDBusMessage call(const QString &method, const QList<QVariant> &args = {})
    {
        QStringList shown;
        // Strings are printed in quotes, so an empty argument still shows as "". Other values,
        // such as Claim's boolean, print through toString.
        for (const QVariant &a : args)
            shown << (a.type() == QVariant::String ? "\"" + a.toString() + "\"" : a.toString());
        std::printf("\n> %s(%s)\n", qPrintable(method), qPrintable(shown.join(", ")));
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
        m.setArguments(args);
        // This blocks for up to 60 s. A time-out comes back as an error message and is printed
        // like any other error.
        const QDBusMessage reply = bus_.call(m, QDBus::Block, 60000);
        if (reply.type() == QDBusMessage::ErrorMessage)
            std::printf("  error %s: %s\n", qPrintable(reply.errorName()), qPrintable(reply.errorMessage()));
        else if (!reply.arguments().isEmpty())
            std::printf("  reply: [%s]\n", qPrintable(reply.arguments().first().toStringList().join(", ")));
        else
            std::printf("  ok\n");
        std::fflush(stdout);
        return reply;
    }

    QVariant property(const char *name)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
        m.setArguments({QString(kInterface), QString(name)});
        const QDBusMessage reply = bus_.call(m);
        // Properties.Get answers with the value wrapped in a QDBusVariant, which is unwrapped
        // here. A reply with no arguments gives an invalid QVariant, and toInt() then reads 0.
        return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first().value<QDBusVariant>().variant();
    }

    // Calls `method`, which starts an operation, and runs the event loop
    // until the operation's final status; its code, or -1. A call that
    // failed starts nothing: no status is waited for.
    int runToFinal(const QString &method, const QList<QVariant> &args)
    {
        // This flag decides which slot may end the wait: EnrollStatus only while Enroll runs,
        // VerifyStatus for every other method.
        waitingEnroll_ = method == "Enroll";
        // final_ is reset before the call, so a status left over from an earlier operation cannot
        // end this wait.
        final_ = -1;
        if (call(method, args).type() == QDBusMessage::ErrorMessage)
            return -1;
        QElapsedTimer t;
        t.start();
        // The loop waits in slices of up to 50 ms for at most 30 s. On time-out final_ is still
        // -1, the same value a refused call returns.
        while (final_ < 0 && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return final_;
    }

public slots:
    void enrollStatus(const QString &id, int code, const QString &msg)
    {
        std::printf("  signal EnrollStatus(id=%s, code=%d, msg=%s)\n", qPrintable(id), code, qPrintable(msg));
        std::fflush(stdout);
        // Only codes 0, 1 and 4 end an enrollment; any other EnrollStatus code is printed and the
        // wait goes on.
        if (waitingEnroll_ && (code == 0 || code == 1 || code == 4))
            final_ = code;
    }
    void verifyStatus(const QString &id, int code, const QString &msg)
    {
        std::printf("  signal VerifyStatus(id=%s, code=%d, msg=%s)  -> %s\n", qPrintable(id), code, qPrintable(msg),
                    code == 0 ? "match" : "no match");
        std::fflush(stdout);
        // Any VerifyStatus code counts as final.
        if (!waitingEnroll_)
            final_ = code;
    }

private:
    QDBusConnection bus_;
    bool waitingEnroll_ = false;
    int final_ = -1;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no system bus at DBUS_SYSTEM_BUS_ADDRESS\n");
        return 2;
    }
    QElapsedTimer t;
    t.start();
    // This polls every 50 ms for up to 20 s until the name is owned. Exit status 2 marks a set-up
    // failure, apart from the 1 that failed steps give.
    while (!bus.interface()->isServiceRegistered(kService)) {
        if (t.elapsed() > 20000) {
            std::fprintf(stderr, "the service did not appear on the bus\n");
            return 2;
        }
        QThread::msleep(50);
    }
    Demo demo(bus);
    int failures = 0;
    // A failed expectation is counted, not fatal, so every later step still runs and prints.
    auto expect = [&](bool ok, const char *what) {
        if (!ok) {
            std::printf("  !! unexpected: %s\n", what);
            ++failures;
        }
    };
    auto ok = [](const QDBusMessage &m) { return m.type() == QDBusMessage::ReplyMessage; };
    auto list = [](const QDBusMessage &m) {
        return m.arguments().isEmpty() ? QStringList{"<error>"} : m.arguments().first().toStringList();
    };

    std::printf("service %s: State=%d Type=%d Capacity=%d\n", qPrintable(demo.property("Name").toString()),
                demo.property("State").toInt(), demo.property("Type").toInt(), demo.property("Capacity").toInt());
    // The steps that follow run under this claim; it is released with false at the end.
    expect(ok(demo.call("Claim", {QString("alice"), true})), "claim");

    expect(demo.runToFinal("Enroll", {QString("alice"), QString("right-thumb")}) == 0,
           "enrollment of right-thumb completes");
    expect(list(demo.call("ListFingers", {QString("alice")})) == QStringList{"right-thumb"}, "one finger listed");

    expect(demo.runToFinal("Verify", {QString("right-thumb")}) == 0, "the first verification matches");
    // The expected codes, 0 and then 1, depend on what the module answers to the two
    // verifications.
    expect(demo.runToFinal("Verify", {QString("right-thumb")}) == 1, "the second verification does not match");

    expect(demo.runToFinal("Enroll", {QString("alice"), QString("right-index")}) == 0,
           "enrollment of right-index completes");
    const QDBusMessage taken =
        demo.call("RenameFinger", {QString("alice"), QString("right-thumb"), QString("right-index")});
    // The refusal is recognised by its error message text alone.
    expect(taken.errorMessage() == "Finger Name Redundant", "a taken name is refused");
    expect(ok(demo.call("RenameFinger", {QString("alice"), QString("right-thumb"), QString("left-thumb")})), "rename");
    // The list is compared in order, so left-thumb must come before right-index.
    expect(list(demo.call("ListFingers", {QString("alice")})) == (QStringList{"left-thumb", "right-index"}),
           "renamed finger listed");

    expect(ok(demo.call("DeleteFinger", {QString("alice"), QString("left-thumb")})), "delete one");
    expect(list(demo.call("ListFingers", {QString("alice")})) == QStringList{"right-index"}, "one finger left");
    expect(ok(demo.call("DeleteAllFingers", {QString("alice")})), "delete all");
    expect(list(demo.call("ListFingers", {QString("alice")})).isEmpty(), "no finger left");
    expect(ok(demo.call("Claim", {QString("alice"), false})), "release");

    std::printf("\n%s\n", failures ? "demonstration FAILED" : "demonstration complete");
    // The process exits with 1 when any expectation failed and 0 otherwise.
    return failures ? 1 : 0;
}

#include "democlient.moc"
