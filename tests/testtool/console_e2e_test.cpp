// The console program end to end: one table of menu paths, each run of the
// real program in a pseudo-terminal with scripted input against simulated
// modules (a USB module under umockdev, a serial module on a pty), and the
// lines each path must print, in order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ConsoleBench.h"

namespace consoletest {
namespace {

const std::string kSeparator = std::string(59, '=') + "\n";
const std::string kPrompt = "Please select case: ";
const std::string kStartMenu = kSeparator + menuLine("0. exit") + menuLine("1. serial auto finger module") +
                               menuLine("2. usb key auto finger module") + kPrompt;
const std::string kSubmenu = kSeparator + menuLine("0. return") + menuLine("1. get device info") +
                             menuLine("2. key get fp list") + menuLine("3. key verify fp") + kPrompt;
const std::string kUsbPath = "0001:0005:00";
const std::string kVersion = "COS Version: 01000008\n";
const std::string kSerialNumber = "SN: 53494D4D4F44554C4530303030303031\n";

struct Modules {
    modsim::ModuleModel* usb = nullptr;
    modsim::ModuleModel* serial = nullptr;
};

struct MenuPath {
    const char* name;
    bool usb;
    bool serial;
    std::function<void(Modules&)> arrange;  // enrolled slots, scripts
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> expect;  // in order; "{port}" is the serial port
    std::function<void(const Modules&, const ConsoleRun&)> check;
};

void enroll(modsim::ModuleModel* m, std::initializer_list<unsigned> slots)
{
    for (unsigned s : slots)
        m->setEnrolled(s);
}

// Position of the first command with `code` in the model's log, or -1.
int firstCommand(const modsim::ModuleModel& m, uint8_t code)
{
    const auto codes = m.commandCodes();
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == code)
            return static_cast<int>(i);
    return -1;
}

const std::vector<MenuPath>& startMenuPaths()
{
    static const std::vector<MenuPath> paths = {
        {"ExitAtOnce", true, true, nullptr, {}, "0\n\n", {kStartMenu},
         [](const Modules& m, const ConsoleRun& r) {
             EXPECT_EQ(r.output, kStartMenu);
             EXPECT_TRUE(m.usb->commands().empty());
             EXPECT_TRUE(m.serial->commands().empty());
         }},
        {"ChoiceNotOffered", false, false, nullptr, {}, "3\n0\n\n",
         {kStartMenu, "Input invalid, please input again\n", kStartMenu}, nullptr},
        {"LetterAsFirstInputEnds", false, false, nullptr, {}, "x\n", {kStartMenu},
         [](const Modules&, const ConsoleRun& r) { EXPECT_EQ(r.output, kStartMenu); }},
        {"UsbDeviceInfo", true, false, nullptr, {}, "2\n1\n0\n0\n\n",
         {kStartMenu, kSubmenu, "Device[0]: " + kUsbPath + "\n", "Please input selected device: 0\n",
          "Selected device[0]: " + kUsbPath + "\n", kVersion, kSerialNumber, "Max Enroll Count: 6\n",
          "test_key_getdevinfo return 0\n", kSubmenu, "test_usb_fp_module_simple return 0\n", kStartMenu},
         nullptr},
        {"UsbListSkipsSigning", true, false, [](Modules& m) { enroll(m.usb, {1, 3}); }, {}, "2\n2\n0\n0\n\n",
         {"Selected device[0]: " + kUsbPath + "\nFinger 0: Index: 1\t\nFinger 1: Index: 3\t\n"
          "test_key_get_fp_list_ex return 0\n"},
         [](const Modules& m, const ConsoleRun&) { EXPECT_EQ(m.usb->count(modsim::cmd::Sign), 0u); }},
        {"UsbEmptyList", true, false, nullptr, {}, "2\n2\n0\n0\n\n",
         {"Selected device[0]: " + kUsbPath + "\ntest_key_get_fp_list_ex return 0\n"}, nullptr},
        {"UsbVerifyAsksAgainForBadCountAndSlot", true, false,
         [](Modules& m) {
             enroll(m.usb, {1, 3});
             m.usb->queueVerifySteps({{modsim::code::VerifyWaiting}, {modsim::code::VerifyWaiting},
                                      {modsim::code::VerifyDone, 3, 77}});
         },
         {}, "2\n3\n0\n2\n100\n1\n-1\n3\n0\n0\n\n",
         {"Please input finger id count (> 0): Please input finger id count (> 0): ",
          "Please input fingerID 0: (0 - 99): Please input fingerID 0: (0 - 99): ",
          "Please input fingerID 1: (0 - 99): Please input fingerID 1: (0 - 99): ", "DEV_WAITING\nOK\n",
          "Verify Result:\nResult 0: Finger 0: Index: 3\t\nScore: 77\n", "test_key_verify_FP return 0\n"},
         [](const Modules& m, const ConsoleRun&) {
             EXPECT_EQ(m.usb->verifyCandidates(), (std::vector<unsigned>{1, 3}));
         }},
        {"UsbSecondCaseKeepsChoice", true, false, nullptr, {}, "2\n1\n1\n0\n0\n\n",
         {"Device[0]: " + kUsbPath, "test_key_getdevinfo return 0\n",
          kSubmenu + "Selected device[0]: " + kUsbPath + "\n" + kVersion, "test_key_getdevinfo return 0\n"},
         [](const Modules&, const ConsoleRun& r) {
             EXPECT_EQ(r.output.find("Device[0]"), r.output.rfind("Device[0]")) << "listed only once";
         }},
        {"UsbInformationRefused", true, false,
         [](Modules& m) { m.usb->queueCommandReply(modsim::cmd::SysParam, {modsim::code::CommandInvalid}); }, {},
         "2\n1\n0\n0\n\n", {"Selected device[0]: " + kUsbPath + "\ntest_key_getdevinfo return -1\n"}, nullptr},
        {"SerialDeviceInfoAsksRate", false, true, nullptr, {}, "1\n1\n9599\n115201\n57600\n0\n0\n\n",
         {kStartMenu, kSubmenu, "Device[0]: {port}\n", "Please input selected device: 0\n",
          "Selected device[0]: {port}\n",
          "Please input Baudrate (range: [9600, 115200]): input value error, please input again: "
          "input value error, please input again: " +
              kVersion,
          kSerialNumber, "Max Enroll Count: 6\n", "test_key_getdevinfo return 0\n", kSubmenu,
          "test_serial_fp_module_simple return 0\n", kStartMenu},
         nullptr},
        {"SerialListSignsFirst", false, true, [](Modules& m) { enroll(m.serial, {2}); }, {},
         "1\n2\n57600\n0\n0\n\n", {"Finger 0: Index: 2\t\ntest_key_get_fp_list_ex return 0\n"},
         [](const Modules& m, const ConsoleRun&) {
             EXPECT_EQ(m.serial->count(modsim::cmd::Sign), 1u);
             EXPECT_LT(firstCommand(*m.serial, modsim::cmd::Sign), firstCommand(*m.serial, modsim::cmd::IndexTable));
         }},
        {"SerialVerifyFingerOff", false, true,
         [](Modules& m) {
             enroll(m.serial, {2});
             m.serial->queueVerifySteps({{modsim::code::VerifyWaiting}, {modsim::code::VerifyFingerOff}});
         },
         {}, "1\n3\n57600\n1\n2\n0\n0\n\n", {"DEV_WAITING\nDEV_FP_WAIT_FINGEROFF\ntest_key_verify_FP return -1\n"},
         nullptr},
        {"SerialWithoutModule", false, false, nullptr, {}, "1\n1\n0\n0\n\n",
         {kSubmenu + "test_key_getdevinfo return -1\n" + kSubmenu + "test_serial_fp_module_simple return 0\n"},
         nullptr},
    };
    return paths;
}

class StartMenuPaths : public ::testing::TestWithParam<MenuPath> {};

std::string withPort(std::string s, const std::string& port)
{
    for (size_t at = s.find("{port}"); at != std::string::npos; at = s.find("{port}", at))
        s.replace(at, 6, port);
    return s;
}

void runPath(const MenuPath& path)
{
    ConsoleBench bench(true);
    Modules m;
    if (path.usb)
        m.usb = &bench.addUsbModule();
    if (path.serial)
        m.serial = &bench.addSerialModule();
    if (path.arrange)
        path.arrange(m);
    const ConsoleRun r = bench.run(path.args, path.input);
    EXPECT_EQ(r.status, 0) << r.output << "\n--- stderr ---\n" << r.errors;
    std::vector<std::string> expect;
    for (const std::string& e : path.expect)
        expect.push_back(withPort(e, bench.serialPort()));
    EXPECT_TRUE(inOrder(r.output, expect));
    if (path.check)
        path.check(m, r);
}

TEST_P(StartMenuPaths, PrintsTheirLines) { runPath(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Console, StartMenuPaths, ::testing::ValuesIn(startMenuPaths()),
                         [](const ::testing::TestParamInfo<MenuPath>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace consoletest
