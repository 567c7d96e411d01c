/*
 * Implements the module key's fingerprint operations as APDU commands, with one instruction byte
 * per operation, exchanged over the key's USB sender. Enrollment, verification, abort and capture
 * are plain commands. Lists and verification results come back as identifiers of
 * MODULEKEY_FP_ID_LEN bytes, which readIdentifiers unpacks into data records under the putEntries
 * output rule. A sensor image is a count read followed by numbered block reads inside one device
 * transaction.
 */
#include "api/fingerprint/FPAPI_ModuleKey.h"

#include <string.h>

#include "api/shared/KeyApdu.h"
#include "common/DeviceTransaction.h"

namespace {

// Instruction bytes of the fingerprint commands; the verification result read uses
// KEY_FP_INS_STATE instead.
const uint8_t INS_ENROLL = 0x71;
const uint8_t INS_VERIFY = 0x72;
const uint8_t INS_DELETE = 0x73;
const uint8_t INS_ABORT = 0x74;
const uint8_t INS_LIST = 0x76;
const uint8_t INS_ENROLL_IMAGE = 0x77;
const uint8_t INS_IMAGE = 0x79;
const uint8_t INS_IMPORT_MODULE = 0x7C;
const uint8_t INS_EXPORT_MODULE = 0x7D;
const uint8_t INS_IMPORT_DATA = 0x7E;
const uint8_t INS_EXPORT_DATA = 0x7F;

/* Fills one record with the identifier at id. Only a data record's own
   buffer of sufficient size is written; an index or empty entry's value is
   no buffer address, so any other record gets a new buffer. */
uint32_t fillIdentifier(const uint8_t *id, _COSAPI_FPRecord *record)
{
    // A data record that has a non-zero buffer of at least MODULEKEY_FP_ID_LEN bytes is reused in
    // place; any other record gets a new buffer.
    if (record->type != FP_RECORD_DATA || record->value == 0 || record->length < MODULEKEY_FP_ID_LEN) {
        uint32_t rc = COSAPI_InitFPRecord_Buffer(record, MODULEKEY_FP_ID_LEN);
        if (rc != COSAPI_RET_OK)
            return rc;
    }
    // value holds the buffer address as an integer; length becomes exactly the identifier size,
    // even when the reused buffer is larger.
    memcpy(reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(record->value)), id, MODULEKEY_FP_ID_LEN);
    record->length = MODULEKEY_FP_ID_LEN;
    return COSAPI_RET_OK;
}

// Lets readIdentifiers fill plain list entries and verification results, whose record is a member,
// with one template.
_COSAPI_FPRecord *recordOf(_COSAPI_FPRecord &entry)
{
    return &entry;
}

_COSAPI_FPRecord *recordOf(_COSAPI_VerifyFPResult &entry)
{
    return &entry.record;
}

}  // namespace

FPAPI_ModuleKey::FPAPI_ModuleKey(BaseAPIEx_USBKey *sender) : KeyFPAPI(sender) {}

FPAPI_ModuleKey::~FPAPI_ModuleKey() {}

uint32_t FPAPI_ModuleKey::exchange(void *devHandle, _deviceContext *ctx, CmdSet_UKeyEx *request,
                                   CmdSet_UKeyEx *response, bool withData)
{
    return KeyApdu_Exchange<ProtocalParam_USBKey>(baseAPI, nullptr, devHandle, ctx, request, response, withData);
}

template <class Entry>
uint32_t FPAPI_ModuleKey::readIdentifiers(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, Entry *array,
                                          uint64_t *count)
{
    CmdSet_UKeyEx response;
    uint32_t rc = readChecked(devHandle, ctx, ins, p1, count, &response);
    if (rc != COSAPI_RET_OK)
        return rc;
    // The answer is whole identifiers back to back, so n is inLen divided by MODULEKEY_FP_ID_LEN
    // and a trailing partial identifier is dropped.
    return putEntries(response.inLen / MODULEKEY_FP_ID_LEN, array, count, [&](uint64_t k) {
        uint32_t filled = fillIdentifier(response.inData + k * MODULEKEY_FP_ID_LEN, recordOf(array[k]));
        // Records already filled in this call are freed, so a failure leaves no half-filled list
        // behind.
        if (filled != COSAPI_RET_OK) {
            for (uint64_t j = 0; j < k; ++j)
                COSAPI_FreeFPRecord(recordOf(array[j]));
        }
        return filled;
    });
}

uint32_t FPAPI_ModuleKey::getFPList(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count)
{
    return readIdentifiers(devHandle, ctx, INS_LIST, 0x80, list, count);
}

uint32_t FPAPI_ModuleKey::enrollFP(void *devHandle, _deviceContext *ctx, const _COSAPI_EnrollFPMessage *)
{
    // No enroll command is sent when startEnrollment fails.
    uint32_t rc = startEnrollment(devHandle, ctx);
    if (rc != COSAPI_RET_OK)
        return rc;
    return plainCommand(devHandle, ctx, INS_ENROLL, 0x00, 0x00);
}

uint32_t FPAPI_ModuleKey::getEnrollFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *,
                                           _COSAPI_FPRecord *newFP)
{
    /* One new identifier goes into newFP; none leaves it as it was; a null
       newFP only completes the poll. */
    uint64_t capacity = 1;
    return pollEnrollment(devHandle, ctx, newFP, &capacity);
}

uint32_t FPAPI_ModuleKey::verifyFP(void *devHandle, _deviceContext *ctx, const _COSAPI_VerifyFPMessage *)
{
    return plainCommand(devHandle, ctx, INS_VERIFY, 0x00, 0x00);
}

uint32_t FPAPI_ModuleKey::getVerifyFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *,
                                           _COSAPI_VerifyFPResult *results, uint64_t *count)
{
    // Results are read only after the verification poll succeeds, with the state instruction and
    // P1 1, into results under the putEntries rule.
    uint32_t rc = pollVerification(devHandle, ctx, count);
    if (rc != COSAPI_RET_OK)
        return rc;
    return readIdentifiers(devHandle, ctx, KEY_FP_INS_STATE, 0x01, results, count);
}

uint32_t FPAPI_ModuleKey::abortFP(void *devHandle, _deviceContext *ctx)
{
    return plainCommand(devHandle, ctx, INS_ABORT, 0x00, 0x00);
}

uint32_t FPAPI_ModuleKey::calibrateFP(void *, _deviceContext *)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t FPAPI_ModuleKey::deleteFP(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *list, uint64_t count)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (list == nullptr)
        return plainCommand(devHandle, ctx, INS_DELETE, 0x00, 0x00);
    // A non-null list must hold exactly one index record; an empty list or a longer one is
    // ARGUMENTBAD before anything is sent.
    if (count != 1 || list[0].type != FP_RECORD_INDEX)
        return COSAPI_RET_ARGUMENTBAD;
    /* The slot travels in one data byte: a larger one is refused rather
     * than cut down to another user's slot. */
    if (list[0].value > MODULEKEY_MAX_SLOT)
        return COSAPI_RET_ARGUMENTBAD;
    const uint8_t slot = static_cast<uint8_t>(list[0].value);
    // The slot goes as P2 plus one and again as the data byte: slot 4 is sent as P1 1, P2 5, data
    // 04.
    return dataCommand(devHandle, ctx, INS_DELETE, 0x01, static_cast<uint8_t>(slot + 1), &slot, 1);
}

uint32_t FPAPI_ModuleKey::getEnrollFPData(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len)
{
    return readOutput(devHandle, ctx, INS_EXPORT_DATA, 0x00, out, len);
}

uint32_t FPAPI_ModuleKey::getEnrollFPModule(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len)
{
    return readOutput(devHandle, ctx, INS_EXPORT_MODULE, 0x00, out, len);
}

uint32_t FPAPI_ModuleKey::importData(void *devHandle, _deviceContext *ctx, uint8_t ins, const uint8_t *data,
                                     uint64_t len)
{
    uint32_t rc = checkCall(data);
    if (rc != COSAPI_RET_OK)
        return rc;
    return dataCommand(devHandle, ctx, ins, 0x00, 0x00, data, len);
}

uint32_t FPAPI_ModuleKey::importFPData(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t len)
{
    return importData(devHandle, ctx, INS_IMPORT_DATA, data, len);
}

uint32_t FPAPI_ModuleKey::importFPModule(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t len)
{
    return importData(devHandle, ctx, INS_IMPORT_MODULE, data, len);
}

uint32_t FPAPI_ModuleKey::enrollImage(void *devHandle, _deviceContext *ctx)
{
    return plainCommand(devHandle, ctx, INS_ENROLL_IMAGE, 0x00, 0x00);
}

uint32_t FPAPI_ModuleKey::getSensorImage(void *devHandle, _deviceContext *ctx, uint8_t imageKind, uint8_t *image,
                                         uint64_t *len)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    // Only image kind 1 is offered; the kind is checked before len.
    if (imageKind != 1)
        return COSAPI_RET_NOT_SUPPORTED;
    if (len == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    /* The blocks are those of the key's last capture: the capture and its
       blocks are one transaction, so that no other connection's capture
       comes between. */
    DeviceTransaction transaction(devHandle);
    if (!transaction.held())
        return transaction.code();
    CmdSet_UKeyEx response;
    // The answer's first byte gives the number of blocks; an empty answer is RECEIVE_DATA_INVALID.
    rc = readCommand(devHandle, ctx, INS_IMAGE, 0x00, 0x00, 0, &response);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (response.inLen == 0)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    const unsigned blocks = response.inData[0];
    uint64_t offset = 0;
    for (unsigned b = 0; b < blocks; ++b) {
        CmdSet_UKeyEx block;
        // Block b goes as P2 b; since the count is one byte, P2 never exceeds 254.
        rc = readCommand(devHandle, ctx, INS_IMAGE, 0x01, static_cast<uint8_t>(b), 0, &block);
        if (rc != COSAPI_RET_OK)
            return rc;
        const uint64_t blockLen = block.inLen;
        // A null image only sums lengths. Otherwise the first block that does not fit sets *len to
        // the length needed so far and returns BUFFER_TOO_SMALL: *len 1000 with blocks of 600 and
        // 600 gives 1200, and later blocks are not read.
        if (image != nullptr) {
            if (*len < offset + blockLen) {
                *len = offset + blockLen;
                return COSAPI_RET_BUFFER_TOO_SMALL;
            }
            if (blockLen > 0)
                memcpy(image + offset, block.inData, blockLen);
        }
        offset += blockLen;
    }
    *len = offset;
    // On success *len is the sum of all block lengths; a count byte of 0 gives length 0.
    return COSAPI_RET_OK;
}
