// Answers of the TF-card key to its PIN, device and bank-key operations that
// read answer data: retry counter and PIN state, raw commands, key
// identifiers, key states, public keys, the pieces of work-key encryption
// and of certificates, identity, flash identifier and free space; delivered
// as the bare answers of its transport so that the real sender and framer
// run first.
//
// Input: operation byte, capacity byte (the caller's output buffers and the
// length of the data sent), then the answer messages of FuzzAnswerFeed.h.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "api/pin/AuthAPI_CCoreTF.h"
#include "senders/BaseAPIEx_CCore.h"
#include "COSAPI_Ops.h"
#include "api/device/DevAPI_CCoreTF.h"
#include "FuzzAnswerFeed.h"
#include "api/bankkey/RTVBAPI_CCoreTF.h"

namespace {

using namespace fuzzfeed;

const _DEV_DEVTYPE kType = 0x1F11;
const int kOperations = 13;

void run(RTVBAPI_CCoreTF &bank, AuthAPI_CCoreTF &auth, DevAPI_CCoreTF &dev, void *h, int op, uint32_t cap)
{
    /* Data sent: up to 255 x 40 bytes, enough for several pieces. */
    const std::vector<uint8_t> in(cap * 40 + 13, 0x5A);
    std::vector<uint8_t> out(cap * 40 + 1);
    uint32_t len = static_cast<uint32_t>(out.size() - 1);
    uint64_t len64 = len;
    uint64_t retries = 0;
    uint8_t byte2[2];
    uint32_t value = 0;
    switch (op) {
    case 0:
        auth.getRetryCount(h, nullptr, PIN_TYPE_USER, &retries);
        break;
    case 1:
        auth.getPINInitState(h, nullptr, PIN_TYPE_USER, byte2);
        break;
    case 2:
        dev.sendCommand(h, nullptr, in.data(), 7, out.data(), &len64);
        break;
    case 3:
        bank.getKeyID(h, nullptr, 1 + cap % 3, out.data(), &len);
        break;
    case 4:
        bank.keyLoaded(h, nullptr, 2, byte2);
        break;
    case 5:
        bank.exportPubKey(h, nullptr, 3, out.data(), &len);
        break;
    case 6:
        bank.encryptWithWorkKey(h, nullptr, in.data() + 13, cap * 40, in.data(), out.data(), &len);
        break;
    case 7: {
        uint32_t needed = 0; /* a length query: the whole exchange, then the total */
        bank.decryptWithWorkKey(h, nullptr, in.data() + 13, cap * 40, in.data(), nullptr, &needed);
        break;
    }
    case 8:
        bank.readCert(h, nullptr, 9, out.data(), &len);
        break;
    case 9:
        bank.whoAmI(h, nullptr, out.data(), &len);
        break;
    case 10:
        bank.getFlashID(h, nullptr, out.data(), &len);
        break;
    case 11:
        bank.getFreeSpaceSize(h, nullptr, &value);
        break;
    default:
        bank.destroySEKey(h, nullptr);
        break;
    }
    check(len <= out.size() && len64 <= out.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    void *h = connectOnce(kType);
    feed().start(data + 2, size - 2, Carrier::Plain);
    BaseAPIEx_CCore sender;
    RTVBAPI_CCoreTF bank(&sender);
    AuthAPI_CCoreTF auth(&sender);
    DevAPI_CCoreTF dev(&sender);
    run(bank, auth, dev, h, data[0] % kOperations, data[1]);
    return 0;
}
