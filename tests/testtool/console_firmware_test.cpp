// The console's firmware cases end to end through the real program: the HID
// and serial loaders take the image file byte for byte, the R874 loader's
// update resumes after the console was killed half-way, the download, the
// three-stage procedure whose stage file carries it across restarts, and the
// update picked by the loader's version on a module that becomes its loader.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleBench.h"
#include "loader/LoaderAdapters.h"
#include "loader/ModuleLoaderLine.h"
#include "module/ModulePtyAdapter.h"
#include "usb/UsbSim.h"

namespace consoletest {
namespace {

using loadersim::Bytes;

std::string progressTo100(const char *what)
{
    return std::string("\r") + what + " progress: 100%\n";
}

// A serial module that becomes its R874 loader when told to switch, and its
// module again once the loader holds a whole image of `records` records (the
// new firmware starts); the line is taken frame by frame, so a command that
// arrives in the same read as the switch reaches the loader.
class ModuleThenLoader : public cosapi_sim::ByteStreamModel {
public:
    ModuleThenLoader(modsim::ModuleModel &module, loadersim::R874Loader &loader, size_t records)
        : line_(module, loader,
                [this, &loader, records] {
                    if (loader.heldRecords() < records)
                        return false;
                    ++boots_;
                    return true;
                }),
          pty_(line_)
    {}
    void onInput(const cosapi_sim::Bytes &input, cosapi_sim::SerialScript &reply) override
    {
        pty_.onInput(input, reply);
    }
    unsigned boots() const { return boots_; }

private:
    std::atomic<unsigned> boots_{0};
    loadersim::ModuleLoaderLine line_;
    loadersim::StreamLoaderPty pty_;
};

class ConsoleFirmware : public ::testing::Test {
protected:
    // A stage record naming `port` at `stage`.
    void writeStage(uint32_t stage, const std::string &port)
    {
        Bytes record(264, 0);
        record[0] = static_cast<uint8_t>(stage);
        std::copy(port.begin(), port.end(), record.begin() + 5);
        bench.writeFile("fpcos/download_stage", record);
    }
    uint32_t storedStage() const
    {
        const Bytes record = bench.readFile("fpcos/download_stage");
        return record.size() == 264 ? record[0] : 0xFFFFFFFFu;
    }

    ConsoleBench bench{true};
};

// ---------------------------------------------------------------------------
// Loaders taking the image file
// ---------------------------------------------------------------------------

struct HidLoaderCase {
    const char *name;
    uint16_t productId;
    std::string menuChoice;  // of the USB module menu
};

class HidLoaderUpdate : public ConsoleFirmware, public ::testing::WithParamInterface<HidLoaderCase> {};

TEST_P(HidLoaderUpdate, TakesTheImageFileByteForByte)
{
    loadersim::HidApduLoader loader;
    bench.addUsbDevice(9, loadersim::hidLoaderSpec(GetParam().productId), loadersim::makeUsbHidLoader(loader).adapter);
    const Bytes image = loadersim::makeApduImage(7, 180);
    bench.writeFile("fpcos/FPCOS_Update.bin", image);
    const ConsoleRun r = bench.run({"usb-ex"}, GetParam().menuChoice + "\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(
        inOrder(r.output, {"\rupdate progress: 0%", progressTo100("update"), "test_key_update_cos return 0\n"}));
    EXPECT_EQ(loader.image(), image);
    EXPECT_EQ(loader.recordCount(), 7u);
}

INSTANTIATE_TEST_SUITE_P(Console, HidLoaderUpdate,
                         ::testing::Values(HidLoaderCase{"EWalletLoader", loadersim::kEWalletLoaderProductId, "13"},
                                           HidLoaderCase{"ModuleLoader", loadersim::kModuleLoaderProductId, "19"},
                                           HidLoaderCase{"WbfLoader", loadersim::kWbfLoaderProductId, "20"}),
                         [](const ::testing::TestParamInfo<HidLoaderCase> &i) { return std::string(i.param.name); });

TEST_F(ConsoleFirmware, UpdateWithoutItsLoaderOrImageFails)
{
    // No loader on the bus.
    bench.writeFile("fpcos/FPCOS_Update.bin", loadersim::makeApduImage(2, 16));
    modsim::ModuleModel &usb = bench.addUsbModule();
    ConsoleRun r = bench.run({"usb-ex"}, "13\n0\n");
    EXPECT_TRUE(inOrder(r.output, {"test_key_update_cos return -1\n"}));
    EXPECT_TRUE(usb.commands().empty());

    // A loader, but an empty image file: no update is reported done.
    loadersim::HidApduLoader loader;
    bench.addUsbDevice(9, loadersim::hidLoaderSpec(loadersim::kEWalletLoaderProductId),
                       loadersim::makeUsbHidLoader(loader).adapter);
    bench.writeFile("fpcos/FPCOS_Update.bin", {});
    r = bench.run({"usb-ex"}, "13\n0\n");
    EXPECT_TRUE(inOrder(r.output, {"test_key_update_cos return -1\n"}));
    EXPECT_EQ(loader.recordCount(), 0u);
}

TEST_F(ConsoleFirmware, SerialModuleLoaderTakesTheImageAndShowsItsVersion)
{
    loadersim::SerialApduLoader loader;
    loader.setVersion(0x07);
    bench.writeConfig(bench.addSerialDevice(std::make_shared<loadersim::StreamLoaderPty>(loader)));
    const Bytes image = loadersim::makeApduImage(5, 120);
    bench.writeFile("fpcos/FPCOS_Update.bin", image);
    const ConsoleRun r = bench.run({"serial-ex"}, "15\n57600\n17\n57600\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(
        inOrder(r.output, {"Please input Baudrate (range: [9600, 115200]): ", progressTo100("update"),
                           "test_key_update_cos return 0\n", "COS Version: ", "\ntest_key_getdevinfo return 0\n"}));
    EXPECT_EQ(loader.image(), image);
    EXPECT_GE(loader.versionQueries(), 1u);
}

TEST_F(ConsoleFirmware, UsbModuleSwitchesToItsLoader)
{
    modsim::ModuleModel &usb = bench.addUsbModule();
    const ConsoleRun r = bench.run({"usb-ex"}, "12\n0\n");
    EXPECT_TRUE(inOrder(r.output, {"test_key_to_loader return 0\n"}));
    EXPECT_TRUE(usb.inLoader());
}

// ---------------------------------------------------------------------------
// The R874 loader
// ---------------------------------------------------------------------------

TEST_F(ConsoleFirmware, R874UpdateResumesAfterTheConsoleWasKilled)
{
    loadersim::R874Loader loader;
    bench.writeConfig(bench.addSerialDevice(std::make_shared<loadersim::StreamLoaderPty>(loader)));
    const Bytes image = loadersim::makeStoredFrameImage(10, 300);
    bench.writeFile("fpcos/FPCOS_Update.bin", image);

    const ConsoleRun killed = bench.runUntil({"r874-ex"}, "15\n0\n", "\rupdate progress: 40%");
    EXPECT_EQ(killed.status, -1) << killed.output;
    const size_t held = loader.heldRecords();
    EXPECT_GE(held, 4u);
    EXPECT_LT(held, 10u) << "killed before the end";

    const ConsoleRun resumed = bench.run({"r874-ex"}, "15\n0\n");
    EXPECT_EQ(resumed.status, 0);
    EXPECT_TRUE(inOrder(resumed.output, {progressTo100("update"), "test_key_update_cos return 0\n"}));
    EXPECT_EQ(loader.frameImage(), image);
    EXPECT_EQ(loader.heldRecords(), 10u);
    EXPECT_LE(loader.recordsOffered(), held + 1 + (10 - held)) << "the second run sent only what was missing";
}

TEST_F(ConsoleFirmware, R874DownloadSwitchesTheLineAndTakesTheCombinedImage)
{
    loadersim::R874Loader loader;
    bench.writeConfig(bench.addSerialDevice(std::make_shared<loadersim::StreamLoaderPty>(loader)));
    const Bytes image = loadersim::makeTextImage(12, 40);
    bench.writeFile("fpcos/FPCOS_Combine.bin", image);
    const ConsoleRun r = bench.run({"r874-ex"}, "17\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(inOrder(r.output, {progressTo100("download"),
                                   "!! PLEASE RESTART OPERATING SYSTEM !!\ntest_key_download_cos return 0\n"}));
    EXPECT_EQ(loader.baudSwitches(), 1u);
    EXPECT_EQ(loader.textImage(), image);
}

// ---------------------------------------------------------------------------
// Three-stage procedure across restarts
// ---------------------------------------------------------------------------

TEST_F(ConsoleFirmware, ThreeStageProcedureResumesAtTheStoredStageAfterEachRestart)
{
    modsim::ModuleModel &module = bench.addSerialModule();
    const std::string modulePort = bench.serialPort();
    loadersim::R874Loader loader;
    const std::string loaderPort = bench.addSerialDevice(std::make_shared<loadersim::StreamLoaderPty>(loader));
    const Bytes image = loadersim::makeTextImage(20, 30);
    bench.writeFile("fpcos/FPCOS_Combine.bin", image);

    // First start: no stage file yet, so the procedure begins with clearing.
    ConsoleRun r = bench.run({"r874-download"}, "y\n");
    EXPECT_TRUE(
        inOrder(r.output, {"About to do stage: clear firmware (Y/N)?", "!! PLEASE RESTART OPERATING SYSTEM !!\n",
                           "clear firmware return 0\nupdate stage return 0\n"}));
    EXPECT_EQ(storedStage(), 1u);
    EXPECT_EQ(module.clearFirmwareBlock().size(), 128u);

    // The host restarts; the module is its loader now. The download is cut
    // off half-way (the console is killed): the stage stays.
    bench.writeConfig(loaderPort);
    r = bench.runUntil({"r874-download"}, "y\n", "\rdownload progress: 50%");
    EXPECT_TRUE(inOrder(r.output, {"About to do stage: download firmware (Y/N)?"}));
    EXPECT_EQ(storedStage(), 1u);

    // Started again, it asks for the download once more and completes it.
    r = bench.run({"r874-download"}, "x\ny\n");
    EXPECT_TRUE(
        inOrder(r.output, {"About to do stage: download firmware (Y/N)?About to do stage: download firmware (Y/N)?",
                           "download firmware return 0\nupdate stage return 0\n"}));
    EXPECT_EQ(storedStage(), 2u);
    EXPECT_EQ(loader.baudSwitches(), 2u);

    // Last start: the module (new firmware) gets its serial number back.
    bench.writeConfig(modulePort);
    r = bench.run({"r874-download"}, "Y\n");
    EXPECT_TRUE(inOrder(
        r.output, {"About to do stage: reset firmware (Y/N)?", "reset firmware return 0\nupdate stage return 0\n"}));
    EXPECT_EQ(storedStage(), 0u);
    const auto sn = module.config().serialNumber;
    EXPECT_EQ(module.writtenSerialNumber(), Bytes(sn.begin(), sn.end()));
}

TEST_F(ConsoleFirmware, FailedStageIsNotAdvancedButTheManualMenuAdvancesAnyway)
{
    bench.addSerialModule();
    writeStage(2, "/dev/ttyAMA1");
    // No serial number file: resetting fails, the stage stays.
    ConsoleRun r = bench.run({"r874-download"}, "y\n");
    EXPECT_TRUE(inOrder(r.output, {"NO Serial Number file, error\nreset firmware return -1\n"}));
    EXPECT_EQ(storedStage(), 2u);
    // The manual menu moves on whatever the step's result.
    r = bench.run({"r874-download"}, "n\n4\n1\n0\n");
    EXPECT_TRUE(inOrder(r.output, {"4. reset firmware", "reset firmware return -1\nupdate stage return 0\n",
                                   "get device info return 0\n"}));
    EXPECT_EQ(storedStage(), 0u);
}

// ---------------------------------------------------------------------------
// Update picked by the loader's version
// ---------------------------------------------------------------------------

class UpdateByVersion : public ConsoleFirmware {
protected:
    void SetUp() override
    {
        modsim::ModuleConfig cfg;
        cfg.link = modsim::ModuleLink::Serial;
        module = std::make_unique<modsim::ModuleModel>(cfg, modsim::Sm2KeyPair(bench.privateKey()));
        device = std::make_shared<ModuleThenLoader>(*module, loader, 6);
        port = bench.addSerialDevice(device);
    }
    void TearDown() override { bench.dropSerialDevices(); }

    std::unique_ptr<modsim::ModuleModel> module;
    loadersim::R874Loader loader;
    std::shared_ptr<ModuleThenLoader> device;
    std::string port;
};

TEST_F(UpdateByVersion, VersionFourTakesPartOneAndTheModuleComesBack)
{
    writeStage(0, port);
    const Bytes part0 = loadersim::makeStoredFrameImage(6, 100), part1 = loadersim::makeStoredFrameImage(6, 150);
    bench.writeFile("fpcos/FPCOS_Update_part0.bin", part0);
    bench.writeFile("fpcos/FPCOS_Update_part1.bin", part1);
    const ConsoleRun r = bench.run({"r874-update"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(inOrder(r.output, {"COS Version: 00000008\nSN: ", "get device info success\nrestore firmware success\n",
                                   "read firmware success\n", progressTo100("update"), "update success\n",
                                   "COS Version: 00000008\n", "================ Update success ================\n"}));
    EXPECT_EQ(loader.frameImage(), part1);
    EXPECT_EQ(device->boots(), 1u);
}

TEST_F(UpdateByVersion, UnknownLoaderVersionFails)
{
    writeStage(0, port);
    loader.setVersion({'1', '.', '0', '0'});
    bench.writeFile("fpcos/FPCOS_Update_part1.bin", loadersim::makeStoredFrameImage(6, 100));
    const ConsoleRun r = bench.run({"r874-update"}, "");
    EXPECT_TRUE(inOrder(r.output, {"fw version invalid\n", "================ Update Failed ================\n"}));
    EXPECT_EQ(loader.heldRecords(), 0u);
}

TEST_F(UpdateByVersion, UpdateLoopRunsModuleAfterModuleUntilInputEnds)
{
    bench.writeConfig(port);
    const Bytes image = loadersim::makeStoredFrameImage(6, 120);
    bench.writeFile("fpcos/FPCOS_Update.bin", image);
    const ConsoleRun r = bench.run({"r874-update-loop"}, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(
        inOrder(r.output, {"================ Press Enter to Start ================\n", "get device info1 return 0\n",
                           "to loader return 0\n", progressTo100("update"), "update firmware return 0\n",
                           "get device info2 return 0\n", "================ Update success ================\n",
                           "================ Press Enter to Start ================\n"}));
    EXPECT_EQ(loader.frameImage(), image);
}

}  // namespace
}  // namespace consoletest
