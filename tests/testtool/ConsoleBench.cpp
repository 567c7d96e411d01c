// Test bench of the module test console: program directory, simulated
// modules, and runs of the program in a pseudo-terminal.
#include "ConsoleBench.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "SerialWriteHold.h"
#include "keys/KeySim.h"
#include "proto/HidMessage.h"
#include "module/ModulePtyAdapter.h"
#include "module/ModuleUsbAdapters.h"
#include "serial/PtyDevice.h"
#include "usb/UsbSim.h"

#ifndef FPCONSOLE_BIN
#error "FPCONSOLE_BIN names the console program"
#endif
#ifndef FPCONSOLE_SERIAL_HOLD
#error "FPCONSOLE_SERIAL_HOLD names the write hold loaded into the console program"
#endif

namespace consoletest {

namespace {

// Removes the bench directory and everything under it through the shell; the exit status of the
// removal is not acted on.
void removeTree(const std::string &path)
{
    const std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

// The bench's side of the write hold (SerialWriteHold.cpp): the program sends
// the device number of the line it wrote to, and is answered once that
// line's device has taken everything it was sent and played its reply.
class WriteHoldServer {
public:
    // The worker thread starts in the initializer list; thread_ is declared last, so socket_,
    // lines_ and stop_ are set before serve() first reads them.
    WriteHoldServer(int socket, std::vector<std::pair<uint64_t, cosapi_sim::PtyDevice *>> lines)
        : socket_(socket), lines_(std::move(lines)), thread_([this] { serve(); })
    {}
    // The thread checks stop_ at least every 100 ms (poll and waitIdle slices), so the join
    // returns soon after stop_ is set; the socket is closed only after the thread no longer uses
    // it.
    ~WriteHoldServer()
    {
        stop_ = true;
        thread_.join();
        close(socket_);
    }
    WriteHoldServer(const WriteHoldServer &) = delete;
    WriteHoldServer &operator=(const WriteHoldServer &) = delete;

private:
    void serve()
    {
        while (!stop_) {
            struct pollfd p {
                socket_, POLLIN, 0
            };
            // A poll time-out only loops back, so stop_ is seen within 100 ms even while the
            // program writes nothing.
            if (poll(&p, 1, 100) <= 0)
                continue;
            uint64_t line = 0;
            // A short or failed receive (the program's end closed, or the program ended) stops the
            // thread for good.
            if (recv(socket_, &line, sizeof line, 0) != static_cast<ssize_t>(sizeof line))
                return;  // the program has ended
            // Waits in 100 ms slices until the matching device is idle, so a destructor's stop_
            // still ends the wait.
            for (const auto &l : lines_)
                if (l.first == line)
                    while (!stop_ && !l.second->waitIdle(100)) {
                    }
            // The answer goes out even when no line matched or the wait was stopped, so the
            // program's write never stays blocked; MSG_NOSIGNAL keeps a gone peer from raising
            // SIGPIPE here.
            const char done = 1;
            (void)!send(socket_, &done, 1, MSG_NOSIGNAL);
        }
    }

    const int socket_;
    const std::vector<std::pair<uint64_t, cosapi_sim::PtyDevice *>> lines_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

ConsoleBench::ConsoleBench(bool mockedBus)
{
    // Each bench gets a fresh directory, used as the program's working directory and for every
    // file the tests read or write.
    char tmpl[] = "/tmp/fpconsole.XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("no temporary directory");
    dir_ = std::string(tmpl) + "/";
    program_ = dir_ + "fpmodule-test-tool";
    if (symlink(FPCONSOLE_BIN, program_.c_str()) != 0)
        throw std::runtime_error("cannot link the console program");
    mkdir((dir_ + "fpcos").c_str(), 0755);
    // One key pair per bench: each module model below gets its own key pair built from this
    // private key, and publicKeyHex() derives the matching public key handed to the program.
    privateKey_ = modsim::Sm2KeyPair().privateKey();
    if (mockedBus)
        bed_ = std::make_unique<usbsim::UsbSimTestbed>();
}

ConsoleBench::~ConsoleBench()
{
    // The transport sides first: they call into the models.
    ptys_.clear();
    // The testbed goes before models_ and keys_: its device adapters were made from those models
    // and key scripts.
    bed_.reset();
    models_.clear();
    keys_.clear();
    removeTree(dir_);
}

modsim::ModuleModel &ConsoleBench::addUsbModule(int address)
{
    if (!bed_)
        throw std::logic_error("a USB module needs the mocked bus");
    modsim::ModuleConfig cfg;
    cfg.link = modsim::ModuleLink::UsbHid;
    // The model lives in a unique_ptr, so the returned reference stays valid while models_ grows.
    models_.push_back(std::make_unique<modsim::ModuleModel>(cfg, modsim::Sm2KeyPair(privateKey_)));
    bed_->AddDevice(1, address, modsim::usbHidModuleSpec(), modsim::makeUsbHidModule(*models_.back()).adapter);
    return *models_.back();
}

keysim::KeyScript &ConsoleBench::addUsbModuleKey()
{
    if (!bed_)
        throw std::logic_error("a USB key needs the mocked bus");
    keys_.push_back(std::make_unique<keysim::KeyScript>());
    // The USB module key: vendor 3A7C, product 0C01, one HID interface.
    bed_->AddDevice(1, 8, protosim::hidMessageDeviceSpec(0x3A7C, 0x0C01),
                    protosim::makeUsbHidMessageDevice(keysim::messageHandlerOf(*keys_.back())).adapter);
    return *keys_.back();
}

modsim::ModuleModel &ConsoleBench::addSerialModule()
{
    modsim::ModuleConfig cfg;
    cfg.link = modsim::ModuleLink::Serial;
    models_.push_back(std::make_unique<modsim::ModuleModel>(cfg, modsim::Sm2KeyPair(privateKey_)));
    // serialPort_ and the configuration follow the latest serial module added.
    serialPort_ = addSerialDevice(std::make_shared<modsim::PtyModule>(*models_.back()));
    writeConfig(serialPort_);
    return *models_.back();
}

bool ConsoleBench::waitSerialIdle(int timeoutMs) const
{
    // Each device gets up to timeoutMs in turn, so two busy devices may take up to twice that;
    // false at the first one not idle.
    for (const auto &pty : ptys_)
        if (!pty->waitIdle(timeoutMs))
            return false;
    return true;
}

void ConsoleBench::dropSerialDevices()
{
    ptys_.clear();
}

std::string ConsoleBench::addSerialDevice(std::shared_ptr<cosapi_sim::ByteStreamModel> device)
{
    ptys_.push_back(std::make_unique<cosapi_sim::PtyDevice>(std::move(device)));
    // A device without a pseudo-terminal is still kept in ptys_ when this throws.
    if (!ptys_.back()->ok())
        throw std::runtime_error("no pseudo-terminal");
    return ptys_.back()->path();
}

void ConsoleBench::addUsbDevice(int address, const usbsim::DeviceSpec &spec,
                                std::shared_ptr<usbsim::UsbDeviceModel> device)
{
    if (!bed_)
        throw std::logic_error("a USB device needs the mocked bus");
    bed_->AddDevice(1, address, spec, std::move(device));
}

void ConsoleBench::writeConfig(const std::string &serialPath, size_t fileSize)
{
    // The record is fileSize bytes: byte 0 is 20, then the port path, truncated to fileSize-1
    // bytes, then zeros. With the default 1025 and "/dev/pts/3", bytes 1 to 10 hold the path and
    // bytes 11 to 1024 are zero; fileSize 0 writes an empty file.
    std::vector<uint8_t> record(fileSize, 0);
    if (!record.empty())
        record[0] = 20;
    for (size_t i = 0; i < serialPath.size() && i + 1 < record.size(); ++i)
        record[i + 1] = static_cast<uint8_t>(serialPath[i]);
    writeFile("fpconfig", record);
}

std::string ConsoleBench::publicKeyHex() const
{
    return keysim::hex(modsim::Sm2KeyPair(privateKey_).publicKey());
}

std::vector<uint8_t> ConsoleBench::readFile(const std::string &name) const
{
    std::ifstream f(dir_ + name, std::ios::binary);
    // A missing file reads as an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void ConsoleBench::writeFile(const std::string &name, const std::vector<uint8_t> &data) const
{
    std::ofstream f(dir_ + name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

bool ConsoleBench::exists(const std::string &name) const
{
    struct stat st;
    // True for any kind of entry, directory included.
    return stat((dir_ + name).c_str(), &st) == 0;
}

ConsoleRun ConsoleBench::run(const std::vector<std::string> &args, const std::string &input, bool endInput,
                             int limitSeconds)
{
    return runProgram(args, input, endInput, limitSeconds, "");
}

ConsoleRun ConsoleBench::runUntil(const std::vector<std::string> &args, const std::string &input,
                                  const std::string &killWhen, int limitSeconds)
{
    return runProgram(args, input, true, limitSeconds, killWhen);
}

ConsoleRun ConsoleBench::runProgram(const std::vector<std::string> &args, const std::string &input, bool endInput,
                                    int limitSeconds, const std::string &killWhen)
{
    ConsoleRun result;
    // Line mode without echo: the program reads whole lines, end of input
    // is the EOF character at the start of a line, and the output holds
    // only what the program wrote.
    struct termios t;
    memset(&t, 0, sizeof t);
    cfmakeraw(&t);
    // cfmakeraw clears ICANON; setting it back gives line mode, and VEOF 4 matches the "\x04"
    // appended to the input below.
    t.c_lflag |= ICANON;
    t.c_cc[VEOF] = 4;
    t.c_cc[VMIN] = 1;
    cfsetspeed(&t, B38400);

    const std::string errorsPath = dir_ + "stderr.txt";
    std::vector<std::string> argvStore{bareName_ ? std::string("fpmodule-test-tool") : program_};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argvStore)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // The child applies these in order with overwrite, so the bench's own entries added after env_
    // win over a setEnv of the same name.
    std::vector<std::pair<std::string, std::string>> env = env_;
    env.emplace_back("COSAPI_FPMODULE_SM2_PUBKEY", publicKeyHex());
    if (bed_)
        env.emplace_back("UMOCKDEV_DIR", bed_->RootDir());

    // A write of the program to a serial line returns once the device has
    // taken it and played its reply (SerialWriteHold.cpp).
    int holdSocket[2] = {-1, -1};
    std::vector<std::pair<uint64_t, cosapi_sim::PtyDevice *>> heldLines;
    if (!ptys_.empty()) {
        // SEQPACKET keeps each 8-byte line number a whole message; on failure the run returns a
        // default result (status -1, no output).
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, holdSocket) != 0)
            return result;
        std::string lines;
        for (const auto &pty : ptys_) {
            struct stat st;
            if (stat(pty->path().c_str(), &st) != 0)
                continue;
            // st_rdev is what the preload compares against its fstat of the written descriptor.
            heldLines.emplace_back(static_cast<uint64_t>(st.st_rdev), pty.get());
            lines += (lines.empty() ? "" : ",") + std::to_string(static_cast<uint64_t>(st.st_rdev));
        }
        // First: umockdev's preload hands its writes to the C library
        // directly, past any preload after it.
        const char *preload = std::getenv("LD_PRELOAD");
        env.emplace_back("LD_PRELOAD", std::string(FPCONSOLE_SERIAL_HOLD) + ":" + (preload != nullptr ? preload : ""));
        env.emplace_back(kSerialHoldSocketEnv, std::to_string(holdSocket[1]));
        env.emplace_back(kSerialHoldLinesEnv, lines);
    }

    // The program starts once the serial devices hold it (below).
    int held[2];
    const auto closeHoldSocket = [&holdSocket] {
        for (int fd : holdSocket)
            if (fd >= 0)
                close(fd);
    };
    // The child waits on this pipe, so holdHost(child) below is in place before the program runs
    // any code.
    if (pipe2(held, O_CLOEXEC) != 0) {
        closeHoldSocket();
        return result;
    }
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, &t, nullptr);
    if (child < 0) {
        close(held[0]);
        close(held[1]);
        closeHoldSocket();
        return result;
    }
    if (child == 0) {
        char go = 0;
        // A read that gets no byte means the bench closed the pipe without the go signal.
        if (read(held[0], &go, 1) != 1)
            _exit(125);
        if (chdir(dir_.c_str()) != 0)
            _exit(126);
        // socketpair set close-on-exec on both ends; clearing it on the child's end lets the
        // program inherit it.
        if (holdSocket[1] >= 0 && fcntl(holdSocket[1], F_SETFD, 0) != 0)
            _exit(124);
        for (const auto &e : env)
            setenv(e.first.c_str(), e.second.c_str(), 1);
        const int err = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0)
            dup2(err, 2);
        // Exit codes 124 to 127 mark which step before the program failed; they show up as status
        // since the child exits normally.
        execv(program_.c_str(), argv.data());
        _exit(127);
    }

    // The serial devices hold the program while they work on what it wrote:
    // its read time-outs measure the devices, not how late their threads run
    // on a loaded machine. The kernel stops it when its bytes reach the
    // device, which is as late as the kernel's worker gets to hand them on;
    // the write hold covers the time before that.
    for (const auto &pty : ptys_)
        pty->holdHost(child);
    std::unique_ptr<WriteHoldServer> holdServer;
    if (holdSocket[0] >= 0) {
        // Dropping the bench's copy of the program's end lets the server's recv fail once the
        // program has ended.
        close(holdSocket[1]);
        holdServer = std::make_unique<WriteHoldServer>(holdSocket[0], heldLines);
    }
    close(held[0]);
    const char go = 1;
    // If the go byte cannot be sent, the child is killed rather than left waiting on the pipe.
    if (write(held[1], &go, 1) != 1)
        kill(child, SIGKILL);
    close(held[1]);

    std::string toWrite = input;
    if (endInput)
        toWrite += "\x04";
    size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    bool ended = false;
    while (!ended) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            break;
        }
        struct pollfd p {
            // POLLOUT is asked for only while input remains, so a finished input does not wake the
            // loop at once on every turn.
            master, static_cast<short>(POLLIN | (written < toWrite.size() ? POLLOUT : 0)), 0
        };
        // The 200 ms poll time-out lets the deadline be checked while the program is silent.
        if (poll(&p, 1, 200) < 0 && errno != EINTR)
            break;
        if (p.revents & POLLOUT) {
            // A partial write just advances written; the rest goes on a later turn.
            const ssize_t n = write(master, toWrite.data() + written, toWrite.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                result.output.append(buf, static_cast<size_t>(n));
                // After the kill the loop keeps reading until the terminal hangs up, so ended
                // becomes true, but the child did not exit normally and the status becomes -1.
                if (!killWhen.empty() && result.output.find(killWhen) != std::string::npos)
                    kill(child, SIGKILL);
            } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                ended = true;
        }
    }
    close(master);
    // Stops the server thread and closes its socket end, after the program has hung up or been
    // killed.
    holdServer.reset();
    // Before the program is reaped: its process id cannot be reused yet.
    for (const auto &pty : ptys_)
        pty->holdHost(0);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // -1 unless the loop ended by hang-up and the child exited normally; a timed-out or killed
    // program gives -1.
    result.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream errors(errorsPath);
    result.errors.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
    return result;
}

::testing::AssertionResult inOrder(const std::string &text, const std::vector<std::string> &fragments)
{
    // Each search starts after the end of the previous match, so fragments may not overlap: "abc"
    // with {"ab", "bc"} fails because "bc" is sought from position 2. No fragments means success.
    size_t at = 0;
    for (const std::string &f : fragments) {
        const size_t found = text.find(f, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing (in order): \"" << f << "\"\n--- output ---\n" << text;
        at = found + f.size();
    }
    return ::testing::AssertionSuccess();
}

std::string menuLine(const std::string &text)
{
    // 18 '=', 8 spaces, the text padded to 42 characters, 18 '='. "Menu" gets 38 spaces of
    // padding, giving 86 characters before the newline; text of 42 or more gets no padding.
    std::string line = std::string(18, '=') + std::string(8, ' ') + text;
    if (text.size() < 42)
        line += std::string(42 - text.size(), ' ');
    return line + std::string(18, '=') + "\n";
}

}  // namespace consoletest
