#include "senders/BaseAPIEx_CCIDKey.h"

#include <string.h>

#include "COSAPI.h"

BaseAPIEx_CCIDKey::BaseAPIEx_CCIDKey() : protocal(new CmdProtocal_CCIDKey()), sessionCrypt(nullptr) {}

BaseAPIEx_CCIDKey::~BaseAPIEx_CCIDKey()
{
    delete protocal;
    protocal = nullptr;
}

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

uint32_t BaseAPIEx_CCIDKey::sendOutput(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *, ProtocalParam *,
                                       CmdSet *)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCIDKey::sendInput(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *, ProtocalParam *,
                                      CmdSet *)
{
    return COSAPI_RET_NOT_SUPPORTED;
}
