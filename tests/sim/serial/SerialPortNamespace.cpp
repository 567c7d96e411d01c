/*
 * Simulated serial ports in a private mount namespace: a /sys/class/tty and
 * a /dev of the process's own that list the pseudo-terminals as ports.
 */
#include "serial/SerialPortNamespace.h"

#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace cosapi_sim {

namespace {

const char kTtyClass[] = "/sys/class/tty";
// The host's /dev, bound inside the new tty class directory. Its name starts
// with '.', has no "device" link and so is no port to the scan.
const char kHostDev[] = "/sys/class/tty/.hostdev";
const char kDrivers[] = "/sys/class/tty/.devices";

bool step(bool ok, const char *what, std::string &error)
{
    if (!ok)
        error = std::string(what) + ": " + std::strerror(errno);
    return ok;
}

}  // namespace

bool enterSimulatedSerialPorts(const std::vector<SimulatedPort> &ports, std::string &error)
{
    if (!step(unshare(CLONE_NEWNS) == 0, "unshare", error) ||
        !step(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make mounts private", error) ||
        !step(mount("tmpfs", kTtyClass, "tmpfs", 0, "mode=0755") == 0, "tmpfs on /sys/class/tty", error) ||
        !step(mkdir(kHostDev, 0755) == 0, "mkdir .hostdev", error) ||
        !step(mkdir(kDrivers, 0755) == 0, "mkdir .devices", error) ||
        !step(mount("/dev", kHostDev, nullptr, MS_BIND | MS_REC, nullptr) == 0, "bind /dev", error) ||
        !step(mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") == 0, "tmpfs on /dev", error))
        return false;

    // Every entry of the host's /dev, reachable under its usual name.
    DIR *dir = opendir(kHostDev);
    if (!step(dir != nullptr, "open the host's /dev", error))
        return false;
    while (struct dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const std::string target = std::string(kHostDev) + "/" + e->d_name;
        const std::string link = std::string("/dev/") + e->d_name;
        if (symlink(target.c_str(), link.c_str()) != 0) {
            closedir(dir);
            return step(false, "link /dev entry", error);
        }
    }
    closedir(dir);

    for (const SimulatedPort &port : ports) {
        const std::string classDir = std::string(kTtyClass) + "/" + port.name;
        const std::string deviceDir = std::string(kDrivers) + "/" + port.name;
        if (!step(mkdir(classDir.c_str(), 0755) == 0, "mkdir port class entry", error) ||
            !step(mkdir(deviceDir.c_str(), 0755) == 0, "mkdir port device", error) ||
            !step(symlink(("../.devices/" + port.name).c_str(), (classDir + "/device").c_str()) == 0, "device link",
                  error) ||
            !step(symlink("../../bus/usb-serial/drivers/sim_serial", (deviceDir + "/driver").c_str()) == 0,
                  "driver link", error) ||
            !step(symlink(port.ptyPath.c_str(), ("/dev/" + port.name).c_str()) == 0, "port node", error))
            return false;
    }
    return true;
}

}  // namespace cosapi_sim
