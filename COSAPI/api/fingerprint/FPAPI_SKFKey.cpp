/*
 * Runs the SKF key's fingerprint operations as class-80 APDUs over the USB key sender, built on
 * the KeyFPAPI helpers for plain commands, data commands, checked reads and state polls.
 * Enrollment and verification are each started with one command and then polled; the state
 * instruction is handed to the base in the constructor. Verification results and the slot list
 * both come back as one slot per answer byte, which readSlots turns into index records. Deletion
 * sends either the bare delete instruction or every requested slot in one command, and calibration
 * is refused without any exchange.
 */
#include "api/fingerprint/FPAPI_SKFKey.h"

#include <vector>

#include "api/shared/KeyApdu.h"
#include "common/CallerLength.h"

namespace {

const uint8_t CLA = 0x80;
const uint8_t INS_ENROLL = 0xF1;
const uint8_t INS_VERIFY = 0xF2;
const uint8_t INS_DELETE = 0xF3;
const uint8_t INS_ABORT = 0xF4;
const uint8_t INS_STATE = 0xF5;
const uint8_t INS_LIST = 0xF6;

// This overload and the next let readSlots fill plain record arrays and verification results with
// the same template code.
_COSAPI_FPRecord *recordOf(_COSAPI_FPRecord &entry)
{
    return &entry;
}

_COSAPI_FPRecord *recordOf(_COSAPI_VerifyFPResult &entry)
{
    return &entry.record;
}

}  // namespace

/* The key's state polls carry Le 0, the enrollment's too. */
FPAPI_SKFKey::FPAPI_SKFKey(BaseAPIEx_USBKey *sender) : KeyFPAPI(sender, CLA, INS_STATE, 0) {}

FPAPI_SKFKey::~FPAPI_SKFKey() {}

uint32_t FPAPI_SKFKey::exchange(void *devHandle, _deviceContext *ctx, CmdSet_UKeyEx *request, CmdSet_UKeyEx *response,
                                bool withData)
{
    // Every APDU of this class goes through here, framed with the SKF key's protocol parameters.
    return KeyApdu_Exchange<ProtocalParam_USBSKFKey>(baseAPI, nullptr, devHandle, ctx, request, response, withData);
}

template <class Entry>
uint32_t FPAPI_SKFKey::readSlots(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, Entry *array,
                                 uint64_t *count)
{
    CmdSet_UKeyEx response;
    // A failed read returns before putEntries runs, so no caller record is freed or rewritten.
    uint32_t rc = readChecked(devHandle, ctx, ins, p1, count, &response);
    if (rc != COSAPI_RET_OK)
        return rc;
    // For each answer byte k, the caller's old record buffer is freed and the record is rebuilt as
    // an index record. For example, an answer of 03 07 yields records for slots 3 and 7.
    return putEntries(response.inLen, array, count, [&](uint64_t k) {
        COSAPI_FreeFPRecord(recordOf(array[k])); /* a buffer the caller's record held */
        return COSAPI_InitFPRecord_Index(recordOf(array[k]), response.inData[k]);
    });
}

uint32_t FPAPI_SKFKey::getFPList(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count)
{
    // P1 0x80 selects the listing; the state instruction reuses readSlots with P1 0x01.
    return readSlots(devHandle, ctx, INS_LIST, 0x80, list, count);
}

// The message is not read, and the enroll command carries no data.
uint32_t FPAPI_SKFKey::enrollFP(void *devHandle, _deviceContext *ctx, const _COSAPI_EnrollFPMessage *)
{
    uint32_t rc = startEnrollment(devHandle, ctx);
    if (rc != COSAPI_RET_OK)
        return rc;
    return plainCommand(devHandle, ctx, INS_ENROLL, 0x00, 0x00);
}

uint32_t FPAPI_SKFKey::getEnrollFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *,
                                        _COSAPI_FPRecord *newFP)
{
    // newFP is a single record, so the poll is given room for exactly one.
    uint64_t capacity = 1;
    return pollEnrollment(devHandle, ctx, newFP, &capacity);
}

uint32_t FPAPI_SKFKey::verifyFP(void *devHandle, _deviceContext *ctx, const _COSAPI_VerifyFPMessage *)
{
    return plainCommand(devHandle, ctx, INS_VERIFY, 0x00, 0x00);
}

uint32_t FPAPI_SKFKey::verifyFP(void *devHandle, _deviceContext *ctx, uint16_t fpIndex)
{
    // The 16-bit index goes high byte first: index 0x0102 is sent as 01 02.
    const uint8_t slot[2] = {static_cast<uint8_t>(fpIndex >> 8), static_cast<uint8_t>(fpIndex)};
    return dataCommand(devHandle, ctx, INS_VERIFY, 0x00, 0x00, slot, sizeof(slot));
}

uint32_t FPAPI_SKFKey::getVerifyFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *,
                                        _COSAPI_VerifyFPResult *results, uint64_t *count)
{
    // The verification poll must succeed before the matched slots are read with the state
    // instruction and P1 0x01.
    uint32_t rc = pollVerification(devHandle, ctx, count);
    if (rc != COSAPI_RET_OK)
        return rc;
    return readSlots(devHandle, ctx, INS_STATE, 0x01, results, count);
}

uint32_t FPAPI_SKFKey::abortFP(void *devHandle, _deviceContext *ctx)
{
    return plainCommand(devHandle, ctx, INS_ABORT, 0x00, 0x00);
}

uint32_t FPAPI_SKFKey::calibrateFP(void *, _deviceContext *)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t FPAPI_SKFKey::deleteFP(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *list, uint64_t count)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    // A null list sends delete with P1 00 and no data; count is ignored.
    if (list == nullptr)
        return plainCommand(devHandle, ctx, INS_DELETE, 0x00, 0x00);
    /* Every record must name a slot, and a slot travels as one byte: a
       larger index would delete another fingerprint, so it is refused. The
       slots go in one command: a list longer than it carries is refused
       before any record is read. */
    if (!CallerLength_Fits(0, count, BaseAPIEx_USBKey::kApduDataMax))
        return COSAPI_RET_ARGUMENTBAD;
    std::vector<uint8_t> slots;
    slots.reserve(count);
    for (uint64_t k = 0; k < count; ++k) {
        // Only index records of slots 0..255 pass. A value of 256 is refused, not truncated to
        // slot 0.
        if (list[k].type != FP_RECORD_INDEX || list[k].value > 0xFF)
            return COSAPI_RET_ARGUMENTBAD;
        slots.push_back(static_cast<uint8_t>(list[k].value));
    }
    // When count is 0, this keeps the data pointer non-null while the command goes with P1 01 and
    // zero data bytes.
    static const uint8_t none = 0;
    return dataCommand(devHandle, ctx, INS_DELETE, 0x01, 0x00, slots.empty() ? &none : slots.data(), slots.size());
}
