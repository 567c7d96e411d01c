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

    /* Prepares a transfer block for senders whose caller gave none:
     * send-and-receive, no sub-operation, serial settings, time-out and
     * extended GET RESPONSE cleared; param and the LUN fields are left
     * alone. A null block is ARGUMENTBAD. */
    static uint32_t initTransferContext(_deviceContext *block);

    /* A 102400-byte work buffer of one sending call; null when allocation
     * failed (callers answer HOST_MEMORY). Its contents are not cleared. */
    static std::unique_ptr<uint8_t[]> allocBuffer(uint64_t size = CMDSET_BUFFER_SIZE);

    /* The sending half's first step: a fresh 102400-byte send buffer with the
     * framed request in it. ARGUMENTBAD without a framer, HOST_MEMORY when
     * the buffer cannot be had, else the framer's code. */
    static uint32_t wrapRequest(CmdProtocal *protocal, CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request,
                                std::unique_ptr<uint8_t[]> &sendBuffer, uint64_t *frameLen);

    /* The wrap-and-send road of every sender: wraps set with framer into a
     * fresh 102400-byte buffer and sends it in one DeviceIo_SendCmd_Ex with
     * the transfer block as given; the transport receives into answer with
     * the capacity in *answerLen and reports the count there. A null framer
     * is ARGUMENTBAD; a count beyond the capacity is RECEIVE_DATA_INVALID;
     * transport codes are converted. */
    static uint32_t sendFramed(CmdProtocal *framer, void *devHandle, _deviceContext *block, CmdCryptParam *crypt,
                               ProtocalParam *param, CmdSet *set, uint8_t *answer, uint64_t *answerLen);

    /* A data-out transfer of the split senders: sendFramed on a SEND_ONLY
     * copy of ctx, with a scratch receive buffer whose content is dropped. */
    static uint32_t sendOnly(CmdProtocal *framer, void *devHandle, const _deviceContext *ctx, CmdCryptParam *crypt,
                             ProtocalParam *param, CmdSet *request);

    /* One-call exchange of the one-shot senders: sendFramed with ctx passed
     * through unchanged into a 102400-byte answer buffer, then the framer's
     * unwrap of the bytes received into response. */
    static uint32_t exchange(CmdProtocal *framer, void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                             ProtocalParam *param, CmdSet *request, CmdSet *response);
};

#endif
