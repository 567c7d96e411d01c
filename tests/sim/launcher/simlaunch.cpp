// cosapi-simlaunch: try the real programs with no hardware.
//
//   cosapi-simlaunch [options] [-- program [args...]]
//
//   --usb            a HID match-on-chip module 3a7c:0f01 at bus 1, address 5
//   --usb-product ID another product identifier for it (hex)
//   --wbf            a vendor-bulk match-on-host module 3a7c:0f08 at bus 1, address 6
//   --wbf-key        a WBF fingerprint key (COS type 25) 3a7c:0201 at bus 1, address 9:
//                    it picks the slot of an enrollment and reports user IDs
//   --mass           a match-on-chip module behind mass storage 3a7c:0f02 at bus 1, address 7
//   --serial         a match-on-chip module on a pseudo-terminal
//   --enrolled LIST  slots enrolled in every module and key, e.g. 0,1,5
//   --module-key HEX the modules' SM2 private key (64 hex digits); default: a
//                    fresh key, whose public half is printed
//   --polls N        verification polls answered "waiting" before the
//                    simulated finger matches (default 3)
//   --verify-outcomes LIST
//                    outcomes of the first verifications, in order, e.g.
//                    match,nomatch (each after N waiting polls); later ones match
//   --serial-scanned the serial module also appears in the child's port scan,
//                    as /dev/ttySIM0 in a private mount namespace (needs root)
//   --hold-program   the program is stopped while the serial module works on
//                    what it wrote (until the module has answered): its read
//                    time-outs then measure the module, not how late a busy
//                    machine runs the module's thread
//   --fpconfig FILE  writes the module test console's configuration record
//                    (1025 bytes: COS type 20, then the serial module's port)
//                    to FILE, so that the console finds the serial module
//   --serial-loader fp|r874
//                    the serial module has a boot loader on its line: the
//                    serial module loader (COS 32) or the R874 loader (COS 34),
//                    which answers once the module is switched to it or its
//                    firmware is cleared
//   --loader-image FILE
//                    the image (APDU records for fp, stored frames for r874)
//                    whose complete arrival makes the loader start the module
//                    firmware again
//   --loader-text FILE
//                    the same for an R874 text-line image
//   --hid-loader ID  a HID firmware loader 3a7c:ID (hex: 0101 e-wallet loader,
//                    COS 31; 0f03, COS 35; 0202, COS 38) at bus 1, address 8
//                    and up; may be given more than once
//   --loader-images DIR
//                    when the program ends, writes what every loader received
//                    to DIR: hid-loader-ID.bin, serial-loader.bin,
//                    r874-frames.bin, r874-text.bin
//
// The program runs as a child with UMOCKDEV_DIR and LD_PRELOAD set, so its
// libusb sees the simulated USB modules; the serial module's port is passed in
// COSAPI_SIM_SERIAL_PORT and the module public key (x|y, hex) in
// COSAPI_FPMODULE_SM2_PUBKEY, the library setting of the module key. The modules
// sign challenges with a signing key of their own, whose public half is passed
// in TSFINGER_GENUINE_SM2_PUBKEYS, the fingerprint service's setting of the
// keys it trusts. Enrollment and verification complete by themselves (a
// simulated finger). Without a program the launcher keeps the
// modules up until its standard input ends. The program is sent SIGTERM when
// the launcher ends before it, however the launcher ends.
//
// USB simulation needs umockdev's preload in this process too: when it is
// missing the launcher runs itself again under umockdev-wrapper.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "loader/LoaderAdapters.h"
#include "keys/WbfFingerKey.h"
#include "loader/ModuleLoaderLine.h"
#include "module/ModulePtyAdapter.h"
#include "module/ModuleUsbAdapters.h"
#include "usb/UsbSim.h"

namespace {

struct Options {
    bool usb = false, wbf = false, wbfKey = false, mass = false, serial = false;
    uint16_t usbProduct = modsim::kHidModuleProductId;
    std::vector<unsigned> enrolled;
    std::string keyHex;
    int polls = 3;
    std::vector<bool> verifyOutcomes;  // true: match
    bool serialScanned = false;
    bool holdProgram = false;
    std::string fpconfig;
    std::string serialLoader;  // "", "fp" or "r874"
    std::string loaderImage, loaderText, loaderImagesDir;
    std::vector<uint16_t> hidLoaders;
    std::vector<char *> program;
};

void usage()
{
    std::fprintf(
        stderr,
        "usage: cosapi-simlaunch [--usb] [--usb-product ID] [--wbf] [--wbf-key] [--mass] [--serial]\n"
        "                        [--enrolled LIST]\n"
        "                        [--module-key HEX] [--polls N] [--verify-outcomes LIST] [--serial-scanned]\n"
        "                        [--fpconfig FILE] [--serial-loader fp|r874] [--loader-image FILE]\n"
        "                        [--loader-text FILE] [--hid-loader ID] [--loader-images DIR] [--hold-program]\n"
        "                        [-- program [args...]]\n");
}

// The console's configuration record: COS type byte, then the serial path,
// NUL-filled to 1025 bytes.
bool writeConsoleConfig(const std::string &file, const std::string &port)
{
    std::string record(1025, '\0');
    record[0] = 20;
    record.replace(1, std::min(port.size(), record.size() - 2), port.substr(0, record.size() - 2));
    FILE *f = std::fopen(file.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(record.data(), 1, record.size(), f) == record.size();
    return std::fclose(f) == 0 && ok;
}

bool parseHexBytes(const std::string &hex, modsim::Bytes &out)
{
    if (hex.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        char *end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (*end)
            return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

std::string toHex(const modsim::Bytes &b)
{
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](std::string &v) {
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--usb") {
            o.usb = true;
        } else if (a == "--wbf") {
            o.wbf = true;
        } else if (a == "--wbf-key") {
            o.wbfKey = true;
        } else if (a == "--mass") {
            o.mass = true;
        } else if (a == "--serial") {
            o.serial = true;
        } else if (a == "--usb-product" && next(v)) {
            o.usb = true;
            o.usbProduct = static_cast<uint16_t>(std::strtoul(v.c_str(), nullptr, 16));
        } else if (a == "--enrolled" && next(v)) {
            std::stringstream ss(v);
            std::string item;
            while (std::getline(ss, item, ','))
                o.enrolled.push_back(static_cast<unsigned>(std::strtoul(item.c_str(), nullptr, 10)));
        } else if (a == "--module-key" && next(v)) {
            o.keyHex = v;
        } else if (a == "--polls" && next(v)) {
            o.polls = std::atoi(v.c_str());
        } else if (a == "--verify-outcomes" && next(v)) {
            std::stringstream ss(v);
            std::string item;
            while (std::getline(ss, item, ',')) {
                if (item != "match" && item != "nomatch")
                    return false;
                o.verifyOutcomes.push_back(item == "match");
            }
        } else if (a == "--serial-scanned") {
            o.serial = true;
            o.serialScanned = true;
        } else if (a == "--fpconfig" && next(v)) {
            o.serial = true;
            o.fpconfig = v;
        } else if (a == "--hold-program") {
            o.holdProgram = true;
        } else if (a == "--serial-loader" && next(v)) {
            if (v != "fp" && v != "r874")
                return false;
            o.serial = true;
            o.serialLoader = v;
        } else if (a == "--loader-image" && next(v)) {
            o.loaderImage = v;
        } else if (a == "--loader-text" && next(v)) {
            o.loaderText = v;
        } else if (a == "--hid-loader" && next(v)) {
            o.hidLoaders.push_back(static_cast<uint16_t>(std::strtoul(v.c_str(), nullptr, 16)));
        } else if (a == "--loader-images" && next(v)) {
            o.loaderImagesDir = v;
        } else if (a == "--") {
            for (int j = i + 1; j < argc; ++j)
                o.program.push_back(argv[j]);
            break;
        } else {
            return false;
        }
    }
    return o.usb || o.wbf || o.wbfKey || o.mass || o.serial || !o.hidLoaders.empty();
}

bool readFile(const std::string &name, modsim::Bytes &out)
{
    FILE *f = std::fopen(name.c_str(), "rb");
    if (!f)
        return false;
    out.clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

void writeFile(const std::string &name, const modsim::Bytes &bytes)
{
    FILE *f = std::fopen(name.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The 'U' lines at the front of a text-line image: what a loader keeps of it.
modsim::Bytes textLines(const modsim::Bytes &image)
{
    size_t end = 0;
    while (end < image.size() && image[end] == 'U') {
        size_t lf = end;
        while (lf < image.size() && image[lf] != '\n')
            ++lf;
        if (lf == image.size())
            break;
        end = lf + 1;
    }
    return modsim::Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(end));
}

// The loaders the launcher hosts and what makes a serial loader start the
// module firmware again.
struct Loaders {
    loadersim::SerialApduLoader serial;
    loadersim::R874Loader r874;
    std::vector<std::pair<uint16_t, std::unique_ptr<loadersim::HidApduLoader>>> hid;
    modsim::Bytes image, text;
    std::unique_ptr<loadersim::ModuleLoaderLine> line;

    bool imageComplete(const std::string &kind) const
    {
        if (kind == "fp")
            return !image.empty() && serial.image() == image;
        return (!image.empty() && r874.frameImage() == image) || (!text.empty() && r874.textImage() == text);
    }
    void save(const std::string &dir, const std::string &kind) const
    {
        char name[64];
        for (const auto &h : hid) {
            std::snprintf(name, sizeof name, "/hid-loader-%04x.bin", h.first);
            writeFile(dir + name, h.second->image());
        }
        if (kind == "fp")
            writeFile(dir + "/serial-loader.bin", serial.image());
        if (kind == "r874") {
            writeFile(dir + "/r874-frames.bin", r874.frameImage());
            writeFile(dir + "/r874-text.bin", r874.textImage());
        }
    }
};

// Runs this program again under umockdev-wrapper when the preload is missing.
void ensurePreload(char **argv)
{
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "umockdev"))
        return;
    static char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("cosapi-simlaunch: /proc/self/exe");
        std::exit(127);
    }
    self[n] = '\0';
    std::vector<char *> args;
    args.push_back(const_cast<char *>("umockdev-wrapper"));
    args.push_back(self);
    for (char **a = argv + 1; *a; ++a)
        args.push_back(*a);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::perror("cosapi-simlaunch: umockdev-wrapper");
    std::exit(127);
}

std::unique_ptr<modsim::ModuleModel> makeModel(const Options &o, modsim::ModuleLink link, bool matchOnHost,
                                               const modsim::Sm2KeyPair &signingKey)
{
    modsim::ModuleConfig cfg;
    cfg.link = link;
    cfg.matchOnHost = matchOnHost;
    cfg.autoFingerPolls = o.polls;
    std::unique_ptr<modsim::ModuleModel> m;
    if (o.keyHex.empty()) {
        m = std::make_unique<modsim::ModuleModel>(cfg);
    } else {
        modsim::Bytes priv;
        if (!parseHexBytes(o.keyHex, priv) || priv.size() != 32)
            throw std::runtime_error("--module-key wants 64 hex digits");
        m = std::make_unique<modsim::ModuleModel>(cfg, modsim::Sm2KeyPair(priv));
    }
    for (unsigned s : o.enrolled)
        m->setEnrolled(s);
    m->setSigningKey(modsim::Sm2KeyPair(signingKey.privateKey()));
    for (bool match : o.verifyOutcomes) {
        std::vector<modsim::VerifyStep> steps(static_cast<size_t>(std::max(0, o.polls)), modsim::VerifyStep{});
        steps.push_back(match ? modsim::VerifyStep{modsim::code::VerifyDone, -1, 100}
                              : modsim::VerifyStep{modsim::code::VerifyNoMatch, -1, 0});
        m->queueVerifySteps(steps);
    }
    return m;
}

std::unique_ptr<keysim::WbfFingerKey> makeWbfKey(const Options &o)
{
    keysim::WbfFingerKey::Config cfg;
    cfg.autoFingerPolls = o.polls;
    auto key = std::make_unique<keysim::WbfFingerKey>(cfg);
    for (unsigned s : o.enrolled)
        key->setEnrolled(s);
    for (bool match : o.verifyOutcomes) {
        if (match)
            key->queueVerifyMatch();
        else
            key->queueVerifyNoMatch();
    }
    return key;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    const bool usbTestbed = o.usb || o.wbf || o.wbfKey || o.mass || !o.hidLoaders.empty();
    // Under the USB testbed's preload the program's /sys and /dev are the
    // testbed's, where the port the namespace adds is not: the two do not go
    // together, and the helper would fail without saying why.
    if (o.serialScanned && usbTestbed) {
        std::fprintf(stderr, "cosapi-simlaunch: --serial-scanned goes with no USB device (--usb, --usb-product, --wbf, "
                             "--wbf-key, --mass, --hid-loader): run the serial module alone\n");
        return 2;
    }
    if (usbTestbed)
        ensurePreload(argv);

    try {
        // One key for every module, so that one public key serves the host;
        // one signing key likewise.
        if (o.keyHex.empty())
            o.keyHex = toHex(modsim::Sm2KeyPair().privateKey());
        const modsim::Sm2KeyPair signingKey;

        // The models outlive the testbed and the pty that call into them.
        std::unique_ptr<modsim::ModuleModel> usbModel, wbfModel, massModel, serialModel;
        std::unique_ptr<keysim::WbfFingerKey> wbfKey;
        Loaders loaders;
        std::unique_ptr<usbsim::UsbSimTestbed> bed;
        std::unique_ptr<cosapi_sim::PtyDevice> pty;
        modsim::Bytes publicKey;

        if (!o.loaderImage.empty() && !readFile(o.loaderImage, loaders.image))
            throw std::runtime_error("cannot read " + o.loaderImage);
        if (!o.loaderText.empty()) {
            if (!readFile(o.loaderText, loaders.text))
                throw std::runtime_error("cannot read " + o.loaderText);
            loaders.text = textLines(loaders.text);
        }
        if (usbTestbed)
            bed = std::make_unique<usbsim::UsbSimTestbed>();
        for (size_t i = 0; i < o.hidLoaders.size(); ++i) {
            loaders.hid.emplace_back(o.hidLoaders[i], std::make_unique<loadersim::HidApduLoader>());
            auto dev = loadersim::makeUsbHidLoader(*loaders.hid.back().second);
            const int address = 8 + static_cast<int>(i);
            bed->AddDevice(1, address, loadersim::hidLoaderSpec(o.hidLoaders[i]), dev.adapter);
            std::printf("simulated HID loader %04x:%04x at %s\n", loadersim::kLoaderVendorId, o.hidLoaders[i],
                        usbsim::UsbPath(1, address, 0).c_str());
        }
        if (o.usb) {
            usbModel = makeModel(o, modsim::ModuleLink::UsbHid, false, signingKey);
            auto dev = modsim::makeUsbHidModule(*usbModel);
            bed->AddDevice(1, 5, modsim::usbHidModuleSpec(o.usbProduct), dev.adapter);
            std::printf("simulated USB HID module %04x:%04x at %s\n", modsim::kModuleVendorId, o.usbProduct,
                        usbsim::UsbPath(1, 5, 0).c_str());
            publicKey = usbModel->publicKey();
        }
        if (o.wbf) {
            wbfModel = makeModel(o, modsim::ModuleLink::Wbf, true, signingKey);
            auto dev = modsim::makeUsbWbfModule(*wbfModel);
            bed->AddDevice(1, 6, modsim::usbWbfModuleSpec(), dev.adapter);
            std::printf("simulated USB WBF module %04x:%04x at %s\n", modsim::kModuleVendorId,
                        modsim::kWbfModuleProductId, usbsim::UsbPath(1, 6, 0).c_str());
            publicKey = wbfModel->publicKey();
        }
        if (o.wbfKey) {
            wbfKey = makeWbfKey(o);
            auto dev = keysim::makeUsbWbfKey(*wbfKey);
            bed->AddDevice(1, 9, modsim::usbWbfModuleSpec(keysim::kWbfKeyProductId), dev.adapter);
            std::printf("simulated WBF fingerprint key %04x:%04x at %s\n", keysim::kWbfKeyVendorId,
                        keysim::kWbfKeyProductId, usbsim::UsbPath(1, 9, 0).c_str());
        }
        if (o.mass) {
            massModel = makeModel(o, modsim::ModuleLink::MassStorage, false, signingKey);
            auto dev = modsim::makeUsbMassStorageModule(*massModel);
            bed->AddDevice(1, 7, modsim::usbMassStorageModuleSpec(), dev.adapter);
            std::printf("simulated mass-storage module %04x:%04x at %s\n", modsim::kModuleVendorId,
                        modsim::kMassStorageModuleProductId, usbsim::UsbPath(1, 7, 0).c_str());
            publicKey = massModel->publicKey();
        }
        if (o.serial) {
            serialModel = makeModel(o, modsim::ModuleLink::Serial, false, signingKey);
            if (o.serialLoader.empty()) {
                pty = std::make_unique<cosapi_sim::PtyDevice>(std::make_shared<modsim::PtyModule>(*serialModel));
            } else {
                loadersim::StreamLoader &loader =
                    o.serialLoader == "fp" ? static_cast<loadersim::StreamLoader &>(loaders.serial) : loaders.r874;
                loaders.line = std::make_unique<loadersim::ModuleLoaderLine>(
                    *serialModel, loader, [&loaders, &o] { return loaders.imageComplete(o.serialLoader); });
                pty = std::make_unique<cosapi_sim::PtyDevice>(
                    std::make_shared<loadersim::StreamLoaderPty>(*loaders.line));
            }
            if (!pty->ok())
                throw std::runtime_error("no pseudo-terminal");
            std::printf("simulated serial module at %s\n", pty->path().c_str());
            setenv("COSAPI_SIM_SERIAL_PORT", pty->path().c_str(), 1);
            publicKey = serialModel->publicKey();
            if (!o.fpconfig.empty() && !writeConsoleConfig(o.fpconfig, pty->path()))
                throw std::runtime_error("cannot write " + o.fpconfig);
        }
        // Only modules have a channel key (the WBF key and the loaders have none).
        if (!publicKey.empty()) {
            std::printf("module public key: %s\n", toHex(publicKey).c_str());
            setenv("COSAPI_FPMODULE_SM2_PUBKEY", toHex(publicKey).c_str(), 1);
        }
        std::printf("module signing key (public): %s\n", toHex(signingKey.publicKey()).c_str());
        setenv("TSFINGER_GENUINE_SM2_PUBKEYS", toHex(signingKey.publicKey()).c_str(), 1);
        if (bed) {
            std::printf("UMOCKDEV_DIR=%s\n", bed->RootDir().c_str());
            setenv("UMOCKDEV_DIR", bed->RootDir().c_str(), 1);
            setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
        }
        std::fflush(stdout);

        if (o.program.empty()) {
            std::printf("modules are up; end standard input to stop\n");
            std::fflush(stdout);
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            if (!o.loaderImagesDir.empty())
                loaders.save(o.loaderImagesDir, o.serialLoader);
            return 0;
        }

        o.program.push_back(nullptr);
        // cosapi-serialports beside this program, with the port and the program.
        std::string helper, portArg;
        std::vector<char *> helperArgs;
        if (o.serialScanned) {
            char self[4096];
            const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            self[n > 0 ? n : 0] = '\0';
            helper = std::string(self);
            helper = helper.substr(0, helper.rfind('/') + 1) + "cosapi-serialports";
            portArg = "ttySIM0=" + pty->path();
            helperArgs = {const_cast<char *>(helper.c_str()), const_cast<char *>(portArg.c_str()),
                          const_cast<char *>("--")};
            helperArgs.insert(helperArgs.end(), o.program.begin(), o.program.end());
        }
        // The program starts once its hold is set: it then cannot write to
        // the serial module unheld.
        int go[2];
        if (pipe2(go, O_CLOEXEC) != 0) {
            std::perror("cosapi-simlaunch: pipe");
            return 127;
        }
        const pid_t launcher = getpid();
        const pid_t child = fork();
        if (child < 0) {
            std::perror("cosapi-simlaunch: fork");
            return 127;
        }
        if (child == 0) {
            // The program ends with the launcher, however the launcher ends
            // (killed included): without it the simulated modules are gone.
            // SIGTERM lets the program end as it would be stopped.
            if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != launcher)
                _exit(127);
            char started = 0;
            if (read(go[0], &started, 1) != 1)
                _exit(127);
            // The port scan's mounts are set up by a helper that runs single-
            // threaded before it execs the program (this process has threads).
            if (o.serialScanned) {
                execv(helper.c_str(), helperArgs.data());
                std::perror("cosapi-simlaunch: cosapi-serialports");
                _exit(127);
            }
            execvp(o.program[0], o.program.data());
            std::perror("cosapi-simlaunch: exec");
            _exit(127);
        }
        if (o.holdProgram && pty)
            pty->holdHost(child);
        close(go[0]);
        const char started = 1;
        if (write(go[1], &started, 1) != 1)
            kill(child, SIGKILL);
        close(go[1]);
        // The hold ends once the program has ended, before it is reaped: its
        // process id cannot be reused until then.
        siginfo_t ended{};
        while (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0) {
        }
        if (pty)
            pty->holdHost(0);
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
        }
        if (!o.loaderImagesDir.empty())
            loaders.save(o.loaderImagesDir, o.serialLoader);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cosapi-simlaunch: %s\n", e.what());
        return 127;
    }
}
