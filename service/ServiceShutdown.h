// How the service ends: on SIGTERM, SIGINT or SIGHUP, and when its bus
// connection is lost, it stops its work on the module, lets the final status
// of a stopped operation go out and leaves the event loop. A signal that
// comes while a method is served is taken up when the method returns (within
// its deadline); every call that has not begun by then is refused at once;
// the stop of a running operation then has what is left of a method's
// deadline counted from the signal, so that the service has ended within
// that deadline.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace tsfinger {

class FingerService;

// Gives `name` back to the bus and answers, before this returns, every call
// the bus passed on to this process until it let the name go (each is
// served as the service serves calls then: refused). A call that comes
// later is answered by the bus: the name has no owner.
void giveNameBack(QDBusConnection &bus, const QString &name);

class ServiceShutdown : public QObject {
    Q_OBJECT
public:
    // Installs the handlers of the three signals at once: from here on they
    // no longer end the process where it stands. The shutdown itself runs on
    // the event loop.
    explicit ServiceShutdown(QObject *parent = nullptr);
    ~ServiceShutdown() override;
    ServiceShutdown(const ServiceShutdown &) = delete;
    ServiceShutdown &operator=(const ServiceShutdown &) = delete;

    // The service to stop, and the bus on which it holds `name`: the end of
    // that connection ends the service too.
    void watch(FingerService *service, QDBusConnection bus, const QString &name);

    // Whether a stop signal has arrived (its handler records that at once,
    // before the event loop takes it up): from then on no call begins.
    static bool signalled();

    // Exit status of the event loop: 0 after a signal, 1 after the bus was lost.
    static constexpr int kSignalled = 0;
    static constexpr int kBusLost = 1;

private slots:
    void signalArrived();
    void busDisconnected();

private:
    // `leftMs`: how much of the method deadline is left for the stop of a
    // running operation, counted from the signal's arrival.
    void begin(int exitCode, uint64_t leftMs);
    void finish(int exitCode);

    FingerService *service_ = nullptr;
    QDBusConnection bus_;
    QString name_;
    QSocketNotifier *notifier_ = nullptr;
    bool begun_ = false;
};

}  // namespace tsfinger
