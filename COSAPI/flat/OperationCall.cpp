/*
 * The start, poll, abort and close of an operation a device runs across calls, under the
 * device's record, and the abort that ends it on the device, whoever sends it.
 */
#include "flat/OperationCall.h"

#include <memory>

#include "api/fingerprint/FPAPI.h"
#include "flat/COSFactory.h"
#include "flat/COSInstance.h"
#include "common/COSCommon.h"
#include "CallDeadline.h"
#include "DeviceIo.h"

namespace {

/* The connection as the device's record names it: its transport handle. */
const void *connectionOf(const _COSAPIContext *context)
{
    return context->record != nullptr ? static_cast<const _deviceHandle *>(context->devHandle)->transportHandle
                                      : nullptr;
}

/* A call bound that the library opens itself, for the scope of one command. */
class OwnBound {
public:
    explicit OwnBound(uint64_t ms) : token_(CallDeadline::begin(ms)) {}
    ~OwnBound() { CallDeadline::end(token_); }
    OwnBound(const OwnBound &) = delete;
    OwnBound &operator=(const OwnBound &) = delete;

private:
    const uint64_t token_;
};

/* The fingerprint API that sends the abort of an operation of `family` on
 * this connection: the connection's own when it is of that family (its
 * core); otherwise one of that family made over the connection's sender,
 * when the sender speaks the family's frames (a connection of a raw-frame
 * type to the same module); otherwise none, and the abort cannot be sent
 * from this connection. */
class FamilyAbort {
public:
    FamilyAbort(const _COSAPIContext *context, uint32_t family)
    {
        const COSInstance *instance = context->instance;
        if (instance == nullptr)
            return;
        const COSCoreMaker maker = COSFactory::coreMaker(family);
        if (maker == nullptr)
            return;
        if (instance->fpAPI != nullptr && COSFactory::coreMaker(context->cosType) == maker) {
            api_ = instance->fpAPI;
            return;
        }
        if (instance->baseAPI == nullptr)
            return;
        std::unique_ptr<COSFactoryCore> core(maker(family));
        FPAPI *made = nullptr;
        if (core != nullptr && core->getFPAPIOver(instance->baseAPI, &made) == COSAPI_RET_OK) {
            made_.reset(made);
            api_ = made;
        }
    }
    FPAPI *api() const { return api_; }

private:
    FPAPI *api_ = nullptr;
    std::unique_ptr<FPAPI> made_;
};

/* The abort of the operation of this kind through api, and whether it went
 * out to the device: the record counts the writes that reached it, and the
 * Hold the caller has over the record lets no other connection's write in. */
uint32_t sendAbort(const _COSAPIContext *context, _deviceContext *ctx, FPAPI *api, DeviceOperation::Kind kind,
                   bool *wentOut)
{
    DeviceRecord *record = context->record;
    const uint64_t before = record != nullptr ? record->writes.load() : 0;
    const uint32_t rc = api->abortOperation(context->devHandle, ctx, kind);
    *wentOut = record == nullptr || record->writes.load() != before;
    return rc;
}

}  // namespace

OperationCall::OperationCall(const _COSAPIContext *context)
    : record_(context->record), connection_(connectionOf(context))
{
    if (record_ == nullptr)
        return;
    hold_.emplace(*record_, connection_);
    if (!hold_->held())
        code_ = COSCommon_DeviceIoRetConvert(hold_->code());
}

bool OperationCall::endsWith(uint32_t rc)
{
    switch (rc) {
    /* Progress: the operation goes on. */
    case COSAPI_RET_DEV_WAITING:
    case COSAPI_RET_DEV_FP_GOOG_FINGER:
    case COSAPI_RET_DEV_FP_REDUNDANT:
    case COSAPI_RET_DEV_FP_BAD_IMAGE:
    case COSAPI_RET_DEV_FP_NO_FINGER:
    case COSAPI_RET_DEV_FP_NOT_FULL_FINGER:
    case COSAPI_RET_DEV_FP_NO_FINGER_FEATURE:
    case COSAPI_RET_DEV_FP_WAIT_FINGEROFF:
    case COSAPI_RET_DEV_NEED_RESEND:
    case COSAPI_RET_DEV_RESPONSE_PENDING:
    /* The progress of another operation: the device runs one, which may be
     * this one still. */
    case COSAPI_RET_DEV_DEV_OPERATING:
    /* The device refused the poll: nothing of it was answered. */
    case COSAPI_RET_COMMAND_INVALID:
    /* No answer of the device was had: it may still run the operation. */
    case COSAPI_RET_COMMUNICATE_FAIL:
    case COSAPI_RET_DEV_TIMEOUT:
    case COSAPI_RET_DEV_BUSY:
    case COSAPI_RET_MUTEX_ERROR:
    case COSAPI_RET_HOST_MEMORY:
    case COSAPI_RET_CRYPTO_FAIL:
    case COSAPI_RET_RECEIVE_DATA_INVALID:
    case COSAPI_RET_DATA_LEN_ERROR:
    case COSAPI_RET_ARGUMENTBAD:
    case COSAPI_RET_BUFFER_TOO_SMALL:
    case COSAPI_RET_DEV_OTHER_OPERATION:
        return false;
    default:
        return true;
    }
}

void OperationCall::endIfFinal(uint32_t rc)
{
    if (record_ != nullptr && record_->operation.of(connection_) != DeviceOperation::NONE && endsWith(rc))
        record_->operation.end();
}

uint32_t OperationCall::abort(const _COSAPIContext *context, _deviceContext *ctx, FPAPI *api)
{
    OperationCall op(context);
    if (op.code_ != COSAPI_RET_OK)
        return op.code_;
    if (op.record_ == nullptr)
        return api->abortFP(context->devHandle, ctx);
    DeviceOperation &operation = op.record_->operation;
    const DeviceOperation::Kind kind = operation.of(op.connection_);
    if (kind == DeviceOperation::NONE)
        return api->abortFP(context->devHandle, ctx);
    bool wentOut = false;
    const uint32_t rc = sendAbort(context, ctx, api, kind, &wentOut);
    if (abortTaken(wentOut, rc))
        operation.end();
    return rc;
}

bool OperationCall::sendOwnAbort(const _COSAPIContext *context, _deviceContext *ctx)
{
    const DeviceOperation &operation = context->record->operation;
    FamilyAbort family(context, operation.family());
    if (family.api() == nullptr)
        return false;
    /* Nobody waits for this abort's answer but the call that sends it on the
     * way to something else: a device that carries it out and does not answer
     * (a transport without a time-out of its own would wait for ever) holds
     * that call, and every other connection's exchange behind the record's
     * lock, no longer than a state command. */
    uint64_t ms = kStateCommandMs;
    if (ctx != nullptr && ctx->timeoutValid && ctx->timeoutMs > 0 && ctx->timeoutMs < ms)
        ms = ctx->timeoutMs;
    OwnBound bound(ms);
    bool wentOut = false;
    const uint32_t rc = sendAbort(context, ctx, family.api(), operation.kind(), &wentOut);
    return abortTaken(wentOut, rc);
}

uint32_t OperationCall::endExpiredOperation(const _COSAPIContext *context, _deviceContext *ctx)
{
    DeviceRecord::Hold hold(*context->record);
    if (!hold.held())
        return COSCommon_DeviceIoRetConvert(hold.code());
    DeviceOperation &operation = context->record->operation;
    const void *connection = connectionOf(context);
    if (!operation.pastLimitFor(connection))
        return COSAPI_RET_OK;
    /* Its own connection has let it run past its limit unpolled, or closed
     * without reaching the device to end it. Its abort is let through from
     * this connection; the Hold keeps every other connection's exchange from
     * coming between. What a device that does not answer the abort still
     * owes is settled as a cut command's, by the call's own exchange first.
     * An abort that did not go out leaves the operation on the record: the
     * device still runs it, and the call is refused by it. */
    bool ended = false;
    {
        DeviceOperation::Ending ending(operation, connection);
        ended = sendOwnAbort(context, ctx);
    }
    if (ended)
        operation.end();
    return COSAPI_RET_OK;
}

void OperationCall::close(const _COSAPIContext *context, _deviceContext *ctx)
{
    OperationCall op(context);
    if (op.record_ == nullptr)
        return;
    /* The close's bound passed while another connection's exchange held the
     * device: an operation this connection runs would be left to a closed
     * connection, refusing every other one until its time limit. It is left
     * to the next call of another connection, which ends it with the
     * device's abort first. */
    if (op.code_ != COSAPI_RET_OK && op.code_ != COSAPI_RET_DEV_OTHER_OPERATION) {
        op.record_->operation.leftBy(op.connection_);
        return;
    }
    if (op.code_ != COSAPI_RET_OK || op.record_->operation.of(op.connection_) == DeviceOperation::NONE)
        return;
    /* No connection can poll or abort the operation any more, so it ends
     * here once its abort went out, whether the device answered it or not: a
     * device that did not answer it is left to the transport's rules for an
     * answer still owed (settled, within its window, by the next exchange),
     * never locked against the process's other connections for the
     * operation's time limit (a service that connects again after a silent
     * module would be refused until then). An abort that did not go out, or
     * that the device refused, leaves the operation to the next call of
     * another connection, which sends it again. */
    if (sendOwnAbort(context, ctx))
        op.record_->operation.end();
    else
        op.record_->operation.leftBy(op.connection_);
}
