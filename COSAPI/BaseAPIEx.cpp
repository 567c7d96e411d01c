/*
 * Helpers the senders share: a transfer context taken from the caller's with a chosen direction, a
 * send buffer allocated without throwing, and a request framed by the caller's protocol into a
 * fresh buffer.
 */
#include "BaseAPIEx.h"

#include <string.h>
#include <new>

#include "COSAPI.h"

BaseAPIEx::BaseAPIEx() {}

BaseAPIEx::~BaseAPIEx() {}

void BaseAPIEx::makeTransferContext(const _deviceContext *ctx, uint32_t direction, _deviceContext *out)
{
    // A null ctx leaves the result all zero; direction is written after the copy so it replaces
    // the caller's value.
    memset(out, 0, sizeof(*out));
    if (ctx != nullptr)
        memcpy(out, ctx, sizeof(*out));
    out->direction = direction;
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
    // frameLen enters wrapCmd as the buffer's capacity; a failed allocation has already ended the
    // call with HOST_MEMORY before anything is framed.
    return protocal->wrapCmd(crypt, param, request, sendBuffer.get(), frameLen);
}
