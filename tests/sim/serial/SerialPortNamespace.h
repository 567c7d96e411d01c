/*
 * Makes simulated serial ports visible to the port scan of a program, as if
 * USB serial adapters were plugged in: in a private mount namespace of the
 * calling process, /sys/class/tty lists exactly the given ports (each with a
 * driver link, so the scan takes it for a real port) and /dev/<name> leads
 * to the pseudo-terminal that carries the simulated device. The rest of
 * /dev stays reachable.
 *
 * Call it in a forked child just before exec: it changes the mounts of the
 * calling process only. Needs root (CAP_SYS_ADMIN). No preload is involved,
 * so the program may run under AddressSanitizer.
 */
#ifndef COSAPI_SIM_SERIAL_PORTNAMESPACE_H
#define COSAPI_SIM_SERIAL_PORTNAMESPACE_H

#include <string>
#include <vector>

namespace cosapi_sim {

struct SimulatedPort {
    std::string name;    /* device name, e.g. "ttySIM0" (becomes /dev/ttySIM0) */
    std::string ptyPath; /* slave side of the pseudo-terminal, e.g. /dev/pts/3 */
};

/* True on success; otherwise false with the failing step in `error`. */
bool enterSimulatedSerialPorts(const std::vector<SimulatedPort> &ports, std::string &error);

}  // namespace cosapi_sim

#endif
