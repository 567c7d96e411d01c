#include "BaseAPIEx.h"

#include <string.h>
#include <new>

BaseAPIEx::BaseAPIEx() {}

BaseAPIEx::~BaseAPIEx() {}

void BaseAPIEx::makeTransferContext(const _deviceContext *ctx, uint32_t direction, _deviceContext *out)
{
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
