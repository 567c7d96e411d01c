// The loaders as the launcher hosts them for the real programs: this test
// program runs itself under cosapi-simlaunch as the program, updates a HID
// loader found by enumeration and, on the serial line, switches the module
// to its R874 loader, updates it and finds the module again; the launcher
// then leaves what each loader received in a directory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "LoaderRig.h"
#include "loader/LoaderAdapters.h"
#include "usb/ListedElement.h"

namespace loadertest {
namespace {

// Reads the whole file into bytes; a file that cannot be opened gives an empty buffer.
Bytes readAll(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    // The extra parentheses make this a constructor call from an iterator range rather than a
    // function declaration.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const std::string &name, const Bytes &bytes)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the launched program reads it.
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// The program's part: runs only under the launcher.
TEST(LauncherChild, UpdatesTheLoadersItFinds)
{
    // Only the parent test sets this variable before starting the launcher, so a plain run of this
    // program skips this test.
    const char *dir = std::getenv("COSAPI_TEST_LOADER_DIR");
    if (dir == nullptr)
        GTEST_SKIP() << "runs under the launcher only";
    _COSAPI_ENUM_ELEMENT element;
    ASSERT_EQ(sim::findListedElement("0001:0008:00", COSTYPE_HID_HALCYQ2_LOADER, element), "");
    void *h = nullptr;
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &h), COSAPI_RET_OK);
    const Bytes apdu = readAll(std::string(dir) + "/apdu.bin");
    EXPECT_EQ(COSAPI_FPModule_UpdateCOS(h, nullptr, apdu.data(), apdu.size(), nullptr, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);

    _deviceContext line{};
    line.baudRate = 57600;
    line.dataBits = 3;
    std::memset(&element, 0, sizeof element);
    // The memset above zeroes the last byte of the path, and the copy stops one short of it, so
    // the path always stays terminated.
    std::strncpy(element.path, std::getenv("COSAPI_SIM_SERIAL_PORT"), sizeof element.path - 1);
    element.cosType = COSTYPE_SERIAL_MOC_FP_MODULE;
    ASSERT_EQ(COSAPI_Connect(&element, &line, &h), COSAPI_RET_OK);
    // The result is not checked: this call is the step that switches the module to its R874
    // loader, which is then reached below as a new connection on the same path.
    COSAPI_FPModule_UpdateCOS(h, &line, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(COSAPI_DisConnect(h, &line), COSAPI_RET_OK);
    element.cosType = COSTYPE_SERIAL_R874_LOADER;
    ASSERT_EQ(COSAPI_Connect(&element, &line, &h), COSAPI_RET_OK);
    const Bytes frames = readAll(std::string(dir) + "/frames.bin");
    EXPECT_EQ(COSAPI_FPModule_UpdateCOS(h, &line, frames.data(), frames.size(), nullptr, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_DisConnect(h, &line), COSAPI_RET_OK);
    element.cosType = COSTYPE_SERIAL_MOC_FP_MODULE;
    // Connecting as the module again and reading its version shows that the module came back after
    // its loader was updated.
    ASSERT_EQ(COSAPI_Connect(&element, &line, &h), COSAPI_RET_OK);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(h, &line, DEVINFO_COS_VERSION, &info), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_DisConnect(h, &line), COSAPI_RET_OK);
}

TEST(Launcher, HostsLoadersAndKeepsWhatTheyReceived)
{
    // mkdtemp replaces the trailing Xs in place, so the name must be a writable array.
    char dirName[] = "/tmp/cosapi-launch-XXXXXX";
    ASSERT_NE(mkdtemp(dirName), nullptr);
    const std::string dir = dirName;
    const Bytes apdu = loadersim::makeApduImage(4, 150);
    const Bytes frames = loadersim::makeStoredFrameImage(3, 90);
    writeAll(dir + "/apdu.bin", apdu);
    writeAll(dir + "/frames.bin", frames);

    char self[4096];
    // readlink does not terminate the path; reading one byte less leaves room for the terminator
    // written below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("COSAPI_TEST_LOADER_DIR", dir.c_str(), 1);
        const std::string image = dir + "/frames.bin";
        // The filter makes the launched copy of this program run only the child test.
        execl(COSAPI_SIMLAUNCH, COSAPI_SIMLAUNCH, "--hid-loader", "0f03", "--serial-loader", "r874", "--loader-image",
              image.c_str(), "--loader-images", dir.c_str(), "--", self, "--gtest_filter=LauncherChild.*",
              static_cast<char *>(nullptr));
        // This is reached only if exec fails; _exit leaves the forked copy without running the
        // parent's exit handlers.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 0 means every check of the child test held.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readAll(dir + "/hid-loader-0f03.bin"), apdu);
    EXPECT_EQ(readAll(dir + "/r874-frames.bin"), frames);
    // rmdir removes only an empty directory, so every file is removed first.
    for (const char *f : {"/apdu.bin", "/frames.bin", "/hid-loader-0f03.bin", "/r874-frames.bin", "/r874-text.bin"})
        std::remove((dir + f).c_str());
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace loadertest
