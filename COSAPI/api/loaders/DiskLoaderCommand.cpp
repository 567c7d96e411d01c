/*
 * Writes and reads of the disk loader's vendor commands through the
 * disk-loader sender.
 */
#include "api/loaders/DiskLoaderCommand.h"

#include "COSAPI.h"

// A data-out command. The compose step builds the command block from the command byte, the
// parameters and the optional data block; if it fails, its code is returned and the sender is
// never called.
uint32_t DiskLoaderCommand::write(BaseAPIEx_SimpleDisk *sender, void *devHandle, _deviceContext *ctx, uint8_t cmd,
                                  const uint8_t *params, uint64_t paramsLen, const uint8_t *data, uint64_t dataLen)
{
    if (sender == nullptr)
        return COSAPI_RET_BASEAPI_INVALID;
    CmdSet_RUV request;
    uint32_t rc = request.compose(cmd, params, paramsLen, data, dataLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    ProtocalParam_SimpleDisk param;
    return sender->sendOutput(devHandle, ctx, nullptr, nullptr, &param, &request);
}

uint32_t DiskLoaderCommand::read(BaseAPIEx_SimpleDisk *sender, void *devHandle, _deviceContext *ctx, uint8_t cmd,
                                 const uint8_t *params, uint64_t paramsLen, uint64_t answerLen, CmdSet_RUV *response)
{
    if (sender == nullptr)
        return COSAPI_RET_BASEAPI_INVALID;
    // A data-in command carries no data block of its own. If composing fails or resetting the
    // answer data of response fails, that code is returned before anything is sent.
    uint32_t rc = response->compose(cmd, params, paramsLen, nullptr, 0);
    if (rc == COSAPI_RET_OK)
        rc = response->resetInData();
    if (rc != COSAPI_RET_OK)
        return rc;
    ProtocalParam_SimpleDisk param;
    // The fixed answer length reaches the sender only through the protocol parameters.
    param.answerLength = answerLen;
    return sender->sendInput(devHandle, ctx, nullptr, nullptr, &param, response);
}

uint32_t DiskLoaderCommand::start(BaseAPIEx_SimpleDisk *sender, void *devHandle, _deviceContext *ctx, uint32_t target)
{
    // The target goes out little-endian. For example, kStartLoader (0x10000) gives the parameter
    // bytes 00 00 01 00.
    const uint8_t params[4] = {(uint8_t)target, (uint8_t)(target >> 8), (uint8_t)(target >> 16),
                               (uint8_t)(target >> 24)};
    return write(sender, devHandle, ctx, kStart, params, sizeof params, nullptr, 0);
}
