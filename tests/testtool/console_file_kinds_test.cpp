// The console's own files when something else stands in their place: a FIFO
// (whose open would wait for ever for a peer), a symbolic link (which would
// make the console read or create the file it points to), a link in place
// of its directory, a second name of some other file (which writing would
// change too) or an image longer than any loader takes. The real program in
// a pseudo-terminal refuses each with a line naming what it refused, goes on
// and ends normally; the result file, which the version check removes
// first, is made anew in place of any of them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "ConsoleBench.h"
#include "loader/LoaderModels.h"

namespace consoletest {
namespace {

enum class StandIn { Fifo, DanglingLink, LinkToAFile, HardLink, DirectoryLink, Oversized };

struct FileCase {
    const char *name;
    const char *file;  // in the program directory
    StandIn standIn;
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> then;  // lines behind the refusal
    bool serialModule = false;      // the run needs the serial module
    bool replaced = false;          // the file is removed and made anew, nothing refused
};

void PrintTo(const FileCase &c, std::ostream *os)
{
    *os << c.name;
}

const char kConfig[] = "fpconfig";
const char kStage[] = "fpcos/download_stage";
const char kImage[] = "fpcos/FPCOS_Update.bin";
const char kCombined[] = "fpcos/FPCOS_Combine.bin";
const char kSerialNumber[] = "fpcos/sn";
// An image of the series: the program directory ends with '/', the series
// puts another one between it and the name.
const char kBackgroundImage[] = "/background_0.bmp";
const char kResult[] = "testResult.txt";
const std::vector<std::string> kImageRefused = {"test_key_sensor_image_stuck return -1\n"};
const std::vector<std::string> kSerialNumberRefused = {"Serial number could not be saved, firmware not cleared\n",
                                                       "test_key_clear_cos return -1\n"};
const std::vector<std::string> kResultLines = {"failed\n", "get fw version failed\n"};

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
        {"StageDirectoryIsALink", kStage, StandIn::DirectoryLink, {"r874-download"}, "", {}},
        {"StageRecordIsASecondName", kStage, StandIn::HardLink, {"r874-download"}, "", {}},
        {"UpdateImageDirectoryIsALink",
         kImage,
         StandIn::DirectoryLink,
         {"usb-ex"},
         "13\n0\n",
         {"test_key_update_cos return -1\n"}},
        {"BmpIsAFifo", kBackgroundImage, StandIn::Fifo, {"r874-ex"}, "21\n1\n0\n", kImageRefused, true},
        {"BmpIsALink", kBackgroundImage, StandIn::LinkToAFile, {"r874-ex"}, "21\n1\n0\n", kImageRefused, true},
        {"BmpIsASecondName", kBackgroundImage, StandIn::HardLink, {"r874-ex"}, "21\n1\n0\n", kImageRefused, true},
        {"SerialNumberIsAFifo", kSerialNumber, StandIn::Fifo, {"r874-ex"}, "16\n0\n", kSerialNumberRefused, true},
        {"SerialNumberIsALink",
         kSerialNumber,
         StandIn::LinkToAFile,
         {"r874-ex"},
         "16\n0\n",
         kSerialNumberRefused,
         true},
        {"SerialNumberIsASecondName",
         kSerialNumber,
         StandIn::HardLink,
         {"r874-ex"},
         "16\n0\n",
         kSerialNumberRefused,
         true},
        {"SerialNumberDirectoryIsALink",
         kSerialNumber,
         StandIn::DirectoryLink,
         {"r874-ex"},
         "16\n0\n",
         kSerialNumberRefused,
         true},
        {"SerialNumberToWriteBackIsAFifo",
         kSerialNumber,
         StandIn::Fifo,
         {"r874-ex"},
         "18\n0\n",
         {"NO Serial Number file, error\n", "test_key_write_sn return -1\n"},
         true},
        {"ResultFileIsAFifo", kResult, StandIn::Fifo, {"r874-version"}, "", kResultLines, false, true},
        {"ResultFileIsALink", kResult, StandIn::LinkToAFile, {"r874-version"}, "", kResultLines, false, true},
        {"ResultFileIsASecondName", kResult, StandIn::HardLink, {"r874-version"}, "", kResultLines, false, true},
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
    case StandIn::DirectoryLink:
        return " is a symbolic link: refused\n";
    case StandIn::HardLink:
        return " has more than one link: refused\n";
    case StandIn::Oversized:
        return " is larger than 64 MiB: refused\n";
    }
    return "";
}

// The names in a directory.
std::vector<std::string> entriesOf(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

class ConsoleFileKinds : public ::testing::TestWithParam<FileCase> {};

TEST_P(ConsoleFileKinds, AreRefusedWithALineNamingTheFile)
{
    const FileCase &c = GetParam();
    ConsoleBench bench(true);
    if (c.serialModule)
        bench.addSerialModule();
    const std::string path = bench.path(c.file);
    const std::string elsewhere = bench.path("elsewhere");
    // What a link or a second name leads to; it must stay as it is.
    const std::vector<uint8_t> outsideData = loadersim::makeApduImage(2, 16);
    // The refused entry: the file, or the directory that is a link.
    std::string refused = path;
    switch (c.standIn) {
    case StandIn::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case StandIn::DanglingLink:
        ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
        break;
    case StandIn::LinkToAFile:
        bench.writeFile("elsewhere", outsideData);
        ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
        break;
    case StandIn::HardLink:
        bench.writeFile("elsewhere", outsideData);
        ASSERT_EQ(link(elsewhere.c_str(), path.c_str()), 0);
        break;
    case StandIn::DirectoryLink: {
        // fpcos/ is a link to a directory holding a file of that name.
        const std::string name = std::string(c.file).substr(std::string("fpcos/").size());
        refused = bench.path("fpcos");
        ASSERT_EQ(std::system(("rm -rf '" + refused + "'").c_str()), 0);
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
        bench.writeFile("elsewhere/" + name, outsideData);
        ASSERT_EQ(symlink(elsewhere.c_str(), refused.c_str()), 0);
        break;
    }
    case StandIn::Oversized:
        // Sparse: the size is what counts, nothing of it is ever read.
        bench.writeFile(c.file, {});
        ASSERT_EQ(truncate(path.c_str(), COSAPI_FIRMWARE_IMAGE_MAX_LEN + 1), 0);
        break;
    }
    // A program that waits for ever in an open is killed at the limit.
    const ConsoleRun r = bench.run(c.args, c.input, true, 20);
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> lines;
    if (!c.replaced)
        lines.push_back(refused + refusal(c.standIn));
    lines.insert(lines.end(), c.then.begin(), c.then.end());
    EXPECT_TRUE(inOrder(r.output, lines));
    struct stat st;
    if (c.standIn == StandIn::DanglingLink) {
        // Nothing was made where a link points.
        EXPECT_FALSE(bench.exists("elsewhere"));
    } else if (c.standIn == StandIn::DirectoryLink) {
        // Nothing was made or changed in the linked directory.
        const std::string name = std::string(c.file).substr(std::string("fpcos/").size());
        EXPECT_EQ(bench.readFile("elsewhere/" + name), outsideData);
        EXPECT_EQ(entriesOf(elsewhere), std::vector<std::string>{name});
    } else if (c.standIn == StandIn::LinkToAFile || c.standIn == StandIn::HardLink) {
        // What a link or a second name leads to is as it was.
        EXPECT_EQ(bench.readFile("elsewhere"), outsideData);
    }
    if (c.replaced) {
        // The stand-in is gone; a result file of its own holds the lines.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        const std::vector<uint8_t> result = bench.readFile(c.file);
        EXPECT_EQ(std::string(result.begin(), result.end()), "failed\nget fw version failed\n");
    } else {
        // The stand-in is still there.
        EXPECT_EQ(lstat(refused.c_str(), &st), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleFileKinds, ::testing::ValuesIn(fileCases()),
                         [](const ::testing::TestParamInfo<FileCase> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace consoletest
