// The console on a serial module whose every answer leaves it 45 ms after
// its command came. The console opens the line with an 80 ms time-out, which
// is the limit of each read: every answer comes well within it. Opening the
// connection takes three exchanges (the line calibration, the system
// parameters, the channel IV), so its third command leaves the console only
// after two answers, 90 ms or more after the first command: a time-out
// taken as the bound of the whole connection would be spent before it.
// The connection succeeds, and the menu paths behind it work.
//
// The serial device holds the console while the module works on a command,
// its delay included, so how late the module's thread runs on a loaded
// machine does not eat into a read's 80 ms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConsoleBench.h"
#include "MenuPaths.h"

namespace consoletest {
namespace {

using namespace modsim;

constexpr int kAnswerDelayMs = 45;

// The commands that open the connection, in the order they are sent.
const std::vector<uint8_t> kOpening = {cmd::LineCalibration, cmd::SysParam, cmd::GetIv};

void slowModule(Modules &m, std::initializer_list<unsigned> slots)
{
    enroll(m.serial, slots);
    m.serial->setAnswerDelay(kAnswerDelayMs);
}

// The module's commands begin with the whole opening, each command once.
void openedFully(const Modules &m)
{
    const std::vector<uint8_t> codes = m.serial->commandCodes();
    ASSERT_GE(codes.size(), kOpening.size());
    EXPECT_EQ(std::vector<uint8_t>(codes.begin(), codes.begin() + kOpening.size()), kOpening);
}

const std::vector<MenuPath> &slowPaths()
{
    static const std::vector<MenuPath> paths = {
        {"DeviceInfo",
         false,
         true,
         [](Modules &m) { slowModule(m, {}); },
         {},
         "1\n1\n57600\n0\n0\n\n",
         {"Selected device[0]: {port}\n", "COS Version: 01000008\n", "SN: 53494D4D4F44554C4530303030303031\n",
          "Max Enroll Count: 6\ntest_key_getdevinfo return 0\n", "test_serial_fp_module_simple return 0\n"},
         [](const Modules &m, const ConsoleRun &) { openedFully(m); }},
        {"List",
         false,
         true,
         [](Modules &m) {
             slowModule(m, {2, 5});
         },
         {},
         "1\n2\n57600\n0\n0\n\n",
         {"Finger 0: Index: 2\t\nFinger 1: Index: 5\t\ntest_key_get_fp_list_ex return 0\n"},
         [](const Modules &m, const ConsoleRun &) { openedFully(m); }},
        {"DeleteOne",
         false,
         true,
         [](Modules &m) {
             slowModule(m, {1, 4});
         },
         {"serial-ex"},
         "4\n57600\n1\n0\n",
         {"Finger 0: Index: 1\t\nFinger 1: Index: 4\t\n", "test_key_delete_FP return 0\n"},
         [](const Modules &m, const ConsoleRun &) {
             openedFully(m);
             EXPECT_EQ(m.serial->enrolledSlots(), std::vector<unsigned>{1});
         }},
        // Two cases in one run: each opens the connection anew.
        {"CalibrateThenDeviceInfo",
         false,
         true,
         [](Modules &m) { slowModule(m, {}); },
         {"serial-ex"},
         "12\n57600\n13\n57600\n0\n",
         {"test_key_calibrate return 0\n", "COS Version: 01000008\n", "test_key_getdevinfo return 0\n"},
         [](const Modules &m, const ConsoleRun &) {
             openedFully(m);
             EXPECT_EQ(m.serial->count(cmd::GetIv), 2u);
             EXPECT_EQ(m.serial->calibrations(), 1u);
         }},
    };
    return paths;
}

class SlowSerialModule : public ::testing::TestWithParam<MenuPath> {};

TEST_P(SlowSerialModule, ConnectsAndRunsThePath)
{
    runPath(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Console, SlowSerialModule, ::testing::ValuesIn(slowPaths()),
                         [](const ::testing::TestParamInfo<MenuPath> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace consoletest
