// Answers of the SKF smart key to every operation that reads answer data:
// the device record, random numbers, PIN information, open information,
// file information and contents, container handles, lists and information,
// certificates, key pairs, signatures, cipher answers, agreement answers,
// public keys, session-key handles, the private-key blob, the PIN and MAC
// challenges, and the key's fingerprint lists and states; delivered in the
// key's HID reports so that the real sender and framer run first.
//
// Input: operation byte, capacity byte (the size of the caller's output
// buffers), then the answer messages of FuzzAnswerFeed.h.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "senders/BaseAPIEx_USBKey.h"
#include "COSAPI_Ops.h"
#include "api/fingerprint/FPAPI_SKFKey.h"
#include "FuzzAnswerFeed.h"
#include "api/skf/SKFAPI_SKFKey.h"

namespace {

using namespace fuzzfeed;

const _DEV_DEVTYPE kType = 0x1F10;
const int kOperations = 31;

/* An output buffer of the capacity with its in/out length; the length the
   library leaves must never exceed the buffer. */
struct Out {
    explicit Out(uint64_t cap) : bytes(cap + 1), len(cap) {}
    ~Out() { check(len <= bytes.size()); }
    std::vector<uint8_t> bytes;
    uint64_t len;
    uint8_t *data() { return bytes.data(); }
};

void run(SKFAPI_SKFKey &skf, FPAPI_SKFKey &fp, void *h, int op, uint64_t cap)
{
    const std::vector<uint8_t> in(256, 0x5A); /* every argument below reads at most 112 bytes */
    const uint8_t *p = in.data();
    Out out(cap);
    uint16_t kh = 0;
    uint32_t bits = 0, word = 0;
    switch (op) {
    case 0: {
        _COSAPI_SKF_DevInfo info;
        skf.getDevInfo(h, nullptr, &info);
        break;
    }
    case 1:
        skf.genRandom(h, nullptr, out.data(), cap);
        break;
    case 2: {
        _COSAPI_SKF_PinInfo info;
        skf.getPinInfo(h, nullptr, PIN_TYPE_USER, 1, &info);
        break;
    }
    case 3: {
        _COSAPI_SKF_AppOpenInfo info;
        skf.openApplication(h, nullptr, p, 4, &info);
        break;
    }
    case 4: {
        _COSAPI_SKF_FileInfo info;
        skf.getFileInfo(h, nullptr, 1, p, 4, &info);
        break;
    }
    case 5:
        skf.readFile(h, nullptr, 1, 0, cap, p, 4, out.data(), &out.len);
        break;
    case 6:
        skf.createContainer(h, nullptr, 1, p, 4, &kh);
        break;
    case 7:
        skf.enumContainer(h, nullptr, 1, out.data(), &out.len);
        break;
    case 8: {
        _COSAPI_SKF_ContainerInfo info;
        skf.getContainerInfo(h, nullptr, 1, p, 4, &info);
        break;
    }
    case 9:
        skf.exportCertificate(h, nullptr, 1, 2, 1, out.data(), &out.len);
        break;
    case 10:
        skf.genECCKeyPair(h, nullptr, 1, 2, 256, out.data(), &out.len);
        break;
    case 11:
        skf.eccSignData(h, nullptr, 1, 2, 1, p, 16, p, 32, &bits, out.data(), &out.len);
        break;
    case 12:
        skf.eccExportSessionKey(h, nullptr, 1, 2, 0x401, p, 64, 256, &bits, out.data(), &out.len, &kh);
        break;
    case 13:
        skf.extECCEncrypt(h, nullptr, 256, p, 64, p, 16, &bits, out.data(), &out.len);
        break;
    case 14:
        skf.extECCDecrypt(h, nullptr, 256, p, 32, p, 64 + 32 + 16, out.data(), &out.len);
        break;
    case 15:
        skf.extECCSign(h, nullptr, 256, p, 32, p, 32, out.data(), &out.len);
        break;
    case 16:
        skf.generateAgreementDataWithECC(h, nullptr, 1, 2, 0x401, p, 16, &bits, out.data(), &out.len, &word);
        break;
    case 17:
        skf.generateAgreementDataAndKeyWithECC(h, nullptr, 1, 2, 0x401, 256, p, 64, 256, p, 64, p, 16, p, 16, &bits,
                                               out.data(), &out.len, &kh);
        break;
    case 18:
        skf.generateKeyWithECC(h, nullptr, 1, 2, 0x100, 256, p, 64, 256, p, 64, p, 16, &kh);
        break;
    case 19: {
        uint8_t kind = 0;
        skf.exportPublicKey(h, nullptr, 1, 2, 1, &kind, &bits, out.data(), &out.len);
        break;
    }
    case 20:
        skf.importSessionKey(h, nullptr, 1, 2, 0x401, 1, 256, p, 64 + 32 + 16 - 16, &kh);
        break;
    case 21:
        skf.importSymmKey(h, nullptr, 1, 2, 0x401, p, 16, &kh);
        break;
    case 22: {
        _COSAPI_SKF_RSAPRIVATEKEYBLOB blob;
        skf.genExtRSAKey(h, nullptr, cap & 1 ? 2048 : 1024, &blob);
        break;
    }
    case 23:
        skf.RSAExportSessionKey(h, nullptr, 1, 2, 0x401, 1024, p, 64, out.data(), &out.len, &kh);
        break;
    case 24:
        skf.encrypt(h, nullptr, 1, 2, 3, p, 32, out.data(), &out.len);
        break;
    case 25:
        skf.verifyPin(h, nullptr, PIN_TYPE_USER, 1, p, 8);
        break;
    case 26:
        skf.changePin(h, nullptr, PIN_TYPE_USER, 1, p, 8, p, 9);
        break;
    case 27: {
        std::vector<_COSAPI_FPRecord> list(cap + 1);
        for (auto &r : list)
            COSAPI_InitFPRecord(&r);
        uint64_t count = cap;
        if (fp.getFPList(h, nullptr, list.data(), &count) == COSAPI_RET_OK)
            check(count <= cap);
        break;
    }
    case 28: {
        _COSAPI_FPRecord newFP;
        COSAPI_InitFPRecord(&newFP);
        fp.enrollFP(h, nullptr, nullptr);
        fp.getEnrollFPState(h, nullptr, nullptr, &newFP);
        fp.getEnrollFPState(h, nullptr, nullptr, &newFP);
        COSAPI_FreeFPRecord(&newFP);
        break;
    }
    case 29: {
        std::vector<_COSAPI_VerifyFPResult> results(cap + 1);
        for (auto &r : results)
            COSAPI_InitVerifyFPResult(&r);
        uint64_t count = cap;
        if (fp.getVerifyFPState(h, nullptr, nullptr, results.data(), &count) == COSAPI_RET_OK)
            check(count <= cap);
        break;
    }
    default:
        skf.sendCommand(h, nullptr, p, 7, out.data(), &out.len);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    void *h = connectOnce(kType);
    feed().start(data + 2, size - 2, Carrier::Hid);
    BaseAPIEx_USBKey sender;
    SKFAPI_SKFKey skf(&sender);
    FPAPI_SKFKey fp(&sender);
    run(skf, fp, h, data[0] % kOperations, data[1]);
    return 0;
}
