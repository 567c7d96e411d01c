#include "api/fingerprint/FPAPI_WBFKey.h"

#include <string.h>

#include <new>
#include <vector>

#include "api/shared/ApduData.h"
#include "api/shared/KeyApdu.h"
#include "common/CallerLength.h"
#include "common/DeviceTransaction.h"
#include "protocol/CmdProtocal_WBFKey.h"

namespace {

const uint8_t INS_ENROLL = 0x71;
const uint8_t INS_DELETE = 0x73;
const uint8_t INS_ABORT = 0x74;
const uint8_t INS_LIST = 0x76;
const uint8_t INS_CALIBRATE = 0x77;
const uint8_t INS_IMAGE = 0x7A;
const uint8_t INS_USER_ID = 0x7B;
const uint8_t INS_VERIFY = 0x80;
const uint8_t INS_MATCHES = 0x81;
const uint8_t INS_COMPARE = 0x82;

const char LABEL_ENROLL[] = "u2f enroll fp";
const char LABEL_VERIFY[] = "wbf verify fp";
const char LABEL_ABORT[] = "u2f abort fp";
const char LABEL_DELETE[] = "u2f delete fp";

/* The data that the compare command (an APDU without Le) carries in the
   envelope's body. */
const uint64_t COMPARE_DATA_MAX = ApduData_Room(WBF_MAX_BODY, APDU_NO_LE);

uint8_t *bufferOf(const _COSAPI_FPRecord *record)
{
    return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(record->value));
}

/* Frees a scratch record whatever path the caller leaves by. */
struct ScratchRecord {
    _COSAPI_FPRecord record{};
    ~ScratchRecord() { COSAPI_FreeFPRecord(&record); }
};

}  // namespace

/* The one-byte parameter that names a slot (slot + 1). A slot above 254 has
 * none: cut to a byte it would name another slot, or (255) every slot. */
static bool slotParameter(uint64_t slot, uint8_t *p1)
{
    if (slot > WBFKEY_MAX_SLOT)
        return false;
    *p1 = static_cast<uint8_t>(slot + 1);
    return true;
}

FPAPI_WBFKey::FPAPI_WBFKey(BaseAPIEx_WBFKey *sender) : KeyFPAPI(sender) {}

FPAPI_WBFKey::~FPAPI_WBFKey() {}

uint32_t FPAPI_WBFKey::exchange(void *devHandle, _deviceContext *ctx, CmdSet_UKeyEx *request, CmdSet_UKeyEx *response,
                                bool withData)
{
    return KeyApdu_Exchange<ProtocalParam_WBFKey>(baseAPI, baseAPI->sessionCrypt, devHandle, ctx, request, response,
                                                  withData);
}

uint32_t FPAPI_WBFKey::labelCommand(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, const char *label)
{
    return dataCommand(devHandle, ctx, ins, p1, 0x00, reinterpret_cast<const uint8_t *>(label), strlen(label));
}

uint32_t FPAPI_WBFKey::getUserID(void *devHandle, _deviceContext *ctx, uint64_t fpIndex, uint8_t *out, uint64_t *len)
{
    /* FE 7B p1 00 with p1 = slot + 1; p1 = 0 reads all of them. */
    uint8_t p1 = 0;
    if (!slotParameter(fpIndex, &p1))
        return COSAPI_RET_ARGUMENTBAD;
    return readOutput(devHandle, ctx, INS_USER_ID, p1, out, len);
}

uint32_t FPAPI_WBFKey::getAllUserID(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len)
{
    return readOutput(devHandle, ctx, INS_USER_ID, 0x00, out, len);
}

uint32_t FPAPI_WBFKey::fillRecord(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *record, uint8_t slot)
{
    if (record->type == FP_RECORD_EMPTY || record->type == FP_RECORD_INDEX)
        return COSAPI_InitFPRecord_Index(record, slot);
    if (record->type != FP_RECORD_DATA)
        return COSAPI_RET_ARGUMENTBAD;
    /* The caller's buffer is written only when it is one and has room for
       a whole user ID; otherwise the record gets a buffer of its own. */
    if (record->value == 0 || record->length < WBFKEY_USER_ID_LEN) {
        uint32_t rc = COSAPI_InitFPRecord_Buffer(record, WBFKEY_USER_ID_LEN);
        if (rc != COSAPI_RET_OK)
            return rc;
    }
    return putUserID(devHandle, ctx, slot, record);
}

uint32_t FPAPI_WBFKey::putUserID(void *devHandle, _deviceContext *ctx, uint64_t slot, _COSAPI_FPRecord *record)
{
    uint64_t len = WBFKEY_USER_ID_LEN;
    uint32_t rc = getUserID(devHandle, ctx, slot, bufferOf(record), &len);
    if (rc != COSAPI_RET_OK)
        return rc;
    record->length = len;
    return COSAPI_RET_OK;
}

uint32_t FPAPI_WBFKey::getFPList(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count)
{
    uint32_t rc = checkCall(count);
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_UKeyEx response;
    if (list == nullptr) {
        rc = readCommand(devHandle, ctx, INS_LIST, 0x00, 0x00, 1, &response);
        if (rc != COSAPI_RET_OK)
            return rc;
        if (response.inLen == 0)
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        *count = response.inData[0];
        return COSAPI_RET_OK;
    }
    /* The user IDs are read for the slots listed: one transaction with the
     * list. */
    DeviceTransaction transaction(devHandle);
    if (!transaction.held())
        return transaction.code();
    rc = readCommand(devHandle, ctx, INS_LIST, 0x80, 0x00, 0, &response);
    if (rc != COSAPI_RET_OK)
        return rc;
    return putEntries(response.inLen, list, count,
                      [&](uint64_t k) { return fillRecord(devHandle, ctx, &list[k], response.inData[k]); });
}

uint32_t FPAPI_WBFKey::enrollFP(void *devHandle, _deviceContext *ctx, const _COSAPI_EnrollFPMessage *)
{
    uint32_t rc = startEnrollment(devHandle, ctx);
    if (rc != COSAPI_RET_OK)
        return rc;
    return labelCommand(devHandle, ctx, INS_ENROLL, 0x00, LABEL_ENROLL);
}

uint32_t FPAPI_WBFKey::getEnrollFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *,
                                        _COSAPI_FPRecord *newFP)
{
    ScratchRecord scratch;
    uint64_t found = 1;
    uint32_t rc = pollEnrollment(devHandle, ctx, &scratch.record, &found);
    if (rc != COSAPI_RET_OK)
        return rc;
    /* No slot that the before-list lacks: nothing new to report. */
    if (found == 0 || newFP == nullptr || scratch.record.type != FP_RECORD_INDEX)
        return COSAPI_RET_OK;
    const uint8_t slot = static_cast<uint8_t>(scratch.record.value);
    if (newFP->type == FP_RECORD_DATA) {
        /* A fresh buffer, so that a short caller buffer is never written. */
        rc = COSAPI_InitFPRecord_Buffer(newFP, WBFKEY_USER_ID_LEN);
        if (rc != COSAPI_RET_OK)
            return rc;
        return fillRecord(devHandle, ctx, newFP, slot);
    }
    if (newFP->type == FP_RECORD_EMPTY || newFP->type == FP_RECORD_INDEX)
        return COSAPI_InitFPRecord_Index(newFP, slot);
    return COSAPI_RET_OK;
}

uint32_t FPAPI_WBFKey::verifyFP(void *devHandle, _deviceContext *ctx, const _COSAPI_VerifyFPMessage *)
{
    return labelCommand(devHandle, ctx, INS_VERIFY, 0x00, LABEL_VERIFY);
}

uint32_t FPAPI_WBFKey::getVerifyFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *,
                                        _COSAPI_VerifyFPResult *results, uint64_t *count)
{
    uint32_t rc = pollState(devHandle, ctx, 1);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (count == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_UKeyEx response;
    rc = readCommand(devHandle, ctx, INS_MATCHES, 0x00, 0x00, 0, &response);
    if (rc != COSAPI_RET_OK)
        return rc;
    return putEntries(response.inLen, results, count, [&](uint64_t k) {
        uint32_t filled = fillRecord(devHandle, ctx, &results[k].record, response.inData[k]);
        if (filled == COSAPI_RET_OK)
            results[k].score = WBFKEY_MATCH_SCORE;
        return filled;
    });
}

uint32_t FPAPI_WBFKey::abortFP(void *devHandle, _deviceContext *ctx)
{
    return labelCommand(devHandle, ctx, INS_ABORT, 0x00, LABEL_ABORT);
}

uint32_t FPAPI_WBFKey::calibrateFP(void *devHandle, _deviceContext *ctx)
{
    return plainCommand(devHandle, ctx, INS_CALIBRATE, 0x00, 0x00);
}

uint32_t FPAPI_WBFKey::deleteFP(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *list, uint64_t count)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (list == nullptr)
        return labelCommand(devHandle, ctx, INS_DELETE, 0x00, LABEL_DELETE);
    /* Slots that cannot be named are refused before anything is deleted;
     * so is a list of more records than the key has slots to name (one
     * byte each), before any record is read. */
    if (!CallerLength_Fits(0, count, WBFKEY_MAX_SLOT + 1))
        return COSAPI_RET_ARGUMENTBAD;
    for (uint64_t i = 0; i < count; ++i)
        if (list[i].type == FP_RECORD_INDEX && list[i].value > WBFKEY_MAX_SLOT)
            return COSAPI_RET_ARGUMENTBAD;
    /* So is a record that names neither a slot nor a user ID, wherever it
     * stands in the list: the key is not asked anything. */
    for (uint64_t i = 0; i < count; ++i) {
        if (list[i].type == FP_RECORD_INDEX)
            continue;
        if (list[i].type != FP_RECORD_DATA)
            return COSAPI_RET_ARGUMENTBAD;
        if (list[i].length != WBFKEY_USER_ID_LEN)
            return COSAPI_RET_IN_DATA_INVALID;
        if (list[i].value == 0)
            return COSAPI_RET_ARGUMENTBAD;
    }

    /* The slots and user IDs read decide which slots are deleted: the reads
     * and the deletions are one transaction, so that no other connection's
     * deletion or enrollment changes what a slot holds between them. */
    DeviceTransaction transaction(devHandle);
    if (!transaction.held())
        return transaction.code();
    std::vector<uint8_t> slots;
    {
        CmdSet_UKeyEx response;
        rc = readCommand(devHandle, ctx, INS_LIST, 0x80, 0x00, 0, &response);
        if (rc != COSAPI_RET_OK)
            return rc;
        if (response.inLen == 0)
            return COSAPI_RET_DEV_DATA_NOT_FOUND;
        slots.assign(response.inData, response.inData + response.inLen);
    }
    const uint64_t n = slots.size();

    uint64_t idsLen = 0;
    rc = getAllUserID(devHandle, ctx, nullptr, &idsLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (idsLen == 0 || idsLen % WBFKEY_USER_ID_LEN != 0 || idsLen < WBFKEY_USER_ID_LEN * n)
        return COSAPI_RET_UNKOWN;
    std::vector<uint8_t> ids(idsLen);
    rc = getAllUserID(devHandle, ctx, ids.data(), &idsLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    /* The table may have changed between the two reads. */
    if (idsLen < WBFKEY_USER_ID_LEN * n)
        return COSAPI_RET_UNKOWN;

    for (uint64_t i = 0; i < count; ++i) {
        const _COSAPI_FPRecord &record = list[i];
        uint64_t slot = record.value;
        if (record.type == FP_RECORD_DATA) {
            uint64_t j = 0;
            while (j < n && memcmp(ids.data() + j * WBFKEY_USER_ID_LEN, bufferOf(&record), WBFKEY_USER_ID_LEN) != 0)
                ++j;
            if (j == n)
                continue; /* not on the key: nothing to delete */
            slot = slots[j];
        }
        uint8_t p1 = 0;
        if (!slotParameter(slot, &p1))
            return COSAPI_RET_RECEIVE_DATA_INVALID; /* the key listed a slot it cannot be asked to delete */
        rc = labelCommand(devHandle, ctx, INS_DELETE, p1, LABEL_DELETE);
        if (rc != COSAPI_RET_OK)
            return rc;
    }
    return COSAPI_RET_OK;
}

/* The most bytes of the user ID a record stands for, known without reading
 * it or asking the key: a data record's length, the room of a slot's ID for
 * an index record. A record of any other type, or a data record whose bytes
 * are missing, stands for none (ARGUMENTBAD). */
static uint32_t userIdLengthOf(const _COSAPI_FPRecord *record, uint64_t *len)
{
    if (record->type == FP_RECORD_INDEX) {
        *len = WBFKEY_USER_ID_LEN;
        return COSAPI_RET_OK;
    }
    if (record->type != FP_RECORD_DATA || (record->length > 0 && record->value == 0))
        return COSAPI_RET_ARGUMENTBAD;
    *len = record->length;
    return COSAPI_RET_OK;
}

uint32_t FPAPI_WBFKey::userIdOf(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *record,
                                _COSAPI_FPRecord *scratch)
{
    if (record->type == FP_RECORD_DATA)
        return COSAPI_CopyFPRecord(scratch, record);
    if (record->type != FP_RECORD_INDEX)
        return COSAPI_RET_ARGUMENTBAD;
    uint32_t rc = COSAPI_InitFPRecord_Buffer(scratch, WBFKEY_USER_ID_LEN);
    if (rc != COSAPI_RET_OK)
        return rc;
    return putUserID(devHandle, ctx, record->value, scratch);
}

uint32_t FPAPI_WBFKey::isFPRecordsEqual(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *a,
                                        const _COSAPI_FPRecord *b)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (a == nullptr || b == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    /* The key compares two IDs that travel one after the other in one
     * command: IDs that it cannot carry are refused, as the envelope refuses
     * a body too long for it, before a byte of either record is read and
     * before the key is asked for an ID. */
    uint64_t maxA = 0, maxB = 0;
    rc = userIdLengthOf(a, &maxA);
    if (rc == COSAPI_RET_OK)
        rc = userIdLengthOf(b, &maxB);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (!CallerLength_Fits(maxA, maxB, COMPARE_DATA_MAX))
        return COSAPI_RET_DATA_LEN_ERROR;
    ScratchRecord idA, idB;
    rc = userIdOf(devHandle, ctx, a, &idA.record);
    if (rc != COSAPI_RET_OK)
        return rc;
    rc = userIdOf(devHandle, ctx, b, &idB.record);
    if (rc != COSAPI_RET_OK)
        return rc;
    const uint64_t lenA = idA.record.length, lenB = idB.record.length;
    if ((lenA > 0 && idA.record.value == 0) || (lenB > 0 && idB.record.value == 0))
        return COSAPI_RET_ARGUMENTBAD;
    if (lenA == lenB && (lenA == 0 || memcmp(bufferOf(&idA.record), bufferOf(&idB.record), lenA) == 0))
        return COSAPI_RET_OK;
    std::vector<uint8_t> both;
    both.reserve(lenA + lenB);
    if (lenA > 0)
        both.insert(both.end(), bufferOf(&idA.record), bufferOf(&idA.record) + lenA);
    if (lenB > 0)
        both.insert(both.end(), bufferOf(&idB.record), bufferOf(&idB.record) + lenB);
    return dataCommand(devHandle, ctx, INS_COMPARE, 0x00, 0x00, both.data(), both.size());
}

uint32_t FPAPI_WBFKey::getSensorImage(void *devHandle, _deviceContext *ctx, uint8_t imageKind, uint8_t *image,
                                      uint64_t *len)
{
    uint32_t rc = checkCall(len);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (imageKind > 2)
        return COSAPI_RET_NOT_SUPPORTED;
    return readOutput(devHandle, ctx, INS_IMAGE, imageKind, image, len);
}
