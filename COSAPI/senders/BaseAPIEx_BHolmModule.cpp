#include "senders/BaseAPIEx_BHolmModule.h"

#include <optional>

#include "COSAPI.h"
#include "DeviceRecord.h"
#include "MassStorage.h"
#include "common/COSCommon.h"

namespace {
ProtocalParam_BHolmModule workingRecord(ProtocalParam *param, uint8_t direction)
{
    ProtocalParam_BHolmModule rec;
    ProtocalParam_BHolmModule *given = dynamic_cast<ProtocalParam_BHolmModule *>(param);
    if (given != nullptr)
        rec = *given;
    rec.direction = direction;
    return rec;
}

uint64_t answerCapacity(const ProtocalParam_BHolmModule &rec)
{
    return rec.explicitAnswerLength ? rec.answerLength : BHOLM_DEFAULT_ANSWER_LENGTH;
}

/* A read exchange that ended with the device's status fetched what the
 * module held, if it held anything: it passed (the answer came), or the
 * module failed it (it had nothing to answer). Any other end (the bound or
 * a time-out cut it, no valid status came) leaves that open. */
bool readEnded(uint32_t rc)
{
    return rc == COSAPI_RET_OK || rc == COSAPI_RET_COMMAND_INVALID;
}
}  // namespace

/*
 * What the module behind the device keeps for the host beyond any one
 * connection: the answer to a command whose write exchange went out while
 * the read exchange that fetches its answer was not made or was cut. A
 * module keeps such an answer until a read exchange takes it (across the
 * bulk-only reset too, or not: nothing says which), so it is read and
 * dropped before the next module command of any connection.
 */
class BHolmOwedAnswer : public DeviceRecord::Part {
public:
    bool owed = false;
    uint64_t length = 0; /* bytes the read exchange of the cut command asked for */
    bool owes(int64_t) const override { return owed; }
};

/* Out of line: the class's type information and virtual table live in the
   library. */
BaseAPIEx_BHolmModule::~BaseAPIEx_BHolmModule() = default;

uint32_t BaseAPIEx_BHolmModule::sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                            CmdControlParam *, ProtocalParam *param, CmdSet *request, CmdSet *response)
{
    if (protocal == nullptr || request == nullptr || response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return exchanges(devHandle, ctx, crypt, param, request, response);
}

uint32_t BaseAPIEx_BHolmModule::sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                           CmdControlParam *, ProtocalParam *param, CmdSet *request)
{
    if (protocal == nullptr || request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return exchanges(devHandle, ctx, crypt, param, request, nullptr);
}

uint32_t BaseAPIEx_BHolmModule::sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                                          ProtocalParam *param, CmdSet *response)
{
    if (protocal == nullptr || response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return exchanges(devHandle, ctx, crypt, param, nullptr, response);
}

uint32_t BaseAPIEx_BHolmModule::exchanges(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                          ProtocalParam *param, CmdSet *request, CmdSet *response)
{
    DeviceRecord *record = MassStorage_RecordOf(devHandle);
    /* On the bulk-only transport the exchanges run under the device's hold:
     * no other connection's command comes between this command and its
     * answer, and the answer an earlier command left goes first. */
    std::optional<DeviceRecord::Hold> hold;
    BHolmOwedAnswer *owed = nullptr;
    if (record != nullptr) {
        hold.emplace(*record);
        if (!hold->held())
            return COSCommon_DeviceIoRetConvert(hold->code());
        owed = &record->part<BHolmOwedAnswer>();
    }
    if (request != nullptr) {
        uint64_t sentBefore = 0;
        if (record != nullptr) {
            uint32_t rc;
            {
                /* The read exchange that fetches an owed answer is none of
                 * this command's writes. */
                DeviceRecord::Settling settling(*record);
                rc = fetchOwedAnswer(*owed, devHandle, ctx);
            }
            if (rc != COSAPI_RET_OK)
                return rc;
            sentBefore = record->part<MassStorageDebt>().commandsOut;
        }
        ProtocalParam_BHolmModule rec = workingRecord(param, 1);
        const uint32_t rc = sendOnly(protocal, devHandle, ctx, crypt, &rec, request);
        /* A write that went out may have reached the module, which then
         * queues its answer until a read exchange takes it. A command
         * written alone (the switch to the loader) expects none. */
        if (record != nullptr && response != nullptr && record->part<MassStorageDebt>().commandsOut != sentBefore) {
            owed->owed = true;
            owed->length = answerCapacity(workingRecord(param, 0));
        }
        if (rc != COSAPI_RET_OK || response == nullptr)
            return rc;
    }
    return readExchange(devHandle, ctx, crypt, param, response, owed);
}

uint32_t BaseAPIEx_BHolmModule::readExchange(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                             ProtocalParam *param, CmdSet *response, BHolmOwedAnswer *owed)
{
    ProtocalParam_BHolmModule rec = workingRecord(param, 0);
    /* The answer lands in the receive buffer of 102400 bytes. */
    const uint8_t *received = nullptr;
    uint64_t receivedLen = 0;
    uint32_t rc =
        receiveFramed(protocal, devHandle, ctx, crypt, &rec, response, answerCapacity(rec), &received, &receivedLen);
    if (owed != nullptr && readEnded(rc))
        owed->owed = false;
    /* The module failed the read: it had no answer to hand, so none of the
     * device was had, as with a module on another road that does not answer
     * in time. The command it answers may have been carried out, and an
     * operation it polled may run on. The module refuses a command it
     * rejects in its answer or by failing the write exchange, not here. */
    if (rc == COSAPI_RET_COMMAND_INVALID)
        return COSAPI_RET_DEV_TIMEOUT;
    if (rc != COSAPI_RET_OK)
        return rc;
    return protocal->unwrapCmd(crypt, &rec, received, receivedLen, response);
}

uint32_t BaseAPIEx_BHolmModule::fetchOwedAnswer(BHolmOwedAnswer &owed, void *devHandle, _deviceContext *ctx)
{
    if (!owed.owed)
        return COSAPI_RET_OK;
    /* A read exchange of the cut command's length, within this call's bound;
     * what it brings is dropped unread. A module that dropped the answer at
     * the bulk-only reset fails the read, which is no failure of this call. */
    ProtocalParam_BHolmModule rec;
    CmdSet_SModuleBin drop;
    const uint8_t *received = nullptr;
    uint64_t receivedLen = 0;
    const uint32_t rc =
        receiveFramed(protocal, devHandle, ctx, nullptr, &rec, &drop, owed.length, &received, &receivedLen);
    if (!readEnded(rc))
        return rc;
    owed.owed = false;
    return COSAPI_RET_OK;
}
