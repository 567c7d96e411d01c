// Running one menu path of the console program on a bench of its own.
#include "MenuPaths.h"

namespace consoletest {

static std::string withPort(std::string s, const std::string &port)
{
    // Replaces every "{port}" (6 characters): "{port} open" with "/dev/pts/3" gives "/dev/pts/3
    // open".
    for (size_t at = s.find("{port}"); at != std::string::npos; at = s.find("{port}", at))
        s.replace(at, 6, port);
    return s;
}

ConsoleRun runOnBench(ConsoleBench &bench, Modules &m, const MenuPath &path, const std::string &input, int limitSeconds)
{
    // Modules are added before arrange runs, so arrange sees their pointers; a kind the path does
    // not ask for stays null.
    if (path.usb)
        m.usb = &bench.addUsbModule();
    if (path.serial)
        m.serial = &bench.addSerialModule();
    if (path.arrange)
        path.arrange(m);
    return bench.run(path.args, input, true, limitSeconds);
}

void runPath(const MenuPath &path, int limitSeconds)
{
    // Each path gets a fresh bench on the mocked bus, so no state carries over between paths.
    ConsoleBench bench(true);
    Modules m;
    const ConsoleRun r = runOnBench(bench, m, path, path.input, limitSeconds);
    EXPECT_EQ(r.status, 0) << r.output << "\n--- stderr ---\n" << r.errors;
    std::vector<std::string> expect;
    // serialPort() is empty when the path added no serial module.
    for (const std::string &e : path.expect)
        expect.push_back(withPort(e, bench.serialPort()));
    EXPECT_TRUE(inOrder(r.output, expect));
    // check runs even when the expectations above failed.
    if (path.check)
        path.check(m, r);
}

}  // namespace consoletest
