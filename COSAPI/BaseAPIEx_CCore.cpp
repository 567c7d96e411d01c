#include "BaseAPIEx_CCore.h"

#include "COSAPI.h"
#include "COSCommon.h"

BaseAPIEx_CCore::BaseAPIEx_CCore() : protocal(new CmdProtocal_CCore()), sessionCrypt(nullptr) {}

BaseAPIEx_CCore::~BaseAPIEx_CCore() {
    delete protocal;
    protocal = nullptr;
}

uint32_t BaseAPIEx_CCore::sendFramed(CmdProtocal *framer, void *devHandle, _deviceContext *block,
                                     CmdCryptParam *crypt, ProtocalParam *param, CmdSet *set, uint8_t *answer,
                                     uint64_t *answerLen) {
    if (framer == nullptr) return COSAPI_RET_ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> frame = allocBuffer();
    if (!frame) return COSAPI_RET_HOST_MEMORY;
    uint64_t frameLen = CMDSET_BUFFER_SIZE;
    uint32_t rc = framer->wrapCmd(crypt, param, set, frame.get(), &frameLen);
    if (rc != COSAPI_RET_OK) return rc;
    uint64_t capacity = *answerLen;
    int32_t io = DeviceIo_SendCmd_Ex(devHandle, block, frame.get(), frameLen, answer, answerLen);
    if (io != DEVIO_RET_OK) return COSCommon_DeviceIoRetConvert(io);
    /* The count comes from below; it may not exceed what fits. */
    if (*answerLen > capacity) return COSAPI_RET_RECEIVE_DATA_INVALID;
    return COSAPI_RET_OK;
}

uint32_t BaseAPIEx_CCore::exchange(CmdProtocal *framer, void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                   ProtocalParam *param, CmdSet *request, CmdSet *response) {
    if (framer == nullptr) return COSAPI_RET_ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> answer = allocBuffer();
    if (!answer) return COSAPI_RET_HOST_MEMORY;
    uint64_t answerLen = CMDSET_BUFFER_SIZE;
    uint32_t rc = sendFramed(framer, devHandle, ctx, crypt, param, request, answer.get(), &answerLen);
    if (rc != COSAPI_RET_OK) return rc;
    return framer->unwrapCmd(crypt, param, answer.get(), answerLen, response);
}

uint32_t BaseAPIEx_CCore::sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                                      ProtocalParam *param, CmdSet *request, CmdSet *response) {
    return exchange(protocal, devHandle, ctx, crypt, param, request, response);
}

uint32_t BaseAPIEx_CCore::sendOutput(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *, ProtocalParam *,
                                     CmdSet *) {
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCore::sendInput(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *, ProtocalParam *,
                                    CmdSet *) {
    return COSAPI_RET_NOT_SUPPORTED;
}
