// cosapi-serialports: runs a program with simulated serial ports in its port
// scan (a private mount namespace, see serial/SerialPortNamespace.h).
//
//   cosapi-serialports NAME=PTY [NAME=PTY...] -- program [args...]
//
// A separate program because the mounts must be set up by a single-threaded
// process between fork and exec; a test or launcher process with threads
// forks and execs this at once. Needs root.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "serial/SerialPortNamespace.h"

int main(int argc, char **argv)
{
    std::vector<cosapi_sim::SimulatedPort> ports;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size()) {
            std::fprintf(stderr, "cosapi-serialports: expected NAME=PTY, got \"%s\"\n", argv[i]);
            return 126;
        }
        ports.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr, "usage: cosapi-serialports NAME=PTY [NAME=PTY...] -- program [args...]\n");
        return 126;
    }
    std::string error;
    if (!cosapi_sim::enterSimulatedSerialPorts(ports, error)) {
        std::fprintf(stderr, "cosapi-serialports: %s\n", error.c_str());
        return 126;
    }
    execvp(argv[i + 1], argv + i + 1);
    std::perror("cosapi-serialports: exec");
    return 127;
}
