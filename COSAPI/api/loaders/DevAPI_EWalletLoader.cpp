/*
 * HID firmware loaders: APDU-record update over 64-byte reports and the raw
 * command.
 */
#include "api/loaders/DevAPI_EWalletLoader.h"

#include "protocol/CmdSet_UKeyEx_LittleEndian.h"
#include "api/loaders/LoaderImage.h"

// The base's updateCOS drives the update; this class only supplies maxRecordLen and sendRecord for
// the HID message.
DevAPI_EWalletLoader::DevAPI_EWalletLoader(BaseAPIEx_USBKey *sender) : ApduRecordLoaderDevAPI(sender) {}

DevAPI_EWalletLoader::~DevAPI_EWalletLoader() {}

uint32_t DevAPI_EWalletLoader::getDeviceInfo(void *, _deviceContext *, uint32_t, FPAPI *, _COSAPI_DevInfo *)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t DevAPI_EWalletLoader::sendRecord(void *devHandle, _deviceContext *ctx, const uint8_t *record, uint64_t len)
{
    CmdSet_UKeyEx_LittleEndian request;
    // The first four record bytes become CLA, INS, P1 and P2, and everything after the
    // kApduRecordHeaderLen header bytes is the command data.
    uint32_t rc = request.compose(record[0], record[1], record[2], record[3],
                                  record + LoaderImage::kApduRecordHeaderLen, len - LoaderImage::kApduRecordHeaderLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_UKeyEx_LittleEndian response;
    ProtocalParam_USBKey param;
    // The caller's time-out is used only when the context is present, marks it valid and gives
    // more than zero; for example, a null ctx gives 10000 ms.
    param.timeoutMs = (ctx != nullptr && ctx->timeoutValid && ctx->timeoutMs > 0) ? ctx->timeoutMs : kRecordTimeoutMs;
    rc = baseAPI->sendCommand(devHandle, ctx, nullptr, nullptr, &param, &request, &response);
    // A transport failure is returned as it is; otherwise the status word decides, so the update
    // stops at the first record the loader rejects.
    return rc != COSAPI_RET_OK ? rc : RecvParser_SKF::receiveData2COSRet(response.sw);
}

uint32_t DevAPI_EWalletLoader::sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen,
                                           uint8_t *resp, uint64_t *respLen)
{
    // Nothing is parsed or judged here.
    return KeyRaw_SendCommand<ProtocalParam_USBKey>(baseAPI, devHandle, ctx, cmd, cmdLen, resp, respLen);
}
