#include "senders/BaseAPIEx.h"

#include <string.h>
#include <new>

#include <openssl/crypto.h>

#include "COSAPI.h"
#include "common/COSCommon.h"

BaseAPIEx::BaseAPIEx() {}

BaseAPIEx::~BaseAPIEx() {}

void BaseAPIEx::makeTransferContext(const _deviceContext *ctx, uint32_t direction, _deviceContext *out)
{
    memset(out, 0, sizeof(*out));
    if (ctx != nullptr)
        memcpy(out, ctx, sizeof(*out));
    out->direction = direction;
}

uint32_t BaseAPIEx::initTransferContext(_deviceContext *block)
{
    if (block == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    block->direction = DEVCTX_SEND_RECEIVE;
    block->subOperation = 0;
    block->baudRate = 0;
    block->flowControl = 0;
    block->dataBits = 0;
    block->parity = 0;
    block->stopBits = 0;
    block->timeoutValid = 0;
    block->timeoutMs = 0;
    block->ccidExtendedGetResponse = 0;
    return COSAPI_RET_OK;
}

std::unique_ptr<uint8_t[]> BaseAPIEx::allocBuffer(uint64_t size)
{
    /* Not cleared: a transfer only touches the pages it fills. */
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

uint32_t BaseAPIEx::wrapRequest(CmdProtocal *protocal, CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request,
                                std::unique_ptr<uint8_t[]> &sendBuffer, uint64_t *frameLen)
{
    if (protocal == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    sendBuffer = allocBuffer();
    if (!sendBuffer)
        return COSAPI_RET_HOST_MEMORY;
    *frameLen = CMDSET_BUFFER_SIZE;
    return protocal->wrapCmd(crypt, param, request, sendBuffer.get(), frameLen);
}

uint32_t BaseAPIEx::sendFramed(CmdProtocal *framer, void *devHandle, _deviceContext *block, CmdCryptParam *crypt,
                               ProtocalParam *param, CmdSet *set, uint8_t *answer, uint64_t *answerLen)
{
    std::unique_ptr<uint8_t[]> frame;
    uint64_t frameLen = 0;
    uint32_t rv = wrapRequest(framer, crypt, param, set, frame, &frameLen);
    if (rv != COSAPI_RET_OK)
        return rv;
    const uint64_t capacity = *answerLen;
    int32_t io = DeviceIo_SendCmd_Ex(devHandle, block, frame.get(), frameLen, answer, answerLen);
    /* A framed request can carry PINs and keys in clear. */
    OPENSSL_cleanse(frame.get(), frameLen);
    if (io != DEVIO_RET_OK)
        return COSCommon_DeviceIoRetConvert(io);
    /* The count comes from below; it may not exceed what fits. */
    if (*answerLen > capacity)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    return COSAPI_RET_OK;
}

uint32_t BaseAPIEx::sendOnly(CmdProtocal *framer, void *devHandle, const _deviceContext *ctx, CmdCryptParam *crypt,
                             ProtocalParam *param, CmdSet *request)
{
    if (framer == nullptr || request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    _deviceContext block;
    makeTransferContext(ctx, DEVCTX_SEND_ONLY, &block);
    /* In send-only direction the transport hands nothing back worth keeping. */
    std::unique_ptr<uint8_t[]> scratch = allocBuffer();
    if (!scratch)
        return COSAPI_RET_HOST_MEMORY;
    uint64_t scratchLen = CMDSET_BUFFER_SIZE;
    return sendFramed(framer, devHandle, &block, crypt, param, request, scratch.get(), &scratchLen);
}

uint32_t BaseAPIEx::exchange(CmdProtocal *framer, void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                             ProtocalParam *param, CmdSet *request, CmdSet *response)
{
    if (framer == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> answer = allocBuffer();
    if (!answer)
        return COSAPI_RET_HOST_MEMORY;
    uint64_t answerLen = CMDSET_BUFFER_SIZE;
    uint32_t rv = sendFramed(framer, devHandle, ctx, crypt, param, request, answer.get(), &answerLen);
    if (rv != COSAPI_RET_OK)
        return rv;
    return framer->unwrapCmd(crypt, param, answer.get(), answerLen, response);
}
