/*
 * Runs the module key's fingerprint operations as extended APDUs of class FE, exchanged through
 * KeyApdu_Exchange with the USB key sender. Commands whose status word is the whole result go
 * through simpleCommand. State polls map the first answer byte to a return code through
 * RecvParser_SKF. List and verification answers are cut into 32-byte identifiers by
 * fillIdentifiers. enrollFP stores the key's list before it starts enrolling, and getEnrollFPState
 * compares a fresh list against it, so enrollFP must come before the enrollment poll.
 */
#include "FPAPI_ModuleKey.h"

#include <string.h>

#include "CmdProtocal.h"
#include "CmdSet_UKeyEx.h"
#include "KeyApdu.h"

namespace {

// Every command uses this class byte; the INS values pick the operation, and P1 picks a variant
// (list 0x80, verification results 0x01, image block 0x01).
const uint8_t CLA = 0xFE;
const uint8_t INS_ENROLL = 0x71;
const uint8_t INS_VERIFY = 0x72;
const uint8_t INS_DELETE = 0x73;
const uint8_t INS_ABORT = 0x74;
const uint8_t INS_STATE = 0x75;
const uint8_t INS_LIST = 0x76;
const uint8_t INS_ENROLL_IMAGE = 0x77;
const uint8_t INS_IMAGE = 0x79;
const uint8_t INS_IMPORT_MODULE = 0x7C;
const uint8_t INS_EXPORT_MODULE = 0x7D;
const uint8_t INS_IMPORT_DATA = 0x7E;
const uint8_t INS_EXPORT_DATA = 0x7F;

}  // namespace

FPAPI_ModuleKey::FPAPI_ModuleKey(BaseAPIEx_USBKey *sender) : KeyFPAPI(sender) {}

FPAPI_ModuleKey::~FPAPI_ModuleKey() {}

uint32_t FPAPI_ModuleKey::exchange(void *devHandle, _deviceContext *ctx, CmdSet_UKeyEx *request,
                                   CmdSet_UKeyEx *response, bool withData)
{
    // Callers pass withData true exactly when they read response.inData afterwards.
    return KeyApdu_Exchange<ProtocalParam_USBKey>(baseAPI, nullptr, devHandle, ctx, request, response, withData);
}

uint32_t FPAPI_ModuleKey::simpleCommand(void *devHandle, _deviceContext *ctx, uint8_t ins)
{
    // The sender and parser objects are checked before any command is composed, so a missing
    // object never reaches the device.
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_UKeyEx request, response;
    rc = request.compose(CLA, ins, 0x00, 0x00, 0);
    if (rc != COSAPI_RET_OK)
        return rc;
    return exchange(devHandle, ctx, &request, &response, false);
}

uint32_t FPAPI_ModuleKey::pollState(void *devHandle, _deviceContext *ctx, uint64_t le)
{
    CmdSet_UKeyEx request, response;
    // The enrollment poll passes Le 1 and the verification poll Le 0; the state is the first
    // answer byte either way, and an empty answer gives RECEIVE_DATA_INVALID instead of a read
    // past inData.
    uint32_t rc = request.compose(CLA, INS_STATE, 0x00, 0x00, le);
    if (rc == COSAPI_RET_OK)
        rc = exchange(devHandle, ctx, &request, &response, true);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (response.inLen == 0)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    return RecvParser_SKF::fpState2COSRet(response.inData[0]);
}

uint32_t FPAPI_ModuleKey::fillIdentifiers(const uint8_t *data, uint64_t dataLen, _COSAPI_FPRecord *records,
                                          uint64_t n)
{
    // n may not exceed the whole identifiers in data: dataLen 70 allows n up to 2 (70 / 32), and
    // the 6 trailing bytes are ignored. Null pointers are refused only when something is to be
    // written.
    if (n > dataLen / MODULEKEY_FP_ID_LEN || (n > 0 && (data == nullptr || records == nullptr)))
        return COSAPI_RET_ARGUMENTBAD;
    for (uint64_t k = 0; k < n; ++k) {
        _COSAPI_FPRecord *entry = &records[k];
        /* Only a data record's own buffer of sufficient size is written;
           an index or empty entry's value is no buffer address. */
        if (entry->type != FP_RECORD_DATA || entry->value == 0 || entry->length < MODULEKEY_FP_ID_LEN) {
            // When a new buffer cannot be had, the buffers of every entry before k are freed and
            // entry k is left as it was.
            uint32_t rc = COSAPI_InitFPRecord_Buffer(entry, MODULEKEY_FP_ID_LEN);
            if (rc != COSAPI_RET_OK) {
                for (uint64_t j = 0; j < k; ++j)
                    COSAPI_FreeFPRecord(&records[j]);
                return rc;
            }
        }
        // value holds the buffer's address as an integer, so it is cast through uintptr_t to a
        // byte pointer.
        memcpy(reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(entry->value)), data + k * MODULEKEY_FP_ID_LEN,
               MODULEKEY_FP_ID_LEN);
        entry->length = MODULEKEY_FP_ID_LEN;
    }
    return COSAPI_RET_OK;
}

uint32_t FPAPI_ModuleKey::getFPList(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (count == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_UKeyEx request, response;
    // P1 0x80 asks for the list, which the answer gives as identifiers laid end to end.
    rc = request.compose(CLA, INS_LIST, 0x80, 0x00, 0);
    if (rc == COSAPI_RET_OK)
        rc = exchange(devHandle, ctx, &request, &response, true);
    if (rc != COSAPI_RET_OK)
        return rc;
    // A 96-byte answer gives n = 3; a 40-byte answer gives n = 1, and the rest is ignored.
    const uint64_t n = response.inLen / MODULEKEY_FP_ID_LEN;
    // A null list or a too-small count only reports n; arrayFits has already stored it in *count.
    if (!arrayFits(n, list, count, &rc))
        return rc;
    rc = fillIdentifiers(response.inData, response.inLen, list, n);
    if (rc != COSAPI_RET_OK)
        return rc;
    *count = n;
    return COSAPI_RET_OK;
}

uint32_t FPAPI_ModuleKey::enrollFP(void *devHandle, _deviceContext *ctx, const _COSAPI_EnrollFPMessage *)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    // The before-list must be read before the enroll command, so the later comparison shows only
    // the new finger; a failed read stops the enrollment unsent.
    rc = readListBefore(devHandle, ctx);
    if (rc != COSAPI_RET_OK)
        return rc;
    return simpleCommand(devHandle, ctx, INS_ENROLL);
}

uint32_t FPAPI_ModuleKey::getEnrollFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *,
                                           _COSAPI_FPRecord *newFP)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    // Any non-OK state code is returned as it stands, and the after-list is read only once the
    // poll gives OK.
    rc = pollState(devHandle, ctx, 1);
    if (rc != COSAPI_RET_OK)
        return rc;
    /* One new identifier goes into newFP; none leaves it as it was; a null
       newFP only completes the poll. */
    uint64_t capacity = 1;
    return diffAfterEnroll(devHandle, ctx, newFP, &capacity);
}

uint32_t FPAPI_ModuleKey::verifyFP(void *devHandle, _deviceContext *ctx, const _COSAPI_VerifyFPMessage *)
{
    return simpleCommand(devHandle, ctx, INS_VERIFY);
}

uint32_t FPAPI_ModuleKey::getVerifyFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *,
                                           _COSAPI_VerifyFPResult *results, uint64_t *count)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (count == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // The state must be OK before the second state command, whose P1 0x01 asks for the matched
    // identifiers.
    rc = pollState(devHandle, ctx, 0);
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_UKeyEx request, response;
    rc = request.compose(CLA, INS_STATE, 0x01, 0x00, 0);
    if (rc == COSAPI_RET_OK)
        rc = exchange(devHandle, ctx, &request, &response, true);
    if (rc != COSAPI_RET_OK)
        return rc;
    const uint64_t n = response.inLen / MODULEKEY_FP_ID_LEN;
    if (!arrayFits(n, results, count, &rc))
        return rc;
    for (uint64_t k = 0; k < n; ++k) {
        // Each identifier goes into the record inside its own result, because results are not a
        // plain record array; on failure, the records of earlier results are freed.
        rc = fillIdentifiers(response.inData + k * MODULEKEY_FP_ID_LEN, MODULEKEY_FP_ID_LEN, &results[k].record, 1);
        if (rc != COSAPI_RET_OK) {
            for (uint64_t j = 0; j < k; ++j)
                COSAPI_FreeFPRecord(&results[j].record);
            return rc;
        }
    }
    *count = n;
    return COSAPI_RET_OK;
}

uint32_t FPAPI_ModuleKey::abortFP(void *devHandle, _deviceContext *ctx)
{
    return simpleCommand(devHandle, ctx, INS_ABORT);
}

uint32_t FPAPI_ModuleKey::calibrateFP(void *, _deviceContext *)
{
    // Calibration is not offered; no command is sent.
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t FPAPI_ModuleKey::deleteFP(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *list,
                                   uint64_t count)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    // A null list sends the bare delete command with P1 0, and count is not looked at.
    if (list == nullptr)
        return simpleCommand(devHandle, ctx, INS_DELETE);
    if (count != 1 || list[0].type != FP_RECORD_INDEX)
        return COSAPI_RET_ARGUMENTBAD;
    // Only one index record is taken; its value's low byte is the slot.
    const uint8_t slot = static_cast<uint8_t>(list[0].value);
    CmdSet_UKeyEx request, response;
    // P2 carries slot + 1 and the data byte the slot itself: slot 4 gives P2 05 and data 04.
    rc = request.compose(CLA, INS_DELETE, 0x01, static_cast<uint8_t>(slot + 1), &slot, 1);
    if (rc != COSAPI_RET_OK)
        return rc;
    return exchange(devHandle, ctx, &request, &response, false);
}

uint32_t FPAPI_ModuleKey::readData(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t *out, uint64_t *len)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (len == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_UKeyEx request, response;
    rc = request.compose(CLA, ins, 0x00, 0x00, 0);
    if (rc == COSAPI_RET_OK)
        rc = exchange(devHandle, ctx, &request, &response, true);
    if (rc != COSAPI_RET_OK)
        return rc;
    // The whole answer goes to CmdProtocal::putOutput with the caller's buffer and length.
    return CmdProtocal::putOutput(response.inData, response.inLen, out, len);
}

uint32_t FPAPI_ModuleKey::getEnrollFPData(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len)
{
    return readData(devHandle, ctx, INS_EXPORT_DATA, out, len);
}

uint32_t FPAPI_ModuleKey::getEnrollFPModule(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len)
{
    return readData(devHandle, ctx, INS_EXPORT_MODULE, out, len);
}

uint32_t FPAPI_ModuleKey::importData(void *devHandle, _deviceContext *ctx, uint8_t ins, const uint8_t *data,
                                     uint64_t len)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    // A null data pointer is refused even when len is 0.
    if (data == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_UKeyEx request, response;
    rc = request.compose(CLA, ins, 0x00, 0x00, data, len);
    if (rc != COSAPI_RET_OK)
        return rc;
    return exchange(devHandle, ctx, &request, &response, false);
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
    return simpleCommand(devHandle, ctx, INS_ENROLL_IMAGE);
}

uint32_t FPAPI_ModuleKey::getSensorImage(void *devHandle, _deviceContext *ctx, uint8_t imageKind, uint8_t *image,
                                         uint64_t *len)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    // Only image kind 1 is offered; other kinds give NOT_SUPPORTED before any exchange.
    if (imageKind != 1)
        return COSAPI_RET_NOT_SUPPORTED;
    if (len == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_UKeyEx request, response;
    rc = request.compose(CLA, INS_IMAGE, 0x00, 0x00, 0);
    if (rc == COSAPI_RET_OK)
        rc = exchange(devHandle, ctx, &request, &response, true);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (response.inLen == 0)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    // The first answer byte is the block count; block b is then fetched with P1 0x01 and P2 b, so
    // 3 blocks give P2 0, 1, 2.
    const unsigned blocks = response.inData[0];
    uint64_t offset = 0;
    for (unsigned b = 0; b < blocks; ++b) {
        CmdSet_UKeyEx blockRequest, blockResponse;
        rc = blockRequest.compose(CLA, INS_IMAGE, 0x01, static_cast<uint8_t>(b), 0);
        if (rc == COSAPI_RET_OK)
            rc = exchange(devHandle, ctx, &blockRequest, &blockResponse, true);
        if (rc != COSAPI_RET_OK)
            return rc;
        const uint64_t blockLen = blockResponse.inLen;
        // With a null image every block is still fetched and only counted, so *len ends as the
        // total size.
        if (image != nullptr) {
            // The needed length is the size up to and including this block, not the total, and the
            // later blocks are left unread: with *len 500 and 256-byte blocks, the second block
            // sets *len 512.
            if (*len < offset + blockLen) {
                *len = offset + blockLen;
                return COSAPI_RET_BUFFER_TOO_SMALL;
            }
            if (blockLen > 0)
                memcpy(image + offset, blockResponse.inData, blockLen);
        }
        offset += blockLen;
    }
    *len = offset;
    return COSAPI_RET_OK;
}
