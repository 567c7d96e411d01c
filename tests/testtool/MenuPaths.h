// Menu paths of the console program for the end-to-end tests: which modules
// a path needs, how they are scripted, the input and the lines it must print.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ConsoleBench.h"

namespace consoletest {

struct Modules {
    modsim::ModuleModel *usb = nullptr;
    modsim::ModuleModel *serial = nullptr;
};

struct MenuPath {
    const char *name;
    bool usb;
    bool serial;
    std::function<void(Modules &)> arrange;  // enrolled slots, scripts
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> expect;  // in order; "{port}" is the serial port
    std::function<void(const Modules &, const ConsoleRun &)> check;
};

inline void PrintTo(const MenuPath &p, std::ostream *os)
{
    *os << p.name;
}

inline void enroll(modsim::ModuleModel *m, std::initializer_list<unsigned> slots)
{
    for (unsigned s : slots)
        m->setEnrolled(s);
}

// Position of the first command with `code` in the model's log, or -1.
inline int firstCommand(const modsim::ModuleModel &m, uint8_t code)
{
    const auto codes = m.commandCodes();
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == code)
            return static_cast<int>(i);
    return -1;
}

// Runs a path on a fresh bench and checks its exit status and lines.
void runPath(const MenuPath &path, int limitSeconds = 60);
ConsoleRun runOnBench(ConsoleBench &bench, Modules &m, const MenuPath &path, const std::string &input,
                      int limitSeconds);

}  // namespace consoletest
