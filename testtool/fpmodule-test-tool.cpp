// fpmodule-test-tool: the bench console that checks one fingerprint module at
// a time. Without arguments it runs the start menu; a menu name runs one of
// the larger menus, sequences or bench checks instead.
#include <cstdio>
#include <cstring>
#include <functional>

#include "Menus.h"
#include "TestContext.h"
#include "TestFirmware.h"
#include "TestStation.h"

namespace {

// `name` is matched exactly against the single argument, and `what` is the description shown in
// the usage text.
struct NamedMenu {
    const char *name;
    const char *what;
    std::function<int(const _testContext *)> run;
};

// Menus that take no context are wrapped in lambdas that ignore it. The table order is the order
// of the usage listing, and the first matching name runs.
const NamedMenu kMenus[] = {
    {"usb-key", "first-generation USB key module menu", [](const _testContext *) { return test_usb_fp_module(); }},
    {"serial-key", "first-generation serial module menu", [](const _testContext *) { return test_serial_fp_module(); }},
    {"serial-ex", "serial match-on-chip module, full menu", test_serial_fp_module_ex},
    {"r874-ex", "R874 module, full menu", test_r874_fp_module_ex},
    {"usb-ex", "USB module, full menu", test_usb_fp_module_ex},
    {"r874-image", "R874 module images", test_r874_fp_get_image},
    {"r562-update", "USB module firmware update", test_r562_fp_module_update},
    {"serial-auto", "serial module auto test, device after device",
     [](const _testContext *) { return test_serial_fp_auto(); }},
    {"r874-calibrate", "R874 module information and calibration",
     [](const _testContext *) { return test_r874_fp_calibrate(); }},
    {"r874-download", "R874 three-stage firmware download (resumes at the stored stage)", test_r874_fp_module_download},
    {"r874-update", "R874 firmware update by loader version", test_r874_fp_module_update},
    {"r874-update-loop", "R874 firmware update, module after module", test_r874_fp_module_update_loop},
    {"r874-version", "R874 version check, writes testResult.txt", test_r874_fp_get_version},
    {"r874-check", "R874 capture check loop", test_r874_fp_iqc_loop},
};

void usage(FILE *out, const char *program)
{
    fprintf(out, "usage: %s [MENU]\n\nWithout MENU the start menu runs. MENU is one of:\n", program);
    // The names are left-aligned in an 18-column field so the descriptions line up.
    for (const NamedMenu &m : kMenus)
        fprintf(out, "  %-18s %s\n", m.name, m.what);
}

}  // namespace

int main(int argc, char **argv)
{
    // A failing initTestContext is reported but does not stop the program; it goes on with files
    // from the working directory.
    if (initTestContext(&g_testCtx, argc, argv) != 0)
        fprintf(stderr, "program directory too long: files are taken from the working directory\n");
    // Without arguments, the start menu's result becomes the exit status.
    if (argc < 2)
        return runStartMenu(&g_testCtx);
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        usage(stdout, argv[0]);
        return 0;
    }
    if (argc == 2)
        for (const NamedMenu &m : kMenus)
            if (strcmp(argv[1], m.name) == 0) {
                // The menu's own return value is dropped; after stdout is flushed, the exit status
                // is 0.
                m.run(&g_testCtx);
                fflush(stdout);
                return 0;
            }
    // An unknown name, or more than one argument, prints the usage to stderr and exits with 2.
    usage(stderr, argv[0]);
    return 2;
}
