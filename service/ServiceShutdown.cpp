// The service's end on a signal or on the loss of its bus: the signal
// handler only writes to a pipe; the event loop stops the service.
#include "ServiceShutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>

#include "FingerService.h"

namespace tsfinger {

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Read end and write end of the pipe from the signal handler to the event
// loop (the handler may only do what is safe in a signal handler).
int g_signalPipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
    const int saved = errno;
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
    qDebug("signal %d: stopping the service", last);
    begin(kSignalled);
}

void ServiceShutdown::busDisconnected()
{
    qWarning("lost the connection to the system bus: stopping the service");
    begin(kBusLost);
}

void ServiceShutdown::begin(int exitCode)
{
    if (begun_)
        return;
    begun_ = true;
    if (service_)
        service_->shutdown();
    // Queued behind the final status that a stopped worker has queued to
    // this thread, so that the status is sent before the service leaves.
    QMetaObject::invokeMethod(
        this, [this, exitCode] { finish(exitCode); }, Qt::QueuedConnection);
}

void ServiceShutdown::finish(int exitCode)
{
    // The object stays registered: the final status is sent from it. The name
    // is given back with a call that waits for the bus's answer, sent after
    // the status, so the status has reached the bus when it returns.
    if (bus_.isConnected())
        bus_.unregisterService(name_);
    QCoreApplication::exit(exitCode);
}

}  // namespace tsfinger
