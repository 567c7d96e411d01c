// Answers of the firmware loaders: the module-frame loaders' version and
// held-record answers read by their pure readers, and whole operations whose
// answers arrive through a transport of their own so that the real sender
// and framer run first: the R874 loader's text lines (download, raw command,
// baud-rate switch, one byte per read) and the HID loader's status words
// (64-byte reports), and the disk loader's handshake answer (one SCSI read).
//
// Input: mode byte, then the answers: for the module-frame readers the
// confirmation code and data; for the R874 line and the disk loader the
// bytes on the wire; for the HID loader answer messages as the shared
// answer feed reads them (2-byte length, message).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "senders/BaseAPIEx_SerialQWD.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "senders/BaseAPIEx_SimpleDisk.h"
#include "api/loaders/DevAPI_EWalletLoader.h"
#include "api/loaders/DevAPI_FPDiskLoader.h"
#include "api/loaders/DevAPI_SerialFPLoader.h"
#include "api/loaders/DevAPI_SerialR874Loader.h"
#include "DeviceIo.h"
#include "FuzzAnswerFeed.h"

namespace {

const _DEV_DEVTYPE kType = 0x1F10;

using fuzzfeed::check;

/* A module answer put into a response the way the framer leaves it. */
void moduleAnswer(const uint8_t *data, size_t len, CmdSet_SModule *response)
{
    response->resetInData();
    response->status = len > 0 ? data[0] : 0;
    const size_t n = len > 0 ? len - 1 : 0;
    memcpy(response->inData, data + (len > 0 ? 1 : 0), n);
    response->inLen = n;
}

const uint8_t kTextImage[] = "U0102\nU0304\nU0506\n";
const uint8_t kApduImage[] = {0x80, 0xD0, 0x00, 0x00, 0x00, 0x02, 0x00, 0xAA,
                              0xBB, 0x80, 0xD0, 0x00, 0x01, 0x00, 0x00, 0x00};

void progress(void *, unsigned long percent)
{
    check(percent <= 100);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % 7;
    data += 1;
    size -= 1;

    _COSAPI_DevInfo info;
    memset(&info, 0xA5, sizeof info);
    if (mode < 3) {
        CmdSet_SModule response;
        moduleAnswer(data, size, &response);
        uint64_t count = 0;
        if (mode == 0 && DevAPI_SerialFPLoader::readVersion(response, &info) == COSAPI_RET_OK)
            check(size >= 2 && info.cosVersion[0] == (uint8_t)(data[1] + 1));
        if (mode == 1 && DevAPI_SerialR874Loader::readVersion(response, &info) == COSAPI_RET_OK)
            check(size >= 5 && memcmp(info.cosVersion, data + 1, 4) == 0);
        if (mode == 2 && DevAPI_SerialR874Loader::readHeldCount(response, &count) == COSAPI_RET_OK)
            check(size >= 5 && count <= 0xFFFF);
        return 0;
    }

    void *h = fuzzfeed::connectOnce(kType);
    const fuzzfeed::Carrier carriers[] = {fuzzfeed::Carrier::SerialStream, fuzzfeed::Carrier::SerialStream,
                                          fuzzfeed::Carrier::Hid, fuzzfeed::Carrier::ScsiRead};
    fuzzfeed::feed().start(data, size, carriers[mode - 3]);
    if (mode == 6) {
        BaseAPIEx_SimpleDisk sender;
        DevAPI_FPDiskLoader loader(&sender);
        const uint32_t rc = loader.initdevice(h, nullptr);
        check(rc != COSAPI_RET_OK || (size >= 4 && memcmp(data, "RUV1", 4) == 0));
        return 0;
    }
    if (mode == 5) {
        BaseAPIEx_USBKey sender;
        DevAPI_EWalletLoader loader(&sender);
        loader.updateCOS(h, nullptr, kApduImage, sizeof kApduImage, progress, nullptr);
        return 0;
    }
    BaseAPIEx_SerialQWD sender;
    DevAPI_SerialR874Loader loader(&sender);
    if (mode == 3) {
        loader.downloadCOS(h, nullptr, kTextImage, sizeof kTextImage - 1, progress, nullptr);
    } else {
        const uint8_t cmd[] = {0x01, 0xA2};
        uint8_t out[64];
        uint64_t outLen = sizeof out;
        if (loader.sendCommand(h, nullptr, cmd, sizeof cmd, out, &outLen) == COSAPI_RET_OK)
            check(outLen >= 2 && outLen <= sizeof out);
        loader.switchSerialParameter(h, nullptr, 115200, 0, 3, 0, 0);
    }
    return 0;
}
