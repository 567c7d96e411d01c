/*
 * The flat calls that start, poll and abort an operation a device runs across calls (an
 * enrollment, a verification), each under the device's record, which keeps the connection that
 * runs the operation and how it is ended on the device (DeviceOperation).
 */
#ifndef COSAPI_OPERATIONCALL_H
#define COSAPI_OPERATIONCALL_H

#include <stdint.h>

#include <optional>

#include "COSAPI.h"
#include "common/BranchHints.h"
#include "DeviceOperation.h"
#include "DeviceRecord.h"
#include "flat/COSHandleTable.h"

class FPAPI;

/*
 * One such call on one connection: it holds the device's record over the
 * whole call, so that the start the device accepts and the mark of its
 * connection, or the final answer and the end of the mark, come together
 * and no other connection's exchange comes between them. On a transport
 * that keeps no record of its devices (the context's record is null) the
 * call runs as it is.
 *
 * The record forgets an operation only with the device: on its final
 * answer, or once the abort that ends it went out to the device. An abort
 * that could not be sent (nothing of it written: a call bound that passed,
 * a debt the call could not settle in its time, a family without an
 * abort) or that the device refused leaves the operation on the record,
 * which still says what the device runs.
 */
class OperationCall {
public:
    /* A start (enrollFP, verifyFP): the operation belongs to this connection
     * once the device has accepted it (the call answered OK), and is ended
     * by the abort of this connection's family. */
    template <class Start>
    static uint32_t start(const _COSAPIContext *context, DeviceOperation::Kind kind, Start &&call)
    {
        OperationCall op(context);
        if (op.code_ != COSAPI_RET_OK)
            return op.code_;
        const uint32_t rc = call();
        if (rc == COSAPI_RET_OK && op.record_ != nullptr)
            op.record_->operation.begin(op.connection_, kind, DeviceOperation::limitOf(kind), context->cosType);
        return rc;
    }

    /* A poll (getEnrollFPState, getVerifyFPState): refused with
     * DEV_STATE_INVALID, nothing written, when this connection runs no
     * operation of the kind (whatever the device would answer would be
     * another one's); the operation ends with a final answer (endsWith). */
    template <class Poll>
    static uint32_t poll(const _COSAPIContext *context, DeviceOperation::Kind kind, Poll &&call)
    {
        OperationCall op(context);
        if (op.code_ != COSAPI_RET_OK)
            return op.code_;
        if (op.record_ != nullptr && op.record_->operation.of(op.connection_) != kind)
            return COSAPI_RET_DEV_STATE_INVALID;
        const uint32_t rc = call();
        op.endIfFinal(rc);
        return rc;
    }

    /* An abort (COSAPI_AbortFP) with this connection's fingerprint API: the
     * abort of the operation this connection runs, which ends with it once
     * the abort went out to the device and the device did not refuse it,
     * whatever else the device answered. A device that did not answer is
     * left to the transport's rules for an answer still owed; keeping the
     * operation would have the close send a second abort to a silent
     * device, and the process's other connections refused until the time
     * limit. */
    static uint32_t abort(const _COSAPIContext *context, _deviceContext *ctx, FPAPI *api);

    /* The roles of the flat functions (COSAPI_FLAT_OPERATION rows). */
    template <class Call>
    static uint32_t startEnrollment(const _COSAPIContext *context, Call &&call)
    {
        return start(context, DeviceOperation::ENROLLMENT, call);
    }
    template <class Call>
    static uint32_t startVerification(const _COSAPIContext *context, Call &&call)
    {
        return start(context, DeviceOperation::VERIFICATION, call);
    }
    template <class Call>
    static uint32_t pollEnrollment(const _COSAPIContext *context, Call &&call)
    {
        return poll(context, DeviceOperation::ENROLLMENT, call);
    }
    template <class Call>
    static uint32_t pollVerification(const _COSAPIContext *context, Call &&call)
    {
        return poll(context, DeviceOperation::VERIFICATION, call);
    }

    /* A connection that closes ends the operation it runs as an abort
     * would: the operation's abort is sent, and the operation ends on the
     * record whether the device answered it or not. An abort that did not go
     * out, or that the device refused, leaves the operation to the next
     * call of another connection, which sends it again (leftBy). */
    static void close(const _COSAPIContext *context, _deviceContext *ctx);

    /* Before a call of this connection that may exchange with the device
     * (a flat function, its COSAPI_Connect, its close): another connection's
     * operation whose time limit has passed (or whose connection closed
     * without ending it) still runs in the device, which would carry out
     * the call's commands and answer them with its progress, or replace it
     * by a start. Its abort (of the family that started it, on this
     * connection) goes out first; once it went out the operation ends on
     * the record, whatever the device answers, and the call then goes
     * ahead, so that its answer says what the device did. An abort that
     * could not be sent leaves the operation running, and the call is then
     * refused by it as before the limit (DEV_OTHER_OPERATION, nothing
     * written). Not OK only when the record's lock was not had
     * (COSAPI_RET_DEV_TIMEOUT under a call bound): the call would not have
     * had it either. On a device that runs nothing this reads one flag. */
    static uint32_t endExpired(const _COSAPIContext *context, _deviceContext *ctx)
    {
        const DeviceRecord *record = context->record;
        if (COSAPI_LIKELY(record == nullptr || !record->operation.running()))
            return COSAPI_RET_OK;
        return endExpiredOperation(context, ctx);
    }

    /* The time the library gives an abort that it sends on its own (a
     * close's, an expired operation's): a state command's, as the modules'
     * polls and aborts take it. The caller's shorter limit (the time-out of
     * its transfer block, a call bound it opened) holds instead. */
    static constexpr uint64_t kStateCommandMs = 1000;

    /* Whether an answer of the device to a poll ends the operation: every
     * answer but a progress code (the operation's own, or another
     * operation's: DEV_DEV_OPERATING), a command the device refused, and
     * the failures that got no answer of the device (a transfer that failed
     * or ran out of time, an answer that could not be read, an output array
     * too small). */
    static bool endsWith(uint32_t rc);

    /* Whether an abort sent with rc ended the operation on the device: it
     * went out (wentOut) and the device did not refuse it. */
    static bool abortTaken(bool wentOut, uint32_t rc) { return wentOut && rc != COSAPI_RET_COMMAND_INVALID; }

private:
    explicit OperationCall(const _COSAPIContext *context);
    void endIfFinal(uint32_t rc);
    COSAPI_COLD static uint32_t endExpiredOperation(const _COSAPIContext *context, _deviceContext *ctx);
    /* The abort of the operation on the record, sent by the library on its
     * own from this connection (a close's, or an expired operation's): under
     * a call bound of kStateCommandMs, or of the time-out of ctx when that
     * is shorter, inside the caller's own bound; ctx is the caller's block,
     * passed on as the abort's. Whether it ended the operation on the device
     * (abortTaken). Under the record's Hold. */
    static bool sendOwnAbort(const _COSAPIContext *context, _deviceContext *ctx);

    DeviceRecord *record_;
    const void *connection_;
    std::optional<DeviceRecord::Hold> hold_;
    uint32_t code_ = COSAPI_RET_OK;
};

#endif
