// Test rig of the fingerprint service: private bus, simulated module,
// service process and recording clients.
#include "ServiceRig.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "module/ModulePtyAdapter.h"
#include "module/ModuleUsbAdapters.h"
#include "serial/PtyDevice.h"
#include "usb/UsbSim.h"

namespace svctest {

const char kService[] = "com.tessarine.halcyq5.fprint";
const char kPath[] = "/com/tessarine/halcyq5";
const char kInterface[] = "com.tessarine.halcyq5.fprint";

namespace {

const char kSimulatedPortPrefix[] = "ttySIM";  // ttySIM0, ttySIM1, ...

// Builds argv/envp arrays that stay valid until exec.
struct CStrings {
    CStrings(const CStrings &) = delete;
    CStrings &operator=(const CStrings &) = delete;
    std::vector<std::string> strings;
    std::vector<char *> pointers;
    explicit CStrings(std::vector<std::string> s) : strings(std::move(s))
    {
        for (std::string &x : strings)
            pointers.push_back(&x[0]);
        pointers.push_back(nullptr);
    }
};

// The current environment without the umockdev preload, with `overrides`
// applied (NAME=VALUE sets, NAME= removes).
std::vector<std::string> childEnvironment(const std::vector<std::string> &overrides)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind("UMOCKDEV_DIR=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    for (const std::string &o : overrides) {
        const std::string name = o.substr(0, o.find('=') + 1);
        env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string &e) { return e.rfind(name, 0) == 0; }),
                  env.end());
        if (o.size() > name.size())
            env.push_back(o);
    }
    return env;
}

// In a forked child: closes every descriptor above `keep` that the test
// process had open (a pseudo-terminal's master, sockets), so that the child
// holds only what it is meant to.
void closeInherited(int keep)
{
    const long max = sysconf(_SC_OPEN_MAX);
    for (int fd = keep + 1; fd < (max > 0 ? max : 1024); ++fd)
        close(fd);
}

// In a forked child: the child is killed when the test process ends, however
// it ends (a crash or an abort included), so no bus or service outlives it.
void dieWithParent()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

bool waitChild(pid_t pid, int timeoutMs, int &status)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
}

void killAndReap(pid_t pid)
{
    if (pid <= 0)
        return;
    int status = 0;
    kill(pid, SIGTERM);
    if (!waitChild(pid, 10000, status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// Service processes still running, by pid, with their logs: read by the
// watchdog of a stuck test case from another thread.
std::mutex gLiveMutex;
std::map<pid_t, std::string> gLiveServices;

std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each thread of `pid`: its name, the kernel function it sleeps in and the
// system call it is inside (number and arguments).
std::string threadStates(pid_t pid)
{
    std::string out;
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    for (const std::string &tid : dirEntries(taskDir)) {
        const std::string base = taskDir + "/" + tid + "/";
        std::string comm = fileText(base + "comm");
        std::string syscall = fileText(base + "syscall");
        comm.erase(std::remove(comm.begin(), comm.end(), '\n'), comm.end());
        syscall.erase(std::remove(syscall.begin(), syscall.end(), '\n'), syscall.end());
        out += "  thread " + tid + " (" + comm + ") wchan=" + fileText(base + "wchan") + " syscall=" + syscall + "\n";
    }
    return out;
}

// Back traces of every thread of `pid` by gdb, when it is installed. The
// traces go through a file: `pid` may be this process, stopped while gdb
// writes.
std::string backTraces(pid_t pid)
{
    if (std::system("command -v gdb >/dev/null 2>&1") != 0)
        return "  (no gdb: no back traces)\n";
    char path[] = "/tmp/tsfinger-bt.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    const std::string cmd = "gdb -p " + std::to_string(pid) +
                            " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt 30' >" + path + " 2>&1";
    if (std::system(cmd.c_str()) != 0) {
    }
    const std::string out = fileText(path);
    unlink(path);
    return out;
}

}  // namespace

std::string describeStuckProcesses()
{
    std::map<pid_t, std::string> live;
    {
        std::lock_guard<std::mutex> lock(gLiveMutex);
        live = gLiveServices;
    }
    std::string out;
    for (const auto &service : live) {
        // The end of the log: what the service did last.
        std::string log = fileText(service.second);
        size_t from = log.size();
        for (int lines = 0; from > 0 && lines <= 400; --from)
            lines += log[from - 1] == '\n' ? 1 : 0;
        out += "---- service " + std::to_string(service.first) + " log (end) ----\n" + log.substr(from);
        out += "---- service " + std::to_string(service.first) + " threads ----\n" + threadStates(service.first);
        out += backTraces(service.first);
    }
    out += "---- test process threads ----\n" + threadStates(getpid()) + backTraces(getpid());
    return out;
}

std::set<std::string> dirEntries(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

modsim::Bytes fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return modsim::Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string &path, const modsim::Bytes &bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool isFinalEnrollCode(int code)
{
    return code == 0 || code == 1 || code == 4;
}

std::string hexOf(const modsim::Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// ---------------------------------------------------------------------------

TempDir::TempDir()
{
    char tmpl[] = "/tmp/tsfinger-test.XXXXXX";
    if (mkdtemp(tmpl)) {
        path_ = tmpl;
        chmod(path_.c_str(), 0755);  // the bus socket must be reachable for nobody
    }
}

TempDir::~TempDir()
{
    if (!path_.empty()) {
        const std::string cmd = "rm -rf '" + path_ + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
}

// ---------------------------------------------------------------------------

PrivateBus::PrivateBus(bool openPolicy)
{
    const std::string socket = dir_.path() + "/system_bus_socket";
    const std::string config = dir_.path() + "/system.conf";
    std::string conf = fileText(TSFINGER_BUS_TEMPLATE);
    auto fill = [&conf](const std::string &key, const std::string &value) {
        for (size_t at = conf.find(key); at != std::string::npos; at = conf.find(key, at + value.size()))
            conf.replace(at, key.size(), value);
    };
    fill("@SOCKET@", socket);
    fill("@POLICY@", TSFINGER_POLICY_FILE);
    mkdir(serviceDir().c_str(), 0755);
    fill("@EXTRA@", "<servicedir>" + serviceDir() + "</servicedir>\n  " +
                        (openPolicy ? "<policy context=\"mandatory\">\n"
                                      "    <allow send_destination=\"com.tessarine.halcyq5.fprint\"/>\n"
                                      "  </policy>"
                                    : ""));
    std::ofstream(config) << conf;

    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return;
    CStrings argv({"dbus-daemon", "--nofork", "--config-file=" + config, "--print-address=3"});
    CStrings envp(childEnvironment({}));
    const std::string daemonLog = dir_.path() + "/dbus-daemon.log";
    pid_ = fork();
    if (pid_ == 0) {
        close(pipeFd[0]);
        dieWithParent();
        // Neither output stays on the test's own: a daemon left behind would
        // keep the test harness waiting for the end of it.
        const int logFd = open(daemonLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (logFd >= 0) {
            dup2(logFd, 1);
            dup2(logFd, 2);
        }
        dup2(pipeFd[1], 3);
        closeInherited(3);
        execvpe("dbus-daemon", argv.pointers.data(), envp.pointers.data());
        _exit(127);
    }
    close(pipeFd[1]);
    std::string line;
    char c;
    while (read(pipeFd[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(pipeFd[0]);
    address_ = line;
}

PrivateBus::~PrivateBus()
{
    killAndReap(pid_);
}

// ---------------------------------------------------------------------------

namespace {

// The simulated modules alive now: a service process may outlive the module
// it was started with (a test that replaces both), and then has no module
// to tell of its end.
std::mutex gModulesMutex;
std::set<const SimulatedModule *> gLiveModules;

}  // namespace

SimulatedModule::SimulatedModule(Road road, modsim::ModuleConfig config, const SimulatedModule *sameChannelKeyAs)
    : road_(road)
{
    {
        std::lock_guard<std::mutex> lock(gModulesMutex);
        gLiveModules.insert(this);
    }
    config.link = road == Road::Usb ? modsim::ModuleLink::UsbHid : modsim::ModuleLink::Serial;
    model_ =
        sameChannelKeyAs
            ? std::make_unique<modsim::ModuleModel>(config, modsim::Sm2KeyPair(sameChannelKeyAs->model_->privateKey()))
            : std::make_unique<modsim::ModuleModel>(config);
    // The module signs challenges with a key of its own, not its channel key.
    model_->setSigningKey(modsim::Sm2KeyPair());
    if (road == Road::Usb) {
        bed_ = std::make_unique<usbsim::UsbSimTestbed>();
        plugUsb();
    } else {
        portLink_ = portDir_.path() + "/port";
        plugSerial();
    }
}

void SimulatedModule::plugSerial()
{
    pty_ = std::make_unique<cosapi_sim::PtyDevice>(std::make_shared<modsim::PtyModule>(*model_));
    unlink(portLink_.c_str());
    if (symlink(pty_->path().c_str(), portLink_.c_str()) != 0)
        perror("symlink");
}

SimulatedModule::~SimulatedModule()
{
    {
        std::lock_guard<std::mutex> lock(gModulesMutex);
        gLiveModules.erase(this);
    }
    pty_.reset();
    bed_.reset();
}

bool SimulatedModule::alive(const SimulatedModule *module)
{
    std::lock_guard<std::mutex> lock(gModulesMutex);
    return gLiveModules.count(module) > 0;
}

void SimulatedModule::plugUsb()
{
    auto dev = modsim::makeUsbHidModule(*model_);
    usbDevice_ = &bed_->AddDevice(1, usbAddress_++, modsim::usbHidModuleSpec(), dev.adapter);
    usb_.push_back(std::make_shared<modsim::UsbModule<modsim::UsbHidModuleHandler>>(dev));
}

usbsim::UsbSimDevice &SimulatedModule::attachUsbBeside(int address, const usbsim::DeviceSpec &spec,
                                                       std::shared_ptr<usbsim::UsbDeviceModel> model)
{
    return bed_->AddDevice(1, address, spec, std::move(model));
}

void SimulatedModule::unplug()
{
    if (road_ == Road::Usb && usbDevice_) {
        usbDevice_->Unplug();
        usbDevice_ = nullptr;
    } else if (road_ == Road::Serial && pty_) {
        cosapi_sim::SerialScript hangUp;
        hangUp.vanish();
        pty_->play(hangUp);
        // The device thread hangs up; the module is out once it has, so that
        // what the test does next meets no module (on a busy machine the
        // thread may run late). A module that holds a command hangs up only
        // after the test lets the command go.
        if (!model_->waitHeld(0) && !pty_->waitGone(20000))
            std::cerr << "the serial module did not hang up its line\n";
    }
}

void SimulatedModule::plugBackIn()
{
    if (road_ == Road::Usb) {
        if (!usbDevice_)
            plugUsb();
    } else {
        pty_.reset();
        plugSerial();
    }
}

unsigned SimulatedModule::hostOpens() const
{
    if (road_ == Road::Usb)
        return usbDevice_ ? static_cast<unsigned>(usbDevice_->OpenCount()) : 0;
    return pty_ ? pty_->hostOpens() : 0;
}

void SimulatedModule::hostKilled() const
{
    if (road_ == Road::Usb && usbDevice_)
        usbDevice_->HostsKilled();
}

bool SimulatedModule::waitIdle(int timeoutMs) const
{
    return !pty_ || pty_->waitIdle(timeoutMs);
}

std::string SimulatedModule::signingKeyHex() const
{
    return hexOf(model_->signingPublicKey());
}
std::string SimulatedModule::channelKeyHex() const
{
    return hexOf(model_->publicKey());
}

std::vector<std::string> SimulatedModule::childEnvironment() const
{
    return bed_ ? bed_->ChildEnvironment() : std::vector<std::string>{};
}

std::string SimulatedModule::ptyPath() const
{
    return portLink_;
}

// ---------------------------------------------------------------------------

SimulatedWbfKey::SimulatedWbfKey(keysim::WbfFingerKey::Config config)
    : key_(std::make_unique<keysim::WbfFingerKey>(config)), bed_(std::make_unique<usbsim::UsbSimTestbed>())
{
    keysim::UsbWbfKey usb = keysim::makeUsbWbfKey(*key_);
    bed_->AddDevice(1, 9, modsim::usbWbfModuleSpec(keysim::kWbfKeyProductId), usb.adapter);
    usb_ = usb.handler;
}

SimulatedWbfKey::~SimulatedWbfKey()
{
    bed_.reset();
}

std::vector<std::string> SimulatedWbfKey::childEnvironment() const
{
    return bed_->ChildEnvironment();
}

// ---------------------------------------------------------------------------

ServiceProcess::ServiceProcess(const PrivateBus &bus, const SimulatedModule *module, const std::string &recordDir,
                               std::vector<std::string> env)
    : bus_(bus), module_(module), modules_{module}
{
    std::vector<std::string> overrides = {"TSFINGER_RECORD_DIR=" + recordDir};
    if (module) {
        overrides.push_back("TSFINGER_GENUINE_SM2_PUBKEYS=" + module->signingKeyHex());
        overrides.push_back("COSAPI_FPMODULE_SM2_PUBKEY=" + module->channelKeyHex());
        for (const std::string &e : module->childEnvironment())
            overrides.push_back(e);
    }
    overrides.insert(overrides.end(), env.begin(), env.end());
    launch(overrides, module && module->road() == Road::Serial ? std::vector<std::string>{module->ptyPath()}
                                                               : std::vector<std::string>{});
}

ServiceProcess::ServiceProcess(const PrivateBus &bus, const std::vector<const SimulatedModule *> &modules,
                               const std::string &recordDir, std::vector<std::string> env)
    : bus_(bus), module_(modules.empty() ? nullptr : modules.front()), modules_(modules)
{
    std::string signingKeys;
    std::vector<std::string> ports;
    for (const SimulatedModule *m : modules) {
        signingKeys += (signingKeys.empty() ? "" : ",") + m->signingKeyHex();
        ports.push_back(m->ptyPath());
    }
    std::vector<std::string> overrides = {"TSFINGER_RECORD_DIR=" + recordDir,
                                          "TSFINGER_GENUINE_SM2_PUBKEYS=" + signingKeys};
    if (module_)
        overrides.push_back("COSAPI_FPMODULE_SM2_PUBKEY=" + module_->channelKeyHex());
    overrides.insert(overrides.end(), env.begin(), env.end());
    launch(overrides, ports);
}

ServiceProcess::ServiceProcess(const PrivateBus &bus, const SimulatedWbfKey &key, const std::string &recordDir,
                               std::vector<std::string> env)
    : bus_(bus)
{
    std::vector<std::string> overrides = {"TSFINGER_RECORD_DIR=" + recordDir};
    for (const std::string &e : key.childEnvironment())
        overrides.push_back(e);
    overrides.insert(overrides.end(), env.begin(), env.end());
    launch(overrides, {});
}

void ServiceProcess::launch(std::vector<std::string> overrides, const std::vector<std::string> &serialPorts)
{
    logPath_ = logDir_.path() + "/service.log";
    overrides.insert(overrides.begin(), {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_.address(), "QT_LOGGING_RULES=*.debug=true",
                                         "QT_FORCE_STDERR_LOGGING=1"});
    // The test's own preload is dropped; the USB road puts it back through
    // the device's entries.
    CStrings envp(childEnvironment(overrides));
    // On the serial road the module is found by the service's own port scan:
    // a helper puts the port into it (a private mount namespace, set up
    // single-threaded between fork and exec) and then runs the service. On
    // the USB road umockdev stands in for /sys.
    std::vector<std::string> args;
    if (!serialPorts.empty()) {
        args.push_back(TSFINGER_SERIALPORTS_BIN);
        for (size_t i = 0; i < serialPorts.size(); ++i)
            args.push_back(kSimulatedPortPrefix + std::to_string(i) + "=" + serialPorts[i]);
        args.push_back("--");
    }
    args.push_back(TSFINGER_SERVICE_BIN);
    CStrings argv(args);
    pid_ = fork();
    if (pid_ == 0) {
        dieWithParent();
        const int fd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // Only calls that are safe between fork and exec in a process with threads.
        closeInherited(2);
        execve(argv.pointers[0], argv.pointers.data(), envp.pointers.data());
        _exit(127);
    }
    if (pid_ > 0) {
        std::lock_guard<std::mutex> lock(gLiveMutex);
        gLiveServices[pid_] = logPath_;
    }
}

ServiceProcess::~ServiceProcess()
{
    {
        std::lock_guard<std::mutex> lock(gLiveMutex);
        gLiveServices.erase(pid_);
    }
    if (!exited_)
        killAndReap(pid_);
    // The kernel discards the transfers of a process that has ended. umockdev
    // reports the end of a client, but not one that ended while the handler
    // was busy with its request (a probe cut short as the service exits):
    // its transfers would stay pending and take the answers meant for the
    // next service. A process that never looked for a module (a second
    // instance that found the name taken, one refused at start) had none,
    // and the transfers pending then are another service's.
    if (log().find("checking ") != std::string::npos)
        modulesLoseTheirTransfers();
}

void ServiceProcess::modulesLoseTheirTransfers() const
{
    for (const SimulatedModule *m : modules_)
        if (m && SimulatedModule::alive(m))
            m->hostKilled();
}

// ---------------------------------------------------------------------------

namespace {

// `text` as one word of a shell command line.
std::string shellQuoted(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

ActivatedService::ActivatedService(const PrivateBus &bus, const std::string &recordDir) : dir_(bus.serviceDir())
{
    std::vector<std::string> overrides = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(),
                                          "TSFINGER_RECORD_DIR=" + recordDir, "QT_LOGGING_RULES=*.debug=true",
                                          "QT_FORCE_STDERR_LOGGING=1"};
    // Under umockdev the service's USB search and its serial port scan see
    // the empty testbed; without it, the port helper hides the host's ports.
    std::string program = shellQuoted(TSFINGER_SERVICE_BIN);
#ifndef TSFINGER_ROAD_SERIAL
    emptyUsb_ = std::make_unique<usbsim::UsbSimTestbed>();
    for (const std::string &e : emptyUsb_->ChildEnvironment())
        overrides.push_back(e);
#else
    program = shellQuoted(TSFINGER_SERIALPORTS_BIN) + " -- " + program;
#endif
    // The bus starts the script; the script starts the service with the
    // test's environment and records its pid, its log and its end.
    const std::string script = work_.path() + "/start-service.sh";
    std::ofstream out(script);
    out << "#!/bin/sh\nenv -i";
    for (const std::string &e : childEnvironment(overrides))
        out << " " << shellQuoted(e);
    out << " " << program << " >> " << shellQuoted(work_.path() + "/service.log") << " 2>&1 &\n"
        << "echo $! >> " << shellQuoted(work_.path() + "/pids") << "\n"
        << "wait $!\n"
        << "echo \"service ended, exit status $?\" >> " << shellQuoted(work_.path() + "/service.log") << "\n";
    out.close();
    std::ofstream(dir_ + "/" + kService + ".service")
        << "[D-BUS Service]\nName=" << kService << "\nExec=/bin/sh " << script << "\n";
}

ActivatedService::~ActivatedService()
{
    std::remove((dir_ + "/" + kService + ".service").c_str());
    std::istringstream pids(fileText(work_.path() + "/pids"));
    for (pid_t pid; pids >> pid;)
        kill(pid, SIGKILL);
}

bool ActivatedService::waitEnded(int starts, int timeoutMs) const
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        const std::string text = log();
        int ended = 0;
        for (size_t at = text.find("service ended, "); at != std::string::npos;
             at = text.find("service ended, ", at + 1))
            ++ended;
        if (ended >= starts)
            return true;
        if (t.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(10);
    }
}

std::string ActivatedService::log() const
{
    return fileText(work_.path() + "/service.log");
}

bool ServiceProcess::waitRegistered(int timeoutMs)
{
    QDBusConnection probe = QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), "probe");
    QElapsedTimer t;
    t.start();
    bool registered = false;
    while (!registered && t.elapsed() < timeoutMs) {
        registered = probe.interface()->isServiceRegistered(kService);
        if (registered)
            break;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            break;
        }
        QThread::msleep(10);
    }
    // The service takes its name before it looks for its module, and serves
    // its first call only once it has found one: a property read answered
    // means the start-up probe is over and the module is the service's. A
    // service whose probe found nothing ends instead, and is not taken as
    // registered.
    while (registered && !exited_) {
        QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
        get << QString::fromLatin1(kService) << QStringLiteral("State");
        const int left = std::max<int>(1, timeoutMs - static_cast<int>(t.elapsed()));
        if (probe.call(get, QDBus::Block, left).type() == QDBusMessage::ReplyMessage) {
            // A service whose probe found nothing answers the calls that
            // came meanwhile (a property read too) before it ends; it logs
            // why before it answers any.
            registered = log().find("device not connected") == std::string::npos;
            break;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_)
            exited_ = true;
        if (exited_ || t.elapsed() >= timeoutMs)
            registered = false;
        else
            QThread::msleep(10);
    }
    QDBusConnection::disconnectFromBus("probe");
    return registered;
}

int ServiceProcess::waitExit(int timeoutMs)
{
    int status = 0;
    if (!waitChild(pid_, timeoutMs, status))
        return -1000;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

void ServiceProcess::crash()
{
    if (exited_ || pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    modulesLoseTheirTransfers();
    exited_ = true;
}

std::string ServiceProcess::log() const
{
    return fileText(logPath_);
}

long ServiceProcess::residentKb() const
{
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// ---------------------------------------------------------------------------

Client::Client(const std::string &address, const QString &connectionName, bool anySender)
    : name_(connectionName), connection_(QDBusConnection::connectToBus(QString::fromStdString(address), connectionName))
{
    const QString sender = anySender ? QString() : QString(kService);
    connection_.connect(sender, kPath, kInterface, "EnrollStatus", this, SLOT(onEnrollStatus(QString, int, QString)));
    connection_.connect(sender, kPath, kInterface, "VerifyStatus", this, SLOT(onVerifyStatus(QString, int, QString)));
    connection_.connect(sender, kPath, kInterface, "Touch", this, SLOT(onTouch(QString, bool)));
}

Client::~Client()
{
    disconnectFromBus();
}

void Client::disconnectFromBus()
{
    // The connection closes only once no object refers to it any more.
    connection_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name_);
}

QDBusMessage Client::call(const QString &method, const QList<QVariant> &args, int timeoutMs)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    m.setArguments(args);
    return connection_.call(m, QDBus::Block, timeoutMs);
}

bool Client::ok(const QString &method, const QList<QVariant> &args)
{
    return call(method, args).type() == QDBusMessage::ReplyMessage;
}

QStringList Client::listFingers(const QString &id)
{
    const QDBusMessage reply = call("ListFingers", {id});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {"<error: " + reply.errorName() + ">"};
    return reply.arguments().first().toStringList();
}

QVariant Client::property(const QString &name)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    m.setArguments({QString(kInterface), name});
    const QDBusMessage reply = connection_.call(m);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

QString Client::introspect()
{
    QDBusMessage m =
        QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Introspectable", "Introspect");
    const QDBusMessage reply = connection_.call(m);
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
}

std::vector<StatusSignal> Client::signalsNamed(const QString &name) const
{
    std::vector<StatusSignal> out;
    for (const StatusSignal &s : signals_)
        if (s.name == name)
            out.push_back(s);
    return out;
}

bool Client::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

bool Client::waitVerifyStatus(int count, int timeoutMs)
{
    return waitFor([&] { return static_cast<int>(signalsNamed("VerifyStatus").size()) >= count; }, timeoutMs);
}

bool Client::waitEnrollFinal(int count, int timeoutMs)
{
    return waitFor(
        [&] {
            int n = 0;
            for (const StatusSignal &s : signalsNamed("EnrollStatus"))
                n += isFinalEnrollCode(s.code) ? 1 : 0;
            return n >= count;
        },
        timeoutMs);
}

QString Client::emitMarker()
{
    static std::atomic<unsigned> next{0};
    const QString marker = QString("settle-%1").arg(next.fetch_add(1));
    call("EmitTouch", {marker, true});
    return marker;
}

bool Client::waitMarker(const QString &marker, int timeoutMs)
{
    return waitFor([&] { return markers_.count(marker) != 0; }, timeoutMs);
}

bool Client::settle(int timeoutMs)
{
    return waitMarker(emitMarker(), timeoutMs);
}

void Client::drainFromBus()
{
    connection_.interface()->isServiceRegistered(kService);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void Client::onEnrollStatus(const QString &id, int code, const QString &msg)
{
    signals_.push_back({"EnrollStatus", id, code, msg, false});
}

void Client::onVerifyStatus(const QString &id, int code, const QString &msg)
{
    signals_.push_back({"VerifyStatus", id, code, msg, false});
}

void Client::onTouch(const QString &id, bool pressed)
{
    if (id.startsWith("settle-")) {
        markers_.insert(id);
        return;
    }
    signals_.push_back({"Touch", id, 0, QString(), pressed});
}

// ---------------------------------------------------------------------------

Outcome runAsNobody(const std::vector<std::string> &args)
{
    return runProgram(args, {"HOME=/nonexistent"}, true);
}

Outcome runProgram(const std::vector<std::string> &args, const std::vector<std::string> &env, bool asNobody)
{
    Outcome out;
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return out;
    CStrings argv(args);
    CStrings envp(childEnvironment(env));
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        dup2(pipeFd[1], 1);
        dup2(pipeFd[1], 2);
        if (asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        closeInherited(2);
        execvpe(argv.pointers[0], argv.pointers.data(), envp.pointers.data());
        _exit(127);
    }
    close(pipeFd[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0)
        out.output.append(buf, static_cast<size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

}  // namespace svctest
