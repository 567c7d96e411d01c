/*
 * Gives the module command-set families one shared implementation of every fingerprint operation.
 * Each operation composes a command of one code byte plus data and hands it to the family's
 * exchange() with a Purpose. The answer's confirmation code is then mapped by RecvParser_SModule,
 * relative to the operation a poll or abort concerns. Public methods first check the family's
 * capabilities and objects, then validate every slot record against its wire field before anything
 * is sent. Answers that carry data go to the SModuleFP parsers. m_enrolledIndex carries the slot
 * from enrollFP to getEnrollFPState, whose poll reports it from there rather than from the answer.
 */
#include "api/fingerprint/FPAPI_SModuleBase.h"

#include <string.h>

#include <memory>
#include <new>

#include "COSAPI_Ops.h"
#include "common/CallerLength.h"

/* ---- The shared fingerprint API ------------------------------------------------- */

FPAPI_SModuleBase::FPAPI_SModuleBase(unsigned capabilities)
    : recvParser(new (std::nothrow) RecvParser_SModule()), m_enrolledIndex(0), capabilities_(capabilities)
{}

FPAPI_SModuleBase::~FPAPI_SModuleBase()
{
    // The parser is owned; it may be null if the nothrow allocation in the constructor failed.
    delete recvParser;
}

uint32_t FPAPI_SModuleBase::checkObjects() const
{
    if (!hasSender())
        return COSAPI_RET_BASEAPI_INVALID;
    if (recvParser == nullptr)
        return COSAPI_RET_RECVPARSER_INVALID;
    return COSAPI_RET_OK;
}

uint32_t FPAPI_SModuleBase::command(void *devHandle, _deviceContext *ctx, uint8_t code, const uint8_t *data,
                                    uint64_t dataLen, bool wantData, CmdSet_SModule *response, Purpose purpose,
                                    RecvParser_SModule::Operation concerned)
{
    CmdSet_SModule request;
    // With dataLen 0, a non-null data pointer is passed on as null.
    uint32_t rv = request.compose(code, dataLen > 0 ? data : nullptr, dataLen);
    if (rv != COSAPI_RET_OK)
        return rv;
    // Only answers read for data need a receive buffer; a reset failure returns before anything is
    // sent.
    if (wantData) {
        rv = response->resetInData();
        if (rv != COSAPI_RET_OK)
            return rv;
    }
    rv = exchange(devHandle, ctx, &request, response, purpose);
    if (rv != COSAPI_RET_OK)
        return rv;
    // A sender failure has already returned unchanged; only a delivered answer's status is mapped
    // here.
    return RecvParser_SModule::answer2COSRet(code, response->status, concerned);
}

uint32_t FPAPI_SModuleBase::admit(unsigned capability) const
{
    if (!offers(capability))
        return COSAPI_RET_NOT_SUPPORTED;
    return checkObjects();
}

uint32_t FPAPI_SModuleBase::answerCodeOnly(void *devHandle, _deviceContext *ctx, uint8_t code, const uint8_t *data,
                                           uint64_t dataLen, Purpose purpose, RecvParser_SModule::Operation concerned)
{
    uint32_t rv = checkObjects();
    if (rv != COSAPI_RET_OK)
        return rv;
    CmdSet_SModule response;
    return command(devHandle, ctx, code, data, dataLen, false, &response, purpose, concerned);
}

uint32_t FPAPI_SModuleBase::enrollFP(void *devHandle, _deviceContext *ctx, const _COSAPI_EnrollFPMessage *msg)
{
    uint32_t rv = admit(CAP_TEMPLATES);
    if (rv != COSAPI_RET_OK)
        return rv;
    /* A slot beyond 16 bits would reach the module as another slot. */
    if (msg == nullptr || msg->record.type != FP_RECORD_INDEX || msg->record.value > SMODULE_FP_MAX_WIRE_SLOT)
        return COSAPI_RET_ARGUMENTBAD;
    const uint64_t slot = msg->record.value;
    // Each nonzero option sets one bit: options[0] sets 0x04, options[1] sets 0x02 and options[2]
    // sets 0x01. For example, {1,0,1} gives 0x05.
    const uint8_t options = static_cast<uint8_t>((msg->options[0] != 0 ? 0x04 : 0) | (msg->options[1] != 0 ? 0x02 : 0) |
                                                 (msg->options[2] != 0 ? 0x01 : 0));
    // The layout is slot high byte, slot low byte, count, 00, options. Slot 0x0103 with count 3
    // and options 0x05 is sent as 01 03 03 00 05. enrollCount is cut to its low byte.
    const uint8_t data[5] = {static_cast<uint8_t>(slot >> 8), static_cast<uint8_t>(slot),
                             static_cast<uint8_t>(msg->enrollCount), 0x00, options};
    // A family that keeps the slot of a failed enrollment records it before sending; other
    // families update the slot only after the command succeeds.
    if (keepSlotOfFailedEnroll())
        m_enrolledIndex = slot;
    rv = answerCodeOnly(devHandle, ctx, SMODULE_FP_CMD_ENROLL, data, sizeof data);
    if (rv == COSAPI_RET_OK)
        m_enrolledIndex = slot;
    return rv;
}

uint32_t FPAPI_SModuleBase::getEnrollFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *,
                                             _COSAPI_FPRecord *newFP)
{
    uint32_t rv = admit(CAP_TEMPLATES);
    if (rv == COSAPI_RET_OK)
        rv = answerCodeOnly(devHandle, ctx, SMODULE_FP_CMD_STATE, nullptr, 0, PURPOSE_ENROLL_POLL,
                            RecvParser_SModule::Operation::Enrollment);
    // newFP is replaced only after a successful poll, and it reports the slot remembered from
    // enrollFP.
    if (rv == COSAPI_RET_OK && newFP != nullptr) {
        COSAPI_FreeFPRecord(newFP);
        COSAPI_InitFPRecord_Index(newFP, m_enrolledIndex);
    }
    return rv;
}

uint32_t FPAPI_SModuleBase::verifyFP(void *devHandle, _deviceContext *ctx, const _COSAPI_VerifyFPMessage *msg)
{
    uint32_t rv = admit(CAP_TEMPLATES);
    if (rv != COSAPI_RET_OK)
        return rv;
    if (msg == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (msg->type == VERIFY_BY_RANGE) {
        if (msg->startRecord.type != FP_RECORD_INDEX || msg->startRecord.value > SMODULE_FP_MAX_WIRE_SLOT)
            return COSAPI_RET_ARGUMENTBAD;
        const uint64_t first = msg->startRecord.value;
        const uint64_t n = msg->searchCount;
        // Both the start slot and the count go high byte first, so start 2 with count 10 is sent
        // as 00 02 00 0A. searchCount is cut to its low 16 bits.
        const uint8_t data[4] = {static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first),
                                 static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        return answerCodeOnly(devHandle, ctx, SMODULE_FP_CMD_VERIFY_RANGE, data, sizeof data);
    }
    if (msg->type != VERIFY_BY_LIST)
        return COSAPI_RET_ARGUMENTBAD;
    if (!verifyListAllowed())
        return COSAPI_RET_NOT_SUPPORTED;
    if (msg->records == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    /* One byte a slot, all in one command: a list longer than the command
     * carries on this carrier is refused before any record is read. */
    if (!CallerLength_Fits(0, msg->recordCount, commandDataRoom()))
        return COSAPI_RET_ARGUMENTBAD;
    /* One byte a slot: a larger slot would be matched as another one. */
    if (!indexRecordsUpTo(msg->records, msg->recordCount, SMODULE_FP_MAX_LIST_SLOT))
        return COSAPI_RET_ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> data;
    // An empty list allocates nothing and sends no data; HOST_MEMORY is returned before any
    // exchange.
    if (msg->recordCount > 0) {
        data.reset(new (std::nothrow) uint8_t[msg->recordCount]);
        if (!data)
            return COSAPI_RET_HOST_MEMORY;
    }
    for (uint64_t i = 0; i < msg->recordCount; i++)
        data[i] = static_cast<uint8_t>(msg->records[i].value);
    return answerCodeOnly(devHandle, ctx, SMODULE_FP_CMD_VERIFY_LIST, data.get(), msg->recordCount);
}

uint32_t FPAPI_SModuleBase::getVerifyFPState(void *devHandle, _deviceContext *ctx, const _COSAPI_GetFPStatusParam *,
                                             _COSAPI_VerifyFPResult *results, uint64_t *count)
{
    uint32_t rv = admit(CAP_TEMPLATES);
    if (rv != COSAPI_RET_OK)
        return rv;
    if (count == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    /* Refuse before polling: a finished verification's result is reported
     * once, and would be lost if it could not be stored. */
    if (results != nullptr && *count < 1) {
        *count = 1;
        return COSAPI_RET_BUFFER_TOO_SMALL;
    }
    CmdSet_SModule response;
    rv = command(devHandle, ctx, SMODULE_FP_CMD_STATE, nullptr, 0, true, &response, PURPOSE_VERIFY_POLL,
                 RecvParser_SModule::Operation::Verification);
    if (rv != COSAPI_RET_OK)
        return rv;
    uint64_t slot = 0;
    int32_t score = 0;
    // The slot and score are parsed only from the answer's length as SModuleFP_AnswerLength
    // reports it; a parse failure leaves *count and results unchanged.
    rv = SModuleFP_ParseVerifyResult(response.inData, SModuleFP_AnswerLength(response), &slot, &score);
    if (rv != COSAPI_RET_OK)
        return rv;
    *count = 1;
    if (results != nullptr) {
        COSAPI_FreeFPRecord(&results[0].record);
        COSAPI_InitFPRecord_Index(&results[0].record, slot);
        results[0].score = score;
    }
    return COSAPI_RET_OK;
}

uint32_t FPAPI_SModuleBase::abortFP(void *devHandle, _deviceContext *ctx)
{
    return abortOperation(devHandle, ctx, DeviceOperation::NONE);
}

uint32_t FPAPI_SModuleBase::abortOperation(void *devHandle, _deviceContext *ctx, DeviceOperation::Kind kind)
{
    // Only enrollment and verification map to an operation. Any other kind, including the NONE
    // that abortFP passes, is an abort of no operation.
    const RecvParser_SModule::Operation concerned =
        kind == DeviceOperation::ENROLLMENT     ? RecvParser_SModule::Operation::Enrollment
        : kind == DeviceOperation::VERIFICATION ? RecvParser_SModule::Operation::Verification
                                                : RecvParser_SModule::Operation::None;
    return answerCodeOnly(devHandle, ctx, SMODULE_FP_CMD_ABORT, nullptr, 0, PURPOSE_ABORT, concerned);
}

uint32_t FPAPI_SModuleBase::calibrateFP(void *devHandle, _deviceContext *ctx)
{
    // This gate is on capability only; answerCodeOnly then checks the sender and parser.
    if (!offers(CAP_CALIBRATE))
        return COSAPI_RET_NOT_SUPPORTED;
    return answerCodeOnly(devHandle, ctx, SMODULE_FP_CMD_CALIBRATE, nullptr, 0);
}

uint32_t FPAPI_SModuleBase::getFPList(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list, uint64_t *count)
{
    uint32_t rv = admit(CAP_TEMPLATES);
    if (rv != COSAPI_RET_OK)
        return rv;
    if (count == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return readIndexTable(devHandle, ctx, list, count);
}

uint32_t FPAPI_SModuleBase::readIndexTable(void *devHandle, _deviceContext *ctx, _COSAPI_FPRecord *list,
                                           uint64_t *count)
{
    uint32_t rv = checkObjects();
    if (rv != COSAPI_RET_OK)
        return rv;
    // count is checked again here because readIndexTable is public and can be called without
    // getFPList.
    if (count == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_SModule response;
    rv = command(devHandle, ctx, SMODULE_FP_CMD_INDEX_TABLE, nullptr, 0, true, &response);
    if (rv != COSAPI_RET_OK)
        return rv;
    return SModuleFP_ParseIndexTable(response.inData, SModuleFP_AnswerLength(response), list, count);
}

uint32_t FPAPI_SModuleBase::deleteFP(void *devHandle, _deviceContext *ctx, const _COSAPI_FPRecord *list, uint64_t count)
{
    if (!offers(CAP_TEMPLATES))
        return COSAPI_RET_NOT_SUPPORTED;
    // A null list deletes every template whatever count is, and a zero count returns OK without
    // any exchange.
    if (list == nullptr)
        return deleteAllCharacters(devHandle, ctx);
    if (count == 0)
        return COSAPI_RET_OK;
    uint32_t checked = checkObjects();
    if (checked != COSAPI_RET_OK)
        return checked;
    /* Slots travel in 16 bits: a longer list cannot name them without
     * repeating one and is refused before any record is read or any slot
     * deleted. */
    if (!CallerLength_Fits(0, count, SMODULE_FP_MAX_WIRE_SLOT + 1))
        return COSAPI_RET_ARGUMENTBAD;
    /* A slot beyond 16 bits would delete another slot's template. One
     * command a slot: the whole list is checked before the first one goes,
     * so that a bad record anywhere in it deletes nothing. */
    if (!indexRecordsUpTo(list, count, SMODULE_FP_MAX_WIRE_SLOT))
        return COSAPI_RET_ARGUMENTBAD;
    for (uint64_t i = 0; i < count; i++) {
        // Each slot is deleted as a range of one. A failure stops the loop, and slots earlier in
        // the list stay deleted.
        uint32_t rv = deleteCharacter(devHandle, ctx, list[i].value, 1);
        if (rv != COSAPI_RET_OK)
            return rv;
    }
    return COSAPI_RET_OK;
}

uint32_t FPAPI_SModuleBase::deleteCharacter(void *devHandle, _deviceContext *ctx, uint64_t start, uint64_t count)
{
    // The start slot and the count each go in 16 bits, high byte first.
    const uint8_t data[4] = {static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
                             static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    return answerCodeOnly(devHandle, ctx, SMODULE_FP_CMD_DELETE, data, sizeof data);
}

uint32_t FPAPI_SModuleBase::deleteAllCharacters(void *devHandle, _deviceContext *ctx)
{
    return answerCodeOnly(devHandle, ctx, SMODULE_FP_CMD_DELETE_ALL, nullptr, 0);
}

uint32_t FPAPI_SModuleBase::getSensorImage(void *devHandle, _deviceContext *ctx, uint8_t imageKind, uint8_t *image,
                                           uint64_t *len)
{
    uint32_t rv = admit(CAP_IMAGES);
    if (rv != COSAPI_RET_OK)
        return rv;
    if (len == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (imageKind > 2)
        return COSAPI_RET_NOT_SUPPORTED;
    /* Capturing waits for a finger: up to a minute on transports that take a
     * time-out from the context. The caller's block stays untouched. */
    _deviceContext local;
    // When ctx is null, the copy starts zeroed so its other fields hold no stray values.
    if (ctx != nullptr)
        local = *ctx;
    else
        memset(&local, 0, sizeof local);
    local.timeoutValid = 1;
    local.timeoutMs = SMODULE_FP_IMAGE_TIMEOUT_MS;
    CmdSet_SModule response;
    // The command code is IMAGE0 plus the kind, so kind 2 sends IMAGE0 + 2.
    rv = command(devHandle, &local, static_cast<uint8_t>(SMODULE_FP_CMD_IMAGE0 + imageKind), nullptr, 0, true,
                 &response);
    if (rv != COSAPI_RET_OK)
        return rv;
    // The answer is copied into image under SModuleFP_CopyAnswer's rule for len.
    return SModuleFP_CopyAnswer(response.inData, SModuleFP_AnswerLength(response), image, len);
}

uint32_t FPAPI_SModuleBase::readSysPara(void *devHandle, _deviceContext *ctx, _AutoModuleSysParam *param)
{
    uint32_t rv = checkObjects();
    if (rv != COSAPI_RET_OK)
        return rv;
    if (param == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_SModule response;
    rv = command(devHandle, ctx, SMODULE_FP_CMD_SYSPARAM, nullptr, 0, true, &response);
    if (rv != COSAPI_RET_OK)
        return rv;
    // The parameters are decoded only from the answer length SModuleFP_AnswerLength reports.
    return SModuleFP_ParseSysParam(response.inData, SModuleFP_AnswerLength(response), param);
}
