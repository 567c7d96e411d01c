// Answers of the production-control keys and of the multi-slot card reader,
// delivered through a transport of the fuzz target's own so that the real
// senders and framers run before the API objects read them: usage counters,
// symmetric results, the RSA halves, the verification steps, the secure-data
// results (bare APDU answers), and the reader's ATR and card answers (HID
// reports).
//
// Input: mode byte, output capacity byte, then answer messages as the shared
// answer feed reads them (2-byte length, message: data and status word).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "senders/BaseAPIEx_CCIDKey.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "FuzzAnswerFeed.h"
#include "api/prodctrl/ProdCtrlAPI_Common.h"
#include "api/reader/ReaderAPI_USBMultiCard.h"

namespace {

const _DEV_DEVTYPE kType = 0x1F11;

using fuzzfeed::check;

const uint8_t kIn[32] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86,
                         0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05};
const uint8_t kSig[256] = {0x11, 0x22};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0] % 11;
    const uint64_t capacity = data[1] == 0xFF ? 0 : (uint64_t)data[1] * 2; /* 0: length query */
    void *h = fuzzfeed::connectOnce(kType);
    fuzzfeed::feed().start(data + 2, size - 2, mode < 8 ? fuzzfeed::Carrier::Plain : fuzzfeed::Carrier::Hid);

    uint8_t out[512];
    uint64_t outLen = capacity;
    uint8_t *buffer = capacity == 0 ? nullptr : out;
    uint32_t rc = COSAPI_RET_OK;
    if (mode < 8) {
        BaseAPIEx_CCIDKey sender;
        ProdCtrlAPI_Common key(&sender);
        uint64_t count = 0;
        switch (mode) {
        case 0:
            rc = key.getUsageCount(h, nullptr, data[1] & 1, &count);
            check(rc != COSAPI_RET_OK || count <= 0xFFFFFFFFu);
            return 0;
        case 1:
            rc = key.des3(h, nullptr, 0, 0, kIn, sizeof kIn, buffer, &outLen);
            break;
        case 2:
            rc = key.aes256(h, nullptr, 0, 0, kIn, sizeof kIn, buffer, &outLen);
            break;
        case 3:
            rc = key.rsaGetPubKey(h, nullptr, 1, buffer, &outLen);
            check(rc != COSAPI_RET_OK || outLen == 256);
            break;
        case 4:
            rc = key.rsaPrvSign(h, nullptr, 1, kIn, sizeof kIn, buffer, &outLen);
            check(rc != COSAPI_RET_OK || outLen == 256);
            break;
        case 5:
            key.rsaPubVerify(h, nullptr, 1, kIn, sizeof kIn, kSig, sizeof kSig);
            return 0;
        case 6:
            rc = key.secureDataConvert(h, nullptr, kIn, sizeof kIn, buffer, &outLen);
            break;
        default:
            rc = key.secureGetPrvKey(h, nullptr, buffer, &outLen);
            break;
        }
    } else {
        BaseAPIEx_USBKey sender;
        ReaderAPI_USBMultiCard reader(&sender);
        if (mode == 8)
            rc = reader.powerOn(h, nullptr, 1, buffer, &outLen);
        else if (mode == 9)
            rc = reader.sendAPDU(h, nullptr, 1, kIn, sizeof kIn, buffer, &outLen);
        else
            reader.powerOff(h, nullptr, 1);
    }
    /* A result handed out fits the caller's buffer. */
    check(rc != COSAPI_RET_OK || buffer == nullptr || outLen <= capacity);
    return 0;
}
