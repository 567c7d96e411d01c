// The console's own logic without a device: code names, printers, prompts and
// their end of input, padding, record lists, the BMP writer, disguised
// files, paths and directories, the configuration and stage records, and
// the menu loop.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "Bmp.h"
#include "ConsoleIo.h"
#include "ConsoleStreams.h"
#include "FPRecordList.h"
#include "Menu.h"
#include "TestCases.h"
#include "TestContext.h"
#include "TestFiles.h"
#include "TestFirmware.h"
#include "TestUtil.h"

namespace consoletest {
namespace {

using Bytes = std::vector<uint8_t>;

// Ends the test program when a call blocks for good (an open of a FIFO
// waits for a peer that never comes): a hang becomes a failure.
class HangGuard {
public:
    // alarm(60) raises SIGALRM after sixty seconds; with no handler installed that ends the
    // process, so a call blocked on a FIFO ends the run instead of hanging it. The destructor
    // cancels the alarm so a later test is not killed.
    HangGuard() { alarm(60); }
    ~HangGuard() { alarm(0); }
};

// A directory of its own for each test that touches files.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/fpconsole-unit.XXXXXX";
        path_ = mkdtemp(tmpl);
        // The trailing slash lets operator/ append a bare name, and nested names such as "sub/y"
        // work by plain concatenation.
        path_ += "/";
    }
    ~TempDir()
    {
        // The whole directory and everything in it is removed when the object goes, so each test
        // starts from an empty place; the path is quoted for the shell.
        const std::string cmd = "rm -rf '" + path_ + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + name; }

private:
    std::string path_;
};

// A missing file gives an empty vector, because the stream fails at once and the iterator range is
// empty.
Bytes readAll(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// trunc makes an existing file exactly as long as data, so a later comparison never sees old bytes
// left behind it.
void writeAll(const std::string &path, const Bytes &data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

#define RET_NAME(x)                                                                                                    \
    {                                                                                                                  \
        COSAPI_RET_##x, #x                                                                                             \
    }

TEST(ConsoleNames, EveryNamedLibraryCodeHasItsOwnName)
{
    // The names come from the library's own code list, so a shifted table
    // shows at once.
    const struct {
        uint32_t code;
        const char *name;
    } named[] = {
        RET_NAME(UNKOWN),
        RET_NAME(ARGUMENTBAD),
        RET_NAME(COMMUNICATE_FAIL),
        RET_NAME(PERMISSION_INVALID),
        RET_NAME(FILE_NOT_FOUND),
        RET_NAME(3RD_LIB_LOAD_FAIL),
        RET_NAME(3RD_LIB_INIT_FAIL),
        RET_NAME(BUFFER_TOO_SMALL),
        RET_NAME(HOST_MEMORY),
        RET_NAME(CONNECT_FAIL),
        RET_NAME(MUTEX_ERROR),
        RET_NAME(NOT_SUPPORTED),
        RET_NAME(COMMAND_INVALID),
        RET_NAME(IN_DATA_INVALID),
        RET_NAME(RECEIVE_DATA_INVALID),
        RET_NAME(REGISTER_FAIL),
        RET_NAME(ENUM_FAIL),
        RET_NAME(DEVNAME_TOO_LONG),
        RET_NAME(DEVNAME_PARSE_FAIL),
        RET_NAME(DEVTYPE_INVALID),
        RET_NAME(DEVDATA_BUFFER_TOO_SMALL),
        RET_NAME(COSTYPE_UNSUPPORT),
        RET_NAME(DISK_FORMAT_FAIL),
        RET_NAME(FUNC_NOT_IMPLEMENT),
        RET_NAME(CRYPTO_FAIL),
        RET_NAME(DEV_TIMEOUT),
        RET_NAME(DEV_WAITING),
        RET_NAME(DEV_BUSY),
        RET_NAME(DEV_FUNC_INVALID),
        RET_NAME(DEV_FP_COMMON_ERROR),
        RET_NAME(DEV_FP_NO_FINGER),
        RET_NAME(DEV_FP_NOT_FULL_FINGER),
        RET_NAME(DEV_FP_NO_FINGER_FEATURE),
        RET_NAME(DEV_FP_BAD_IMAGE),
        RET_NAME(DEV_FP_REDUNDANT),
        RET_NAME(DEV_FP_GOOG_FINGER),
        RET_NAME(DEV_STORAGE_FULL),
        RET_NAME(DEV_SENSOR_ERROR),
        RET_NAME(DEV_STORAGE_ERROR),
        RET_NAME(DEV_PIN_VERIFY_FAIL),
        RET_NAME(DEV_OP_CANCEL),
        RET_NAME(DEV_NEED_PIN),
        RET_NAME(DEV_PIN_LOCKED),
        RET_NAME(DEV_STATE_INVALID),
        RET_NAME(DEV_RUN_COMMAND_FAIL),
        RET_NAME(DEV_AUTH_FAIL),
        RET_NAME(DEV_PIN_CONFIRM_FAIL),
        RET_NAME(DEV_CHECKDATA_FAIL),
        RET_NAME(DEV_DEV_OPERATING),
        RET_NAME(DEV_PIN_UNINIT),
        RET_NAME(DEV_ALREADY_AVAILABLE),
        RET_NAME(DEV_DATA_NOT_FOUND),
        RET_NAME(DATA_LEN_ERROR),
        RET_NAME(BASEAPI_INVALID),
        RET_NAME(DEV_TYPE_UNSUPPORT),
        RET_NAME(CMD_COMPOSER_INVALID),
        RET_NAME(DEV_STRUCT_INVALID),
        RET_NAME(DEV_P1P2_INVALID),
        RET_NAME(DEV_LE_INVALID),
        RET_NAME(DEV_FP_WAIT_FINGEROFF),
        {0, "OK"},
    };
    // Each listed library code must map to the exact spelling of its macro name, as the macro
    // writes it, so a single shifted entry in the name table shows here.
    for (const auto &n : named)
        EXPECT_STREQ(getReturnString(static_cast<int>(n.code)), n.name) << std::hex << n.code;
    // Codes absent from the table, the bare 0x80000000 and 1 all fall back to the same text.
    for (uint32_t code : {0x8000003Cu, 0x80000054u, 0x80000057u, 0x8000005Du, 0x80000000u, 1u})
        EXPECT_STREQ(getReturnString(static_cast<int>(code)), "unknown error type") << std::hex << code;
}

TEST(ConsoleNames, TablesAndTheirFallbacks)
{
    // Codes 17 and 24 have names in this table while 20 and 25 do not, so the lookup is by exact
    // entry and not by range.
    EXPECT_STREQ(getCOSTypeString(24), "HID_FP_MODULE");
    EXPECT_STREQ(getCOSTypeString(17), "MASS_SAGEMULTIDISK");
    EXPECT_STREQ(getCOSTypeString(20), "unknown cos type");
    EXPECT_STREQ(getCOSTypeString(25), "unknown cos type");
    // Product 9 is named, 0xFFFF is named INVALID, and 11 falls back to "UNKOWN", spelled as the
    // code prints it.
    EXPECT_STREQ(getProductIDString(9), "MOH_QRV");
    EXPECT_STREQ(getProductIDString(0xFFFF), "INVALID");
    EXPECT_STREQ(getProductIDString(11), "UNKOWN");
    // The PIN state 255 has a name of its own; 4 falls back to the unknown text.
    EXPECT_STREQ(getPINStateString(255), "PIN_INVALID_STATE");
    EXPECT_STREQ(getPINStateString(4), "unknown PIN state");
    EXPECT_STREQ(getFPStateString(2), "FP_UNSET");
    EXPECT_STREQ(getChainTypeString(3), "unknown chain type");
    EXPECT_STREQ(getLifeCycleString(4), "LIFECYCLE_PRODUCE");
    EXPECT_STREQ(getLifeCycleString(3), "unknown life cycle");
    EXPECT_STREQ(getPinTypeString(1), "User");
    EXPECT_STREQ(getPinTypeString(2), "unknown");
}

// ---------------------------------------------------------------------------
// Printers
// ---------------------------------------------------------------------------

TEST(ConsolePrinters, BytesAndFingerprintLists)
{
    // ConsoleStreams captures what is printed while it lives. print_buf writes upper-case hex with
    // no separators, so {0x0A, 0xFF} becomes "0AFF"; a null buffer or a length of zero returns -1
    // and prints nothing, so only the first call shows.
    ConsoleStreams io;
    const uint8_t two[] = {0x0A, 0xFF};
    EXPECT_EQ(print_buf(two, 2), 0);
    EXPECT_EQ(print_buf(nullptr, 2), -1);
    EXPECT_EQ(print_buf(two, 0), -1);
    EXPECT_EQ(io.output(), "0AFF");

    // A fresh capture, so the list's text is compared on its own.
    ConsoleStreams list;
    _COSAPI_FPRecord records[3];
    for (auto &r : records)
        COSAPI_InitFPRecord(&r);
    // Record 0 is an index record, printed as "Index: 3" followed by a tab; record 1 holds bytes,
    // printed as hex; record 2 stays empty and prints nothing after its colon.
    COSAPI_InitFPRecord_Index(&records[0], 3);
    const uint8_t id[] = {0xDE, 0xAD};
    COSAPI_InitFPRecord_Data(&records[1], id, 2);
    print_fp_list(records, 3);
    // A null list prints nothing, so the expected text holds the first call only.
    print_fp_list(nullptr, 3);
    EXPECT_EQ(list.output(), "Finger 0: Index: 3\t\nFinger 1: DEAD\nFinger 2: \n");
    // Each record that was initialised is freed before the test ends.
    for (auto &r : records)
        COSAPI_FreeFPRecord(&r);
}

TEST(ConsolePrinters, DataSizesAndPartitions)
{
    const struct {
        uint64_t bytes;
        const char *text;
    } sizes[] = {{1023, "1023 B"},      {1024, "1.000 KB"},          {1048575, "1023.999 KB"},
                 {1048576, "1.000 MB"}, {0x3FFFFFFF, "1024.000 MB"}, {0x40000000, "1.000 GB"}};
    for (const auto &s : sizes) {
        ConsoleStreams io;
        printDataSize(s.bytes);
        EXPECT_EQ(io.output(), s.text);
    }
    ConsoleStreams io;
    _COSAPI_LunInfo lun{};
    // validMask chooses the fields that are printed. Each attribute name is followed by a space,
    // and the size is sectorCount times sectorSize: 2048 × 512 = 1048576, printed as 1.000 MB.
    lun.validMask = LUNINFO_INDEX | LUNINFO_ATTRIBUTE | LUNINFO_SECTOR_COUNT | LUNINFO_SECTOR_SIZE;
    lun.lunIndex = 2;
    lun.lunAttribute = LUN_ATTR_PUBLIC | LUN_ATTR_HIDE;
    lun.sectorCount = 2048;
    lun.sectorSize = 512;
    EXPECT_EQ(printLunInfos(&lun, 1), 0);
    // A null list returns -1 and adds nothing to the output.
    EXPECT_EQ(printLunInfos(nullptr, 1), -1);
    EXPECT_EQ(io.output(), "Lun 0 info: \n\tLun Index: 2\n\tLun Attribute: Public Hide \n\tSector Count: 2048\n"
                           "\tLun Size: 1.000 MB\n\tSector Size: 512\n");
}

TEST(ConsolePrinters, MenuLinesAreEightySixWide)
{
    ConsoleStreams io;
    // A menu line is 86 characters wide: 18 '=' signs, 8 spaces, the text padded with spaces, then
    // 18 '=' signs. For "0. exit" that is 18 + 8 + 7 + 35 + 18 = 86, and a 42-character text fills
    // the width with no padding.
    EXPECT_EQ(print_menuline("0. exit"), 0);
    const std::string text42(42, 'x');
    EXPECT_EQ(print_menuline(text42.c_str()), 0);
    EXPECT_EQ(print_menuline(nullptr), -1);
    const std::string eq(18, '='), pad(8, ' ');
    EXPECT_EQ(io.output(), eq + pad + "0. exit" + std::string(35, ' ') + eq + "\n" + eq + pad + text42 + eq + "\n");
}

// ---------------------------------------------------------------------------
// Prompts
// ---------------------------------------------------------------------------

TEST(ConsolePrompts, SizeIsAskedUntilInRange)
{
    // The lines trace the checks in turn: 9599 is below the range, 115201 is above it, "x" is not
    // a number, and 10000 is taken.
    ConsoleStreams io("9599\n115201\nx\n10000\n");
    uint64_t v = 0;
    // Both ends of the range are included: 9600 and 115200 would each be taken.
    EXPECT_EQ(inputSize("Baudrate", 9600, 115200, &v), 0);
    EXPECT_EQ(v, 10000u);
    const std::string again = "input value error, please input again: ";
    // The letter is not a number: the value read last (115201) is refused again.
    EXPECT_EQ(io.output(), "Please input Baudrate (range: [9600, 115200]): " + again + again + again);
    // The input did not end, because a good answer came before the last line was used up.
    EXPECT_FALSE(conInputEnded());
}

// For each prompt three inputs are tried: nothing at all, one refused line, and two refused lines.
// Each must end with -1 and mark the input ended, so a prompt that asks again stops at the end of
// input.
TEST(ConsolePrompts, EndOfInputEndsEveryPrompt)
{
    // Each prompt returns -1 at the end of input instead of asking for ever.
    // Each prompt with an answer it refuses, before the input ends.
    const struct {
        const char *name;
        const char *refused;
        std::function<int()> ask;
    } prompts[] = {
        {"size", "3\n",
         [] {
             uint64_t v;
             // 3 lies outside the range [1, 2].
             return inputSize("n", 1, 2, &v);
         }},
        {"port", "3\n",
         [] {
             uint64_t v;
             return inputPortNumber(1, 2, &v);
         }},
        {"bits", "512\n",
         [] {
             uint32_t v;
             // In mode 0 only 1024 or 2048 is taken, so 512 is refused.
             return inputBitLen(0, &v);
         }},
        {"soid", "256\n",
         [] {
             uint8_t v;
             // 256 is one past what a uint8_t holds.
             return inputSOID(&v);
         }},
        {"disk", "256\n",
         [] {
             uint8_t v;
             return inputDiskID(&v);
         }},
        {"pin", "\n",
         [] {
             uint8_t p[16];
             uint64_t n = 16;
             // An empty line is refused for a PIN as a length error.
             return inputPinData(1, p, &n);
         }},
        {"data", "\n",
         [] {
             uint8_t p[16];
             uint64_t n = 16;
             return inputStringData(p, &n);
         }},
        {"string", "\n",
         [] {
             char p[16];
             uint64_t n = 16;
             return inputString(p, &n, nullptr);
         }},
        {"at least", "4\n",
         [] {
             int64_t v;
             // 4 is one below the minimum of 5.
             return inputAtLeast("n", 5, &v);
         }},
        {"yes/no", "x\n", [] { return askYesNo("? "); }},
    };
    for (const auto &p : prompts) {
        // The three inputs: empty, one refused line, and the same line twice.
        for (const std::string &input : {std::string(), std::string(p.refused), std::string(p.refused) + p.refused}) {
            ConsoleStreams io(input);
            EXPECT_EQ(p.ask(), -1) << p.name << " with input \"" << input << "\"";
            EXPECT_TRUE(conInputEnded()) << p.name;
        }
    }
}

TEST(ConsolePrompts, NumbersOfTheSmallPrompts)
{
    {
        ConsoleStreams io("512\n2048\n");
        uint32_t bits = 0;
        // 512 is refused with the bit-length message and 2048 is taken.
        EXPECT_EQ(inputBitLen(0, &bits), 0);
        EXPECT_EQ(bits, 2048u);
        EXPECT_EQ(io.output(), "Please input RSA bit length (1024 / 2048): bit length error, please input again: ");
    }
    {
        ConsoleStreams io;
        uint32_t bits = 0;
        // Mode 1 reads no line: it prints the prompt, takes the fixed 256 and echoes it.
        EXPECT_EQ(inputBitLen(1, &bits), 0);
        EXPECT_EQ(bits, 256u);
        EXPECT_EQ(io.output(), "Please input RSA bit length (256): 256");
    }
    {
        // 300 does not fit a byte and is refused; -1 is taken and stored as 0xFF.
        ConsoleStreams io("300\n-1\n");
        uint8_t soid = 0;
        EXPECT_EQ(inputSOID(&soid), 0);
        EXPECT_EQ(soid, 0xFF);
        EXPECT_EQ(io.output(), "Please input SOID: SOID value invalid, please input again: ");
    }
    {
        // 70000 lies above the upper bound of 65535, so the next line, 3, is taken.
        ConsoleStreams io("70000\n3\n");
        uint64_t port = 0;
        EXPECT_EQ(inputPortNumber(1, 65535, &port), 0);
        EXPECT_EQ(port, 3u);
    }
}

TEST(ConsolePrompts, LinesOfPinAndText)
{
    {
        // The empty line is refused as a length error; "1234" is taken and len becomes 4. The PIN
        // is not NUL-terminated, so it is compared by its length.
        ConsoleStreams io("\n1234\n");
        uint8_t pin[16];
        uint64_t len = sizeof pin;
        EXPECT_EQ(inputPinData(0, pin, &len), 0);
        EXPECT_EQ(len, 4u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(pin), 4), "1234");
        EXPECT_EQ(io.output(), "Please input Admin Pin: Length input invalid, please input again: ");
    }
    {
        ConsoleStreams io("123456\n");
        uint8_t pin[4];
        // A six-digit line does not fit a length of 3: the call returns -1 and len reports the 6
        // bytes that were needed.
        uint64_t len = 3;
        EXPECT_EQ(inputPinData(1, pin, &len), -1);
        EXPECT_EQ(len, 6u);
        EXPECT_EQ(inputPinData(2, pin, &len), -1);
    }
    {
        ConsoleStreams io("\n");
        char text[8];
        uint64_t len = sizeof text;
        // An empty line takes the default text; len counts its NUL, so "abc" gives 4.
        EXPECT_EQ(inputString(text, &len, "abc"), 0);
        EXPECT_EQ(len, 4u);
        EXPECT_STREQ(text, "abc");
    }
    {
        // "x" is neither yes nor no, so the prompt is shown again, and "N" answers no with 0.
        ConsoleStreams io("x\nN\n");
        EXPECT_EQ(askYesNo("go? "), 0);
        EXPECT_EQ(io.output(), "go? go? ");
    }
}

TEST(ConsolePrompts, PinLongerThanItsBufferIsRefusedAsAWhole)
{
    {
        // 17 digits is more than the 16 a PIN may have, although the buffer holds 32: the line is
        // refused whole, not cut, and the next line is taken.
        ConsoleStreams io("12345678901234567\n1234\n");
        uint8_t pin[32];
        uint64_t len = sizeof pin;
        EXPECT_EQ(inputPinData(0, pin, &len), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(pin), len), "1234");
        EXPECT_EQ(io.output(), "Please input Admin Pin: Length input invalid, please input again: ");
    }
    {
        // Exactly 16 digits is the longest PIN that is taken.
        ConsoleStreams io("1234567890123456\n");
        uint8_t pin[32];
        uint64_t len = sizeof pin;
        EXPECT_EQ(inputPinData(1, pin, &len), 0);
        EXPECT_EQ(len, 16u);
    }
}

TEST(ConsolePrompts, AtLeastPromptsTakeTheirMinimum)
{
    // The prompts of the range verification and of the enrollment: the
    // least value is taken, one below it and a line that is no number ask
    // again with the prompt.
    const struct {
        const char *prompt;
        int64_t min;
    } prompts[] = {
        {"Please input start ID: ", 0},
        {"Please input search count: ", 1},
        {"Please input enroll count(>= 5): ", 5},
    };
    for (const auto &p : prompts) {
        SCOPED_TRACE(p.prompt);
        // Each prompt is tried with its least value and with the value one below it.
        const std::string min = std::to_string(p.min), below = std::to_string(p.min - 1);
        const struct {
            std::string input;
            size_t asked;
        } cases[] = {
            {min + "\n", 1},
            {below + "\n" + min + "\n", 2},
            {"x\n" + below + "\n" + min + "\n", 3},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.input);
            ConsoleStreams io(c.input);
            // v starts at -100, so the test sees that the prompt wrote the value.
            int64_t v = -100;
            // Each refused line, whether a number below the minimum or a word, shows the prompt
            // once more, so the expected output is the prompt repeated c.asked times.
            EXPECT_EQ(inputAtLeast(p.prompt, p.min, &v), 0);
            EXPECT_EQ(v, p.min);
            std::string asked;
            for (size_t i = 0; i < c.asked; ++i)
                asked += p.prompt;
            EXPECT_EQ(io.output(), asked);
        }
    }
}

// inputString into a buffer of the longest string line and its NUL; the
// text taken, or "" when none was.
int readString(const char *defaultText, std::string &text)
{
    // 5119 characters and a NUL. The buffer is static, so it lives outside the stack, and n passes
    // its whole size to the prompt.
    static char data[5120];
    uint64_t n = sizeof data;
    const int r = inputString(data, &n, defaultText);
    // On a failure the text is left empty, so the caller compares only what was taken.
    text = r == 0 ? data : "";
    return r;
}

TEST(ConsolePrompts, TextLinesUpToTheirBufferAndNoLonger)
{
    // A data or string line holds at most 5119 characters. The longest one
    // is taken whole; one character more is refused as a whole and asked
    // again, never taken as the default text of an empty line.
    const std::string longest(5119, 't'), overLong(5120, 't');
    const struct {
        const char *name;
        std::function<int(std::string &)> ask;
    } prompts[] = {
        {"data",
         [](std::string &text) {
             // A data line has no NUL, so its 5119-byte buffer holds the longest line exactly and
             // the text is built from n.
             static uint8_t data[5119];
             uint64_t n = sizeof data;
             const int r = inputStringData(data, &n);
             // n counts only on success; a failed call gives an empty text.
             text.assign(reinterpret_cast<char *>(data), r == 0 ? n : 0);
             return r;
         }},
        {"string", [](std::string &text) { return readString(nullptr, text); }},
        {"string with a default", [](std::string &text) { return readString("abc", text); }},
    };
    const std::string again = "Length input invalid, please input again: ";
    const struct {
        std::string input;
        std::string text;
        std::string output;
    } cases[] = {
        {longest + "\n", longest, ""},
        {overLong + "\nok\n", "ok", again},
        {overLong + "\n" + overLong + "\n" + longest + "\n", longest, again + again},
    };
    // Three prompts times three inputs: the longest line, one over-long line followed by "ok", and
    // two over-long lines followed by the longest.
    for (const auto &p : prompts) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(c.input.size()) + " bytes of input");
            ConsoleStreams io(c.input);
            std::string text;
            EXPECT_EQ(p.ask(text), 0);
            // Lines of thousands of characters: their lengths and first bytes
            // say what was taken.
            EXPECT_EQ(text.size(), c.text.size());
            EXPECT_TRUE(text == c.text) << text.substr(0, 16);
            EXPECT_EQ(io.output(), c.output);
            // A good answer does not end the input even when it was the last line, because the
            // reader stops at its newline.
            EXPECT_FALSE(conInputEnded());
        }
    }
}

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------

TEST(ConsoleLines, OneLineIsReadWholeAndNothingRunsPastTheBuffer)
{
    // A line of size - 1 characters fits; a longer one is read to its end
    // and refused as one line; the bytes behind the buffer stay as they were.
    struct {
        // The canary array sits right behind the buffer in the same struct, so a write past the
        // eight bytes would change it.
        char buffer[8];
        char behind[8];
    } guarded;
    // The 0x5A bytes must still be there after every read.
    memset(guarded.behind, 0x5A, sizeof guarded.behind);
    // The reads trace the limit: "1234567" is 7 characters and fits 8 bytes with its NUL, so it
    // returns 7; "12345678" needs 9 and returns kLineTooLong with an empty buffer; the
    // 1000-character line is consumed whole and refused once; the empty line returns 0; "last" has
    // no newline and still returns 4; then the end of input gives -1.
    ConsoleStreams io("1234567\n12345678\nnext\n" + std::string(1000, 'x') + "\n\nlast");
    const struct {
        int result;
        const char *text;
    } reads[] = {
        {7, "1234567"}, {kLineTooLong, ""}, {4, "next"}, {kLineTooLong, ""}, {0, ""}, {4, "last"}, {-1, ""},
    };
    for (const auto &r : reads) {
        EXPECT_EQ(conReadLine(guarded.buffer, sizeof guarded.buffer), r.result) << r.text;
        EXPECT_STREQ(guarded.buffer, r.text);
        EXPECT_EQ(std::string(guarded.behind, sizeof guarded.behind), std::string(sizeof guarded.behind, 0x5A));
    }
    // The final -1 read marks the input ended.
    EXPECT_TRUE(conInputEnded());
}

TEST(ConsoleLines, ANumberIsALineWithOneNumberOnIt)
{
    // Leading zeros count toward the line's length: 63 zeros and a 7, 64 characters, is a number,
    // while 64 zeros and a 7 is refused. "0x10" is not read as hex, and a value one past either
    // end of int32_t is refused.
    const struct {
        std::string line;
        int result;  // of conReadInt; the value is 5 when it is not 1
        int32_t value;
    } cases[] = {
        {"7", 1, 7},
        {" 7 ", 1, 7},
        {"\t-7\r", 1, -7},
        {"+7", 1, 7},
        {std::string(63, '0') + "7", 1, 7},
        {"7 7", 0, 5},
        {"7\t7", 0, 5},
        {"7x", 0, 5},
        {"7 x", 0, 5},
        {"0x10", 0, 5},
        {"", 0, 5},
        {"- 7", 0, 5},
        {"2147483647", 1, INT32_MAX},
        {"-2147483648", 1, INT32_MIN},
        {"2147483648", 0, 5},
        {"-2147483649", 0, 5},
        {std::string(64, '0') + "7", 0, 5},
        {std::string(1000, '7'), 0, 5},
    };
    // Each case is followed by the line "9"; the second read must get 9, which shows the first
    // read took its own line and no more.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Each answer takes its own line and nothing of the next one.
        ConsoleStreams io(c.line + "\n9\n");
        // v starts at 5 and stays 5 whenever the line is refused.
        int32_t v = 5;
        EXPECT_EQ(conReadInt(&v), c.result);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(conReadInt(&v), 1);
        EXPECT_EQ(v, 9);
    }
}

TEST(ConsoleLines, TheSizeReaderTakesEverySignedSixtyFourBitNumber)
{
    // The size reader's range is that of a signed 64-bit number: both ends
    // are numbers, one past either end is no number. The end of input after
    // the line keeps the value read last.
    const struct {
        const char *line;
        int result;  // the value is 5 when it is not 1
        int64_t value;
    } cases[] = {
        {"2147483648", 1, 2147483648}, {"9223372036854775807", 1, INT64_MAX}, {"-9223372036854775808", 1, INT64_MIN},
        {"9223372036854775808", 0, 5}, {"-9223372036854775809", 0, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        ConsoleStreams io(std::string(c.line) + "\n");
        int64_t wide = 5;
        EXPECT_EQ(conReadSize(&wide), c.result);
        EXPECT_EQ(wide, c.value);
        // The second read finds the end of input, returns -1 and leaves the value from the first
        // read in place.
        EXPECT_EQ(conReadSize(&wide), -1);
        EXPECT_EQ(wide, c.value);
    }
}

TEST(ConsoleLines, YesOrNoIsOneLine)
{
    // "y" or "yes" in any case gives 1, "n" or "no" gives 0, and any other line asks again; with
    // "\n" the empty line asks a second time, and the end of input then gives -1.
    const struct {
        std::string input;
        int result;
        size_t asked;
    } cases[] = {
        {"y\n", 1, 1},
        {"Y\n", 1, 1},
        {"yes\n", 1, 1},
        {"YeS\n", 1, 1},
        {" n \n", 0, 1},
        {"No\n", 0, 1},
        {"\ny\n", 1, 2},
        {"y y\nn\n", 0, 2},
        {"y\tn\ny\n", 1, 2},
        {"yes please\nn\n", 0, 2},
        {"yy\nn\n", 0, 2},
        {"x\ny\n", 1, 2},
        {std::string(100, 'y') + "\nn\n", 0, 2},
        {"", -1, 1},
        {"\n", -1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        ConsoleStreams io(c.input);
        EXPECT_EQ(askYesNo("go? "), c.result);
        std::string asked;
        for (size_t i = 0; i < c.asked; ++i)
            asked += "go? ";
        EXPECT_EQ(io.output(), asked);
    }
}

// ---------------------------------------------------------------------------
// Padding
// ---------------------------------------------------------------------------

TEST(ConsolePadding, PadsToWholeBlocksAndBack)
{
    const struct {
        size_t in;
        size_t out;
        uint8_t pad;
    } cases[] = {{16, 32, 0x10}, {15, 16, 0x01}, {1, 16, 0x0F}, {0, 16, 0x10}};
    for (const auto &c : cases) {
        // The vector has at least one byte, so data() points at real memory even when c.in is 0.
        const Bytes in(c.in ? c.in : 1, 0x33);
        uint64_t len = 0;
        // A null output asks only for the padded length.
        ASSERT_EQ(paddingData(in.data(), c.in, 16, nullptr, &len), 0);
        EXPECT_EQ(len, c.out);
        Bytes out(len);
        ASSERT_EQ(paddingData(in.data(), c.in, 16, out.data(), &len), 0);
        for (size_t i = c.in; i < c.out; ++i)
            EXPECT_EQ(out[i], c.pad);
        uint64_t back = out.size();
        Bytes plain(back);
        // Removing the padding gives back the original length.
        ASSERT_EQ(depaddingData(out.data(), out.size(), 16, plain.data(), &back), 0);
        EXPECT_EQ(back, c.in);
    }
    // 31 bytes cannot hold the 32 that are needed: the call returns -1 and len reports 32.
    Bytes out(31);
    uint64_t len = out.size();
    EXPECT_EQ(paddingData(Bytes(16).data(), 16, 16, out.data(), &len), -1);
    EXPECT_EQ(len, 32u);

    // 240 zero bytes followed by sixteen 0x10: removing the padding gives 240, asked with a null
    // output.
    Bytes padded(256, 0);
    std::fill(padded.end() - 16, padded.end(), 0x10);
    len = 0;
    EXPECT_EQ(depaddingData(padded.data(), padded.size(), 16, nullptr, &len), 0);
    EXPECT_EQ(len, 240u);
    // Each of these is refused: a last byte of 0, a pad value of 17, a last byte of 2 preceded by
    // 3, and a single byte 2.
    for (Bytes bad : {Bytes{1, 2, 0}, Bytes(16, 17), Bytes{5, 3, 3, 2}, Bytes{2}}) {
        len = 64;
        Bytes o(64);
        EXPECT_EQ(depaddingData(bad.data(), bad.size(), 16, o.data(), &len), -1);
    }
}

// ---------------------------------------------------------------------------
// Record lists
// ---------------------------------------------------------------------------

class RecordList {
public:
    // Each record is initialised on construction and freed on destruction, so a failed ASSERT does
    // not leave the records unfreed.
    explicit RecordList(size_t n) : r_(n)
    {
        for (auto &x : r_)
            COSAPI_InitFPRecord(&x);
    }
    ~RecordList()
    {
        for (auto &x : r_)
            COSAPI_FreeFPRecord(&x);
    }
    // The records lie in one contiguous array, as the C functions take them.
    _COSAPI_FPRecord *get() { return r_.data(); }
    _COSAPI_FPRecord &operator[](size_t i) { return r_[i]; }

private:
    std::vector<_COSAPI_FPRecord> r_;
};

TEST(ConsoleRecords, IdentityByTypeSlotAndBytes)
{
    RecordList r(6);
    COSAPI_InitFPRecord_Index(&r[0], 4);
    COSAPI_InitFPRecord_Index(&r[1], 4);
    const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
    COSAPI_InitFPRecord_Data(&r[2], a, 3);
    COSAPI_InitFPRecord_Data(&r[3], a, 3);
    COSAPI_InitFPRecord_Data(&r[4], b, 3);
    // Two index records with the same slot are identical, and so are two data records with the
    // same bytes; different bytes, an index record against a data record, an empty record against
    // itself, and a null record all give -1.
    EXPECT_EQ(isFPRecordsIdentical(&r[0], &r[1]), 0);
    EXPECT_EQ(isFPRecordsIdentical(&r[2], &r[3]), 0);
    EXPECT_EQ(isFPRecordsIdentical(&r[2], &r[4]), -1);
    EXPECT_EQ(isFPRecordsIdentical(&r[0], &r[2]), -1);
    EXPECT_EQ(isFPRecordsIdentical(&r[5], &r[5]), -1) << "empty records name no finger";
    EXPECT_EQ(isFPRecordsIdentical(&r[0], nullptr), -1);
}

TEST(ConsoleRecords, DifferenceCountsAndCopiesWhatFits)
{
    // newer holds slots 10, 11 and 12.
    RecordList newer(3), older(1);
    for (uint64_t i = 0; i < 3; ++i)
        COSAPI_InitFPRecord_Index(&newer[i], 10 + i);
    uint64_t n = 0;
    // A list compared with itself has no difference: n becomes 0 when only the count is asked for.
    EXPECT_EQ(findDiff(newer.get(), 3, newer.get(), 3, nullptr, &n), 0);
    EXPECT_EQ(n, 0u);

    // There are 3 differences but room for only 2: the call returns -1 and n reports 3, yet the
    // first two are still copied in order.
    RecordList out(2);
    n = 2;
    EXPECT_EQ(findDiff(newer.get(), 3, nullptr, 0, out.get(), &n), -1);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(out[0].value, 10u);
    EXPECT_EQ(out[1].value, 11u);

    // older holds 11, so the difference is 10 and 12, which fits the two places given.
    COSAPI_InitFPRecord_Index(&older[0], 11);
    RecordList two(2);
    n = 2;
    EXPECT_EQ(findDiff(newer.get(), 3, older.get(), 1, two.get(), &n), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(two[0].value, 10u);
    EXPECT_EQ(two[1].value, 12u);
    // A null older list with a count of 1 is refused.
    EXPECT_EQ(findDiff(newer.get(), 3, nullptr, 1, nullptr, &n), -1);
}

// ---------------------------------------------------------------------------
// BMP files, read back with a parser of their own
// ---------------------------------------------------------------------------

uint32_t le32(const Bytes &b, size_t at)
{
    // Little-endian; the top byte is cast to uint32_t before the shift by 24, so the shift is done
    // on an unsigned value and not on an int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t le16(const Bytes &b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Checks a file against the format and returns its pixel rows without their
// padding (row 0 first, as stored).
Bytes checkBmp(const Bytes &f, uint32_t width, uint32_t height)
{
    // Each row is padded to a multiple of 4: width 103 gives a stride of 104. The 1078 bytes ahead
    // of the pixels are the 14-byte file header, the 40-byte info header and a palette of 256
    // four-byte entries.
    const uint32_t stride = (width + 3) / 4 * 4;
    EXPECT_EQ(f.size(), 1078u + stride * height);
    // A file of the wrong size returns early, so the reads below never go past its end.
    if (f.size() != 1078u + stride * height)
        return {};
    // 0x4D42 is "BM" read little-endian.
    EXPECT_EQ(le16(f, 0), 0x4D42);
    EXPECT_EQ(le32(f, 2), 1024 + width * height + 54);
    EXPECT_EQ(le32(f, 6), 0u);
    EXPECT_EQ(le32(f, 10), 1078u);
    EXPECT_EQ(le32(f, 14), 40u);
    EXPECT_EQ(le32(f, 18), width);
    EXPECT_EQ(le32(f, 22), height);
    EXPECT_EQ(le16(f, 26), 1);
    EXPECT_EQ(le16(f, 28), 8);
    EXPECT_EQ(le32(f, 30), 0u);
    EXPECT_EQ(le32(f, 34), 0u);
    EXPECT_EQ(le32(f, 38), 19685u);
    EXPECT_EQ(le32(f, 42), 19685u);
    EXPECT_EQ(le32(f, 46), 0u);
    EXPECT_EQ(le32(f, 50), 0u);
    uint32_t wrongEntries = 0;
    // The grey palette: entry i has blue, green and red all equal to i and a reserved byte of 0,
    // so entry 255 reads as 0x00FFFFFF.
    for (uint32_t i = 0; i < 256; ++i)
        wrongEntries += le32(f, 54 + 4 * i) != (i | (i << 8) | (i << 16));
    EXPECT_EQ(wrongEntries, 0u) << "grey palette";
    Bytes pixels;
    // Rows are returned in stored order with no flip, and every padding byte must be 0.
    for (uint32_t y = 0; y < height; ++y) {
        const size_t row = 1078 + static_cast<size_t>(y) * stride;
        pixels.insert(pixels.end(), f.begin() + row, f.begin() + row + width);
        for (uint32_t p = width; p < stride; ++p)
            EXPECT_EQ(f[row + p], 0) << "padding of row " << y;
    }
    return pixels;
}

TEST(ConsoleBmp, RowsPaddingAndHeaders)
{
    TempDir dir;
    const struct {
        uint32_t w, h;
    } sizes[] = {{103, 52}, {144, 64}, {192, 192}, {1, 1}};
    for (const auto &s : sizes) {
        // The pattern i × 13 + 7, taken mod 256, makes a shifted or swapped row show.
        Bytes img(s.w * s.h);
        for (size_t i = 0; i < img.size(); ++i)
            img[i] = static_cast<uint8_t>(i * 13 + 7);
        const std::string path = dir / "img.bmp";
        ASSERT_EQ(writeBmpCore(path.c_str(), s.w, s.h, img.data(), img.size()), 0);
        EXPECT_EQ(checkBmp(readAll(path), s.w, s.h), img) << s.w << "x" << s.h;
    }
    // The last size in the loop is 1×1, so img.bmp now holds that file.
    EXPECT_EQ(le32(readAll(dir / "img.bmp"), 2), 1079u);  // 1x1: bfSize 1024 + 1 + 54
    Bytes big(192 * 192);
    ASSERT_EQ(writeBmpCore((dir / "b.bmp").c_str(), 192, 192, big.data(), big.size()), 0);
    // 192 × 192 = 36864, plus 1024 and 54, gives 37942.
    EXPECT_EQ(le32(readAll(dir / "b.bmp"), 2), 37942u);
    // A missing directory makes the write fail with -1.
    EXPECT_EQ(writeBmpCore((dir / "missing/x.bmp").c_str(), 4, 4, big.data(), 16), -1);
}

TEST(ConsoleBmp, PixelsBeyondWhatTheModuleSentAreZero)
{
    // The buffer still holds an older, larger image behind the 100 bytes of
    // this one; none of it may reach the file.
    TempDir dir;
    // The 0xEE bytes stand for the older image; only the first 100 bytes are passed, and the
    // remaining 9116 of the 144 × 64 pixels must be written as 0.
    Bytes buffer(144 * 64, 0xEE);
    for (size_t i = 0; i < 100; ++i)
        buffer[i] = static_cast<uint8_t>(i);
    const std::string path = dir / "short.bmp";
    ASSERT_EQ(writeBmpCore(path.c_str(), 144, 64, buffer.data(), 100), 0);
    const Bytes pixels = checkBmp(readAll(path), 144, 64);
    ASSERT_EQ(pixels.size(), buffer.size());
    EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 100), Bytes(buffer.begin(), buffer.begin() + 100));
    EXPECT_EQ(Bytes(pixels.begin() + 100, pixels.end()), Bytes(pixels.size() - 100, 0));
}

// ---------------------------------------------------------------------------
// Disguised files
// ---------------------------------------------------------------------------

// The format, computed with OpenSSL directly: SM4-CBC, PKCS#7 padding.
Bytes sm4CbcEncrypt(const Bytes &key, const Bytes &iv, const Bytes &plain)
{
    // EVP padding is on by default, so the output can be up to one block longer than the input; it
    // is sized for that and cut to the n + m bytes that were written.
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    Bytes out(plain.size() + 16);
    int n = 0, m = 0;
    EVP_EncryptInit_ex(c, EVP_sm4_cbc(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(c, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(c, out.data() + n, &m);
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// The IV that every disguised file is expected to use.
const Bytes kFileIv{0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46};
// The key expected when the key setting is absent.
const Bytes kDefaultFileKey{0x54, 0x53, 0x46, 0x50, 0x2D, 0x42, 0x4D, 0x50,
                            0x2D, 0x46, 0x49, 0x4C, 0x45, 0x2D, 0x30, 0x31};

class FileKeySetting : public ::testing::Test {
protected:
    // The setting is cleared before and after each test, so neither the host's environment nor
    // another test chooses the key.
    void SetUp() override { unsetenv(kFileKeySetting); }
    void TearDown() override { unsetenv(kFileKeySetting); }
    TempDir dir;
};

TEST_F(FileKeySetting, DefaultKeyKeepsTheFileFormat)
{
    // Sixteen bytes of input become 32 disguised bytes, because a whole block of padding is added.
    const Bytes plain(16, 0x41);
    const std::string path = dir / "f";
    writeAll(path, plain);
    // The same path as input and output: the file is replaced by its encrypted form, and
    // decrypting it into g gives the original back.
    ASSERT_EQ(encryptFile(path.c_str(), path.c_str()), 0);
    const Bytes disguised = readAll(path);
    EXPECT_EQ(disguised.size(), 32u);
    EXPECT_EQ(disguised, sm4CbcEncrypt(kDefaultFileKey, kFileIv, plain));
    ASSERT_EQ(decryptFile(path.c_str(), (dir / "g").c_str()), 0);
    EXPECT_EQ(readAll(dir / "g"), plain);
}

TEST_F(FileKeySetting, SettingChoosesTheKey)
{
    const Bytes plain{1, 2, 3, 4, 5};
    const Bytes key{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // 32 hex digits give a 16-byte key, matching key byte for byte.
    setenv(kFileKeySetting, "00112233445566778899AABBCCDDEEFF", 1);
    writeAll(dir / "f", plain);
    ASSERT_EQ(encryptFile((dir / "f").c_str(), (dir / "e").c_str()), 0);
    EXPECT_EQ(readAll(dir / "e"), sm4CbcEncrypt(key, kFileIv, plain));

    // Four hex digits, a non-hex start and 34 digits are each refused, and the input file is left
    // unchanged.
    for (const char *bad : {"0011", "zz112233445566778899AABBCCDDEEFF", "00112233445566778899AABBCCDDEEFF00"}) {
        setenv(kFileKeySetting, bad, 1);
        EXPECT_EQ(encryptFile((dir / "f").c_str(), (dir / "f").c_str()), -1) << bad;
        EXPECT_EQ(readAll(dir / "f"), plain) << "a refused key leaves the file alone";
    }
}

TEST_F(FileKeySetting, EmptyOrMissingFilesAreRefused)
{
    // An empty input is refused, and the file stays empty.
    writeAll(dir / "empty", {});
    EXPECT_EQ(encryptFile((dir / "empty").c_str(), (dir / "empty").c_str()), -1);
    EXPECT_TRUE(readAll(dir / "empty").empty());
    EXPECT_EQ(encryptFile((dir / "none").c_str(), (dir / "out").c_str()), -1);
    EXPECT_EQ(encryptFile(nullptr, (dir / "out").c_str()), -1);
    // 17 bytes is not a multiple of the 16-byte block, so it cannot be decrypted.
    writeAll(dir / "odd", Bytes(17, 1));
    EXPECT_EQ(decryptFile((dir / "odd").c_str(), (dir / "out").c_str()), -1);
}

// ---------------------------------------------------------------------------
// Paths and directories
// ---------------------------------------------------------------------------

TEST(ConsolePaths, ProgramDirectoryAndAbsolutePaths)
{
    char dir[2048];
    // The program directory is that of the running executable, ending in '/': it must be a prefix
    // of the /proc/self/exe target.
    ASSERT_EQ(test_util_set_app_dir(dir, sizeof dir), COSAPI_RET_OK);
    char self[2048] = {0};
    // readlink writes no NUL; the buffer starts zeroed and one byte is kept free, so self is
    // always terminated.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(std::string(self).rfind(dir, 0), 0u);
    EXPECT_EQ(dir[strlen(dir) - 1], '/');
    // Two bytes cannot hold the directory; a null buffer is refused as a bad argument.
    EXPECT_EQ(test_util_set_app_dir(dir, 2), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(test_util_set_app_dir(nullptr, 9), COSAPI_RET_ARGUMENTBAD);

    char out[16];
    // "/tmp/x" has 6 characters and needs 7 bytes with its NUL.
    EXPECT_EQ(test_util_expand_path_to_absolute("/tmp/x", out, 6), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(test_util_expand_path_to_absolute("/tmp/x", out, 7), COSAPI_RET_OK);
    EXPECT_STREQ(out, "/tmp/x");
    char rel[2048];
    // A relative path is resolved against the program directory, not the working directory.
    ASSERT_EQ(test_util_expand_path_to_absolute("fpcos/sn", rel, sizeof rel), COSAPI_RET_OK);
    EXPECT_EQ(std::string(rel), std::string(dir) + "fpcos/sn");

    _testContext ctx{};
    char prog[] = "/opt/bench/fpmodule-test-tool";
    char *argv[] = {prog, nullptr};
    // appDir is argv[0] up to and including its last '/'; a bare name gives "", and a directory of
    // 300 characters is too long, so the call returns -1 and leaves appDir empty rather than cut
    // short.
    EXPECT_EQ(initTestContext(&ctx, 1, argv), 0);
    EXPECT_STREQ(ctx.appDir, "/opt/bench/");
    _testContext bare{};
    char plain[] = "fpmodule-test-tool";
    char *argvPlain[] = {plain, nullptr};
    EXPECT_EQ(initTestContext(&bare, 1, argvPlain), 0);
    EXPECT_STREQ(bare.appDir, "");
    std::string longPath = "/" + std::string(300, 'd') + "/tool";
    char *argvLong[] = {&longPath[0], nullptr};
    _testContext cut{};
    EXPECT_EQ(initTestContext(&cut, 1, argvLong), -1);
    EXPECT_STREQ(cut.appDir, "") << "a cut directory would name another place";
}

TEST(ConsolePaths, MakeDirectoriesStepByStep)
{
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // test_util_mkdirs works from the current directory, so the test moves into the temporary one
    // and back at the end.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ConsoleStreams io;
    EXPECT_EQ(test_util_mkdirs("a/b/c"), COSAPI_RET_OK);
    // Each parent that is made is printed; "a/b/c" is made as well, as the stat below shows.
    EXPECT_EQ(io.output(), "mkdir a\nmkdir a/b\n");
    struct stat st;
    EXPECT_EQ(stat("a/b/c", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A second call on a path that already exists succeeds.
    EXPECT_EQ(test_util_mkdirs("a/b/c"), COSAPI_RET_OK);
    writeAll("file", {1});
    // A file where a directory is needed gives FILE_NOT_FOUND.
    EXPECT_EQ(test_util_mkdirs("file/sub"), COSAPI_RET_FILE_NOT_FOUND);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(ConsolePaths, EmptyingADirectoryReachesNestedOnesAndFollowsNoLink)
{
    TempDir dir, outside;
    writeAll(outside / "keep", {1});
    mkdir((dir / "sub").c_str(), 0755);
    mkdir((dir / "sub/deeper").c_str(), 0755);
    writeAll(dir / "x", {1});
    writeAll(dir / "sub/y", {2});
    writeAll(dir / "sub/deeper/z", {3});
    // A link inside the directory points at another directory, whose file must survive.
    ASSERT_EQ(symlink(outside.path().c_str(), (dir / "link").c_str()), 0);

    // The directory is emptied through its nested directories; the link itself goes, its target is
    // not touched, and the directory stays.
    EXPECT_EQ(test_util_rmdir(dir.path().c_str()), COSAPI_RET_OK);
    struct stat st;
    EXPECT_NE(stat((dir / "x").c_str(), &st), 0);
    EXPECT_NE(stat((dir / "sub").c_str(), &st), 0);
    EXPECT_EQ(stat(dir.path().c_str(), &st), 0) << "the directory itself stays";
    EXPECT_EQ(stat((outside / "keep").c_str(), &st), 0) << "a link is never followed";
    // A directory that does not exist gives FILE_NOT_FOUND.
    EXPECT_EQ(test_util_rmdir((dir / "nothing/").c_str()), COSAPI_RET_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------------------
// Configuration, result file, stage record
// ---------------------------------------------------------------------------

TEST(ConsoleConfig, MissingFileIsCreatedWithTheDefaults)
{
    TempDir dir;
    _fpTestConfig config;
    defaultConfig(&config);
    // A missing file is written with the defaults: 1025 bytes, the first holding 20 and the rest
    // starting with the NUL-terminated serial path.
    ASSERT_EQ(getConfig((dir / "fpconfig").c_str(), &config), 0);
    const Bytes file = readAll(dir / "fpconfig");
    ASSERT_EQ(file.size(), 1025u);
    EXPECT_EQ(file[0], 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&file[1])), "/dev/ttyAMA1");
}

TEST(ConsoleConfig, OversizedFileStaysInsideTheRecord)
{
    TempDir dir;
    // 3000 bytes of 'A': the serial path keeps 1023 characters and its NUL, and the canary behind
    // the record is unchanged.
    writeAll(dir / "fpconfig", Bytes(3000, 'A'));
    struct {
        _fpTestConfig config;
        uint8_t behind[2048];
    } guarded;
    memset(guarded.behind, 0x5A, sizeof guarded.behind);
    defaultConfig(&guarded.config);
    ASSERT_EQ(getConfig((dir / "fpconfig").c_str(), &guarded.config), 0);
    EXPECT_EQ(strlen(guarded.config.serialPath), 1023u);
    EXPECT_EQ(Bytes(guarded.behind, guarded.behind + sizeof guarded.behind), Bytes(sizeof guarded.behind, 0x5A));

    // A short file: the path ends where the file ends.
    writeAll(dir / "fpconfig", Bytes{20, '/', 'd', 'e', 'v', '/', 'X'});
    defaultConfig(&guarded.config);
    ASSERT_EQ(getConfig((dir / "fpconfig").c_str(), &guarded.config), 0);
    // A short file ends the path where the file ends, without a NUL of its own.
    EXPECT_STREQ(guarded.config.serialPath, "/dev/X");
}

TEST(ConsoleConfig, ResultLinesAreShownAndAppended)
{
    TempDir dir;
    ConsoleStreams io;
    const std::string path = dir / "testResult.txt";
    // Each call prints its line and appends it with a newline; a null path or a missing directory
    // gives -1 and prints nothing.
    EXPECT_EQ(outputResult(path.c_str(), "success"), 0);
    EXPECT_EQ(outputResult(path.c_str(), "01A2_R2"), 0);
    EXPECT_EQ(outputResult(nullptr, "x"), -1);
    EXPECT_EQ(outputResult((dir / "no/such").c_str(), "x"), -1);
    EXPECT_EQ(io.output(), "success\n01A2_R2\n");
    const Bytes file = readAll(path);
    EXPECT_EQ(std::string(file.begin(), file.end()), "success\n01A2_R2\n");
    // Removing a null path returns 0.
    EXPECT_EQ(removeFile(path.c_str()), 0);
    EXPECT_EQ(removeFile(nullptr), 0);
}

class StageRecord : public ::testing::Test {
protected:
    void SetUp() override { mkdir((dir / "fpcos").c_str(), 0755); }
    _updateContext read()
    {
        _updateContext s;
        // The 0x77 fill shows any field the reader leaves unset.
        memset(&s, 0x77, sizeof s);
        EXPECT_EQ(test_r874_get_stage(&s, dir.path().c_str()), 0);
        return s;
    }
    // The stored record is the raw bytes of _updateContext, so the expected file is built from the
    // struct itself.
    Bytes record(uint32_t stage, const std::string &port, uint8_t flag = 0)
    {
        _updateContext s{};
        s.stage = stage;
        s.flag = flag;
        snprintf(s.portPath, sizeof s.portPath, "%s", port.c_str());
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&s);
        return Bytes(p, p + sizeof s);
    }
    TempDir dir;
    ConsoleStreams io;
};

TEST_F(StageRecord, MissingFileStartsAtStageZeroAndIsStored)
{
    // A missing file gives stage 0, flag 1 and the default port, and that record is written: 264
    // bytes.
    const _updateContext s = read();
    EXPECT_EQ(s.stage, 0u);
    EXPECT_EQ(s.flag, 1);
    EXPECT_STREQ(s.portPath, "/dev/ttyAMA1");
    EXPECT_EQ(readAll(dir / "fpcos/download_stage").size(), 264u);
}

TEST_F(StageRecord, StoredStageIsResumed)
{
    writeAll(dir / "fpcos/download_stage", record(1, "/dev/ttyUSB3"));
    const _updateContext s = read();
    EXPECT_EQ(s.stage, 1u);
    EXPECT_STREQ(s.portPath, "/dev/ttyUSB3");
    // A stored stage of 1 is resumed and named "download firmware".
    EXPECT_STREQ(getStageString(s.stage), "download firmware");
}

TEST_F(StageRecord, DamagedFileStartsOver)
{
    const Bytes whole = record(1, "/dev/ttyS1");
    Bytes noNul = record(2, "");
    // Every byte from offset 5 on is 'p', so the port path has no terminating NUL.
    std::fill(noNul.begin() + 5, noNul.end(), 'p');
    const std::vector<std::pair<const char *, Bytes>> damaged = {
        {"short", Bytes(whole.begin(), whole.begin() + 100)},
        {"empty", {}},
        {"stage out of range", record(7, "/dev/ttyS1")},
        {"path without end", noNul},
    };
    // Each kind of damage gives stage 0 with the default port, and the default record with flag 1
    // is stored again in its place.
    for (const auto &d : damaged) {
        writeAll(dir / "fpcos/download_stage", d.second);
        const _updateContext s = read();
        EXPECT_EQ(s.stage, 0u) << d.first;
        EXPECT_STREQ(s.portPath, "/dev/ttyAMA1") << d.first;
        EXPECT_EQ(readAll(dir / "fpcos/download_stage"), record(0, "/dev/ttyAMA1", 1))
            << d.first << ": the default record is stored again";
    }
    // The damage is reported on the console.
    EXPECT_NE(io.output().find("download stage record damaged, starting over"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Menu loop, settings, speed
// ---------------------------------------------------------------------------

TEST(ConsoleMenu, ChoicesResultLinesAndEndOfInput)
{
    // The counters show which entries ran and how often.
    int runs1 = 0, runs2 = 0;
    // Entry 1 has a result format, printed with its return value 7; entry 2 has none, so it prints
    // nothing after it runs.
    const std::vector<MenuEntry> entries = {
        {1, "1. one", "one return %d\n",
         [&] {
             ++runs1;
             return 7;
         }},
        {2, "2. two", nullptr,
         [&] {
             ++runs2;
             return 0;
         }},
    };
    const std::string invalid = "Input invalid, please input again\n";
    // 100 zeros and a 2 make one over-long line: it is refused once and not read as 2.
    const std::string overLong = std::string(100, '0') + "2\n0\n";
    // What each input runs and how many times the menu says it is invalid.
    // One line is one choice: a line that is not exactly one offered number
    // runs nothing, however many characters or numbers it has, and the
    // choice made before it is not run again.
    const struct {
        const char *input;
        int runs1, runs2;
        long invalidLines;
        bool ended;
    } cases[] = {
        {"1\n2\n0\n", 1, 1, 0, false},
        {"1\nx\n0\n", 1, 0, 1, false},
        {"1\nabc\n0\n", 1, 0, 1, false},
        {"2\n1x 2\n0\n", 0, 1, 1, false},         // a number with letters behind it; the rest of the line goes too
        {"2\n- 1\n0\n", 0, 1, 1, false},          // a sign alone
        {"1\n99999999999\n0\n", 1, 0, 1, false},  // beyond the range of a choice
        {"5\n0\n", 0, 0, 1, false},               // a number the menu does not offer
        {"\n \n2\n0\n", 0, 1, 2, false},          // empty lines are lines that choose nothing
        {"2 1\n0\n", 0, 0, 1, false},             // two numbers on one line
        {"1 1\n0\n", 0, 0, 1, false},             // the same number twice
        {"1\t1\t1\n0\n", 0, 0, 1, false},         // tabs between them
        {"1 x\n0\n", 0, 0, 1, false},             // a number and a word
        {" 2 \n0\n", 0, 1, 0, false},             // blanks around the number
        {"2\r\n0\n", 0, 1, 0, false},             // a line ended by CR LF
        {"1\n0 1\n", 1, 0, 1, true},              // "0" with more behind it does not leave
        {"x\n", 0, 0, 1, true},                   // the very first input
        {"1\n", 1, 0, 0, true},                   // end of input right after a choice
        {"1\nabc", 1, 0, 1, true},                // end of input inside a word
        {"1\n2", 1, 1, 0, true},                  // a last line without its newline
        {overLong.c_str(), 0, 0, 1, false},       // one over-long line is one refused line
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        // The counters are reset for each case.
        runs1 = runs2 = 0;
        ConsoleStreams io(c.input);
        // runMenu returns 0 both when 0 is chosen and when the input ends.
        EXPECT_EQ(runMenu(entries), 0);
        EXPECT_EQ(runs1, c.runs1);
        EXPECT_EQ(runs2, c.runs2);
        const std::string out = io.output();
        long lines = 0;
        // Counts every refusal message in the output.
        for (size_t at = out.find(invalid); at != std::string::npos; at = out.find(invalid, at + 1))
            ++lines;
        EXPECT_EQ(lines, c.invalidLines);
        // The result line appears only when entry 1 ran.
        EXPECT_EQ(out.find("one return 7\n") != std::string::npos, c.runs1 > 0);
        EXPECT_EQ(conInputEnded(), c.ended);
    }
}

TEST(ConsoleSettings, ChannelKeyAndSpeed)
{
    // Without the setting a built-in key is used; a 32-digit hex setting replaces it byte for
    // byte, and "nothex" is refused with -1.
    unsetenv(kChannelKeySetting);
    uint8_t key[16];
    ASSERT_EQ(channelTestKey(key), 0);
    const Bytes builtin(key, key + 16);
    setenv(kChannelKeySetting, "FFEEDDCCBBAA99887766554433221100", 1);
    ASSERT_EQ(channelTestKey(key), 0);
    EXPECT_EQ(Bytes(key, key + 16),
              (Bytes{0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00}));
    EXPECT_NE(builtin, Bytes(key, key + 16));
    setenv(kChannelKeySetting, "nothex", 1);
    EXPECT_EQ(channelTestKey(key), -1);
    unsetenv(kChannelKeySetting);

    // 640 bytes in 1000 ms gives 5.0, which is 640 × 8 bits over 1024 per second; a time of 0 ms
    // gives the same result as 1 ms.
    EXPECT_DOUBLE_EQ(sm4SpeedKbps(640, 1000), 5.0);
    EXPECT_DOUBLE_EQ(sm4SpeedKbps(640, 0), sm4SpeedKbps(640, 1));
}

TEST(ConsoleFiles, WholeFileReadsWithSizeQuery)
{
    TempDir dir;
    writeAll(dir / "f", Bytes(10, 9));
    FILE *f = fopen((dir / "f").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint64_t len = 0;
    // A null buffer asks for the size; nine bytes is too small, and len reports the 10 that are
    // needed.
    EXPECT_EQ(readFileData(f, nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 10u);
    Bytes buf(9);
    len = buf.size();
    EXPECT_EQ(readFileData(f, buf.data(), &len), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 10u);
    buf.resize(10);
    // With ten bytes the whole file is read, even after the earlier calls on the same FILE.
    EXPECT_EQ(readFileData(f, buf.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(buf, Bytes(10, 9));
    EXPECT_EQ(readFileData(nullptr, buf.data(), &len), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(readFileData(f, buf.data(), nullptr), COSAPI_RET_ARGUMENTBAD);
    fclose(f);
    // A missing directory makes the write fail with -1.
    EXPECT_EQ(writeFile((dir / "none/f").c_str(), buf.data(), buf.size()), -1);
}

// The console's own files are opened without blocking and without
// following a link in their place, and only regular files are taken; what
// is refused is named on the console, and nothing is made where a link
// points.
TEST(ConsoleFiles, OnlyRegularFilesAreOpenedAndNothingBlocks)
{
    enum Kind { Regular, Missing, Fifo, DanglingLink, LinkToRegular, HardLink, Directory };
    const struct {
        const char *name;
        Kind kind;
        FileUse use;
        bool opened;
        const char *line;  // behind the path; null: nothing printed
    } cases[] = {
        {"ReadRegular", Regular, FileUse::Read, true, nullptr},
        {"WriteRegular", Regular, FileUse::Write, true, nullptr},
        {"AppendRegular", Regular, FileUse::Append, true, nullptr},
        {"ReadMissing", Missing, FileUse::Read, false, nullptr},
        {"WriteMissing", Missing, FileUse::Write, true, nullptr},
        {"ReadFifo", Fifo, FileUse::Read, false, " is not a regular file: refused\n"},
        {"WriteFifo", Fifo, FileUse::Write, false, " is not a regular file: refused\n"},
        {"AppendFifo", Fifo, FileUse::Append, false, " is not a regular file: refused\n"},
        {"ReadDanglingLink", DanglingLink, FileUse::Read, false, " is a symbolic link: refused\n"},
        {"WriteDanglingLink", DanglingLink, FileUse::Write, false, " is a symbolic link: refused\n"},
        {"AppendDanglingLink", DanglingLink, FileUse::Append, false, " is a symbolic link: refused\n"},
        {"ReadLinkToRegular", LinkToRegular, FileUse::Read, false, " is a symbolic link: refused\n"},
        {"WriteLinkToRegular", LinkToRegular, FileUse::Write, false, " is a symbolic link: refused\n"},
        {"ReadHardLink", HardLink, FileUse::Read, true, nullptr},
        {"WriteHardLink", HardLink, FileUse::Write, false, " has more than one link: refused\n"},
        {"AppendHardLink", HardLink, FileUse::Append, false, " has more than one link: refused\n"},
        {"ReadDirectory", Directory, FileUse::Read, false, " is not a regular file: refused\n"},
        {"WriteDirectory", Directory, FileUse::Write, false, " is not a regular file: refused\n"},
    };
    // Opening a FIFO can wait for a peer that never comes, so the guard turns a hang into a
    // failure.
    const HangGuard guard;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, so no case sees another's files.
        TempDir dir;
        const std::string path = dir / "file";
        const std::string target = dir / "target";
        switch (c.kind) {
        case Regular:
            writeAll(path, {1, 2, 3});
            break;
        case Missing:
            break;
        case Fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case DanglingLink:
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
            break;
        case LinkToRegular:
            writeAll(target, {1, 2, 3});
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
            break;
        case HardLink:
            writeAll(target, {1, 2, 3});
            ASSERT_EQ(link(target.c_str(), path.c_str()), 0);
            break;
        case Directory:
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            break;
        }
        ConsoleStreams io;
        // The file is opened for the use given; a refusal returns null.
        FILE *f = openConsoleFile(path.c_str(), c.use);
        EXPECT_EQ(f != nullptr, c.opened);
        if (f)
            fclose(f);
        // A refusal prints the path followed by its reason; an open that succeeds, and a missing
        // file read, print nothing.
        EXPECT_EQ(io.output(), c.line ? path + c.line : std::string());
        // A link's target is neither made nor changed.
        if (c.kind == DanglingLink) {
            EXPECT_FALSE(std::ifstream(target).good());
        } else if (c.kind == LinkToRegular || c.kind == HardLink) {
            EXPECT_EQ(readAll(target), (Bytes{1, 2, 3}));
        } else if (c.kind == Regular) {
            // Writing truncates a regular file to 0 bytes; reading or appending leaves all 3.
            EXPECT_EQ(readAll(path).size(), c.use == FileUse::Write ? 0u : 3u);
        }
    }
}

// The files the console keeps are refused the same way by the functions
// that keep them: the configuration is not made anew and the stage record
// is not replaced by the default when a FIFO or a link is in their place.
TEST(ConsoleFiles, ConfigurationAndStageRecordAreNotMadeInPlaceOfOtherFiles)
{
    const HangGuard guard;
    // Both a FIFO and a dangling link are put in place of the two files.
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "fifo" : "dangling link");
        TempDir dir;
        ASSERT_EQ(mkdir((dir / "fpcos").c_str(), 0755), 0);
        const auto place = [&](const std::string &path) {
            return fifo ? mkfifo(path.c_str(), 0600) : symlink((dir / "target").c_str(), path.c_str());
        };
        ASSERT_EQ(place(dir / kConfigFileName), 0);
        ASSERT_EQ(place(dir / kStageFile), 0);
        ConsoleStreams io;
        _fpTestConfig config;
        defaultConfig(&config);
        // getConfig refuses rather than making a new default file, and the stage reader refuses
        // rather than storing the default record.
        EXPECT_EQ(getConfig((dir / kConfigFileName).c_str(), &config), -1);
        _updateContext stage;
        EXPECT_EQ(test_r874_get_stage(&stage, dir.path().c_str()), -1);
        // Nothing is made where the dangling link points.
        EXPECT_FALSE(std::ifstream(dir / "target").good());
        const std::string why = fifo ? " is not a regular file: refused\n" : " is a symbolic link: refused\n";
        // Both refusals are printed, the configuration first.
        EXPECT_EQ(io.output(), dir / kConfigFileName + why + dir / kStageFile + why);
    }
}

// The console's own directories ("fpcos/") are opened without following a
// link, relative to the place the console was given, and its files relative
// to them; the place given (the program directory) is taken as it is named.
TEST(ConsoleFiles, OwnDirectoriesAreOpenedWithoutFollowingALink)
{
    enum Kind { Directory, Missing, LinkToADirectory, AFile };
    const struct {
        const char *name;
        Kind kind;
        bool opened;
        const char *line;  // behind "<dir>fpcos"; null: nothing printed
    } cases[] = {
        {"Directory", Directory, true, nullptr},
        {"Missing", Missing, false, nullptr},
        {"LinkToADirectory", LinkToADirectory, false, " is a symbolic link: refused\n"},
        {"AFile", AFile, false, " is not a directory: refused\n"},
    };
    const HangGuard guard;
    for (const auto &c : cases) {
        for (const FileUse use : {FileUse::Read, FileUse::Write, FileUse::Append}) {
            SCOPED_TRACE(std::string(c.name) + " use " + std::to_string(static_cast<int>(use)));
            TempDir dir, outside;
            switch (c.kind) {
            case Directory:
                ASSERT_EQ(mkdir((dir / "fpcos").c_str(), 0755), 0);
                writeAll(dir / kStageFile, {1});
                break;
            case Missing:
                break;
            case LinkToADirectory:
                writeAll(outside / "download_stage", {1});
                ASSERT_EQ(symlink(outside.path().c_str(), (dir / "fpcos").c_str()), 0);
                break;
            case AFile:
                writeAll(dir / "fpcos", {1});
                break;
            }
            ConsoleStreams io;
            // errno is cleared so that an ENOENT seen afterwards comes from this call.
            errno = 0;
            // The directory named is followed; "fpcos" inside it is opened without following a
            // link, and the file is then opened inside that.
            FILE *f = openConsoleFile(dir.path().c_str(), kStageFile, use);
            EXPECT_EQ(f != nullptr, c.opened);
            if (f)
                fclose(f);
            if (c.kind == Missing) {
                EXPECT_EQ(errno, ENOENT);
            }
            EXPECT_EQ(io.output(), c.line ? dir / "fpcos" + c.line : std::string());
            // Nothing in the linked directory is read, made or changed.
            EXPECT_EQ(readAll(outside / "download_stage"), c.kind == LinkToADirectory ? Bytes{1} : Bytes{});
        }
    }

    // The place given is followed when it is a link: it is the operator's.
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "given").c_str()), 0);
    ConsoleStreams io;
    // The directory given is itself a link and is followed: the file lands in "real".
    EXPECT_EQ(writeFile((dir / "given/").c_str(), "fpconfig", Bytes{7}.data(), 1), 0);
    EXPECT_EQ(readAll(dir / "real/fpconfig"), Bytes{7});
    EXPECT_EQ(io.output(), "");
}

// Every writer of the console refuses what stands in its file's place: the
// BMP images, the disguised files, the serial number, the stage record, the
// configuration and the result file. Nothing blocks, nothing is made where
// a link points, and a file with a second name is not changed through it.
TEST(ConsoleFiles, EveryWriterRefusesWhatStandsInItsPlace)
{
    enum StandIn { Fifo, LinkToAFile, DanglingLink, HardLink, DirectoryLink };
    const struct {
        const char *name;
        const char *file;
        std::function<int(const std::string &dir)> write;
    } writers[] = {
        {"bmp", "img.bmp",
         [](const std::string &dir) {
             const Bytes pixels(16, 0x80);
             return writeBmpCore((dir + "img.bmp").c_str(), 4, 4, pixels.data(), pixels.size());
         }},
        {"disguised", "out.bin",
         [](const std::string &dir) {
             writeAll(dir + "in.bin", Bytes(20, 0x41));
             return encryptFile((dir + "in.bin").c_str(), (dir + "out.bin").c_str());
         }},
        {"serial number", kSerialNumberFile,
         [](const std::string &dir) {
             const Bytes sn(16, 0x53);
             return writeFile(dir.c_str(), kSerialNumberFile, sn.data(), sn.size());
         }},
        {"stage record", kStageFile,
         [](const std::string &dir) {
             _updateContext stage{};
             return test_r874_set_stage(&stage, dir.c_str());
         }},
        {"configuration", kConfigFileName,
         [](const std::string &dir) {
             _fpTestConfig config;
             defaultConfig(&config);
             return setConfig((dir + kConfigFileName).c_str(), &config);
         }},
        {"result", "testResult.txt",
         [](const std::string &dir) { return outputResult((dir + "testResult.txt").c_str(), "failed"); }},
    };
    const Bytes original{'k', 'e', 'e', 'p'};
    const HangGuard guard;
    for (const auto &w : writers) {
        for (const StandIn standIn : {LinkToAFile, DanglingLink, HardLink, DirectoryLink, Fifo}) {
            // Only writers whose file name contains a '/' are also tried with their directory
            // replaced by a link.
            const bool inOwnDirectory = strchr(w.file, '/') != nullptr;
            if (standIn == DirectoryLink && !inOwnDirectory)
                continue;
            // The names follow the order of the enum values, Fifo first.
            const char *const standInNames[] = {"FIFO", "link to a file", "dangling link", "second name",
                                                "directory link"};
            SCOPED_TRACE(std::string(w.name) + ", " + standInNames[standIn]);
            TempDir dir, outside;
            ASSERT_EQ(mkdir((dir / "fpcos").c_str(), 0755), 0);
            const std::string path = dir / w.file;
            const std::string target = outside / "target";
            std::string refused = path;
            switch (standIn) {
            case Fifo:
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                refused += " is not a regular file: refused\n";
                break;
            case LinkToAFile:
                writeAll(target, original);
                ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
                refused += " is a symbolic link: refused\n";
                break;
            case DanglingLink:
                ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
                refused += " is a symbolic link: refused\n";
                break;
            case HardLink:
                writeAll(target, original);
                ASSERT_EQ(link(target.c_str(), path.c_str()), 0);
                refused += " has more than one link: refused\n";
                break;
            case DirectoryLink:
                ASSERT_EQ(rmdir((dir / "fpcos").c_str()), 0);
                ASSERT_EQ(symlink(outside.path().c_str(), (dir / "fpcos").c_str()), 0);
                // Here the refusal names the directory: the reason is appended to "fpcos" in one
                // string.
                refused = dir / "fpcos is a symbolic link: refused\n";
                break;
            }
            ConsoleStreams io;
            // Every writer must return -1 whatever stands in its place.
            EXPECT_EQ(w.write(dir.path()), -1);
            EXPECT_NE(io.output().find(refused), std::string::npos) << io.output();
            // What a link or a second name leads to is as it was.
            if (standIn == LinkToAFile || standIn == HardLink) {
                EXPECT_EQ(readAll(target), original);
            }
            DIR *d = opendir(outside.path().c_str());
            ASSERT_NE(d, nullptr);
            size_t entries = 0;
            // Names starting with '.' are not counted, so "." and ".." are left out; only the
            // target put there by the test may exist.
            while (struct dirent *e = readdir(d))
                entries += e->d_name[0] != '.';
            closedir(d);
            EXPECT_EQ(entries, standIn == LinkToAFile || standIn == HardLink ? 1u : 0u) << "nothing made outside";
        }
    }
}

// The version check removes the old result file by its name: a link is
// removed, never what it points to, and a second name leaves the file.
TEST(ConsoleFiles, RemovingTheResultFileRemovesTheNameOnly)
{
    const HangGuard guard;
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        TempDir dir, outside;
        writeAll(outside / "target", {1, 2});
        const std::string path = dir / "testResult.txt";
        ASSERT_EQ(hard ? link((outside / "target").c_str(), path.c_str())
                       : symlink((outside / "target").c_str(), path.c_str()),
                  0);
        // The name goes: lstat, which does not follow a link, no longer finds it, and the target
        // keeps its bytes.
        EXPECT_EQ(removeFile(path.c_str()), 0);
        struct stat st;
        EXPECT_NE(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(readAll(outside / "target"), (Bytes{1, 2}));
    }
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "testResult.txt").c_str(), 0600), 0);
    // A FIFO is removed by its name as well; a second removal gives -1 because the name is already
    // gone.
    EXPECT_EQ(removeFile((dir / "testResult.txt").c_str()), 0);
    EXPECT_EQ(removeFile((dir / "testResult.txt").c_str()), -1) << "gone";
}

}  // namespace
}  // namespace consoletest
