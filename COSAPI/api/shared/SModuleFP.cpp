/*
 * Reads fingerprint modules' answers and runs one exchange on each kind of sender. The parsers
 * check the length of the bytes a send left in inData / inLen before reading them. Each Send
 * overload builds the protocol record its sender takes, and DataRoom gives the data bytes a
 * request may carry on it. PlainCommand composes, sends in clear on the serial module and maps the
 * status.
 */
#include "api/shared/SModuleFP.h"

#include <string.h>

#include "COSAPI_Ops.h"
#include "protocol/CmdProtocal.h"
#include "protocol/CmdProtocal_BHolmModule.h"
#include "protocol/CmdProtocal_WBFKey.h"
#include "protocol/ProtocalParam.h"

/* ---- Pure answer parsers ---------------------------------------------------- */

uint32_t SModuleFP_ParseVerifyResult(const uint8_t *data, uint64_t len, uint64_t *slot, int32_t *score)
{
    // Outputs are checked before the answer, so a missing output is ARGUMENTBAD even when the
    // answer is bad too.
    if (slot == nullptr || score == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // Slot and score are big-endian 16-bit, so the score is never negative: 00 05 01 2C gives slot
    // 5 and score 300.
    if (data == nullptr || len < SMODULE_FP_VERIFY_RESULT_LEN)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    *slot = static_cast<uint64_t>(data[0]) << 8 | data[1];
    *score = static_cast<int32_t>(static_cast<uint32_t>(data[2]) << 8 | data[3]);
    return COSAPI_RET_OK;
}

static bool slotOccupied(const uint8_t *bitmap, unsigned slot)
{
    // Bits run from the low bit of each byte: slot 10 is bit 2 of byte 1.
    return (bitmap[slot / 8] >> (slot % 8)) & 1u;
}

uint32_t SModuleFP_ParseIndexTable(const uint8_t *data, uint64_t len, _COSAPI_FPRecord *list, uint64_t *count)
{
    if (count == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (data == nullptr || len < SMODULE_FP_BITMAP_LEN)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    // The first pass only counts, so the size query and the capacity check write no record.
    uint64_t occupied = 0;
    for (unsigned slot = 0; slot < SMODULE_FP_SLOTS; slot++)
        occupied += slotOccupied(data, slot) ? 1 : 0;
    if (list == nullptr) {
        *count = occupied;
        return COSAPI_RET_OK;
    }
    if (*count < occupied) {
        *count = occupied;
        return COSAPI_RET_BUFFER_TOO_SMALL;
    }
    uint64_t n = 0;
    // The second pass fills entries in slot order: a bitmap starting 05 00 gives slots 0 and 2.
    for (unsigned slot = 0; slot < SMODULE_FP_SLOTS; slot++) {
        if (slotOccupied(data, slot)) {
            COSAPI_FreeFPRecord(&list[n]); /* a buffer the caller's record held */
            COSAPI_InitFPRecord_Index(&list[n++], slot);
        }
    }
    *count = occupied;
    return COSAPI_RET_OK;
}

uint32_t SModuleFP_CopyAnswer(const uint8_t *data, uint64_t len, uint8_t *out, uint64_t *outLen)
{
    // Null data is allowed only with length 0; the query and capacity rules are those of
    // CmdProtocal::putOutput.
    if (data == nullptr && len > 0)
        return COSAPI_RET_ARGUMENTBAD;
    return CmdProtocal::putOutput(data, len, out, outLen);
}

uint32_t SModuleFP_ParseSysParam(const uint8_t *data, uint64_t len, _AutoModuleSysParam *param)
{
    if (param == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // The structure is copied in its own layout, and bytes past it are ignored.
    if (data == nullptr || len < sizeof(_AutoModuleSysParam))
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    memcpy(param, data, sizeof(_AutoModuleSysParam));
    return COSAPI_RET_OK;
}

uint64_t SModuleFP_AnswerLength(const CmdSet_SModule &response)
{
    // Without a receive buffer the length counts as 0, whatever inLen holds.
    return response.inData != nullptr ? response.inLen : 0;
}

/* ---- One exchange on each sender ---------------------------------------------- */

uint32_t SModuleFP_Send(BaseAPIEx_SerialFPModule *sender, RecvParser_SModule *parser, void *devHandle,
                        _deviceContext *ctx, CmdCryptParam *crypt, CmdSet_SModule *request, CmdSet_SModule *response)
{
    ProtocalParam_SerialFPModule param;
    if (parser != nullptr)
        return sender->sendCommand(devHandle, ctx, crypt, nullptr, &param, request, response, parser);
    return sender->sendCommand(devHandle, ctx, crypt, nullptr, &param, request, response);
}

uint32_t SModuleFP_Send(BaseAPIEx_USBKey *sender, uint64_t timeoutMs, void *devHandle, _deviceContext *ctx,
                        CmdCryptParam *crypt, CmdSet_SModule *request, CmdSet_SModule *response)
{
    ProtocalParam_USBKey param;
    /* An exchange without a time-out of its own waits as long as the
     * caller's block allows, when the caller gives one: the report sender
     * puts the record's time-out in place of the block's. */
    param.timeoutMs = timeoutMs != 0 || ctx == nullptr || !ctx->timeoutValid ? timeoutMs : ctx->timeoutMs;
    // Example: timeoutMs 0 with a valid block time-out of 5000 sends 5000; timeoutMs 2000 sends
    // 2000 whatever the block says.
    return sender->sendCommand(devHandle, ctx, crypt, nullptr, &param, request, response);
}

uint32_t SModuleFP_Send(BaseAPIEx_WBFKey *sender, void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                        CmdSet_SModule *request, CmdSet_SModule *response)
{
    ProtocalParam_WBFKey param;
    return sender->sendCommand(devHandle, ctx, crypt, nullptr, &param, request, response);
}

uint32_t SModuleFP_Send(BaseAPIEx_BHolmModule *sender, void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                        CmdSet_SModule *request, CmdSet_SModule *response)
{
    ProtocalParam_BHolmModule param; /* every field clear: answers of the default length */
    return sender->sendCommand(devHandle, ctx, crypt, nullptr, &param, request, response);
}

// The room depends on whether a session cipher is set and on the carrier's limit: the command
// buffer here, kMessageMax, WBF_MAX_BODY, or the buffer less BHOLM_REQUEST_HEAD.
uint64_t SModuleFP_DataRoom(const BaseAPIEx_SerialFPModule *sender)
{
    return CmdProtocal::moduleDataRoom(sender->sessionCrypt != nullptr, CMDSET_BUFFER_SIZE);
}

uint64_t SModuleFP_DataRoom(const BaseAPIEx_USBKey *sender)
{
    return CmdProtocal::moduleDataRoom(sender->sessionCrypt != nullptr, BaseAPIEx_USBKey::kMessageMax);
}

uint64_t SModuleFP_DataRoom(const BaseAPIEx_WBFKey *sender)
{
    return CmdProtocal::moduleDataRoom(sender->sessionCrypt != nullptr, WBF_MAX_BODY);
}

uint64_t SModuleFP_DataRoom(const BaseAPIEx_BHolmModule *sender)
{
    return CmdProtocal::moduleDataRoom(sender->sessionCrypt != nullptr, CMDSET_BUFFER_SIZE - BHOLM_REQUEST_HEAD);
}

uint32_t SModuleFP_PlainCommand(BaseAPIEx_SerialFPModule *sender, void *devHandle, _deviceContext *ctx, uint8_t code,
                                const uint8_t *data, uint64_t len, CmdSet_SModule *response, bool withAnswer)
{
    CmdSet_SModule request;
    uint32_t rc = request.compose(code, data, len);
    // With withAnswer false the response's receive buffer is left as the caller set it.
    if (rc == COSAPI_RET_OK && withAnswer)
        rc = response->resetInData();
    if (rc == COSAPI_RET_OK)
        rc = SModuleFP_Send(sender, nullptr, devHandle, ctx, nullptr, &request, response);
    if (rc == COSAPI_RET_OK)
        rc = RecvParser_SModule::answer2COSRet(code, response->status);
    return rc;
}
