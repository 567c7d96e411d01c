// Firmware test cases and procedures of the module test console: loader
// switch, update, clear with the serial number saved first, download at a
// raised rate, serial number write-back, and the stage record.
#include "TestFirmware.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CaseSupport.h"
#include "CommUtil.h"
#include "ConsoleIo.h"
#include "Menu.h"
#include "TestCases.h"
#include "TestUtil.h"

namespace {

// Deleter that lets a FilePtr close its file when the pointer leaves scope, so every early return
// in the readers below closes the file too.
struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The program directory the firmware files are kept in ("" is the working
// directory).
const char *place(const char *dir)
{
    // A null directory becomes the empty prefix, so names resolve against the working directory.
    return dir ? dir : "";
}

// A whole image file, unless it is longer than any loader takes: then it is
// refused before a byte of it is read.
bool readImage(const char *dir, const char *name, std::vector<uint8_t> &image)
{
    // The joined path is only used in the refusal message; the file itself is opened through
    // openConsoleFile with the directory and name kept apart.
    const std::string path = std::string(place(dir)) + name;
    FilePtr f(openConsoleFile(place(dir), name, FileUse::Read));
    if (!f)
        return false;
    // The size is checked with fstat on the open file, before any data is read, so an oversized
    // image costs no allocation.
    struct stat st;
    if (fstat(fileno(f.get()), &st) != 0)
        return false;
    if (static_cast<uint64_t>(st.st_size) > COSAPI_FIRMWARE_IMAGE_MAX_LEN) {
        // The limit is printed in MiB by shifting out 20 bits.
        conPrintf("%s is larger than %llu MiB: refused\n", path.c_str(), COSAPI_FIRMWARE_IMAGE_MAX_LEN >> 20);
        return false;
    }
    // readFileData is called twice: first with no buffer to get the length that the vector is
    // sized to, then into the vector itself.
    uint64_t size = 0;
    if (readFileData(f.get(), nullptr, &size) != COSAPI_RET_OK)
        return false;
    try {
        // A failed allocation is turned into a false return instead of an exception leaving the
        // function.
        image.resize(size);
    } catch (const std::exception &) {
        return false;
    }
    return readFileData(f.get(), image.data(), &size) == COSAPI_RET_OK;
}

// The carriage return rewrites one console line on each call; the line is ended only when 100
// percent is reported.
void printProgress(const char *what, unsigned long percent)
{
    conPrintf("\r%s progress: %zd%%", what, static_cast<ssize_t>(percent));
    conFlush();
    if (percent == 100)
        conPrintf("\n");
}

// The version is copied so that zeroing its first byte for display leaves the caller's record
// unchanged.
void printVersionAndSerial(const _COSAPI_DevInfo &info, bool hideFirstVersionByte)
{
    uint8_t version[4];
    memcpy(version, info.cosVersion, 4);
    if (hideFirstVersionByte)
        version[0] = 0;
    printVersionLine(version);
    printSerialLine(info);
}

// The module's version (first byte shown as 00) and serial number, when it
// answers.
void showModuleIdentity(void *connection)
{
    _COSAPI_DevInfo info;
    memset(&info, 0, sizeof info);
    if (COSAPI_GetDeviceInfo(connection, nullptr, DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION, &info) == COSAPI_RET_OK)
        printVersionAndSerial(info, true);
}

// Record used when no valid stage file exists: stage 0 (clear firmware), flag 1, and the default
// serial port path.
_updateContext defaultStage()
{
    _updateContext stage;
    memset(&stage, 0, sizeof stage);
    stage.stage = 0;
    stage.flag = 1;
    snprintf(stage.portPath, sizeof stage.portPath, "%s", "/dev/ttyAMA1");
    return stage;
}

// A record read from the file is used only when it is whole and sane.
bool stageRecordValid(const _updateContext &stage, size_t bytesRead)
{
    // Example: a 100-byte file gives bytesRead 100, not 264, and is refused; so is a whole record
    // with stage 3, or a port path with no NUL in its 259 bytes.
    return bytesRead == sizeof stage && stage.stage <= 2 && memchr(stage.portPath, '\0', sizeof stage.portPath);
}

// snprintf cuts a path too long for element.path and still ends it with a NUL.
_COSAPI_ENUM_ELEMENT elementAt(_COSAPI_COSTYPE cosType, const char *path)
{
    _COSAPI_ENUM_ELEMENT element;
    memset(&element, 0, sizeof element);
    element.cosType = cosType;
    snprintf(element.path, sizeof element.path, "%s", path);
    return element;
}

// Runs one stage of the three-stage procedure and prints its line; the
// stage that follows it in `next`.
int runStage(uint32_t stage, const char *dir, uint32_t &next)
{
    // The stages form the cycle 0 to 1 to 2 and back to 0; any stage above 2 runs the
    // serial-number write, so callers must keep the stage within 0..2.
    int r = -1;
    switch (stage) {
    case 0:
        r = test_key_clear_cos(FPMODULE_R874, dir);
        next = 1;
        break;
    case 1:
        r = test_key_download_cos(FPMODULE_R874, dir);
        next = 2;
        break;
    default:
        r = test_key_write_sn(FPMODULE_R874, dir);
        next = 0;
        break;
    }
    conPrintf("%s return %d\n", getStageString(stage), r);
    // The pause follows only a successful download.
    if (r == 0 && stage == 1)
        CommUtil_Sleep(100);
    return r;
}

// The stage is set in the record before it is written, so the file holds the stage to run next,
// and the caller's record matches the file.
int storeStage(_updateContext &record, uint32_t stage, const char *dir)
{
    record.stage = stage;
    const int r = test_r874_set_stage(&record, dir);
    conPrintf("update stage return %d\n", r);
    return r;
}

// The module step of the update procedure: show the module and switch it
// to its loader.
void moduleToLoader(const _updateContext &stage)
{
    // The module is opened on the port path kept in the stage record, not on a fixed port.
    const _COSAPI_ENUM_ELEMENT module = elementAt(COSTYPE_SERIAL_MOC_FP_MODULE, stage.portPath);
    ModuleSession session;
    void *connection = nullptr;
    if (openFpModuleCore(FPMODULE_R874, &module, 0, &connection) != 0) {
        conPuts("get device info failed");
        return;
    }
    session.adopt(connection, module.cosType);
    showModuleIdentity(connection);
    conPuts("get device info success");
    // An update call without an image switches the module to its loader; the one-second pause
    // comes before the caller opens the loader.
    COSAPI_FPModule_UpdateCOS(connection, nullptr, nullptr, 0, nullptr, nullptr);
    CommUtil_Sleep(1000);
    conPuts("restore firmware success");
}

}  // namespace

// Used for the prompt and for the result line of each stage; any value above 2 gives "unknown
// stage".
const char *getStageString(uint32_t stage)
{
    switch (stage) {
    case 0:
        return "clear firmware";
    case 1:
        return "download firmware";
    case 2:
        return "reset firmware";
    default:
        return "unknown stage";
    }
}

// Progress callbacks handed to the library; the user pointer is not used.
void test_key_update_callback(void *, unsigned long percent)
{
    printProgress("update", percent);
}
void test_key_download_cos_callback(void *, unsigned long percent)
{
    printProgress("download", percent);
}

int test_key_to_loader(_FPMODULE_TYPE kind)
{
    ModuleSession module;
    if (module.open(kind) != 0)
        return -1;
    // An update without an image switches the module to its loader.
    COSAPI_FPModule_UpdateCOS(module.get(), nullptr, nullptr, 0, nullptr, nullptr);
    CommUtil_Sleep(1000);
    return 0;
}

// The image is read before any device is opened, so a missing or oversized file fails with nothing
// opened. The USB key and the two HID loaders are opened by a fixed loader type; the serial module
// and the R874 through openFpModule, which fills in cosType.
int test_key_update_cos(_FPMODULE_TYPE kind, const char *dir)
{
    std::vector<uint8_t> image;
    if (!readImage(dir, kUpdateImage, image))
        return -1;
    ModuleSession loader;
    void *connection = nullptr;
    _COSAPI_COSTYPE cosType = 0;
    int opened = -1;
    switch (kind) {
    case FPMODULE_USB_KEY:
        cosType = COSTYPE_HID_EWALLET_LOADER;
        opened = openDevice(&connection, cosType) == COSAPI_RET_OK ? 0 : -1;
        break;
    case FPMODULE_SERIAL_MOC:
        opened = openFpModule(FPMODULE_SERIAL_LOADER, &connection, &cosType, 0, 0, nullptr);
        break;
    case FPMODULE_R874:
        opened = openFpModule(FPMODULE_R874_LOADER_57600, &connection, &cosType, 0, 0, nullptr);
        break;
    case FPMODULE_HALCYQ2_LOADER:
        cosType = COSTYPE_HID_HALCYQ2_LOADER;
        opened = openDevice(&connection, cosType) == COSAPI_RET_OK ? 0 : -1;
        break;
    case FPMODULE_WBF_LOADER:
        cosType = COSTYPE_HID_WBF_LOADER;
        opened = openDevice(&connection, cosType) == COSAPI_RET_OK ? 0 : -1;
        break;
    // An unknown kind fails before anything is opened.
    default:
        return -1;
    }
    if (opened != 0)
        return -1;
    loader.adopt(connection, cosType);
    return COSAPI_FPModule_UpdateCOS(connection, nullptr, image.data(), image.size(), test_key_update_callback,
                                     nullptr) == COSAPI_RET_OK
               ? 0
               : -1;
}

// Order matters: identity is read, printed with its full version, and 16 serial bytes are saved to
// the serial number file; only then is the firmware cleared, since test_key_write_sn later reads
// that file back.
int test_key_clear_cos(_FPMODULE_TYPE kind, const char *dir)
{
    ModuleSession module;
    if (module.open(kind) != 0)
        return -1;
    _COSAPI_DevInfo info;
    memset(&info, 0, sizeof info);
    // The module loses its identity with its firmware: nothing is cleared
    // unless the serial number was read and saved first.
    if (COSAPI_GetDeviceInfo(module.get(), nullptr, DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION, &info) !=
        COSAPI_RET_OK) {
        conPuts("Serial number could not be read, firmware not cleared");
        return -1;
    }
    printVersionAndSerial(info, false);
    if (writeFile(place(dir), kSerialNumberFile, info.serialNumber, 16) != 0) {
        conPuts("Serial number could not be saved, firmware not cleared");
        return -1;
    }
    if (COSAPI_FPModule_ClearCOS(module.get(), nullptr) != COSAPI_RET_OK)
        return -1;
    // The session is closed after the two-second pause and before the restart notice.
    CommUtil_Sleep(2000);
    module.close();
    conPuts("!! PLEASE RESTART OPERATING SYSTEM !!");
    return 0;
}

// The combined image is read first; any kind other than the R874 is then refused.
int test_key_download_cos(_FPMODULE_TYPE kind, const char *dir)
{
    std::vector<uint8_t> image;
    if (!readImage(dir, kCombinedImage, image) || kind != FPMODULE_R874)
        return -1;
    {
        // The loader starts at 9600 baud; the download runs at 115200.
        ModuleSession slow;
        // The slow session is kept in its own block so that it is closed before the same module is
        // reopened at 115200 baud; the three-second pause comes after the rate switch.
        if (slow.open(FPMODULE_R874_LOADER_9600) != 0 ||
            COSAPI_SwitchSerialParameter(slow.get(), nullptr, 115200, 0, 3, 0, 0) != COSAPI_RET_OK)
            return -1;
        CommUtil_Sleep(3000);
    }
    ModuleSession fast;
    if (fast.open(FPMODULE_R874_LOADER_115200) != 0 ||
        COSAPI_FPModule_DownloadCOS(fast.get(), nullptr, image.data(), image.size(), test_key_download_cos_callback,
                                    nullptr) != COSAPI_RET_OK)
        return -1;
    fast.close();
    conPuts("!! PLEASE RESTART OPERATING SYSTEM !!");
    return 0;
}

int test_key_write_sn(_FPMODULE_TYPE kind, const char *dir)
{
    // Reads the file saved by test_key_clear_cos.
    FilePtr f(openConsoleFile(place(dir), kSerialNumberFile, FileUse::Read));
    if (!f) {
        conPuts("NO Serial Number file, error");
        return -1;
    }
    uint8_t sn[32];
    uint64_t len = sizeof sn;
    // Up to 32 bytes are read; an empty file is refused, and exactly the bytes read are written to
    // the module.
    if (readFileData(f.get(), sn, &len) != COSAPI_RET_OK || len == 0)
        return -1;
    // The file is closed before the module is opened.
    f.reset();
    ModuleSession module;
    // The serial number write is followed by a calibration; either failing makes the result -1.
    if (module.open(kind) != 0 || COSAPI_FPModule_WriteSN(module.get(), nullptr, sn, len) != COSAPI_RET_OK ||
        COSAPI_CalibrateFP(module.get(), nullptr) != COSAPI_RET_OK)
        return -1;
    return 0;
}

int test_r874_get_stage(_updateContext *stage, const char *dir)
{
    if (!stage)
        return -1;
    FilePtr f(openConsoleFile(place(dir), kStageFile, FileUse::Read));
    // A stage file that is there but refused is not replaced either.
    if (!f && errno != ENOENT)
        return -1;
    if (f) {
        _updateContext record;
        memset(&record, 0, sizeof record);
        const size_t n = fread(&record, 1, sizeof record, f.get());
        f.reset();
        if (stageRecordValid(record, n)) {
            *stage = record;
            return 0;
        }
        // A damaged record starts the procedure over.
        conPuts("download stage record damaged, starting over");
    }
    *stage = defaultStage();
    // The default record is stored so the next run finds it; the result of that write is not
    // checked, and 0 is returned either way.
    test_r874_set_stage(stage, dir);
    return 0;
}

int test_r874_set_stage(const _updateContext *stage, const char *dir)
{
    if (!stage)
        return -1;
    // The struct is written as its 264 raw bytes, the same layout test_r874_get_stage reads back.
    return writeFile(place(dir), kStageFile, reinterpret_cast<const uint8_t *>(stage), sizeof *stage);
}

// A yes answer runs the recorded stage and stores the next stage only when that stage succeeds; a
// no answer opens the manual menu; a failed answer (below 0) returns 0 with nothing run.
int test_r874_fp_module_download(const _testContext *testContext)
{
    const char *dir = testContext ? testContext->appDir : "";
    _updateContext record;
    if (test_r874_get_stage(&record, dir) != 0)
        return -1;
    char question[64];
    snprintf(question, sizeof question, "About to do stage: %s (Y/N)?", getStageString(record.stage));
    const int answer = askYesNo(question);
    if (answer < 0)
        return 0;
    if (answer == 1) {
        // Guards runStage, which would treat any stage above 2 as the serial-number write.
        if (record.stage > 2) {
            conPuts("unknown stage, error");
            return 0;
        }
        uint32_t next = 0;
        if (runStage(record.stage, dir, next) != 0)
            return -1;
        return storeStage(record, next, dir) == 0 ? 0 : -1;
    }
    // The manual menu: the stage advances whatever the step's result.
    auto step = [&record, dir](uint32_t stage) {
        return [&record, dir, stage] {
            uint32_t next = 0;
            record.stage = stage;
            runStage(stage, dir, next);
            storeStage(record, next, dir);
            return 0;
        };
    };
    // Item 1 has a format line for its result; the stage items print their own result lines.
    return runMenu({
        {1, "1. get device info", "get device info return %d\n", [] { return test_key_getdevinfo(FPMODULE_R874); }},
        {2, "2. clear firmware", nullptr, step(0)},
        {3, "3. download firmware", nullptr, step(1)},
        {4, "4. reset firmware", nullptr, step(2)},
    });
}

// Each pass switches the module to its loader, opens the loader at 57600 baud on the recorded
// port, and picks the image from the first version character: '0' gives part 0, '4' gives part 1,
// anything else fails. When the update succeeds, or no loader opens, the module is opened again
// and its identity shown.
int test_r874_fp_module_update(const _testContext *testContext)
{
    const char *dir = testContext ? testContext->appDir : "";
    _updateContext stage;
    if (test_r874_get_stage(&stage, dir) != 0)
        return -1;
    int result = 0;
    size_t retries = 0;
    for (;;) {
        moduleToLoader(stage);

        const _COSAPI_ENUM_ELEMENT loaderElement = elementAt(COSTYPE_SERIAL_R874_LOADER, stage.portPath);
        void *connection = nullptr;
        // The loop ends with result still 0, so the check step below decides the outcome.
        if (openFpModuleCore(FPMODULE_R874_LOADER_57600, &loaderElement, 0, &connection) != 0)
            break;  // no loader: check the module below
        ModuleSession loader;
        loader.adopt(connection, loaderElement.cosType);
        _COSAPI_DevInfo info;
        memset(&info, 0, sizeof info);
        if (COSAPI_GetDeviceInfo(connection, nullptr, DEVINFO_COS_VERSION, &info) != COSAPI_RET_OK) {
            conPuts("get device info failed");
            result = -1;
            break;
        }
        const char *imageName = info.cosVersion[0] == '0'   ? kUpdateImagePart0
                                : info.cosVersion[0] == '4' ? kUpdateImagePart1
                                                            : nullptr;
        if (!imageName) {
            conPuts("fw version invalid");
            result = -1;
            break;
        }
        std::vector<uint8_t> image;
        if (!readImage(dir, imageName, image)) {
            result = -1;
            break;
        }
        conPuts("read firmware success");
        const uint32_t code = COSAPI_FPModule_UpdateCOS(connection, nullptr, image.data(), image.size(),
                                                        test_key_update_callback, nullptr);
        if (code == COSAPI_RET_OK) {
            CommUtil_Sleep(1000);
            conPuts("update success");
            break;
        }
        // The first failure finds retries at 0; the update is retried until a failure finds
        // retries at 10, so at most 11 updates run, and the last update code becomes the result.
        if (retries >= 10) {
            conPuts("update failed");
            result = static_cast<int>(code);
            break;
        }
        ++retries;
        conPrintf("retry %zd\n", static_cast<ssize_t>(retries));
        CommUtil_Sleep(1000);
    }
    if (result == 0) {
        // Check step: the module answers with its new firmware.
        const _COSAPI_ENUM_ELEMENT module = elementAt(COSTYPE_SERIAL_MOC_FP_MODULE, stage.portPath);
        void *connection = nullptr;
        // Opening is tried twice before the check counts as failed.
        if (openFpModuleCore(FPMODULE_R874, &module, 0, &connection) != 0 &&
            openFpModuleCore(FPMODULE_R874, &module, 0, &connection) != 0) {
            conPuts("get device info failed");
            result = -1;
        } else {
            ModuleSession session;
            session.adopt(connection, module.cosType);
            showModuleIdentity(connection);
        }
    }
    conPuts(result == 0 ? "================ Update success ================"
                        : "================ Update Failed ================");
    return result;
}

// One module per press of Enter; a failed update prints the failure banner and waits for the next
// module.
int test_r874_fp_module_update_loop(const _testContext *testContext)
{
    const char *dir = testContext ? testContext->appDir : "";
    for (;;) {
        conPuts("================ Press Enter to Start ================");
        if (conReadEnter() < 0)
            return 0;
        conPrintf("get device info1 return %d\n", test_key_getdevinfo(FPMODULE_R874));
        conPrintf("to loader return %d\n", test_key_to_loader(FPMODULE_R874));
        const int a = test_key_update_cos(FPMODULE_R874, dir);
        conPrintf("update firmware return %d\n", a);
        if (a != 0) {
            conPuts("================ Update Failed ================");
            continue;
        }
        CommUtil_Sleep(1000);
        // The device information is read twice after the pause; only the second result decides the
        // banner.
        test_key_getdevinfo(FPMODULE_R874);
        const int b = test_key_getdevinfo(FPMODULE_R874);
        conPrintf("get device info2 return %d\n", b);
        conPuts(b == 0 ? "================ Update success ================"
                       : "================ Update Failed ================");
    }
}
