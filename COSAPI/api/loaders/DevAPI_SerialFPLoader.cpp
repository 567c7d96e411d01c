/*
 * Serial fingerprint-module loader: version query and APDU-record update in
 * module frames of command 0xEE.
 */
#include "api/loaders/DevAPI_SerialFPLoader.h"

#include "protocol/CmdSet_SModuleBin.h"
#include "api/shared/SModuleFP.h"

namespace {

// The version query's bytes, sent as the data of loader command 0xEE.
const uint8_t kVersionQuery[7] = {0xE0, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x00};

}  // namespace

DevAPI_SerialFPLoader::DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule *sender) : ApduRecordLoaderDevAPI(sender) {}

DevAPI_SerialFPLoader::~DevAPI_SerialFPLoader() {}

uint32_t DevAPI_SerialFPLoader::getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *,
                                              _COSAPI_DevInfo *info)
{
    uint32_t rc = checkInfoRequest(infoMask, info);
    // A failed check, or a mask without COS_VERSION, returns before anything is sent; the latter
    // returns OK with info untouched.
    if (rc != COSAPI_RET_OK || (infoMask & DEVINFO_COS_VERSION) == 0)
        return rc;
    CmdSet_SModule response;
    rc = SModuleFP_PlainCommand(baseAPI, devHandle, ctx, kLoaderCommand, kVersionQuery, sizeof kVersionQuery, &response,
                                true);
    // The transport's failure is returned as is; otherwise the answer's data is read.
    return rc != COSAPI_RET_OK ? rc : readVersion(response, info);
}

uint32_t DevAPI_SerialFPLoader::readVersion(const CmdSet_SModule &response, _COSAPI_DevInfo *info)
{
    // Only a first data byte is needed; an answer with none is refused.
    if (SModuleFP_AnswerLength(response) == 0)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    // For example, a version byte of 3 gives cosVersion[0] = 4. A byte of 0xFF wraps to 0 through
    // the uint8_t cast.
    info->cosVersion[0] = (uint8_t)(response.inData[0] + 1);
    return COSAPI_RET_OK;
}

uint32_t DevAPI_SerialFPLoader::sendRecord(void *devHandle, _deviceContext *ctx, const uint8_t *record, uint64_t len)
{
    CmdSet_SModule response;
    // The record goes out whole, header included, as the command's data, and the answer's content
    // is not kept.
    return SModuleFP_PlainCommand(baseAPI, devHandle, ctx, kLoaderCommand, record, len, &response, false);
}

uint32_t DevAPI_SerialFPLoader::sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen,
                                            uint8_t *resp, uint64_t *respLen)
{
    // The caller's bytes are sent as a CmdSet_SModuleBin frame over the module sender.
    return KeyRaw_SendCommand<ProtocalParam_SerialFPModule, CmdSet_SModuleBin>(baseAPI, devHandle, ctx, cmd, cmdLen,
                                                                               resp, respLen);
}
