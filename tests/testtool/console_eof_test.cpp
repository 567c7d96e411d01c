// End of input at every prompt of the console program: whatever prompt the
// input ends at, every menu returns up to the top and the program exits
// with status 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConsoleBench.h"
#include "MenuPaths.h"

namespace consoletest {
namespace {

using namespace modsim;

// Paths whose prompts the input is cut at, line after line. The expected
// lines are not looked at here.
const std::vector<MenuPath> &eofPaths()
{
    static const std::vector<MenuPath> paths = {
        {"StartMenuUsbVerify",
         true,
         false,
         [](Modules &m) {
             enroll(m.usb, {1});
             m.usb->queueVerifyMatch(1, 80);
         },
         {},
         "2\n3\n2\n1\n3\n0\n0\n",
         {},
         nullptr},
        {"StartMenuSerialInfo", false, true, nullptr, {}, "1\n1\n57600\n0\n0\n", {}, nullptr},
        {"SerialExEnroll",
         false,
         true,
         [](Modules &m) { m.serial->queueGoodPresses(5); },
         {"serial-ex"},
         "2\n57600\n7\n5\n0\n",
         {},
         nullptr},
        {"SerialExDeleteAndSelfTest",
         false,
         true,
         [](Modules &m) {
             enroll(m.serial, {1, 4});
             m.serial->queueVerifyMatch(1, 70);
         },
         {"serial-ex"},
         "4\n57600\n1\n9\n57600\n1\n5\n16\n57600\n9600\n0\n",
         {},
         nullptr},
        {"UsbExCompareAndImages",
         true,
         false,
         [](Modules &m) {
             enroll(m.usb, {1, 2});
         },
         {"usb-ex"},
         "14\n0\n1\n15\n1\n0\n",
         {},
         nullptr},
        {"SerialAutoVerifyAgain",
         false,
         true,
         [](Modules &m) {
             m.serial->queueGoodPresses(5);
             m.serial->queueVerifyNoMatch();
         },
         {"serial-auto"},
         "57600\n57600\n4\n5\n57600\n1\n4\nn\n57600\n\n",
         {},
         nullptr},
        {"R874DownloadQuestionAndManualMenu", false, true, nullptr, {"r874-download"}, "x\nn\n1\n0\n", {}, nullptr},
        {"R874CheckLoop",
         false,
         true,
         [](Modules &m) { m.serial->queueEnrollSteps({{code::GoodFinger}}); },
         {"r874-check"},
         "\n",
         {},
         nullptr},
        {"R874UpdateLoop", false, true, nullptr, {"r874-update-loop"}, "\n", {}, nullptr},
    };
    return paths;
}

class EndOfInput : public ::testing::TestWithParam<MenuPath> {};

TEST_P(EndOfInput, AtEveryPromptEndsTheProgramCleanly)
{
    const MenuPath &path = GetParam();
    for (size_t cut = 0;; cut = path.input.find('\n', cut) + 1) {
        const std::string input = path.input.substr(0, cut);
        ConsoleBench bench(true);
        Modules m;
        const ConsoleRun r = runOnBench(bench, m, path, input, 30);
        EXPECT_EQ(r.status, 0) << "input ends after \"" << input << "\"\n--- output ---\n" << r.output;
        if (cut >= path.input.size())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Console, EndOfInput, ::testing::ValuesIn(eofPaths()),
                         [](const ::testing::TestParamInfo<MenuPath> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace consoletest
