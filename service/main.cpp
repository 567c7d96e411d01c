// tsfinger-service: offers the first fingerprint module found to the
// authentication framework on the system D-Bus.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMetaClassInfo>

#include <libusb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "FingerService.h"
#include "ServiceSettings.h"
#include "ServiceShutdown.h"
#include "deviceEnum.h"

namespace {

const char *classInfo(const QMetaObject *meta, const char *key)
{
    const int index = meta->indexOfClassInfo(key);
    return index < 0 ? nullptr : meta->classInfo(index).value();
}

// libusb stays initialised for the whole run of the service. The library
// opens and closes a libusb context for every enumeration and connection, and
// the service makes many of them (probe threads, reconnections after a module
// was lost); with one context held here, libusb's device monitor and its
// thread are started once instead of being started and stopped by each.
class UsbKeepAlive {
public:
    UsbKeepAlive()
    {
        if (libusb_init(&context_) != LIBUSB_SUCCESS)
            context_ = nullptr;  // the library reports its own failures
    }
    ~UsbKeepAlive()
    {
        if (context_)
            libusb_exit(context_);
    }
    UsbKeepAlive(const UsbKeepAlive &) = delete;
    UsbKeepAlive &operator=(const UsbKeepAlive &) = delete;

private:
    libusb_context *context_ = nullptr;
};

// The end of the process. A probe thread that outlived the enumeration that
// gave up on it may still be inside the library, with its device open; what
// it uses (the library's and libusb's state, static objects) must not be torn
// down under it, so the process then ends without running its clean-up.
int leave(int status)
{
    if (tsfinger::probesRunning()) {
        qDebug("a module probe is still running: ending without clean-up");
        std::fflush(nullptr);
        _exit(status & 0xFF);
    }
    return status;
}

// Why the bus did not give this process `name`. Qt's registerService()
// answers false alone: when RequestName answers that the name has an owner
// already (a normal reply, not an error), and also when the bus refuses the
// name, whose error Qt records on its bus interface only for calls made on
// that interface's own thread, never for this one. The owner is asked for;
// with none, the request is made once more here, to read the bus's refusal.
QString whyNotOwned(const QDBusConnection &bus, const QString &name)
{
    QDBusConnectionInterface *busInterface = bus.interface();
    if (!bus.isConnected() || !busInterface)
        return QStringLiteral("not connected to the bus: %1").arg(bus.lastError().message());
    const QDBusReply<QString> owner = busInterface->serviceOwner(name);
    if (owner.isValid())
        return QStringLiteral("the name is owned by %1").arg(owner.value());
    const QString busName = QStringLiteral("org.freedesktop.DBus");
    QDBusMessage request =
        QDBusMessage::createMethodCall(busName, QStringLiteral("/org/freedesktop/DBus"), busName, "RequestName");
    const uint doNotQueue = 4;
    request << name << doNotQueue;
    const QDBusMessage reply = bus.call(request);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        QString why = QStringLiteral("the bus refused the name: %1 %2").arg(reply.errorName(), reply.errorMessage());
        if (reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"))
            why += QStringLiteral(" (only root may own it, once the bus has read the service's policy %1.conf: "
                                  "installed in /usr/share/dbus-1/system.d or /etc/dbus-1/system.d, then "
                                  "systemctl reload dbus)")
                       .arg(name);
        return why;
    }
    // The name was free again by now: its owner had left meanwhile. It is
    // given back, since this process ends.
    busInterface->unregisterService(name);
    return QStringLiteral("the name is owned by another connection, which has left since");
}

// What --help prints: the daemon takes no other argument; its settings come
// from the environment.
void usage(FILE *out)
{
    std::fprintf(out, "usage: tsfinger-service [-h | --help | --version]\n"
                      "\n"
                      "Offers the first fingerprint module found to the authentication framework on\n"
                      "the system D-Bus as com.tessarine.halcyq5.fprint, until SIGTERM, SIGINT or\n"
                      "SIGHUP. Without an argument the daemon starts; it is normally started by\n"
                      "systemd (systemctl start tsfinger-service) or at the first call to its name.\n"
                      "\n"
                      "  -h, --help  print this text and exit\n"
                      "  --version   print the version and exit\n"
                      "\n"
                      "Settings (environment): TSFINGER_RECORD_DIR, TSFINGER_GENUINE_SM2_PUBKEYS,\n"
                      "COSAPI_FPMODULE_SM2_PUBKEY, DBUS_SYSTEM_BUS_ADDRESS. The log goes to standard\n"
                      "error. See tsfinger-service(8).\n");
}

// The options: each prints and exits. The daemon itself takes no argument.
enum class Option { Help, Version };
struct OptionName {
    const char *name;
    Option option;
};
constexpr OptionName kOptions[] = {{"--help", Option::Help}, {"-h", Option::Help}, {"--version", Option::Version}};

const OptionName *findOption(const char *arg)
{
    for (const OptionName &o : kOptions)
        if (std::strcmp(arg, o.name) == 0)
            return &o;
    return nullptr;
}

// Prints what `option` prints; 0, or 1 when standard output did not take it
// all (closed, or a full device), which is said on standard error.
int printOption(Option option)
{
    if (option == Option::Help)
        usage(stdout);
    else
        std::printf("tsfinger-service %s\n", TSFINGER_VERSION);
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    const int error = errno;
    std::fprintf(stderr, "tsfinger-service: the text could not be written to standard output%s%s\n",
                 error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    // The arguments are read before anything of the daemon starts: no option
    // takes the bus name or touches a module. Every argument must be an
    // option, and the first one given is done: an argument that is none is
    // named, wherever it stands.
    const OptionName *first = nullptr;
    for (int i = 1; i < argc; ++i) {
        const OptionName *given = findOption(argv[i]);
        if (!given) {
            std::fprintf(
                stderr,
                "tsfinger-service: unknown argument \"%s\"; the daemon takes none but -h, --help and --version\n\n",
                argv[i]);
            usage(stderr);
            return 2;
        }
        if (!first)
            first = given;
    }
    if (first)
        return printOption(first->option);
    QCoreApplication app(argc, argv);
    // From here a stop signal waits for the event loop instead of ending the
    // process where it stands.
    tsfinger::ServiceShutdown shutdown;
    const UsbKeepAlive usb;

    tsfinger::ServiceSettings settings;
    std::string error;
    if (!tsfinger::loadSettings(settings, error)) {
        // A malformed setting is never replaced by its default.
        qCritical("refusing to start: %s", error.c_str());
        return -1;
    }

    // Owned here, so that the module's connection is closed at the end.
    std::unique_ptr<tsfinger::FingerServiceContext> context(new tsfinger::FingerServiceContext);
    auto *service = new tsfinger::FingerService(context.get(), settings);
    QDBusConnection bus = QDBusConnection::systemBus();

    const char *interface = classInfo(service->metaObject(), "D-Bus Interface");
    if (!interface) {
        qDebug("get D-Bus Interface info failed");
        return -1;
    }
    const char *path = classInfo(service->metaObject(), "D-Bus ObjPath");
    if (!path) {
        qDebug("get D-Bus ObjPath info failed");
        return -1;
    }
    // The object is in place before the name is taken, so that no call to
    // the name finds it missing; calls wait until the event loop runs.
    qDebug("D-Bus ObjPath: %s", path);
    if (!bus.registerObject(QString::fromLatin1(path), context.get(), QDBusConnection::ExportAdaptors)) {
        qDebug("registerService failed");
        return -1;
    }
    // The name before any module is touched: an instance that cannot have
    // it (another one serves the module) opens nothing and sends nothing,
    // since a probe would reset the running instance's session with the
    // module.
    qDebug("D-Bus Interface: %s", interface);
    if (!bus.registerService(QString::fromLatin1(interface))) {
        qDebug("registerService failed: %s", qPrintable(whyNotOwned(bus, QString::fromLatin1(interface))));
        return -1;
    }
    service->findModule();
    if (service->deviceCount() == 0) {
        qDebug("device not connected");
        // A call that came meanwhile (the one that started the service by
        // bus activation, above all) is answered that no module is attached,
        // not left to the bus's "no reply" once the process has gone.
        service->refuseForWantOfModule();
        tsfinger::giveNameBack(bus, QString::fromLatin1(interface));
        return leave(-1);
    }
    shutdown.watch(service, bus, QString::fromLatin1(interface));
    // Once the name is this process's own (a second instance never touches
    // the records) and before the first call is served.
    service->sweepRecords();
    const int status = app.exec();
    qDebug("service stopped, exit status %d", status);
    return leave(status);
}
