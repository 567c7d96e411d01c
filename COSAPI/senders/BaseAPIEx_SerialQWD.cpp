#include "senders/BaseAPIEx_SerialQWD.h"

#include "COSAPI.h"
#include "common/COSCommon.h"
#include "SerialComm.h"

/* Out of line: the class's type information and virtual table live in the
   library. */
BaseAPIEx_SerialQWD::~BaseAPIEx_SerialQWD() = default;

uint32_t BaseAPIEx_SerialQWD::sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                          CmdControlParam *control, ProtocalParam *param, CmdSet *request,
                                          CmdSet *response)
{
    /* The request line and its answer are one exchange under the Hold of
     * the port's record: no other connection's line comes between them. */
    const SerialPortHold hold(devHandle);
    if (hold.code() != DEVIO_RET_OK)
        return COSCommon_DeviceIoRetConvert(hold.code());
    uint32_t rc = sendOutput(devHandle, ctx, crypt, control, param, request);
    if (rc != COSAPI_RET_OK)
        return rc;
    return sendInput(devHandle, ctx, crypt, control, param, response);
}

uint32_t BaseAPIEx_SerialQWD::sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                                         ProtocalParam *param, CmdSet *request)
{
    return sendOnly(protocal, devHandle, ctx, crypt, param, request);
}

uint32_t BaseAPIEx_SerialQWD::sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                                        ProtocalParam *param, CmdSet *response)
{
    if (protocal == nullptr || response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    _deviceContext block;
    makeSerialTransferContext(ctx, DEVCTX_RECEIVE_ONLY, &block);
    uint8_t *line = receiveBuffer();
    if (line == nullptr)
        return COSAPI_RET_HOST_MEMORY;

    uint64_t count = 0;
    while (count < CMDSET_BUFFER_SIZE) {
        uint64_t one = 1;
        int32_t io = DeviceIo_SendCmd_Ex(devHandle, &block, nullptr, 0, line + count, &one);
        if (io != DEVIO_RET_OK)
            return COSCommon_DeviceIoRetConvert(io);
        /* A read that reports no byte delivered nothing: the line ends
         * there without its line feed. */
        if (one != 1)
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        ++count;
        if (line[count - 1] == (uint8_t)QWD_LINE_END)
            return protocal->unwrapCmd(crypt, param, line, count, response);
    }
    return COSAPI_RET_RECEIVE_DATA_INVALID;
}
