#include "senders/BaseAPIEx_CCoreCryptStore.h"

#include "COSAPI.h"
#include "common/COSCommon.h"

/* Out of line: the class's type information and virtual table live in the
   library. */
BaseAPIEx_CCoreCryptStore::~BaseAPIEx_CCoreCryptStore() = default;

uint32_t BaseAPIEx_CCoreCryptStore::sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *,
                                                CmdControlParam *, ProtocalParam *, CmdSet *, CmdSet *)
{
    int32_t io = DeviceIo_SendCmd_Ex(devHandle, ctx, nullptr, 0, nullptr, nullptr);
    return io == DEVIO_RET_OK ? COSAPI_RET_OK : COSCommon_DeviceIoRetConvert(io);
}
