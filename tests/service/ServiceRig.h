// Test rig of the fingerprint service: a private system-like bus that
// includes the service's own policy, a simulated module (USB under umockdev
// or serial on a pseudo-terminal found by the port scan), the service
// process itself, and D-Bus clients that record its signals.
#pragma once

#include <sys/types.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "keys/WbfFingerKey.h"
#include "module/ModuleModel.h"

namespace usbsim {
class UsbSimTestbed;
class UsbSimDevice;
class UsbDeviceModel;
struct DeviceSpec;
}  // namespace usbsim
namespace cosapi_sim {
class PtyDevice;
}

namespace svctest {

extern const char kService[];
extern const char kPath[];
extern const char kInterface[];

enum class Road { Usb, Serial };

// A temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A private dbus-daemon configured like the system bus (deny by default),
// with the service's policy file from the source tree. `openPolicy` adds a
// mandatory rule that lets every user call the service, to show the
// service's own checks behind a bus that lets everything through.
class PrivateBus {
public:
    explicit PrivateBus(bool openPolicy = false);
    ~PrivateBus();
    bool ok() const { return !address_.empty(); }
    const std::string &address() const { return address_; }
    // Where the bus looks for activation files (empty until a test puts
    // one there): a call to a name that nobody owns starts the program that
    // such a file names, as the system bus does.
    std::string serviceDir() const { return dir_.path() + "/services"; }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
};

// A simulated module on one road. The model outlives its transport.
class SimulatedModule {
public:
    // `sameChannelKeyAs`: the module shares that module's channel key (the
    // service knows one), as modules of one production do; it signs with a
    // key of its own all the same.
    SimulatedModule(Road road, modsim::ModuleConfig config, const SimulatedModule *sameChannelKeyAs = nullptr);
    ~SimulatedModule();
    modsim::ModuleModel &model() { return *model_; }
    Road road() const { return road_; }
    // The public key of the module's own signing key (hex), for the service.
    std::string signingKeyHex() const;
    std::string channelKeyHex() const;
    // What a child needs to reach the module: the umockdev environment on
    // the USB road, the pseudo-terminal on the serial road.
    std::vector<std::string> childEnvironment() const;
    std::string ptyPath() const;

    // Pulls the module out: a USB module leaves the bus (every transfer
    // fails from then on); a serial adapter hangs up its line. The module is
    // out when this returns, except a serial module that holds a command,
    // which hangs up once the test lets the command go.
    void unplug();
    // Plugs it in again, with its store as it was: on USB at the next free
    // address, as a new device; on the serial line as a new pseudo-terminal
    // behind the same port name.
    void plugBackIn();
    // Attaches another USB device beside a USB module, on its bus, at
    // `address`: one the service is to leave alone (a firmware loader).
    usbsim::UsbSimDevice &attachUsbBeside(int address, const usbsim::DeviceSpec &spec,
                                          std::shared_ptr<usbsim::UsbDeviceModel> model);
    // How many times a process opened the module's device node (USB) or its
    // line (serial) since it was last plugged in; the rig's own descriptors
    // not counted.
    unsigned hostOpens() const;
    // The process that had the module open was killed: on USB its transfers
    // go, as the kernel discards them when a killed process's files close.
    void hostKilled() const;
    // Whether `module` is a simulated module that has not been destroyed.
    static bool alive(const SimulatedModule *module);
    // Waits until the module has sent every answer it owes (a slow module's
    // late answers, ModuleModel::setAnswerDelay) and read every command; the
    // USB harness answers at once and owes nothing.
    bool waitIdle(int timeoutMs = 30000) const;

private:
    void plugUsb();
    void plugSerial();

    Road road_;
    std::unique_ptr<modsim::ModuleModel> model_;
    std::unique_ptr<usbsim::UsbSimTestbed> bed_;
    usbsim::UsbSimDevice *usbDevice_ = nullptr;
    int usbAddress_ = 5;
    std::vector<std::shared_ptr<void>> usb_;  // keeps the USB adapters alive
    std::unique_ptr<cosapi_sim::PtyDevice> pty_;
    TempDir portDir_;
    std::string portLink_;  // the port's node leads here, and here to the pty
};

// A simulated WBF fingerprint key (COS type 25) on the USB road: no session
// key and no genuineness check; its slots carry user IDs.
class SimulatedWbfKey {
public:
    explicit SimulatedWbfKey(keysim::WbfFingerKey::Config config = {});
    ~SimulatedWbfKey();
    keysim::WbfFingerKey &key() { return *key_; }
    std::vector<std::string> childEnvironment() const;

private:
    std::unique_ptr<keysim::WbfFingerKey> key_;
    std::unique_ptr<usbsim::UsbSimTestbed> bed_;
    std::shared_ptr<void> usb_;  // keeps the USB adapter alive
};

// The service program, running against a module on a bus.
class ServiceProcess {
public:
    // `env` entries NAME=VALUE override the defaults (record directory,
    // trusted key, channel key); an entry NAME= with no value removes NAME.
    ServiceProcess(const PrivateBus &bus, const SimulatedModule *module, const std::string &recordDir,
                   std::vector<std::string> env = {});
    ServiceProcess(const PrivateBus &bus, const SimulatedWbfKey &key, const std::string &recordDir,
                   std::vector<std::string> env = {});
    // Several modules at once, all on the serial road (ports ttySIM0,
    // ttySIM1, ... in this order) and sharing one channel key; the service
    // trusts each one's signing key.
    ServiceProcess(const PrivateBus &bus, const std::vector<const SimulatedModule *> &modules,
                   const std::string &recordDir, std::vector<std::string> env = {});
    ~ServiceProcess();
    pid_t pid() const { return pid_; }
    // Waits until the service owns its name and serves calls (its start-up
    // probe found the module); false when it ended first.
    bool waitRegistered(int timeoutMs = 20000);
    // Waits for the process to end; its exit status, or -1000 on time-out.
    int waitExit(int timeoutMs = 20000);
    // Ends the process at once, as a crash does (SIGKILL), and reaps it.
    void crash();
    bool exited() const { return exited_; }
    std::string log() const;
    // Resident memory of the process in kB.
    long residentKb() const;

private:
    // Starts the service with the device's environment; on the serial road
    // through the port helper with `serialPorts` in its scan.
    void launch(std::vector<std::string> overrides, const std::vector<std::string> &serialPorts);

    // On USB the transfers of every module the process was started with go
    // when it ends, as the kernel discards a dead process's transfers.
    void modulesLoseTheirTransfers() const;

    const PrivateBus &bus_;
    const SimulatedModule *module_ = nullptr;
    std::vector<const SimulatedModule *> modules_;
    std::string logPath_;
    TempDir logDir_;
    pid_t pid_ = -1;
    std::atomic<bool> exited_{false};  // set by a crash from a simulator's thread too
};

// The service as the bus starts it (bus activation): an activation file in
// the bus's service directory whose program runs the service at the first
// call to the service's name, with no module on either road (on the USB road
// an empty umockdev testbed, which lists no USB device and no serial port; on
// the serial road a port scan that lists no port).
class ActivatedService {
public:
    ActivatedService(const PrivateBus &bus, const std::string &recordDir);
    ~ActivatedService();
    // Waits until the bus has started the service and it has ended again
    // (as often as `starts` in all); false when it did not within the time.
    bool waitEnded(int starts = 1, int timeoutMs = 20000) const;
    // What every start of the service wrote, one after the other.
    std::string log() const;

private:
    std::unique_ptr<usbsim::UsbSimTestbed> emptyUsb_;
    std::string dir_;  // the bus's service directory
    TempDir work_;
};

struct StatusSignal {
    QString name;  // EnrollStatus, VerifyStatus, Touch
    QString id;
    int code = 0;
    QString msg;
    bool pressed = false;
};

// One connection to the bus: calls the service and records its signals.
class Client : public QObject {
    Q_OBJECT
public:
    // `anySender`: the status signals are taken from whoever sends them (a
    // subscriber that matches only path and interface), not only from the
    // service's name.
    Client(const std::string &address, const QString &connectionName, bool anySender = false);
    ~Client() override;
    bool connected() const { return connection_.isConnected(); }
    QDBusConnection &connection() { return connection_; }
    QString uniqueName() const { return connection_.baseService(); }

    // A method call of the service's interface; the reply or error message.
    QDBusMessage call(const QString &method, const QList<QVariant> &args = {}, int timeoutMs = 60000);
    // Convenience: true when the call got a normal reply.
    bool ok(const QString &method, const QList<QVariant> &args = {});
    QStringList listFingers(const QString &id);
    QVariant property(const QString &name);
    QString introspect();
    void disconnectFromBus();

    std::vector<StatusSignal> signalsSeen() const { return signals_; }
    std::vector<StatusSignal> signalsNamed(const QString &name) const;
    void clearSignals() { signals_.clear(); }
    // Runs the event loop until `done` holds or the time is up.
    bool waitFor(const std::function<bool()> &done, int timeoutMs = 30000);
    // Waits for a VerifyStatus or an EnrollStatus with a final code (0, 1, 4).
    bool waitVerifyStatus(int count = 1, int timeoutMs = 30000);
    bool waitEnrollFinal(int count = 1, int timeoutMs = 30000);

    // A later event that every earlier signal of the service comes before:
    // the service is asked (root's EmitTouch) for a Touch signal with a
    // marker of its own, and waits for it. Markers are not recorded as
    // signals. settle() is both on this client; false when the marker did
    // not come.
    QString emitMarker();
    bool waitMarker(const QString &marker, int timeoutMs = 30000);
    bool settle(int timeoutMs = 30000);
    // The same once the service has gone: a call to the bus itself, whose
    // answer comes after every signal the bus routed here before it.
    void drainFromBus();

public slots:
    void onEnrollStatus(const QString &id, int code, const QString &msg);
    void onVerifyStatus(const QString &id, int code, const QString &msg);
    void onTouch(const QString &id, bool pressed);

private:
    QString name_;
    QDBusConnection connection_;
    std::vector<StatusSignal> signals_;
    std::set<QString> markers_;
};

// What a stuck test case leaves to read: every service process still
// running (its pid and log) and each thread of it and of the test process,
// with the kernel's view of where it waits, and a back trace of every
// thread where gdb is installed. Called by the test entry's watchdog.
std::string describeStuckProcesses();

// Runs a program as the unprivileged user nobody (65534); its exit status
// and everything it printed.
struct Outcome {
    int status = -1;
    std::string output;
};
Outcome runAsNobody(const std::vector<std::string> &argv);
// Runs a program with `env` applied to the test's environment (as
// childEnvironment() does), as root or as nobody; its exit status and
// everything it printed.
Outcome runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env, bool asNobody = false);

// The names in a directory, without "." and "..".
std::set<std::string> dirEntries(const std::string &dir);
// A file's bytes (none when it cannot be read); a file written with these bytes.
modsim::Bytes fileBytes(const std::string &path);
void writeBytes(const std::string &path, const modsim::Bytes &bytes);
bool isFinalEnrollCode(int code);
std::string hexOf(const modsim::Bytes &bytes);

}  // namespace svctest
