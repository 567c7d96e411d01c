// The console program end to end: one table of menu paths, each run of the
// real program in a pseudo-terminal with scripted input against simulated
// modules (a USB module under umockdev, a serial module on a pty), and the
// lines each path must print, in order.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "ConsoleBench.h"
#include "MenuPaths.h"
#include "TestCases.h"
#include "keys/KeySim.h"

namespace consoletest {
namespace {

// Every menu the program prints opens with this run of 59 '=' signs and a newline.
const std::string kSeparator = std::string(59, '=') + "\n";
// The prompt ends without a newline, so whatever the program prints next stays on the same line.
// That is why the expected pieces below join prompts, as in "Please input ...: Please input ...:
// ".
const std::string kPrompt = "Please select case: ";
// The start menu exactly as printed: separator, one line per option built with menuLine, then the
// prompt. ExitAtOnce compares the whole output against it.
const std::string kStartMenu = kSeparator + menuLine("0. exit") + menuLine("1. serial auto finger module") +
                               menuLine("2. usb key auto finger module") + kPrompt;
// The submenu reached from either module choice of the start menu. A "0" there returns to the
// start menu, so most inputs end in "0\n0\n" (return, then exit).
const std::string kSubmenu = kSeparator + menuLine("0. return") + menuLine("1. get device info") +
                             menuLine("2. key get fp list") + menuLine("3. key verify fp") + kPrompt;
// The address under which the simulated USB module is listed after "Device[0]: ".
const std::string kUsbPath = "0001:0005:00";
// This and the next constant are lines that get device info prints for a module left at its
// default configuration. Paths with no setup step expect them unchanged.
const std::string kVersion = "COS Version: 01000008\n";
const std::string kSerialNumber = "SN: 53494D4D4F44554C4530303030303031\n";

// Joins n copies of s; any n of zero or less gives an empty string. It builds the prompt a refused
// input makes the program print again and again.
std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// A function-local static builds the table once and keeps the reference valid for ValuesIn. Each
// entry gives, in order: a name, two flags that pair with the USB and serial modules a path uses,
// a setup step on the modules, extra command-line arguments, the scripted input, the output pieces
// expected in order, and an optional check.
const std::vector<MenuPath> &startMenuPaths()
{
    // With a single module of a kind, the program selects device 0 on its own and prints "Please
    // input selected device: 0". So no input line chooses the device, and the digit after the
    // operation already answers the next question.
    static const std::vector<MenuPath> paths = {
        {"ExitAtOnce",
         true,
         true,
         nullptr,
         {},
         "0\n\n",
         {kStartMenu},
         [](const Modules &m, const ConsoleRun &r) {
             // Exiting at once prints the start menu and nothing else, and neither module receives
             // a command.
             EXPECT_EQ(r.output, kStartMenu);
             // An empty command list on the USB module shows that the program opened no device
             // just to show the menu.
             EXPECT_TRUE(m.usb->commands().empty());
             EXPECT_TRUE(m.serial->commands().empty());
         }},
        {"ChoiceNotOffered",
         false,
         false,
         nullptr,
         {},
         "3\n0\n\n",
         {kStartMenu, "Input invalid, please input again\n", kStartMenu},
         nullptr},
        {"LetterAsFirstInputIsInvalid",
         false,
         false,
         nullptr,
         {},
         "x\n",
         {kStartMenu},
         [](const Modules &, const ConsoleRun &r) {
             // The input ends after "x", so the program prints the menu once more and then stops
             // without output. The exact comparison proves nothing else is printed.
             EXPECT_EQ(r.output, kStartMenu + "Input invalid, please input again\n" + kStartMenu);
         }},
        {"UsbDeviceInfo",
         true,
         false,
         nullptr,
         {},
         "2\n1\n0\n0\n\n",
         {kStartMenu, kSubmenu, "Device[0]: " + kUsbPath + "\n", "Please input selected device: 0\n",
          "Selected device[0]: " + kUsbPath + "\n", kVersion, kSerialNumber, "Max Enroll Count: 6\n",
          "test_key_getdevinfo return 0\n", kSubmenu, "test_usb_fp_module_simple return 0\n", kStartMenu},
         nullptr},
        {"UsbListSkipsSigning",
         true,
         false,
         [](Modules &m) {
             // Slots 1 and 3 are listed as positions 0 and 1. The later check shows the USB list
             // reads the index table without the Sign command that SerialListSignsFirst expects.
             enroll(m.usb, {1, 3});
         },
         {},
         "2\n2\n0\n0\n\n",
         {"Selected device[0]: " + kUsbPath +
          "\nFinger 0: Index: 1\t\nFinger 1: Index: 3\t\n"
          "test_key_get_fp_list_ex return 0\n"},
         [](const Modules &m, const ConsoleRun &) { EXPECT_EQ(m.usb->count(modsim::cmd::Sign), 0u); }},
        {"UsbEmptyList",
         true,
         false,
         nullptr,
         {},
         "2\n2\n0\n0\n\n",
         {"Selected device[0]: " + kUsbPath + "\ntest_key_get_fp_list_ex return 0\n"},
         nullptr},
        {"UsbVerifyAsksAgainForBadCountAndSlot",
         true,
         false,
         [](Modules &m) {
             // Input trace: 2 picks USB and 3 picks verify. Count 0 is refused and 2 is taken. For
             // finger 0, 100 is outside 0 - 99 and 1 is taken; for finger 1, -1 is refused and 3
             // is taken. Then 0 returns and 0 exits.
             enroll(m.usb, {1, 3});
             // The module answers twice that it is still waiting, then reports slot 3 with score
             // 77. The result lines print that slot and that score.
             m.usb->queueVerifySteps(
                 {{modsim::code::VerifyWaiting}, {modsim::code::VerifyWaiting}, {modsim::code::VerifyDone, 3, 77}});
         },
         {},
         "2\n3\n0\n2\n100\n1\n-1\n3\n0\n0\n\n",
         {"Please input finger id count (> 0): Please input finger id count (> 0): ",
          "Please input fingerID 0: (0 - 99): Please input fingerID 0: (0 - 99): ",
          "Please input fingerID 1: (0 - 99): Please input fingerID 1: (0 - 99): ", "DEV_WAITING\nOK\n",
          "Verify Result:\nResult 0: Finger 0: Index: 3\t\nScore: 77\n", "test_key_verify_FP return 0\n"},
         [](const Modules &m, const ConsoleRun &) {
             // Only the accepted IDs reach the module, in the order typed; the refused values 100
             // and -1 are never sent.
             EXPECT_EQ(m.usb->verifyCandidates(), (std::vector<unsigned>{1, 3}));
         }},
        {"UsbVerifyCountBeyondTheSlotsAsksAgain",
         true,
         false,
         [](Modules &m) {
             // With the limit at 3 the offered slots are 0 - 2, so a count above three is refused
             // along with the non-numbers.
             auto cfg = m.usb->config();
             cfg.fpIndexLimit = 3;
             m.usb->setConfig(cfg);
             enroll(m.usb, {1, 2});
             // Input trace: 20000000, "abc" and 4 are refused, giving four count prompts. Count 3
             // is taken and IDs 2, 1, 0 follow.
             m.usb->queueVerifyMatch(2, 60);
         },
         {},
         "2\n3\n20000000\nabc\n4\n3\n2\n1\n0\n0\n0\n\n",
         {repeat("Please input finger id count (> 0): ", 4) + "Please input fingerID 0: (0 - 2): ",
          "Please input fingerID 1: (0 - 2): ", "Please input fingerID 2: (0 - 2): ", "test_key_verify_FP return 0\n"},
         [](const Modules &m, const ConsoleRun &) {
             // The candidates keep the typed order 2, 1, 0 rather than being sorted.
             EXPECT_EQ(m.usb->verifyCandidates(), (std::vector<unsigned>{2, 1, 0}));
         }},
        {"UsbVerifyWithAnEmptySlotRangeAsksNothing",
         true,
         false,
         [](Modules &m) {
             // Making the limit equal to the base leaves no slot at all. The program accepts count
             // 1, prints the empty range and returns -1 before sending any verification.
             auto cfg = m.usb->config();
             cfg.fpIndexLimit = cfg.fpIndexBase;
             m.usb->setConfig(cfg);
         },
         {},
         "2\n3\n1\n0\n0\n\n",
         {"Please input finger id count (> 0): The module offers no finger slot (index base 0, index limit 0)\n"
          "test_key_verify_FP return -1\n"},
         [](const Modules &m, const ConsoleRun &) { EXPECT_EQ(m.usb->count(modsim::cmd::VerifyList), 0u); }},
        {"UsbSecondCaseKeepsChoice",
         true,
         false,
         nullptr,
         {},
         "2\n1\n1\n0\n0\n\n",
         {"Device[0]: " + kUsbPath, "test_key_getdevinfo return 0\n",
          kSubmenu + "Selected device[0]: " + kUsbPath + "\n" + kVersion, "test_key_getdevinfo return 0\n"},
         [](const Modules &, const ConsoleRun &r) {
             // find equal to rfind means "Device[0]" occurs once. The second device-info case
             // reuses the device chosen by the first instead of listing the devices again.
             EXPECT_EQ(r.output.find("Device[0]"), r.output.rfind("Device[0]")) << "listed only once";
         }},
        {"UsbInformationRefused",
         true,
         false,
         [](Modules &m) { m.usb->queueCommandReply(modsim::cmd::SysParam, {modsim::code::CommandInvalid}); },
         {},
         "2\n1\n0\n0\n\n",
         {"Selected device[0]: " + kUsbPath + "\ntest_key_getdevinfo return -1\n"},
         nullptr},
        {"SerialDeviceInfoAsksRate",
         false,
         true,
         nullptr,
         {},
         "1\n1\n9599\n115201\n57600\n0\n0\n\n",
         {kStartMenu, kSubmenu, "Device[0]: {port}\n", "Please input selected device: 0\n",
          "Selected device[0]: {port}\n",
          "Please input Baudrate (range: [9600, 115200]): input value error, please input again: "
          "input value error, please input again: " +
              kVersion,
          kSerialNumber, "Max Enroll Count: 6\n", "test_key_getdevinfo return 0\n", kSubmenu,
          "test_serial_fp_module_simple return 0\n", kStartMenu},
         nullptr},
        {"SerialRateOutsideTheLineTableIsTakenUnchanged",
         false,
         true,
         nullptr,
         {},
         "1\n1\n10000\n0\n0\n\n",
         {"Please input Baudrate (range: [9600, 115200]): " + kVersion, "test_key_getdevinfo return 0\n"},
         nullptr},
        {"SerialListSignsFirst",
         false,
         true,
         [](Modules &m) { enroll(m.serial, {2}); },
         {},
         "1\n2\n57600\n0\n0\n\n",
         {"Finger 0: Index: 2\t\ntest_key_get_fp_list_ex return 0\n"},
         [](const Modules &m, const ConsoleRun &) {
             // The serial list sends exactly one Sign command.
             EXPECT_EQ(m.serial->count(modsim::cmd::Sign), 1u);
             // The serial list signs before it reads the index table.
             EXPECT_LT(firstCommand(*m.serial, modsim::cmd::Sign), firstCommand(*m.serial, modsim::cmd::IndexTable));
         }},
        {"SerialVerifyFingerOff",
         false,
         true,
         [](Modules &m) {
             // Verification sees one waiting step and then the finger-off code. That ends the case
             // with -1 after both codes are printed.
             enroll(m.serial, {2});
             // Input trace: 1 picks serial, 3 picks verify, 57600 is the rate, count 1, finger ID
             // 2, then return and exit.
             m.serial->queueVerifySteps({{modsim::code::VerifyWaiting}, {modsim::code::VerifyFingerOff}});
         },
         {},
         "1\n3\n57600\n1\n2\n0\n0\n\n",
         {"DEV_WAITING\nDEV_FP_WAIT_FINGEROFF\ntest_key_verify_FP return -1\n"},
         nullptr},
        {"SerialWithoutModule",
         false,
         false,
         nullptr,
         {},
         "1\n1\n0\n0\n\n",
         {kSubmenu + "test_key_getdevinfo return -1\n" + kSubmenu + "test_serial_fp_module_simple return 0\n"},
         nullptr},
    };
    return paths;
}

// Fragments shared by the extended serial paths. Every serial operation in those menus asks for
// the rate again, so 57600 follows each menu choice in their inputs.
const std::string kSelected = "Selected device[0]: {port}\n";
const std::string kBaud = "Please input Baudrate (range: [9600, 115200]): ";

// The channel key the program imports when no FPMODULE_TEST_CHANNEL_KEY setting is given.
// ChannelKeyComesFromTheSetting shows that a setting replaces it.
std::vector<uint8_t> channelKeyDefault()
{
    return {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
}

// Menu paths of the larger menus, reached by naming them on the command line.
const std::vector<MenuPath> &extendedMenuPaths()
{
    using namespace modsim;
    // Same entry layout as the start-menu table. The argument list names the larger menu to open,
    // and these menus run one operation per choice with no submenu and no device-return step.
    static const std::vector<MenuPath> paths = {
        {"SerialExEnroll",
         false,
         true,
         [](Modules &m) {
             // Slot 1 is occupied before enrollment, so the list after enrollment holds both 1 and
             // 7.
             enroll(m.serial, {1});
             // Five good presses are queued to match the enroll count accepted below.
             m.serial->queueGoodPresses(5);
         },
         {"serial-ex"},
         "2\n57600\n7\n4\n5\n0\n",
         {menuLine("18. abort"), kSelected, kBaud, "Please input fingerID (0 - 99): ",
          "Please input enroll count(>= 5): Please input enroll count(>= 5): ", "enroll return 0x0\n",
          "DEV_FP_GOOG_FINGER\nDEV_FP_WAIT_FINGEROFF\nDEV_FP_GOOG_FINGER\n", "OK\nFinger 0: Index: 7\t\n",
          "test_key_enroll_FP return 0\n"},
         [](const Modules &m, const ConsoleRun &) {
             // Input trace: 2 picks enroll, 57600 is the rate and 7 the finger ID. Count 4 is
             // refused as under 5, so the prompt shows twice, then 5 is taken.
             EXPECT_EQ(m.serial->enrollSlot(), 7);
             EXPECT_EQ(m.serial->enrollPressesNeeded(), 5u);
             // Enrollment adds slot 7 and keeps the earlier slot 1.
             EXPECT_EQ(m.serial->enrolledSlots(), (std::vector<unsigned>{1, 7}));
         }},
        {"SerialExEnrollSlotThatIsNoNumberAsksAgain",
         false,
         true,
         [](Modules &m) { m.serial->queueGoodPresses(5); },
         {"serial-ex"},
         "2\n57600\nx\n9\n5\n0\n",
         {"Please input fingerID (0 - 99): Please input fingerID (0 - 99): Please input enroll count",
          "test_key_enroll_FP return 0\n"},
         [](const Modules &m, const ConsoleRun &) { EXPECT_EQ(m.serial->enrolledSlots(), std::vector<unsigned>{9}); }},
        {"SerialExDeleteOne",
         false,
         true,
         [](Modules &m) {
             // The delete prompt counts list positions, not slots. With slots 1 and 4 the range is
             // 0 - 1, so "x" and 2 are refused and 1 removes slot 4, leaving {1}.
             enroll(m.serial, {1, 4});
         },
         {"serial-ex"},
         "4\n57600\nx\n2\n1\n0\n",
         {"Finger 0: Index: 1\t\nFinger 1: Index: 4\t\n", "Please input deleted index (0 - 1): ",
          "Input invalid, please input between (0 - 1): Input invalid, please input between (0 - 1): ",
          "test_key_delete_FP return 0\n"},
         [](const Modules &m, const ConsoleRun &) { EXPECT_EQ(m.serial->enrolledSlots(), std::vector<unsigned>{1}); }},
        {"SerialExDeleteOneOfNone",
         false,
         true,
         nullptr,
         {"serial-ex"},
         "4\n57600\n0\n",
         {kBaud + "test_key_delete_FP return 0\n"},
         [](const Modules &m, const ConsoleRun &) { EXPECT_EQ(m.serial->count(cmd::DeleteRange), 0u); }},
        {"SerialExDeleteAllOfNoneStillDeletes",
         false,
         true,
         nullptr,
         {"serial-ex"},
         "5\n57600\n0\n",
         {"test_key_delete_all_FP return 0\n"},
         [](const Modules &m, const ConsoleRun &) { EXPECT_EQ(m.serial->count(cmd::DeleteAll), 1u); }},
        {"SerialExFormatOnPlainChannel",
         false,
         true,
         [](Modules &m) { enroll(m.serial, {3}); },
         {"serial-ex"},
         "6\n57600\n0\n",
         {"test_key_format_fp_device return 0\n"},
         [](const Modules &m, const ConsoleRun &) {
             // A format over the plain channel sends one Format and no SessionKey, and it empties
             // every slot.
             EXPECT_EQ(m.serial->count(cmd::Format), 1u);
             EXPECT_EQ(m.serial->count(cmd::SessionKey), 0u);
             EXPECT_TRUE(m.serial->enrolledSlots().empty());
         }},
        {"SerialExImportChannelKeyUnderSessionKey",
         false,
         true,
         nullptr,
         {"serial-ex"},
         "7\n57600\n0\n",
         {"test_key_import_commkey_fp return 0\n"},
         [](const Modules &m, const ConsoleRun &) {
             // Importing under a session key sends exactly one SessionKey command. The default key
             // still ends up in the module.
             EXPECT_EQ(m.serial->importedKey(), channelKeyDefault());
             EXPECT_EQ(m.serial->count(cmd::SessionKey), 1u);
         }},
        {"SerialExInitChannelKeyOnPlainChannel",
         false,
         true,
         nullptr,
         {"serial-ex"},
         "8\n57600\n0\n",
         {"test_key_init_commkey_fp return 0\n"},
         [](const Modules &m, const ConsoleRun &) {
             // The init case stores the same default key but never sets up a session key.
             EXPECT_EQ(m.serial->importedKey(), channelKeyDefault());
             EXPECT_EQ(m.serial->count(cmd::SessionKey), 0u);
         }},
        {"SerialExSm2SelfTestAfterRangeVerification",
         false,
         true,
         [](Modules &m) {
             // Only slot 3 is enrolled and the verification reports a match on it with score 61.
             // Only after that match is a signature printed.
             enroll(m.serial, {3});
             // Input trace: 9 picks the SM2 test, 57600 is the rate, start ID 3 and search count
             // 5.
             m.serial->queueVerifySteps({{code::VerifyWaiting}, {code::VerifyWaiting}, {code::VerifyDone, 3, 61}});
         },
         {"serial-ex"},
         "9\n57600\n3\n5\n0\n",
         {"Please input start ID: Please input search count: DEV_WAITING\nOK\n",
          "Verify Result:\nFinger 0: Index: 3\t\nScore: 61\n", "Signature: " + repeat("5A", 64) + "\n",
          "test_key_test_sm2 return 0\n"},
         [](const Modules &m, const ConsoleRun &) {
             // Start 3 with count 5 gives the five candidates 3, 4, 5, 6, 7, although only slot 3
             // is enrolled.
             EXPECT_EQ(m.serial->verifyCandidates(), (std::vector<unsigned>{3, 4, 5, 6, 7}));
         }},
        {"SerialExSelfTestNotRunWithoutAMatch",
         false,
         true,
         [](Modules &m) { m.serial->queueVerifySteps({{code::VerifyNoMatch}}); },
         {"serial-ex"},
         "9\n57600\n0\n4\n0\n",
         {"DEV_FP_COMMON_ERROR\ntest_key_test_sm2 return -1\n"},
         [](const Modules &m, const ConsoleRun &) { EXPECT_EQ(m.serial->count(cmd::SelfTest), 0u); }},
        {"SerialExRangeVerificationFromTheLeastStartOverTheLeastCount",
         false,
         true,
         [](Modules &m) {
             // Input trace: start -1 is refused and 0 is taken, then count 0 is refused and 1 is
             // taken. So each prompt shows twice.
             enroll(m.serial, {0});
             // A match on slot 0 lets the range verification finish with score 61.
             m.serial->queueVerifyMatch(0, 61);
         },
         {"serial-ex"},
         "9\n57600\n-1\n0\n0\n1\n0\n",
         {"Please input start ID: Please input start ID: Please input search count: Please input search count: ",
          "Verify Result:\nFinger 0: Index: 0\t\nScore: 61\n", "test_key_test_sm2 return 0\n"},
         [](const Modules &m, const ConsoleRun &) {
             // Start 0 with count 1 covers only slot 0.
             EXPECT_EQ(m.serial->verifyCandidates(), std::vector<unsigned>{0});
         }},
        {"SerialExSm4Timing",
         false,
         true,
         [](Modules &m) {
             // The speeds vary between runs, so the expected pieces stop just before and resume
             // just after each measured number.
             enroll(m.serial, {0});
             // After the match on slot 0 with score 90, the timing runs 40 SelfTest commands.
             m.serial->queueVerifyMatch(0, 90);
         },
         {"serial-ex"},
         "10\n57600\n0\n1\n0\n",
         {"Score: 90\n", "Encrypt performance testing...\nSM4 encrypt speed: ",
          " Kbps\nDecrypt performance testing...\nSM4 decrypt speed: ", " Kbps\ntest_key_test_sm4 return 0\n"},
         [](const Modules &m, const ConsoleRun &) { EXPECT_EQ(m.serial->count(cmd::SelfTest), 40u); }},
        {"SerialExSingleOperations",
         false,
         true,
         nullptr,
         {"serial-ex"},
         "11\n57600\n12\n57600\n18\n57600\n13\n57600\n0\n",
         {"test_key_test_valid return 0\n", "test_key_calibrate return 0\n", "test_key_abort return 0\n",
          kVersion + kSerialNumber + "Max Enroll Count: 6\ntest_key_getdevinfo return 0\n"},
         [](const Modules &m, const ConsoleRun &) {
             // Four operations in one run, each followed by its rate: 11 test valid, 12 calibrate,
             // 18 abort and 13 device info. Each runs once.
             EXPECT_EQ(m.serial->calibrations(), 1u);
             // Abort reaches the module as one Abort command.
             EXPECT_EQ(m.serial->count(cmd::Abort), 1u);
         }},
        {"SerialExSwitchBaudRate",
         false,
         true,
         nullptr,
         {"serial-ex"},
         "16\n57600\n9599\n115200\n0\n",
         {kBaud + kBaud + "input value error, please input again: test_key_switch_baudrate return 0\n"},
         [](const Modules &m, const ConsoleRun &) { EXPECT_NE(m.serial->baudCode(), -1); }},
        {"SerialExUpdateWithoutImageOpensNothing",
         false,
         true,
         nullptr,
         {"serial-ex"},
         "15\n0\n",
         {"test_key_update_cos return -1\n"},
         [](const Modules &m, const ConsoleRun &) { EXPECT_TRUE(m.serial->commands().empty()); }},
        {"R874ExFixedRateAndWriteSnWithoutFile",
         false,
         true,
         nullptr,
         {"r874-ex"},
         "13\n18\n0\n",
         {menuLine("23. abort"), kSelected + kVersion, "test_key_getdevinfo return 0\n",
          "NO Serial Number file, error\ntest_key_write_sn return -1\n"},
         [](const Modules &, const ConsoleRun &r) { EXPECT_EQ(r.output.find(kBaud), std::string::npos); }},
        {"UsbExCompareRecords",
         true,
         false,
         [](Modules &m) {
             // Two enrolled slots make list positions 0 and 1. Comparing record 0 with record 1
             // reports them not equal and still returns 0.
             enroll(m.usb, {1, 2});
         },
         {"usb-ex"},
         "14\n0\n1\n0\n",
         {menuLine("24. get immediate image (144 * 64)"), "Finger 0: Index: 1\t\nFinger 1: Index: 2\t\n",
          "Please input Record Index 1 (range: [0, 1]): Please input Record Index 2 (range: [0, 1]): ",
          "Records Not Equal\ntest_key_compare_records return 0\n"},
         nullptr},
        {"UsbExCompareNeedsTwo",
         true,
         false,
         [](Modules &m) { enroll(m.usb, {1}); },
         {"usb-ex"},
         "14\n0\n",
         {"Finger amount less than 2, error\ntest_key_compare_records return -1\n"},
         nullptr},
        // A line that is no number chooses nothing: the format chosen before
        // it is not run again, once per character or at all.
        {"UsbExWordAfterAFormatFormatsOnce",
         true,
         false,
         [](Modules &m) { enroll(m.usb, {1}); },
         {"usb-ex"},
         "6\nabc\n6x\n0\n",
         {"test_key_format_fp_device return 0\n", "Input invalid, please input again\n",
          "Input invalid, please input again\n"},
         [](const Modules &m, const ConsoleRun &r) {
             // Input trace: 6 formats once. "abc" and "6x" are each refused once, so "6x" is not
             // read as 6.
             EXPECT_EQ(m.usb->count(cmd::Format), 1u);
             // The return line of the format appears exactly once in the whole output.
             EXPECT_EQ(r.output.find("test_key_format_fp_device return"),
                       r.output.rfind("test_key_format_fp_device return"));
         }},
        {"UsbExCalibrateAndAbort",
         true,
         false,
         nullptr,
         {"usb-ex"},
         "18\n21\n0\n",
         {"test_key_calibrate return 0\n", "test_key_abort return 0\n"},
         [](const Modules &m, const ConsoleRun &) { EXPECT_EQ(m.usb->calibrations(), 1u); }},
        {"R874CalibrateSequence",
         false,
         true,
         nullptr,
         {"r874-calibrate"},
         "",
         {"getting device info...\n", kVersion, "get device info return 0\ncalibrating...\n",
          "calibrate return 0\n================ Calibrate success ================\n"},
         nullptr},
        {"R874CalibrateSequenceFails",
         false,
         true,
         [](Modules &m) { m.serial->queueCommandReply(cmd::Calibrate, {code::Error}); },
         {"r874-calibrate"},
         "",
         {"calibrate return -1\n================ Calibrate Failed ================\n"},
         nullptr},
        {"SerialAutoRoundAsksToVerifyAgain",
         false,
         true,
         [](Modules &m) {
             // Five presses cover the enrollment. The first verification gets no match and the
             // second matches slot 4 with score 50.
             m.serial->queueGoodPresses(5);
             // At "verify agian?" the "x" is refused and "y" repeats the verification. After the
             // delete step, the closing empty line moves on to the next device, which starts again
             // with calibration.
             m.serial->queueVerifySteps({{code::VerifyNoMatch}, {code::VerifyDone, 4, 50}});
         },
         {"serial-auto"},
         "57600\n57600\n4\n5\n57600\n1\n4\nx\ny\n57600\n1\n4\n57600\n\n",
         {"================calibrate================\n",
          "================success================\n"
          "================enroll================\n",
          "Finger 0: Index: 4\t\n================success================\n================verify================\n",
          "================failed================\nverify agian? (Y/N): verify agian? (Y/N): ",
          "================verify================\n", "Score: 50\n================success================\n",
          "================start delete================\n", "================success================\n",
          "press enter to test next device...", "================calibrate================\n"},
         [](const Modules &m, const ConsoleRun &) { EXPECT_TRUE(m.serial->enrolledSlots().empty()); }},
        {"R874ImageMenuLines",
         false,
         true,
         nullptr,
         {"r874-image"},
         "1\n0\n",
         {menuLine("1. get device info") + menuLine("2. get image"), "get device info return 0\n"},
         nullptr},
        {"R562UpdateMenuLines",
         true,
         false,
         nullptr,
         {"r562-update"},
         "1\n3\n0\n",
         {menuLine("1. get device info") + menuLine("2. to loader") + menuLine("3. update firmware"),
          "get device info return 0\n", "update firmware return -1\n"},
         nullptr},
    };
    // Both tables stay alive after this call, so the parameters ValuesIn copies from them stay
    // valid.
    return paths;
}

// Two fixtures with the same parameter give each table its own suite name. One fixture could not
// be instantiated twice under the same prefix.
class StartMenuPaths : public ::testing::TestWithParam<MenuPath> {};
class ExtendedMenuPaths : public ::testing::TestWithParam<MenuPath> {};

// runPath sets up, runs and checks the whole path.
TEST_P(StartMenuPaths, PrintsTheirLines)
{
    runPath(GetParam());
}
TEST_P(ExtendedMenuPaths, PrintTheirLines)
{
    runPath(GetParam());
}

// Each test is named after its path, so the names must be unique and made only of letters, digits
// and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Console, ExtendedMenuPaths, ::testing::ValuesIn(extendedMenuPaths()),
                         [](const ::testing::TestParamInfo<MenuPath> &i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Console, StartMenuPaths, ::testing::ValuesIn(startMenuPaths()),
                         [](const ::testing::TestParamInfo<MenuPath> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace consoletest

namespace consoletest {
namespace {

// ---------------------------------------------------------------------------
// Paths whose results are files or need more than one run
// ---------------------------------------------------------------------------

class ConsoleFiles : public ::testing::Test {
protected:
    // Each test gets a new bench, and each test adds its own modules. Modules stay attached across
    // several runs within one test, as ClearingFirstSavesTheSerialNumber relies on.
    ConsoleBench bench{true};
};

// Decrypts with SM4 in CBC mode and the default PKCS padding of EVP.
std::vector<uint8_t> sm4CbcDecrypt(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
                                   const std::vector<uint8_t> &in)
{
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    // The 16 spare bytes leave room for the final block that DecryptFinal writes after the update
    // output.
    std::vector<uint8_t> out(in.size() + 16);
    int n = 0, m = 0;
    EVP_DecryptInit_ex(c, EVP_sm4_cbc(), nullptr, key.data(), iv.data());
    EVP_DecryptUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
    const int ok = EVP_DecryptFinal_ex(c, out.data() + n, &m);
    EVP_CIPHER_CTX_free(c);
    // When the final step fails, for example on bad padding from a wrong key, the result is empty,
    // so the following BMP check fails instead of reading noise.
    out.resize(ok == 1 ? static_cast<size_t>(n + m) : 0);
    return out;
}

// Reads a little-endian 32-bit value at offset at; the caller must ensure four bytes are there.
uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    // The top byte is cast before shifting by 24 so that the shift is done in unsigned arithmetic,
    // not in int. For example, bytes 36 04 00 00 give 1078.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The pixel rows of an 8-bit BMP (without padding), after checking its
// header against the size; empty when the header is wrong.
std::vector<uint8_t> bmpPixels(const std::vector<uint8_t> &f, uint32_t width, uint32_t height)
{
    // Each BMP row is padded to a multiple of four bytes: width 103 gives stride 104, while 144
    // and 192 need no padding.
    const uint32_t stride = (width + 3) / 4 * 4;
    // 1078 is 14 header bytes, 40 info bytes and a 256-entry palette of 4 bytes each. The size
    // field at offset 2 must equal 1078 plus the unpadded width times height, while the file
    // itself holds padded rows: for 103x52, 1078 + 5408 bytes.
    if (f.size() != 1078u + stride * height || f[0] != 'B' || f[1] != 'M' || le32(f, 10) != 1078 ||
        le32(f, 18) != width || le32(f, 22) != height || f[28] != 8 || le32(f, 2) != 1078 + width * height) {
        // ADD_FAILURE records the reason without stopping the test, and the empty result also
        // fails the caller's comparison.
        ADD_FAILURE() << "not an 8-bit " << width << "x" << height << " BMP (" << f.size() << " bytes)";
        return {};
    }
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are taken in file order and the padding after width bytes is dropped.
        const size_t row = 1078 + static_cast<size_t>(y) * stride;
        pixels.insert(pixels.end(), f.begin() + row, f.begin() + row + width);
    }
    return pixels;
}

// Returns every entry name, "." and ".." included. It returns an empty list when the directory
// cannot be opened.
std::vector<std::string> listDir(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Deterministic bytes that differ by seed, so two queued images can be told apart. The i / 103
// term shifts every block of 103 bytes. For seed 1: i = 0 gives 7, and i = 1 gives 38.
std::vector<uint8_t> pattern(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>((i * 31 + seed * 7 + i / 103) & 0xFF);
    return v;
}

TEST_F(ConsoleFiles, ImageSeriesAreDisguisedBmpFilesOfTheModulesImages)
{
    // Key chosen by the setting; the files are read back with OpenSSL and a
    // BMP parser of this test's own.
    const std::vector<uint8_t> key = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                      0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // The setting below spells the key bytes above in hex.
    const std::vector<uint8_t> iv = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                                     0x38, 0x39, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46};
    bench.setEnv("FPMODULE_TEST_FILE_KEY", "1032547698BADCFE0123456789ABCDEF");
    // The images of source 1 are queued one per capture, and the source 0 image is set once.
    modsim::ModuleModel &usb = bench.addUsbModule();
    const std::vector<uint8_t> first = pattern(103 * 52, 1), second = pattern(103 * 52, 2);
    usb.queueImage(1, first);
    usb.queueImage(1, second);
    const std::vector<uint8_t> background = pattern(144 * 64, 3);
    usb.setImage(0, background);

    // Input trace: 15 asks for an image count, 0 and 1001 are refused and 2 is taken, giving two
    // touches. Then 23 with count 1 takes one more capture, and 0 exits.
    const ConsoleRun r = bench.run({"usb-ex"}, "15\n0\n1001\n2\n23\n1\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(
        inOrder(r.output, {"Please input image count (range: [1, 1000]): input value error, please input again: "
                           "input value error, please input again: Please touch sensor(1 / 2)...\n",
                           "Store finger data success\nPlease touch sensor(2 / 2)...\n",
                           "Store finger data success\ntest_key_sensor_image_stuck return 0\n",
                           "Please touch sensor(1 / 1)...\nStore finger data success\n"}));
    // The program directory ends with '/': the names hold a double slash.
    EXPECT_EQ(bmpPixels(sm4CbcDecrypt(key, iv, bench.readFile("/finger_0.bmp")), 103, 52), first);
    // The second file holds the second queued image, not a repeat of the first.
    EXPECT_EQ(bmpPixels(sm4CbcDecrypt(key, iv, bench.readFile("/finger_1.bmp")), 103, 52), second);
    EXPECT_EQ(bmpPixels(sm4CbcDecrypt(key, iv, bench.readFile("/background_0.bmp")), 144, 64), background);
    // Each saved image came from its own command: two of source 1 and one of source 0.
    EXPECT_EQ(usb.count(modsim::cmd::Image1), 2u);
    EXPECT_EQ(usb.count(modsim::cmd::Image0), 1u);
}

TEST_F(ConsoleFiles, ImageShorterThanTheBmpTakesNothingOfThePreviousOne)
{
    // The second image is short: its BMP is the module's bytes and zeros,
    // never the tail of the first image still in the buffer.
    modsim::ModuleModel &serial = bench.addSerialModule();
    // A full 144x64 image followed by a 1000-byte one, both from source 2.
    const std::vector<uint8_t> full = pattern(144 * 64, 4);
    const std::vector<uint8_t> shortImage(1000, 0x11);
    serial.queueImage(2, full);
    serial.queueImage(2, shortImage);
    // Input trace: 22 with count 2 takes both captures into immediate_0 and immediate_1.
    const ConsoleRun r = bench.run({"r874-ex"}, "22\n2\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(inOrder(r.output, {"test_key_sensor_image_stuck return 0\n"}));
    // The expected second image is its 1000 bytes followed by zeros up to 144 * 64.
    std::vector<uint8_t> expected = shortImage;
    expected.resize(144 * 64, 0);
    // With no FPMODULE_TEST_FILE_KEY setting, the files are read back with this key and the same
    // IV as the other image test.
    const std::vector<uint8_t> key = {0x54, 0x53, 0x46, 0x50, 0x2D, 0x42, 0x4D, 0x50,
                                      0x2D, 0x46, 0x49, 0x4C, 0x45, 0x2D, 0x30, 0x31};
    const std::vector<uint8_t> iv = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                                     0x38, 0x39, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46};
    EXPECT_EQ(bmpPixels(sm4CbcDecrypt(key, iv, bench.readFile("/immediate_0.bmp")), 144, 64), full);
    EXPECT_EQ(bmpPixels(sm4CbcDecrypt(key, iv, bench.readFile("/immediate_1.bmp")), 144, 64), expected);
}

TEST_F(ConsoleFiles, StartedByItsBareNameItKeepsItsFilesInTheWorkingDirectory)
{
    // No program directory: the configuration is read from the working
    // directory, and the images are written there rather than to "/".
    bench.addSerialModule();
    bench.startByBareName(true);
    // Input trace: 21 with count 1 saves one background image.
    const ConsoleRun r = bench.run({"r874-ex"}, "21\n1\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(inOrder(r.output, {"Store finger data success\ntest_key_sensor_image_stuck return 0\n"}));
    // The file is looked up by its bare name, not under "/".
    EXPECT_TRUE(bench.exists("background_0.bmp"));
}

TEST_F(ConsoleFiles, ClearingFirstSavesTheSerialNumber)
{
    modsim::ModuleModel &serial = bench.addSerialModule();
    // Input trace: 16 clears the firmware and 0 exits. The version and serial number lines show
    // the number is read before anything is cleared.
    const ConsoleRun r = bench.run({"r874-ex"}, "16\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(inOrder(r.output, {"COS Version: 01000008\nSN: 53494D4D4F44554C4530303030303031\n",
                                   "!! PLEASE RESTART OPERATING SYSTEM !!\ntest_key_clear_cos return 0\n"}));
    // The saved file holds the module's serial number bytes exactly.
    const auto sn = serial.config().serialNumber;
    EXPECT_EQ(bench.readFile("fpcos/sn"), std::vector<uint8_t>(sn.begin(), sn.end()));
    // The clear command carries a 128-byte block.
    EXPECT_EQ(serial.clearFirmwareBlock().size(), 128u);

    // Written back later, followed by a calibration.
    const ConsoleRun back = bench.run({"r874-ex"}, "18\n0\n");
    EXPECT_TRUE(inOrder(back.output, {"test_key_write_sn return 0\n"}));
    EXPECT_EQ(serial.writtenSerialNumber(), std::vector<uint8_t>(sn.begin(), sn.end()));
    // Writing the number back is followed by exactly one calibration.
    EXPECT_EQ(serial.calibrations(), 1u);
}

TEST_F(ConsoleFiles, FirmwareIsNotClearedWhenTheSerialNumberCannotBeSaved)
{
    modsim::ModuleModel &serial = bench.addSerialModule();
    // No directory for the serial number file.
    ASSERT_EQ(std::system(("rm -rf '" + bench.path("fpcos") + "'").c_str()), 0);
    ConsoleRun r = bench.run({"r874-ex"}, "16\n0\n");
    EXPECT_TRUE(inOrder(
        r.output, {"Serial number could not be saved, firmware not cleared\n", "test_key_clear_cos return -1\n"}));
    // No clear block reached the module, so the failed save left the firmware untouched.
    EXPECT_TRUE(serial.clearFirmwareBlock().empty());

    // The serial number cannot be read.
    ASSERT_EQ(mkdir(bench.path("fpcos").c_str(), 0755), 0);
    // This reply answers the program's next SysParam request in place of the module's usual
    // answer.
    serial.queueCommandReply(modsim::cmd::SysParam, {modsim::code::Ok, 0x00, 0x00, 0x00, 0x08, 100, 0});
    r = bench.run({"r874-ex"}, "16\n0\n");
    EXPECT_TRUE(inOrder(r.output, {"test_key_clear_cos return -1\n"}));
    EXPECT_TRUE(serial.clearFirmwareBlock().empty());
    // A failed read also leaves no serial number file behind.
    EXPECT_FALSE(bench.exists("fpcos/sn"));
}

TEST_F(ConsoleFiles, ChannelKeyComesFromTheSetting)
{
    modsim::ModuleModel &serial = bench.addSerialModule();
    // The hex setting gives the 16 bytes 0 to 15, and these replace the default key in the import.
    bench.setEnv("FPMODULE_TEST_CHANNEL_KEY", "000102030405060708090A0B0C0D0E0F");
    const ConsoleRun r = bench.run({"serial-ex"}, "8\n57600\n0\n");
    EXPECT_TRUE(inOrder(r.output, {"test_key_init_commkey_fp return 0\n"}));
    EXPECT_EQ(serial.importedKey(), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST_F(ConsoleFiles, StoredChoiceOutsideALaterListIsRefused)
{
    // Device 1 of two USB modules is chosen; the serial submenu then offers
    // one port: the stored index is refused, not used past the list.
    modsim::ModuleModel &first = bench.addUsbModule(5);
    modsim::ModuleModel &second = bench.addUsbModule(6);
    modsim::ModuleModel &serial = bench.addSerialModule();
    // Input trace: 2 and 1 list the two USB devices, 1 chooses device 1, and 0 returns. Then 1 and
    // 1 open serial device info with stored index 1 against one port, which is refused. The next 1
    // lists the port again, 57600 is its rate, and 0, 0 leave.
    const ConsoleRun r = bench.run({}, "2\n1\n1\n0\n1\n1\n1\n57600\n0\n0\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(inOrder(r.output, {"Device[0]: 0001:000", "Device[1]: 0001:000", "Selected device[1]: 0001:000",
                                   "test_key_getdevinfo return 0\n", "test_usb_fp_module_simple return 0\n",
                                   "Selected device[1] is not in the list of 1 devices, please select again\n"
                                   "test_key_getdevinfo return -1\n",
                                   // asked again at the next opening
                                   "Device[0]: " + bench.serialPort() + "\n", "test_key_getdevinfo return 0\n"}));
    // The second listed module was the one opened.
    const size_t at = r.output.find("Selected device[1]: 0001:000");
    ASSERT_NE(at, std::string::npos);
    // The character after the shared prefix is the last digit of the chosen address. The listing
    // order is not fixed, so the test reads which module was device 1.
    const char address = r.output[at + std::string("Selected device[1]: 0001:000").size()];
    // Exactly one USB module receives commands: the one whose address the output shows as chosen.
    EXPECT_EQ(first.commands().empty(), address == '6');
    EXPECT_EQ(second.commands().empty(), address == '5');
    // After the refusal, the serial module was still opened at the next device-info request.
    EXPECT_FALSE(serial.commands().empty());
}

}  // namespace
}  // namespace consoletest

namespace consoletest {
namespace {

// ---------------------------------------------------------------------------
// First-generation USB key menu against the USB module key (COS type 16)
// ---------------------------------------------------------------------------

using keysim::Bytes;

// INS bytes of the APDUs the first-generation menu sends. The key script answers and logs by INS.
constexpr uint8_t kInsList = 0x76, kInsState = 0x75, kInsEnroll = 0x71, kInsVerify = 0x72, kInsDelete = 0x73,
                  kInsEnrollImage = 0x77, kInsImage = 0x79, kInsImportModule = 0x7C, kInsExportModule = 0x7D,
                  kInsImportData = 0x7E, kInsExportData = 0x7F, kInsVersion = 0x3A;

// A 32-byte identifier made of one repeated byte, as the key reports a finger.
Bytes id32(uint8_t fill)
{
    return Bytes(32, fill);
}
std::string hexOf(const Bytes &b)
{
    return keysim::hex(b);
}
// A 64-byte list answer holding identifier a and then identifier b: two fingers in that order.
Bytes twoIds(uint8_t a, uint8_t b)
{
    Bytes out = id32(a);
    const Bytes second = id32(b);
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

class FirstGenerationKey : public ::testing::Test {
protected:
    // The APDUs the key received with this INS, in order.
    std::vector<keysim::Command> sent(uint8_t ins) const
    {
        // Keeps only valid APDUs with the given INS, in the order received.
        std::vector<keysim::Command> out;
        for (const keysim::Command &c : key.commands())
            if (c.valid && c.apdu.ins == ins)
                out.push_back(c);
        return out;
    }

    ConsoleBench bench{true};
    // Declared after bench, so it is initialized after bench has been built. The reference lives
    // inside the bench and lasts as long as the fixture.
    keysim::KeyScript &key = bench.addUsbModuleKey();
};

TEST_F(FirstGenerationKey, ListAndVerificationShowIdentifiers)
{
    // Two list answers are queued for the list case and the list done before verification. The
    // state answers are then read one after another while the verification waits, and the last one
    // carries the matched identifier.
    key.on(kInsList, id32(0xA1));
    key.on(kInsList, id32(0xA1));
    key.on(kInsState, Bytes{0xE0});
    key.on(kInsState, Bytes{0xE0});
    key.on(kInsState, Bytes{0xE1});
    key.on(kInsState, id32(0xA1));
    // Input trace: 1 lists the fingers, 3 verifies, 0 exits.
    const ConsoleRun r = bench.run({"usb-key"}, "1\n3\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(
        inOrder(r.output, {menuLine("9. get device info"), "Device[0]: 0001:0008:00\n",
                           "Finger 0: " + hexOf(id32(0xA1)) + "\ntest_key_get_fp_list return 0\n",
                           "DEV_WAITING\nOK\nFinger 0: " + hexOf(id32(0xA1)) + "\ntest_key_verify_fp return 0\n"}));
    // The polling only reads state: a single verify APDU is sent for the whole verification.
    EXPECT_EQ(sent(kInsVerify).size(), 1u);
}

TEST_F(FirstGenerationKey, EnrollmentShowsTheNewIdentifierAndItsExportedData)
{
    for (int i = 0; i < 3; ++i)  // the list before: count, fill, the key's own before-list
        key.on(kInsList, id32(0xA1));
    // After the three queued answers, every further list request answers with both identifiers.
    // The new one, 0xA2, is printed as the newly enrolled finger.
    key.always(kInsList, keysim::answer(twoIds(0xA1, 0xA2)));
    key.on(kInsState, Bytes{0xE0});
    key.on(kInsState, Bytes{0xE0});
    key.on(kInsState, Bytes{0xE4});
    key.on(kInsState, Bytes{0xE1});
    // The exported data and template are printed in hex, data first and then template.
    key.on(kInsExportData, Bytes(40, 0xD1));
    key.on(kInsExportModule, Bytes(50, 0xD2));
    const ConsoleRun r = bench.run({"usb-key"}, "2\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(inOrder(r.output, {"Finger 0: " + hexOf(id32(0xA1)) + "\n", "DEV_WAITING\nDEV_FP_GOOG_FINGER\nOK\n",
                                   "New enrolled finger print: \nFinger 0: " + hexOf(id32(0xA2)) + "\n",
                                   "Enrolled finger print data: \n" + hexOf(Bytes(40, 0xD1)) + "\n",
                                   "Enrolled finger print module: \n" + hexOf(Bytes(50, 0xD2)) + "\n",
                                   "test_key_enroll_fp return 0\n"}));
    EXPECT_EQ(sent(kInsEnroll).size(), 1u);
}

TEST_F(FirstGenerationKey, ImportLoadsBothPairsInOrder)
{
    const ConsoleRun r = bench.run({"usb-key"}, "6\n0\n");
    EXPECT_TRUE(inOrder(r.output, {"test_key_import_fp_data return 0\n"}));
    std::vector<std::pair<uint8_t, Bytes>> imports;
    for (const keysim::Command &c : key.commands())
        if (c.valid && (c.apdu.ins == kInsImportData || c.apdu.ins == kInsImportModule))
            imports.emplace_back(c.apdu.ins, c.apdu.data);
    // Two fingers each load data and then template, four APDUs in all.
    ASSERT_EQ(imports.size(), 4u);
    for (int which = 0; which < 2; ++which) {
        uint8_t data[kImportDataSize];
        Bytes templ(kImportTemplateSize);
        // importMaterial gives the data and template the program loads for finger which. Each pair
        // must arrive with the data first.
        importMaterial(which, data, templ.data());
        EXPECT_EQ(imports[2 * which], std::make_pair(kInsImportData, Bytes(data, data + sizeof data)));
        EXPECT_EQ(imports[2 * which + 1], std::make_pair(kInsImportModule, templ));
    }
    EXPECT_NE(imports[0].second, imports[2].second) << "two different fingers";
}

TEST_F(FirstGenerationKey, ImportStopsAtTheFirstRefusedTemplate)
{
    // The first template is refused, so neither the second finger's data nor its template is sent.
    key.on(kInsImportModule, keysim::status(0x6A80));
    const ConsoleRun r = bench.run({"usb-key"}, "6\n0\n");
    EXPECT_TRUE(inOrder(r.output, {"test_key_import_fp_data return -1\n"}));
    EXPECT_EQ(sent(kInsImportData).size(), 1u);
    EXPECT_EQ(sent(kInsImportModule).size(), 1u);
}

TEST_F(FirstGenerationKey, EnrollAndImportLoadsTheExportedDataBack)
{
    // The bytes exported after enrollment are the ones re-imported, each as a single APDU and
    // unchanged.
    key.on(kInsState, Bytes{0xE1});
    key.on(kInsExportData, Bytes(32, 0x3D));
    key.on(kInsExportModule, Bytes(300, 0x3E));
    const ConsoleRun r = bench.run({"usb-key"}, "7\n0\n");
    EXPECT_TRUE(inOrder(r.output, {"OK\n", "Enrolled finger print data: \n", "Enrolled finger print module: \n",
                                   "test_key_enroll_import_fp_data return 0\n"}));
    ASSERT_EQ(sent(kInsImportData).size(), 1u);
    EXPECT_EQ(sent(kInsImportData)[0].apdu.data, Bytes(32, 0x3D));
    ASSERT_EQ(sent(kInsImportModule).size(), 1u);
    EXPECT_EQ(sent(kInsImportModule)[0].apdu.data, Bytes(300, 0x3E));
}

TEST_F(FirstGenerationKey, EnrolledImageIsWrittenAsA192By192Bmp)
{
    // The four version bytes print as "01020304".
    key.on(kInsVersion, Bytes{1, 2, 3, 4});
    key.on(kInsState, Bytes{0xE0});
    key.on(kInsState, Bytes{0xE1});
    key.always(kInsList, keysim::answer(id32(0x55)));
    const Bytes image = pattern(192 * 192, 9);
    // The first image answer is followed by three blocks of 12288 bytes, which together make the
    // 192 * 192 = 36864 pixels.
    key.on(kInsImage, Bytes{3, 0x00});
    for (int b = 0; b < 3; ++b)
        key.on(kInsImage, Bytes(image.begin() + b * 12288, image.begin() + (b + 1) * 12288));
    const ConsoleRun r = bench.run({"usb-key"}, "8\n0\n");
    EXPECT_TRUE(
        inOrder(r.output, {"COS Version: 01020304\n", "New enrolled finger print: \n",
                           "Getting enrolled image...\nTotal time: ", " ms\ntest_key_enroll_image_fp return 0\n"}));
    EXPECT_EQ(sent(kInsEnrollImage).size(), 1u);
    std::string written;
    // The file name after "finger_" varies, so it is found by prefix; rfind at position 0 tests
    // only the start.
    for (const std::string &name : listDir(bench.dir()))
        if (name.rfind("finger_", 0) == 0)
            written = name;
    ASSERT_FALSE(written.empty());
    // Unlike the module image files, this one is read and parsed as a BMP directly, without
    // decryption.
    EXPECT_EQ(bmpPixels(bench.readFile(written), 192, 192), image);
}

TEST_F(FirstGenerationKey, StartMenuOnTheKeyAsksNoSlotsAndSkipsTheSigning)
{
    // The key takes no slot-numbered commands: the verification sends the
    // device's own search, and the list needs no signing check.
    key.always(kInsList, keysim::answer(id32(0x0B)));
    key.on(kInsState, Bytes{0xE1});
    key.on(kInsState, id32(0x0B));
    // Input trace: 2 picks the USB module, 2 lists, 3 verifies, 0 returns and 0 exits. The key is
    // the only USB device.
    const ConsoleRun r = bench.run({}, "2\n2\n3\n0\n0\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(inOrder(r.output, {"Finger 0: " + hexOf(id32(0x0B)) + "\ntest_key_get_fp_list_ex return 0\n",
                                   "OK\nVerify Result:\nResult 0: Finger 0: " + hexOf(id32(0x0B)) + "\nScore: 0\n",
                                   "test_key_verify_FP return 0\n"}));
    // No count prompt at all: verification on the key asks for no slots.
    EXPECT_EQ(r.output.find("finger id count"), std::string::npos);
    // One verify APDU carries the key's own search.
    EXPECT_EQ(sent(kInsVerify).size(), 1u);
}

TEST_F(FirstGenerationKey, DeleteAllWhenTheKeyHoldsFingers)
{
    // A list holding one finger lets delete-all go ahead. The single delete APDU has p1 set to
    // zero.
    key.always(kInsList, keysim::answer(id32(0x01)));
    const ConsoleRun r = bench.run({"usb-key"}, "5\n0\n");
    EXPECT_TRUE(inOrder(r.output, {"Finger 0: " + hexOf(id32(0x01)) + "\ntest_key_delete_all_fp return 0\n"}));
    ASSERT_EQ(sent(kInsDelete).size(), 1u);
    EXPECT_EQ(sent(kInsDelete)[0].apdu.p1, 0x00);
}

}  // namespace
}  // namespace consoletest
