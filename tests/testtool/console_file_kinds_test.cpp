// The console's own files when something else stands in their place: a FIFO
// (whose open would wait for ever for a peer), a symbolic link (which would
// make the console read or create the file it points to) or an image longer
// than any loader takes. The real program in a pseudo-terminal refuses each
// with a line naming the file, goes on and ends normally.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "COSAPI.h"
#include "ConsoleBench.h"
#include "loader/LoaderModels.h"

namespace consoletest {
namespace {

enum class StandIn { Fifo, DanglingLink, LinkToAFile, Oversized };

struct FileCase {
    const char *name;
    const char *file;  // in the program directory
    StandIn standIn;
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> then;  // lines behind the refusal
};

void PrintTo(const FileCase &c, std::ostream *os)
{
    *os << c.name;
}

const char kConfig[] = "fpconfig";
const char kStage[] = "fpcos/download_stage";
const char kImage[] = "fpcos/FPCOS_Update.bin";
const char kCombined[] = "fpcos/FPCOS_Combine.bin";

const std::vector<FileCase> &fileCases()
{
    static const std::vector<FileCase> cases = {
        {"ConfigurationIsAFifo", kConfig, StandIn::Fifo, {"r874-version"}, "", {"open config failed\n"}},
        {"ConfigurationIsADanglingLink",
         kConfig,
         StandIn::DanglingLink,
         {"r874-version"},
         "",
         {"open config failed\n"}},
        {"StageRecordIsAFifo", kStage, StandIn::Fifo, {"r874-download"}, "", {}},
        {"StageRecordIsADanglingLink", kStage, StandIn::DanglingLink, {"r874-download"}, "", {}},
        {"UpdateImageIsAFifo", kImage, StandIn::Fifo, {"usb-ex"}, "13\n0\n", {"test_key_update_cos return -1\n"}},
        {"UpdateImageIsALink",
         kImage,
         StandIn::LinkToAFile,
         {"usb-ex"},
         "13\n0\n",
         {"test_key_update_cos return -1\n"}},
        {"UpdateImageBeyondAnyFirmware",
         kImage,
         StandIn::Oversized,
         {"usb-ex"},
         "13\n0\n",
         {"test_key_update_cos return -1\n"}},
        {"DownloadImageIsAFifo",
         kCombined,
         StandIn::Fifo,
         {"r874-ex"},
         "17\n0\n",
         {"test_key_download_cos return -1\n"}},
    };
    return cases;
}

const char *refusal(StandIn s)
{
    switch (s) {
    case StandIn::Fifo:
        return " is not a regular file: refused\n";
    case StandIn::DanglingLink:
    case StandIn::LinkToAFile:
        return " is a symbolic link: refused\n";
    case StandIn::Oversized:
        return " is larger than 64 MiB: refused\n";
    }
    return "";
}

class ConsoleFileKinds : public ::testing::TestWithParam<FileCase> {};

TEST_P(ConsoleFileKinds, AreRefusedWithALineNamingTheFile)
{
    const FileCase &c = GetParam();
    ConsoleBench bench(true);
    const std::string path = bench.path(c.file);
    const std::string elsewhere = bench.path("elsewhere");
    switch (c.standIn) {
    case StandIn::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case StandIn::DanglingLink:
        ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
        break;
    case StandIn::LinkToAFile:
        bench.writeFile("elsewhere", loadersim::makeApduImage(2, 16));
        ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
        break;
    case StandIn::Oversized:
        // Sparse: the size is what counts, nothing of it is ever read.
        bench.writeFile(c.file, {});
        ASSERT_EQ(truncate(path.c_str(), COSAPI_FIRMWARE_IMAGE_MAX_LEN + 1), 0);
        break;
    }
    // A program that waits for ever in an open is killed at the limit.
    const ConsoleRun r = bench.run(c.args, c.input, true, 20);
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> lines{path + refusal(c.standIn)};
    lines.insert(lines.end(), c.then.begin(), c.then.end());
    EXPECT_TRUE(inOrder(r.output, lines));
    // Nothing was made where a link points, and the stand-in is still there.
    struct stat st;
    if (c.standIn == StandIn::DanglingLink) {
        EXPECT_FALSE(bench.exists("elsewhere"));
    }
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleFileKinds, ::testing::ValuesIn(fileCases()),
                         [](const ::testing::TestParamInfo<FileCase> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace consoletest
