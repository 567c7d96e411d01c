/* The road every sender shares: the framed request sent in one transport
 * call, the answer received and unwrapped, in the connection's own buffers. */
#include "senders/BaseAPIEx.h"

#include <string.h>
#include <new>

#include <openssl/crypto.h>

#include "COSAPI.h"
#include "common/COSCommon.h"

BaseAPIEx::BaseAPIEx() : BaseAPIEx(CMDSET_BUFFER_SIZE) {}

// The capacity is clamped to the buffer size: 200000 becomes CMDSET_BUFFER_SIZE, while 512 stays
// 512 and later turns a too-long frame into ARGUMENTBAD in wrapRequest.
BaseAPIEx::BaseAPIEx(uint64_t frameCapacity)
    : frameCapacity_(frameCapacity < CMDSET_BUFFER_SIZE ? frameCapacity : CMDSET_BUFFER_SIZE)
{}

BaseAPIEx::~BaseAPIEx() {}

void BaseAPIEx::makeTransferContext(const _deviceContext *ctx, uint32_t direction, _deviceContext *out)
{
    // The block is zeroed first, so a null ctx gives an all-zero block with only the direction
    // set. When ctx is given, the whole struct is copied over the zeros.
    memset(out, 0, sizeof(*out));
    if (ctx != nullptr)
        memcpy(out, ctx, sizeof(*out));
    out->direction = direction;
}

bool BaseAPIEx::serialCallerTimeout(const _deviceContext *ctx)
{
    // A timeoutMs of zero counts as no time-out even when timeoutValid is set.
    return ctx != nullptr && ctx->timeoutValid && ctx->timeoutMs > 0;
}

void BaseAPIEx::makeSerialTransferContext(const _deviceContext *ctx, uint32_t direction, _deviceContext *out)
{
    makeTransferContext(ctx, direction, out);
    // The test reads the copy, which holds the same values as ctx. Only timeoutValid is cleared,
    // and timeoutMs is left as it was copied.
    if (!serialCallerTimeout(out))
        out->timeoutValid = 0;
}

// Only the fields set below are reset. A reused block keeps its param and LUN fields.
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

static uint8_t *keptBuffer(std::unique_ptr<uint8_t[]> &buffer)
{
    /* Not cleared: a transfer only touches the pages it fills. */
    if (!buffer)
        buffer.reset(new (std::nothrow) uint8_t[CMDSET_BUFFER_SIZE]);
    // With nothrow allocation, a failure leaves the pointer null. Callers report that as
    // HOST_MEMORY, and the next call tries to allocate again.
    return buffer.get();
}

uint8_t *BaseAPIEx::sendBuffer()
{
    return keptBuffer(sendBuffer_);
}

uint8_t *BaseAPIEx::receiveBuffer()
{
    return keptBuffer(receiveBuffer_);
}

uint32_t BaseAPIEx::wrapRequest(CmdProtocal *protocal, CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request,
                                uint8_t **frame, uint64_t *frameLen)
{
    if (protocal == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    *frame = sendBuffer();
    if (*frame == nullptr)
        return COSAPI_RET_HOST_MEMORY;
    *frameLen = frameCapacity_;
    uint32_t rv = protocal->wrapCmd(crypt, param, request, *frame, frameLen);
    /* The buffer outlives the call: what a framer that gave up had written
     * of the request goes now. */
    if (rv != COSAPI_RET_OK)
        OPENSSL_cleanse(*frame, CMDSET_BUFFER_SIZE);
    // Only a carrier smaller than the buffer changes the code. For example, with a capacity of 64,
    // a 70-byte frame means the request is too long for this carrier, not that the buffer is too
    // small.
    if (rv == COSAPI_RET_BUFFER_TOO_SMALL && frameCapacity_ < CMDSET_BUFFER_SIZE)
        return COSAPI_RET_ARGUMENTBAD;
    return rv;
}

uint32_t BaseAPIEx::sendFramed(CmdProtocal *framer, void *devHandle, _deviceContext *block, CmdCryptParam *crypt,
                               ProtocalParam *param, CmdSet *set, uint8_t *answer, uint64_t *answerLen)
{
    uint8_t *frame = nullptr;
    uint64_t frameLen = 0;
    uint32_t rv = wrapRequest(framer, crypt, param, set, &frame, &frameLen);
    if (rv != COSAPI_RET_OK)
        return rv;
    // The capacity is saved first because the transport overwrites *answerLen with the count it
    // received.
    const uint64_t capacity = *answerLen;
    int32_t io = DeviceIo_SendCmd_Ex(devHandle, block, frame, frameLen, answer, answerLen);
    /* A framed request can carry PINs and keys in clear. */
    OPENSSL_cleanse(frame, frameLen);
    if (io != DEVIO_RET_OK)
        return COSCommon_DeviceIoRetConvert(io);
    /* The count comes from below; it may not exceed what fits. */
    if (*answerLen > capacity)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    return COSAPI_RET_OK;
}

uint32_t BaseAPIEx::sendIntoReceiveBuffer(CmdProtocal *framer, void *devHandle, _deviceContext *block,
                                          CmdCryptParam *crypt, ProtocalParam *param, CmdSet *set, uint64_t capacity,
                                          const uint8_t **answer, uint64_t *answerLen)
{
    uint8_t *received = receiveBuffer();
    if (received == nullptr)
        return COSAPI_RET_HOST_MEMORY;
    *answerLen = capacity;
    // *answer is set even when sending fails, but its bytes are only meaningful on success.
    uint32_t rv = sendFramed(framer, devHandle, block, crypt, param, set, received, answerLen);
    *answer = received;
    return rv;
}

uint32_t BaseAPIEx::sendOnly(CmdProtocal *framer, void *devHandle, const _deviceContext *ctx, CmdCryptParam *crypt,
                             ProtocalParam *param, CmdSet *request)
{
    if (framer == nullptr || request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    _deviceContext block;
    makeTransferContext(ctx, DEVCTX_SEND_ONLY, &block);
    /* In send-only direction the transport hands nothing back worth keeping. */
    const uint8_t *ignored = nullptr;
    uint64_t ignoredLen = 0;
    // The full buffer size is offered as capacity, although nothing is read back from it.
    return sendIntoReceiveBuffer(framer, devHandle, &block, crypt, param, request, CMDSET_BUFFER_SIZE, &ignored,
                                 &ignoredLen);
}

uint32_t BaseAPIEx::exchange(CmdProtocal *framer, void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                             ProtocalParam *param, CmdSet *request, CmdSet *response)
{
    if (framer == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    const uint8_t *answer = nullptr;
    uint64_t answerLen = 0;
    // Unlike sendOnly, the caller's ctx goes to the transport unchanged, with its own direction
    // and time-out.
    uint32_t rv =
        sendIntoReceiveBuffer(framer, devHandle, ctx, crypt, param, request, CMDSET_BUFFER_SIZE, &answer, &answerLen);
    if (rv != COSAPI_RET_OK)
        return rv;
    return framer->unwrapCmd(crypt, param, answer, answerLen, response);
}

uint32_t BaseAPIEx::receiveFramed(CmdProtocal *framer, void *devHandle, const _deviceContext *ctx, CmdCryptParam *crypt,
                                  ProtocalParam *record, CmdSet *response, uint64_t askLength, const uint8_t **answer,
                                  uint64_t *answerLen)
{
    // The bound is checked before anything is sent, so an oversized request costs no transfer.
    if (askLength > CMDSET_BUFFER_SIZE)
        return COSAPI_RET_ARGUMENTBAD;
    _deviceContext block;
    makeTransferContext(ctx, DEVCTX_RECEIVE_ONLY, &block);
    return sendIntoReceiveBuffer(framer, devHandle, &block, crypt, record, response, askLength, answer, answerLen);
}

uint32_t BaseAPIEx::receiveCopy(CmdProtocal *framer, void *devHandle, const _deviceContext *ctx, CmdCryptParam *crypt,
                                ProtocalParam *record, CmdSet *response, uint64_t askLength, uint8_t *answer,
                                uint64_t *answerLen)
{
    const uint8_t *received = nullptr;
    uint64_t receivedLen = 0;
    uint32_t rv = receiveFramed(framer, devHandle, ctx, crypt, record, response, askLength, &received, &receivedLen);
    if (rv != COSAPI_RET_OK)
        return rv;
    if (answer != nullptr) {
        // If the copy does not fit, the call returns before copying, and *answerLen keeps the
        // caller's value. With a null answer, only the count is reported.
        if (*answerLen < receivedLen)
            return COSAPI_RET_BUFFER_TOO_SMALL;
        if (receivedLen > 0)
            memcpy(answer, received, receivedLen);
    }
    *answerLen = receivedLen;
    return COSAPI_RET_OK;
}

uint32_t BaseAPIEx::receiveAndUnwrap(CmdProtocal *framer, void *devHandle, const _deviceContext *ctx,
                                     CmdCryptParam *crypt, ProtocalParam *record, CmdSet *response, uint64_t askLength)
{
    const uint8_t *received = nullptr;
    uint64_t receivedLen = 0;
    uint32_t rv = receiveFramed(framer, devHandle, ctx, crypt, record, response, askLength, &received, &receivedLen);
    if (rv != COSAPI_RET_OK)
        return rv;
    // The same record that framed the read request is used to unwrap the answer.
    return framer->unwrapCmd(crypt, record, received, receivedLen, response);
}
