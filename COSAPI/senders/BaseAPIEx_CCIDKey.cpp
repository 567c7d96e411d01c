/* The production-control keys' sender: one CCID exchange per command, with a
 * cleared transfer block when the caller gave none. */
#include "senders/BaseAPIEx_CCIDKey.h"

#include <string.h>

#include "COSAPI.h"

/* Out of line: the class's type information and virtual table live in the
   library. */
BaseAPIEx_CCIDKey::~BaseAPIEx_CCIDKey() = default;

uint32_t BaseAPIEx_CCIDKey::init_devctx(_deviceContext *block)
{
    return initTransferContext(block);
}

uint32_t BaseAPIEx_CCIDKey::sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                                        ProtocalParam *param, CmdSet *request, CmdSet *response)
{
    if (protocal == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    _deviceContext block;
    memset(&block, 0, sizeof(block));
    if (ctx != nullptr)
        block = *ctx;
    else
        init_devctx(&block);
    return exchange(protocal, devHandle, &block, crypt, param, request, response);
}
