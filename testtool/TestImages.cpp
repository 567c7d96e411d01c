// Image test cases of the module test console: the enrolled image of the USB
// module key and sensor image series, written as BMP files.
#include "TestImages.h"

#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "Bmp.h"
#include "CaseSupport.h"
#include "CommUtil.h"
#include "ConsoleIo.h"
#include "FPRecordList.h"
#include "TestFiles.h"
#include "TestUtil.h"

namespace {

// One sensor image into `buffer`; the length the module reported, capped at
// the buffer. false when the request fails.
bool getImage(void *connection, uint8_t imageKind, std::vector<uint8_t> &buffer, uint64_t &length)
{
    length = buffer.size();
    if (COSAPI_GetSensorImage(connection, nullptr, imageKind, buffer.data(), &length) != COSAPI_RET_OK)
        return false;
    if (length > buffer.size())
        length = buffer.size();
    return true;
}

}  // namespace

int test_key_enroll_image_fp(_FPMODULE_TYPE kind)
{
    ModuleSession module;
    if (module.open(kind) != 0)
        return -1;
    _COSAPI_DevInfo info;
    memset(&info, 0, sizeof info);
    if (COSAPI_GetDeviceInfo(module.get(), nullptr, DEVINFO_COS_VERSION, &info) == COSAPI_RET_OK)
        printVersionLine(info.cosVersion);
    RecordArray oldList, newList;
    uint64_t oldCount = 0, newCount = 0;
    if (readFPList(module.get(), module.cosType(), oldList, oldCount) != 0)
        return -1;
    print_fp_list(oldList.get(), oldCount);
    if (COSAPI_EnrollImage(module.get(), nullptr) != COSAPI_RET_OK)
        return -1;
    // A bad image ends this enrollment (it is not among the codes polled on).
    const std::vector<uint32_t> keep = {COSAPI_RET_DEV_WAITING, COSAPI_RET_DEV_FP_GOOG_FINGER,
                                        COSAPI_RET_DEV_FP_REDUNDANT, COSAPI_RET_DEV_FP_NO_FINGER,
                                        COSAPI_RET_DEV_FP_NOT_FULL_FINGER};
    const uint32_t code = pollUntilFinal([&] { return COSAPI_GetEnrollFPState(module.get(), nullptr, nullptr); }, keep,
                                         PollPrint::SkipRepeatedWaiting);
    if (code != COSAPI_RET_OK)
        return -1;
    if (readFPList(module.get(), module.cosType(), newList, newCount) != 0)
        return -1;
    uint64_t diffCount = 0;
    if (findDiff(newList.get(), newCount, oldList.get(), oldCount, nullptr, &diffCount) != 0)
        return -1;
    RecordArray diff;
    if (diffCount && (!diff.allocate(diffCount) ||
                      findDiff(newList.get(), newCount, oldList.get(), oldCount, diff.get(), &diffCount) != 0))
        return -1;
    conPuts("New enrolled finger print: ");
    print_fp_list(diff.get(), diffCount);
    if (module.cosType() != COSTYPE_HID_FPMODULE_KEY)
        return 0;

    std::vector<uint8_t> image;
    try {
        image.resize(kImageBufferSize);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    conPuts("Getting enrolled image...");
    const int64_t t0 = CommUtil_GetTickCount();
    uint64_t length = 0;
    if (!getImage(module.get(), 1, image, length))
        return -1;
    conPrintf("Total time: %ld ms\n", static_cast<long>(CommUtil_GetTickCount() - t0));
    return writeBmp(192, 192, image.data(), length) == 0 ? 0 : -1;
}

int test_key_sensor_image_stuck(_FPMODULE_TYPE kind, uint8_t imageKind, uint64_t width, uint64_t height,
                                const char *dir)
{
    if (!dir)
        return -1;
    ModuleSession module;
    if (module.open(kind) != 0)
        return -1;
    std::vector<uint8_t> image;
    try {
        image.resize(kImageBufferSize);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    uint64_t count = 0;
    if (inputSize("image count", 1, 1000, &count) != 0)
        return -1;
    for (uint64_t i = 0; i < count; ++i) {
        conPrintf("Please touch sensor(%zd / %zd)...\n", static_cast<ssize_t>(i + 1), static_cast<ssize_t>(count));
        uint64_t length = 0;
        if (!getImage(module.get(), imageKind, image, length))
            return -1;
        const char *format = imageKind == 1   ? "%s/finger_%zd.bmp"
                             : imageKind == 2 ? "%s/immediate_%zd.bmp"
                             : imageKind == 0 ? "%s/background_%zd.bmp"
                                              : nullptr;
        if (!format)
            return -1;
        // A program started by its bare name has no directory: its images go
        // to the working directory, not to the file system's root.
        const char *base = dir[0] ? dir : ".";
        char name[256];
        const int n = snprintf(name, sizeof name, format, base, static_cast<ssize_t>(i));
        // A cut name would write somewhere else.
        if (n < 0 || static_cast<size_t>(n) >= sizeof name)
            return -1;
        // Only what the module sent is image data.
        if (writeBmpCore(name, width, height, image.data(), length) != 0 || encryptFile(name, name) != 0)
            return -1;
        conPuts("Store finger data success");
    }
    return 0;
}
