// The service's end on a signal or on the loss of its bus: the signal
// handler only writes to a pipe; the event loop stops the service.
#include "ServiceShutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <time.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "ExchangeBound.h"
#include "FingerService.h"

namespace tsfinger {

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Read end and write end of the pipe from the signal handler to the event
// loop (the handler may only do what is safe in a signal handler).
int g_signalPipe[2] = {-1, -1};

// When the first stop signal came (monotonic milliseconds; 0: none yet).
std::atomic<int64_t> g_firstSignalMs{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "written by the signal handler");

int64_t monotonicMs()
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void onSignal(int signalNumber)
{
    const int saved = errno;
    int64_t none = 0;
    // Never 0, which stands for "no signal yet".
    g_firstSignalMs.compare_exchange_strong(none, std::max<int64_t>(1, monotonicMs()));
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request to stop: nothing is lost.
    if (write(g_signalPipe[1], &byte, 1) < 0) {
    }
    errno = saved;
}

}  // namespace

ServiceShutdown::ServiceShutdown(QObject *parent) : QObject(parent), bus_(QString())
{
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("no pipe for the shutdown signals: %s", strerror(errno));
        return;
    }
    notifier_ = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ServiceShutdown::signalArrived);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        sigaction(s, &action, nullptr);
}

ServiceShutdown::~ServiceShutdown()
{
    if (!notifier_)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals)
        sigaction(s, &action, nullptr);
    delete notifier_;
    for (int &fd : g_signalPipe) {
        close(fd);
        fd = -1;
    }
}

bool ServiceShutdown::signalled()
{
    return g_firstSignalMs.load() != 0;
}

void ServiceShutdown::watch(FingerService *service, QDBusConnection bus, const QString &name)
{
    service_ = service;
    bus_ = bus;
    name_ = name;
    // The bus library reports the end of the connection as this local signal.
    bus_.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
                 QStringLiteral("Disconnected"), this, SLOT(busDisconnected()));
}

void ServiceShutdown::signalArrived()
{
    unsigned char byte = 0;
    int last = 0;
    while (read(g_signalPipe[0], &byte, 1) == 1)
        last = byte;
    // The time a method served meanwhile took counts: the service ends
    // within the deadline from the signal on.
    const int64_t arrived = g_firstSignalMs.load();
    const int64_t since = arrived > 0 ? monotonicMs() - arrived : 0;
    const uint64_t left = since <= 0
                              ? kMethodDeadlineMs
                              : kMethodDeadlineMs - std::min<uint64_t>(kMethodDeadlineMs, static_cast<uint64_t>(since));
    qDebug("signal %d: stopping the service", last);
    begin(kSignalled, left);
}

void ServiceShutdown::busDisconnected()
{
    qWarning("lost the connection to the system bus: stopping the service");
    begin(kBusLost, kMethodDeadlineMs);
}

void ServiceShutdown::begin(int exitCode, uint64_t leftMs)
{
    if (begun_)
        return;
    begun_ = true;
    if (service_)
        service_->shutdown(Deadline::in(leftMs));
    // Queued behind the final status that a stopped worker has queued to
    // this thread, so that the status is sent before the service leaves.
    QMetaObject::invokeMethod(
        this, [this, exitCode] { finish(exitCode); }, Qt::QueuedConnection);
}

void giveNameBack(QDBusConnection &bus, const QString &name)
{
    // The object stays registered: a final status is sent from it, and the
    // calls waiting for it are refused by it. The name is given back with a
    // call that waits for the bus's answer, so whatever was sent before (a
    // final status) has reached the bus when it returns.
    if (!bus.isConnected())
        return;
    bus.unregisterService(name);
    // Every call the bus passed on to the service before it let the name go
    // is here, or on its way: the bus keeps the order of what it sends this
    // connection, and so does the bus library's dispatch (which holds every
    // message back until the event loop has first run; the answer to the
    // call above passes it by). A signal this process sends itself through
    // the bus now therefore comes after each of them: once it is here, each
    // has been served (refused) rather than left to go with the process
    // unanswered. A call to itself would not do: the bus library answers it
    // in the process.
    QEventLoop loop;
    const QString path = QString::fromLatin1(kObjectPath);
    const QString member = QStringLiteral("NameGivenBack");
    bus.connect(bus.baseService(), path, name, member, &loop, SLOT(quit()));
    QTimer::singleShot(static_cast<int>(kMethodDeadlineMs), &loop, &QEventLoop::quit);
    if (bus.send(QDBusMessage::createTargetedSignal(bus.baseService(), path, name, member)))
        loop.exec();
    bus.disconnect(bus.baseService(), path, name, member, &loop, SLOT(quit()));
    // The calls that the bus library took in before the signal came back
    // are posted to this thread: they are served here, before the process
    // leaves (a signal to itself can also come back without waiting behind
    // them). One more call that waits for the bus's answer brings in what was
    // still on its way, and that is served too.
    QCoreApplication::processEvents();
    bus.interface()->isServiceRegistered(name);
    QCoreApplication::processEvents();
}

void ServiceShutdown::finish(int exitCode)
{
    // Every call not yet begun is refused: the service is shutting down.
    giveNameBack(bus_, name_);
    QCoreApplication::exit(exitCode);
}

}  // namespace tsfinger
