/*
 * Sender contract. One sender per connection owns its family's framer and
 * moves framed bytes through DeviceIo_SendCmd_Ex. Every sender offers, as
 * plain members with this argument order:
 *
 *   sendCommand(devHandle, ctx, crypt, control, param, request, response)
 *   sendOutput (devHandle, ctx, crypt, control, param, request)
 *   sendInput  (devHandle, ctx, crypt, control, param, response)
 *
 * A sender returns library codes only (transport codes converted with
 * COSCommon_DeviceIoRetConvert, cipher codes with
 * COSCommon_CommUtilRetConvert) and does not judge the device's status.
 * It never changes the caller's _deviceContext: where it needs a direction
 * or time-out of its own it works on a copy (makeTransferContext).
 */
#ifndef COSAPI_BASEAPIEX_H
#define COSAPI_BASEAPIEX_H

#include <stdint.h>
#include <memory>

#include "DeviceIo.h"
#include "protocol/CmdSet.h"
#include "protocol/CmdCryptParam.h"
#include "protocol/CmdControlParam.h"
#include "protocol/ProtocalParam.h"
#include "protocol/CmdProtocal.h"

class COSFeature_FPModule;

class BaseAPIEx {
public:
    BaseAPIEx();
    virtual ~BaseAPIEx();

    BaseAPIEx(const BaseAPIEx &) = delete;
    BaseAPIEx &operator=(const BaseAPIEx &) = delete;

    /* A transfer block: a copy of ctx, or a cleared block when ctx is null,
     * with the given direction (DEVCTX_SEND_ONLY / DEVCTX_RECEIVE_ONLY). */
    static void makeTransferContext(const _deviceContext *ctx, uint32_t direction, _deviceContext *out);

    /* Whether the caller's block sets a time-out of its own for the serial
     * senders: timeoutValid with a time-out above zero. A time-out of zero
     * is no time-out there, as on the other transports; the serial
     * transport itself would fail every read of such a block at once. */
    static bool serialCallerTimeout(const _deviceContext *ctx);
    /* makeTransferContext for the serial senders: a block without a time-out
     * of the caller's own gets timeoutValid cleared, so that its reads get
     * the serial transport's default budget. */
    static void makeSerialTransferContext(const _deviceContext *ctx, uint32_t direction, _deviceContext *out);

    /* Prepares a transfer block for senders whose caller gave none:
     * send-and-receive, no sub-operation, serial settings, time-out and
     * extended GET RESPONSE cleared; param and the LUN fields are left
     * alone. A null block is ARGUMENTBAD. */
    static uint32_t initTransferContext(_deviceContext *block);

    /* The sending half's first step: the framed request in the connection's
     * send buffer, *frame pointing at it and *frameLen its length.
     * ARGUMENTBAD without a framer, HOST_MEMORY when the buffer cannot be
     * had, else the framer's code. Every sender's request passes here: the
     * framer is given the carrier's frame capacity (the constructor's; the
     * send buffer's size by default) as its room and, by its output rule,
     * refuses a longer frame before it reads a byte of the request; a frame
     * the carrier cannot take (where that is less than the buffer) is
     * ARGUMENTBAD, one beyond the buffer keeps the framer's
     * BUFFER_TOO_SMALL. */
    uint32_t wrapRequest(CmdProtocal *protocal, CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request,
                         uint8_t **frame, uint64_t *frameLen);

    /* The wrap-and-send road of every sender: wraps set with framer into the
     * send buffer and sends it in one DeviceIo_SendCmd_Ex with the transfer
     * block as given; the transport receives into answer with the capacity
     * in *answerLen and reports the count there. A null framer is
     * ARGUMENTBAD; a count beyond the capacity is RECEIVE_DATA_INVALID;
     * transport codes are converted. The frame is wiped once sent. */
    uint32_t sendFramed(CmdProtocal *framer, void *devHandle, _deviceContext *block, CmdCryptParam *crypt,
                        ProtocalParam *param, CmdSet *set, uint8_t *answer, uint64_t *answerLen);

    /* A data-out transfer of the split senders: sendFramed on a SEND_ONLY
     * copy of ctx, what the transport hands back dropped. */
    uint32_t sendOnly(CmdProtocal *framer, void *devHandle, const _deviceContext *ctx, CmdCryptParam *crypt,
                      ProtocalParam *param, CmdSet *request);

    /* One-call exchange of the one-shot senders: sendFramed with ctx passed
     * through unchanged into the receive buffer, then the framer's unwrap of
     * the bytes received into response. */
    uint32_t exchange(CmdProtocal *framer, void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                      ProtocalParam *param, CmdSet *request, CmdSet *response);

    /* A data-in transfer of the split senders: the read request wrapped from
     * response's kind with record, sent on a RECEIVE_ONLY copy of ctx, at
     * most askLength bytes received into the receive buffer (*answer points
     * at them, *answerLen is their count). askLength above the buffer's
     * 102400 bytes is ARGUMENTBAD. */
    uint32_t receiveFramed(CmdProtocal *framer, void *devHandle, const _deviceContext *ctx, CmdCryptParam *crypt,
                           ProtocalParam *record, CmdSet *response, uint64_t askLength, const uint8_t **answer,
                           uint64_t *answerLen);

    /* receiveFramed with the bytes handed over: copied to answer when it is
     * given (BUFFER_TOO_SMALL when *answerLen is less than they are), their
     * count in *answerLen either way. */
    uint32_t receiveCopy(CmdProtocal *framer, void *devHandle, const _deviceContext *ctx, CmdCryptParam *crypt,
                         ProtocalParam *record, CmdSet *response, uint64_t askLength, uint8_t *answer,
                         uint64_t *answerLen);

    /* receiveFramed, then the framer's unwrap of the bytes into response. */
    uint32_t receiveAndUnwrap(CmdProtocal *framer, void *devHandle, const _deviceContext *ctx, CmdCryptParam *crypt,
                              ProtocalParam *record, CmdSet *response, uint64_t askLength);

protected:
    /* A sender whose carrier takes frames of at most frameCapacity bytes
     * (no more than CMDSET_BUFFER_SIZE). */
    explicit BaseAPIEx(uint64_t frameCapacity);

    /* sendFramed with the answer received into the receive buffer, at most
     * capacity bytes: *answer points at them, *answerLen is their count. */
    uint32_t sendIntoReceiveBuffer(CmdProtocal *framer, void *devHandle, _deviceContext *block, CmdCryptParam *crypt,
                                   ProtocalParam *param, CmdSet *set, uint64_t capacity, const uint8_t **answer,
                                   uint64_t *answerLen);

    /* The connection's two work buffers of CMDSET_BUFFER_SIZE bytes, made at
     * their first use and kept while the sender lives, so that a command
     * allocates none: the framed request (wiped once sent, it can carry PINs
     * and keys in clear) and the bytes received. Null when they cannot be
     * had. A sender is used by one operation at a time (the flat layer runs
     * the operations of a connection one after the other), and no call of
     * its own uses a buffer that a call it makes uses too. */
    uint8_t *sendBuffer();
    uint8_t *receiveBuffer();

private:
    uint64_t frameCapacity_; /* the longest frame the carrier takes */
    std::unique_ptr<uint8_t[]> sendBuffer_;
    std::unique_ptr<uint8_t[]> receiveBuffer_;
};

#endif
