// Answers of the fingerprint keys (USB module key over HID reports, WBF key
// over its envelope) to the fingerprint and device-information operations:
// identifier lists, slot lists, user IDs, verification results, image
// blocks, templates and information answers, each delivered through a
// transport of its own so that the real sender and framer run before the
// API object reads the answer.
//
// Input: selector byte (key kind, operation, array capacity), then answer
// messages, each a 2-byte big-endian length and that many bytes (the APDU
// answer: data and status word). A message whose length has the top bit set
// goes out as it is, without the carrier's own framing (a broken envelope).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <vector>

#include "senders/BaseAPIEx_USBKey.h"
#include "senders/BaseAPIEx_WBFKey.h"
#include "COSAPI_Ops.h"
#include "api/device/DevAPI_ModuleKey.h"
#include "api/device/DevAPI_WBFKey.h"
#include "DeviceIo.h"
#include "api/fingerprint/FPAPI_ModuleKey.h"
#include "api/fingerprint/FPAPI_WBFKey.h"
#include "FuzzAnswerFeed.h"

namespace {

using namespace fuzzfeed;

const _DEV_DEVTYPE kType = 0x1F00;

/* Records the API filled: every data record must own a readable buffer of
   its stated length. */
void touch(const _COSAPI_FPRecord *records, uint64_t n)
{
    volatile uint8_t sink = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (records[i].type != FP_RECORD_DATA)
            continue;
        const uint8_t *p = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(records[i].value));
        for (uint64_t k = 0; k < records[i].length; ++k)
            sink = sink + p[k];
    }
    (void)sink;
}

/* An array of records for an operation of capacity cap (at least one
   entry is allocated), freed with its buffers at the end of the scope. */
struct RecordArray {
    explicit RecordArray(uint64_t cap) : n(cap == 0 ? 1 : cap) { COSAPI_NewFPRecord(n, &list); }
    ~RecordArray() { COSAPI_DeleteFPRecord(list, n); }
    _COSAPI_FPRecord *list = nullptr;
    uint64_t n;
};

void listFingerprints(FPAPI &fp, void *h, _COSAPI_FPRecord *list, uint64_t cap)
{
    uint64_t count = cap;
    if (fp.getFPList(h, nullptr, list, &count) == COSAPI_RET_OK)
        check(count <= cap), touch(list, count);
}

/* An enrollment and its state polls; bufferLen > 0 gives the new record a
   data buffer of that length, otherwise it starts empty. */
void enroll(FPAPI &fp, void *h, uint64_t bufferLen, int polls)
{
    _COSAPI_FPRecord newFP;
    COSAPI_InitFPRecord(&newFP);
    if (bufferLen > 0)
        COSAPI_InitFPRecord_Buffer(&newFP, bufferLen);
    fp.enrollFP(h, nullptr, nullptr);
    for (int i = 0; i < polls; ++i)
        fp.getEnrollFPState(h, nullptr, nullptr, &newFP);
    touch(&newFP, 1);
    COSAPI_FreeFPRecord(&newFP);
}

/* The verification results of capacity cap; firstBufferLen > 0 gives the
   first result a data record with a buffer of that (short) length. */
void verifyResults(FPAPI &fp, void *h, uint64_t cap, uint64_t firstBufferLen)
{
    const uint64_t n = cap == 0 ? 1 : cap;
    _COSAPI_VerifyFPResult *results = nullptr;
    COSAPI_NewVerifyFPResult(n, &results);
    if (cap > 0 && firstBufferLen > 0)
        COSAPI_InitFPRecord_Buffer(&results[0].record, firstBufferLen);
    uint64_t count = cap;
    if (fp.getVerifyFPState(h, nullptr, nullptr, results, &count) == COSAPI_RET_OK) {
        check(count <= cap);
        for (uint64_t i = 0; i < count; ++i)
            touch(&results[i].record, 1);
    }
    COSAPI_DeleteVerifyFPResult(results, n);
}

void deviceInfo(DevAPI &dev, void *h)
{
    _COSAPI_DevInfo info{};
    dev.getDeviceInfo(h, nullptr, DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION, nullptr, &info);
}

void runModuleKey(void *h, uint8_t op, uint64_t cap)
{
    BaseAPIEx_USBKey sender;
    FPAPI_ModuleKey fp(&sender);
    DevAPI_ModuleKey dev(&sender);
    RecordArray records(cap);
    /* Some entries arrive as index records or short data records. */
    if (cap > 1)
        COSAPI_InitFPRecord_Index(&records.list[0], 7);
    if (cap > 2)
        COSAPI_InitFPRecord_Buffer(&records.list[1], 3);
    switch (op % 6) {
    case 0:
        listFingerprints(fp, h, records.list, cap);
        break;
    case 1:
        enroll(fp, h, 0, 2);
        break;
    case 2:
        verifyResults(fp, h, cap, 0);
        break;
    case 3: {
        std::vector<uint8_t> out(cap * 8 + 1); /* never empty: a null buffer is a length query */
        uint64_t len = out.size();
        if (fp.getSensorImage(h, nullptr, 1, out.data(), &len) == COSAPI_RET_OK)
            check(len <= out.size());
        break;
    }
    case 4: {
        std::vector<uint8_t> out(cap + 1);
        uint64_t len = out.size();
        if (fp.getEnrollFPData(h, nullptr, out.data(), &len) == COSAPI_RET_OK)
            check(len <= out.size());
        break;
    }
    default:
        deviceInfo(dev, h);
        break;
    }
}

void runWbfKey(void *h, uint8_t op, uint64_t cap)
{
    BaseAPIEx_WBFKey sender;
    FPAPI_WBFKey fp(&sender);
    DevAPI_WBFKey dev(&sender);
    RecordArray records(cap);
    for (uint64_t i = 0; i < cap; i += 2)
        COSAPI_InitFPRecord_Buffer(&records.list[i], i % 4 == 0 ? 32 : 5);  // data records want user IDs
    switch (op % 6) {
    case 0:
        listFingerprints(fp, h, records.list, cap);
        break;
    case 1:
        enroll(fp, h, 32, 1);
        break;
    case 2:
        verifyResults(fp, h, cap, 2);
        break;
    case 3:
        fp.deleteFP(h, nullptr, records.list, cap);
        break;
    case 4:
        if (cap >= 2)
            fp.isFPRecordsEqual(h, nullptr, &records.list[1], &records.list[0]);
        break;
    default: {
        deviceInfo(dev, h);
        std::vector<uint8_t> out(cap + 1);
        uint64_t len = out.size();
        const uint8_t cmd[1] = {0};
        if (dev.sendCommand(h, nullptr, cmd, 1, out.data(), &len) == COSAPI_RET_OK)
            check(len <= out.size());
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    void *h = connectOnce(kType);
    const uint8_t sel = data[0];
    feed().start(data + 1, size - 1, (sel & 0x80) == 0 ? Carrier::Hid : Carrier::Envelope);
    const uint8_t op = sel & 0x07;
    const uint64_t cap = (sel >> 3) & 0x0F;
    if (feed().carrier == Carrier::Hid)
        runModuleKey(h, op, cap);
    else
        runWbfKey(h, op, cap);
    return 0;
}
