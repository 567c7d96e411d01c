// Answers of a fingerprint module to the fingerprint and self-test
// operations: occupancy bitmaps, verification results, sensor images,
// system parameters and the SM2 self-test answer, each read by the pure
// parser and by the operation that receives it (the module's answer handed
// in where the sender would put it).
//
// Input: mode byte, capacity byte, then the answer (confirmation code and
// data).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "api/fingerprint/FPAPI_SModuleBase.h"
#include "api/test/TestAPI_SModuleBase.h"
#include "protocol/CmdProtocal.h"

namespace {

struct Answer {
    const uint8_t *bytes;
    size_t len;
};

/* Puts the answer into the response as a framer would: confirmation code,
 * then the data within the receive buffer's capacity. */
uint32_t deliver(const Answer &a, CmdSet_SModule *response)
{
    if (a.len == 0)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    response->status = a.bytes[0];
    const uint64_t n = a.len - 1;
    if (response->inData != nullptr) {
        if (n > response->inLen)
            return COSAPI_RET_BUFFER_TOO_SMALL;
        memcpy(response->inData, a.bytes + 1, n);
    }
    response->inLen = n;
    return COSAPI_RET_OK;
}

class AnsweringFP : public FPAPI_SModuleBase {
public:
    explicit AnsweringFP(Answer a) : FPAPI_SModuleBase(CAP_TEMPLATES | CAP_CALIBRATE | CAP_IMAGES), answer_(a) {}

protected:
    bool hasSender() const override { return true; }
    /* The serial module's room: the plain frame's own 16-bit length. */
    uint64_t commandDataRoom() const override
    {
        return CmdProtocal::moduleDataRoom(false, MODULE_FRAME_MAX_PAYLOAD + MODULE_FRAME_OVERHEAD);
    }
    bool verifyListAllowed() const override { return true; }
    uint32_t exchange(void *, _deviceContext *, CmdSet_SModule *, CmdSet_SModule *response, Purpose) override
    {
        return deliver(answer_, response);
    }

private:
    Answer answer_;
};

class AnsweringTest : public TestAPI_SModuleBase {
public:
    explicit AnsweringTest(Answer a) : answer_(a) {}

protected:
    bool hasSender() const override { return true; }
    bool checkValidOffered() const override { return true; }
    uint32_t exchange(void *, _deviceContext *, CmdSet_SModule *, CmdSet_SModule *response) override
    {
        return deliver(answer_, response);
    }

private:
    Answer answer_;
};

void check(bool ok)
{
    if (!ok)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const uint64_t capacity = data[1];
    /* An exact-size copy, so that a read past the answer is caught. */
    std::vector<uint8_t> copy(data + 2, data + size);
    uint8_t *body = copy.empty() ? nullptr : static_cast<uint8_t *>(malloc(copy.size()));
    if (body != nullptr)
        memcpy(body, copy.data(), copy.size());
    const Answer answer{body, copy.size()};
    const uint8_t *payload = answer.len > 0 ? body + 1 : nullptr;
    const uint64_t payloadLen = answer.len > 0 ? answer.len - 1 : 0;

    switch (mode % 6) {
    case 0: {
        _COSAPI_FPRecord *list = nullptr;
        if (capacity)
            COSAPI_NewFPRecord(capacity, &list);
        uint64_t n = capacity;
        const uint32_t rv = SModuleFP_ParseIndexTable(payload, payloadLen, list, &n);
        check(rv != COSAPI_RET_OK || list == nullptr || n <= capacity);
        AnsweringFP fp(answer);
        n = capacity;
        const uint32_t rv2 = fp.getFPList(nullptr, nullptr, list, &n);
        check(rv2 != COSAPI_RET_OK || list == nullptr || n <= capacity);
        COSAPI_DeleteFPRecord(list, capacity);
        break;
    }
    case 1: {
        uint64_t slot = 0;
        int32_t score = 0;
        if (SModuleFP_ParseVerifyResult(payload, payloadLen, &slot, &score) == COSAPI_RET_OK)
            check(slot <= 0xFFFF && score >= 0);
        AnsweringFP fp(answer);
        _COSAPI_VerifyFPResult *results = nullptr;
        if (capacity)
            COSAPI_NewVerifyFPResult(capacity, &results);
        uint64_t n = capacity;
        if (fp.getVerifyFPState(nullptr, nullptr, nullptr, results, &n) == COSAPI_RET_OK)
            check(n == 1);
        COSAPI_DeleteVerifyFPResult(results, capacity);
        break;
    }
    case 2:
    case 3: {
        uint8_t *out = capacity ? static_cast<uint8_t *>(malloc(capacity)) : nullptr;
        uint64_t n = capacity;
        uint32_t rv;
        if (mode % 6 == 2) {
            AnsweringFP fp(answer);
            rv = fp.getSensorImage(nullptr, nullptr, mode >> 4 & 3, out, &n);
        } else {
            AnsweringTest test(answer);
            rv = test.testSM2(nullptr, nullptr, out, &n);
        }
        check(rv != COSAPI_RET_OK || out == nullptr || n <= capacity);
        free(out);
        break;
    }
    case 4: {
        _AutoModuleSysParam p;
        SModuleFP_ParseSysParam(payload, payloadLen, &p);
        AnsweringFP fp(answer);
        fp.readSysPara(nullptr, nullptr, &p);
        break;
    }
    default: {
        AnsweringFP fp(answer);
        _COSAPI_FPRecord newFP;
        COSAPI_InitFPRecord(&newFP);
        fp.getEnrollFPState(nullptr, nullptr, nullptr, &newFP);
        COSAPI_FreeFPRecord(&newFP);
        AnsweringTest test(answer);
        test.checkDeviceValid(nullptr, nullptr);
        test.testSM4(nullptr, nullptr, mode);
        break;
    }
    }
    free(body);
    return 0;
}
