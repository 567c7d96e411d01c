// One line is one answer, at every kind of prompt of the console program:
// a line that is not exactly the one answer a prompt takes (two numbers, a
// number and a word, tabs, an empty line, a word, an over-long line) is
// refused once and runs nothing, and the answer on the next line is taken
// once. The real program in a pseudo-terminal against simulated modules.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ConsoleBench.h"
#include "MenuPaths.h"

namespace consoletest {
namespace {

using namespace modsim;

// A prompt, reached by `before`, whose one good answer is `answer`; `after`
// takes the program to its end. A refused line prints `marker` so many times
// in the whole run, and the run prints `results` result lines (nothing else
// ran); `check` sees that the answer was taken once, and only it.
struct Prompt {
    const char *name;
    bool usb;
    bool serial;
    std::function<void(Modules &)> arrange;
    std::vector<std::string> args;
    std::string before;
    std::string answer;
    std::string after;
    std::string marker;
    size_t markerTimes;
    size_t results;
    std::string overLong;  // a line longer than any answer
    std::function<void(const Modules &, const ConsoleRun &)> check;
};

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Result lines ("... return 0\n", "... return -1\n"); a menu line such as
// "0. return" is none.
size_t resultLines(const std::string &text)
{
    size_t n = 0;
    for (size_t at = text.find(" return "); at != std::string::npos; at = text.find(" return ", at + 1)) {
        const char next = at + 8 < text.size() ? text[at + 8] : '\0';
        n += next == '-' || (next >= '0' && next <= '9');
    }
    return n;
}

const std::string kZeros(100, '0');

// The USB module with slots 1 and 3, matching on 3.
void usbSlotsOneAndThree(Modules &m)
{
    enroll(m.usb, {1, 3});
    m.usb->queueVerifyMatch(3, 77);
}

// The serial module for a range verification from slot 3, five slots long,
// before the self-test.
void rangeModule(Modules &m)
{
    enroll(m.serial, {3});
    m.serial->queueVerifyMatch(3, 61);
}
void rangeThreeToSeven(const Modules &m, const ConsoleRun &r)
{
    EXPECT_EQ(m.serial->verifyCandidates(), (std::vector<unsigned>{3, 4, 5, 6, 7}));
    EXPECT_TRUE(inOrder(r.output, {"test_key_test_sm2 return 0\n"}));
}

const std::vector<Prompt> &prompts()
{
    static const std::vector<Prompt> list = {
        {"MenuChoice",
         true,
         false,
         [](Modules &m) { enroll(m.usb, {1}); },
         {"usb-ex"},
         "",
         "6",
         "0\n",
         "Input invalid, please input again\n",
         1,
         1,
         kZeros + "6",
         [](const Modules &m, const ConsoleRun &r) {
             EXPECT_EQ(m.usb->count(cmd::Format), 1u);
             EXPECT_EQ(occurrences(r.output, "test_key_format_fp_device return 0\n"), 1u);
         }},
        {"BaudRate",
         false,
         true,
         nullptr,
         {},
         "1\n1\n",
         "57600",
         "0\n0\n\n",
         "input value error, please input again: ",
         1,
         2,
         kZeros + "57600",
         [](const Modules &, const ConsoleRun &r) {
             EXPECT_EQ(occurrences(r.output, "test_key_getdevinfo return 0\n"), 1u);
             EXPECT_EQ(occurrences(r.output, "Input invalid"), 0u);
         }},
        {"FingerCount",
         true,
         false,
         usbSlotsOneAndThree,
         {},
         "2\n3\n",
         "2",
         "1\n3\n0\n0\n\n",
         "Please input finger id count (> 0): ",
         2,
         2,
         kZeros + "2",
         [](const Modules &m, const ConsoleRun &r) {
             EXPECT_EQ(m.usb->verifyCandidates(), (std::vector<unsigned>{1, 3}));
             EXPECT_TRUE(inOrder(r.output, {"Score: 77\ntest_key_verify_FP return 0\n"}));
         }},
        {"FingerSlot",
         true,
         false,
         usbSlotsOneAndThree,
         {},
         "2\n3\n2\n",
         "1",
         "3\n0\n0\n\n",
         "Please input fingerID 0: (0 - 99): ",
         2,
         2,
         kZeros + "1",
         [](const Modules &m, const ConsoleRun &) {
             EXPECT_EQ(m.usb->verifyCandidates(), (std::vector<unsigned>{1, 3}));
         }},
        {"RangeStart",
         false,
         true,
         rangeModule,
         {"serial-ex"},
         "9\n57600\n",
         "3",
         "5\n0\n",
         "Please input start ID: ",
         2,
         1,
         kZeros + "3",
         rangeThreeToSeven},
        {"RangeCount",
         false,
         true,
         rangeModule,
         {"serial-ex"},
         "9\n57600\n3\n",
         "5",
         "0\n",
         "Please input search count: ",
         2,
         1,
         kZeros + "5",
         rangeThreeToSeven},
        {"DeleteIndex",
         false,
         true,
         [](Modules &m) {
             enroll(m.serial, {1, 4});
         },
         {"serial-ex"},
         "4\n57600\n",
         "1",
         "0\n",
         "Input invalid, please input between (0 - 1): ",
         1,
         1,
         kZeros + "1",
         [](const Modules &m, const ConsoleRun &) { EXPECT_EQ(m.serial->enrolledSlots(), std::vector<unsigned>{1}); }},
        {"YesNo",
         false,
         true,
         nullptr,
         {"r874-download"},
         "",
         "y",
         "",
         "About to do stage: clear firmware (Y/N)?",
         2,
         2,
         std::string(100, 'y'),
         [](const Modules &m, const ConsoleRun &r) {
             EXPECT_EQ(m.serial->clearFirmwareBlock().size(), 128u);
             EXPECT_TRUE(inOrder(r.output, {"clear firmware return 0\nupdate stage return 0\n"}));
         }},
    };
    return list;
}

// The lines every prompt refuses, made from its answer.
struct Line {
    const char *name;
    std::function<std::string(const Prompt &)> make;
};

const std::vector<Line> &lines()
{
    static const std::vector<Line> list = {
        {"TwoAnswers", [](const Prompt &p) { return p.answer + " " + p.answer; }},
        {"AnswerAndWord", [](const Prompt &p) { return p.answer + " x"; }},
        {"Tabs", [](const Prompt &p) { return p.answer + "\t" + p.answer + "\t" + p.answer; }},
        {"EmptyLineThenAnswer", [](const Prompt &) { return std::string(); }},
        {"Word", [](const Prompt &) { return std::string("abc"); }},
        {"OverLong", [](const Prompt &p) { return p.overLong; }},
    };
    return list;
}

struct LineCase {
    const Prompt *prompt;
    const Line *line;
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.prompt->name << "_" << c.line->name;
}

std::vector<LineCase> lineCases()
{
    std::vector<LineCase> cases;
    for (const Prompt &p : prompts())
        for (const Line &l : lines())
            cases.push_back({&p, &l});
    return cases;
}

class RefusedLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(RefusedLine, RunsNothingAndTheNextLineIsTheAnswer)
{
    const Prompt &p = *GetParam().prompt;
    const std::string line = GetParam().line->make(p);
    const MenuPath path{p.name, p.usb, p.serial, p.arrange, p.args, "", {}, nullptr};
    ConsoleBench bench(true);
    Modules m;
    const ConsoleRun r = runOnBench(bench, m, path, p.before + line + "\n" + p.answer + "\n" + p.after, 60);
    // Every failure of the row shows what the console printed.
    SCOPED_TRACE("console transcript:\n" + r.output + "\n--- stderr ---\n" + r.errors);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(occurrences(r.output, p.marker), p.markerTimes);
    EXPECT_EQ(resultLines(r.output), p.results);
    p.check(m, r);
}

INSTANTIATE_TEST_SUITE_P(Console, RefusedLine, ::testing::ValuesIn(lineCases()),
                         [](const ::testing::TestParamInfo<LineCase> &i) {
                             return std::string(i.param.prompt->name) + "_" + i.param.line->name;
                         });

}  // namespace
}  // namespace consoletest
