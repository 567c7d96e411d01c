/*
 * The start, poll, abort and close of an operation a device runs across calls, under the
 * device's record.
 */
#include "flat/OperationCall.h"

#include "api/fingerprint/FPAPI.h"
#include "flat/COSInstance.h"
#include "common/COSCommon.h"
#include "DeviceIo.h"

OperationCall::OperationCall(const _COSAPIContext *context)
    : record_(context->record),
      connection_(record_ != nullptr ? static_cast<const _deviceHandle *>(context->devHandle)->transportHandle
                                     : nullptr)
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

void OperationCall::close(const _COSAPIContext *context, _deviceContext *ctx)
{
    OperationCall op(context);
    if (op.code_ != COSAPI_RET_OK || op.record_ == nullptr ||
        op.record_->operation.of(op.connection_) == DeviceOperation::NONE)
        return;
    FPAPI *fpAPI = context->instance != nullptr ? context->instance->fpAPI : nullptr;
    if (fpAPI != nullptr)
        fpAPI->abortFP(context->devHandle, ctx);
    /* No connection can poll or abort the operation any more, so it ends
     * here whether the device took the abort or not: a device that did not
     * answer it is left to the transport's rules for an answer still owed
     * (settled, within its window, by the next exchange), never locked
     * against the process's other connections for the operation's time
     * limit (a service that connects again after a silent module would be
     * refused until then). */
    op.record_->operation.end();
}
