/*
 * Serves the WBF key's device information from one information command (FE 51). Its answer gives
 * the COS version at its start and the 16-byte serial number from byte 5, and the enroll count is
 * a constant. The loader switch sends FE EC with the fixed 128-byte block, and updateCOS does only
 * that switch. Raw commands go through the WBF envelope.
 */
#include "api/device/DevAPI_WBFKey.h"

#include <string.h>

namespace {

const uint8_t CLA = 0xFE;
const uint8_t INS_INFO = 0x51;
const uint8_t INS_TO_LOADER = 0xEC;
/* The information answer must reach past its last serial-number byte (20). */
const uint64_t INFO_ANSWER_MIN = 21;
const uint64_t INFO_SERIAL_OFFSET = 5;
const uint64_t INFO_SERIAL_LEN = 16;

}  // namespace

/* "WBF LOADER", then a fixed fill. */
const uint8_t WBFKey_LoaderBlock[WBFKEY_LOADER_BLOCK_LEN] = {
    'W',  'B',  'F',  ' ',  'L',  'O',  'A',  'D',  'E',  'R',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5,
};

DevAPI_WBFKey::DevAPI_WBFKey(BaseAPIEx_WBFKey *sender) : KeyDevAPI(sender) {}

DevAPI_WBFKey::~DevAPI_WBFKey() {}

uint32_t DevAPI_WBFKey::getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *,
                                      _COSAPI_DevInfo *info)
{
    uint32_t rc = checkInfoRequest(infoMask, info);
    if (rc != COSAPI_RET_OK)
        return rc;

    // One information exchange serves both the version and the serial number. It is skipped when
    // neither is asked, so a request for the enroll count alone sends nothing to the key.
    if (infoMask & (DEVINFO_COS_VERSION | DEVINFO_SERIAL_NUMBER)) {
        CmdSet_UKeyEx response;
        rc = readCommand(devHandle, ctx, baseAPI->sessionCrypt, CLA, INS_INFO, &response);
        if (rc != COSAPI_RET_OK)
            return rc;
        if (response.inLen < INFO_ANSWER_MIN)
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        if (infoMask & DEVINFO_COS_VERSION)
            memcpy(info->cosVersion, response.inData, sizeof(info->cosVersion));
        if (infoMask & DEVINFO_SERIAL_NUMBER) {
            // The field is zeroed first, so any bytes past the 16 copied stay zero.
            memset(info->serialNumber, 0, sizeof(info->serialNumber));
            memcpy(info->serialNumber, response.inData + INFO_SERIAL_OFFSET, INFO_SERIAL_LEN);
        }
    }
    if (infoMask & DEVINFO_MAX_ENROLL_COUNT)
        info->maxEnrollCount = WBFKEY_MAX_ENROLL_COUNT;
    return COSAPI_RET_OK;
}

uint32_t DevAPI_WBFKey::toLoader(void *devHandle, _deviceContext *ctx)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_UKeyEx request, response;
    // A compose failure is returned before anything is sent to the key.
    rc = request.compose(CLA, INS_TO_LOADER, 0x00, 0x00, WBFKey_LoaderBlock, WBFKEY_LOADER_BLOCK_LEN);
    if (rc != COSAPI_RET_OK)
        return rc;
    return KeyApdu_Exchange<ProtocalParam_WBFKey>(baseAPI, nullptr, devHandle, ctx, &request, &response, false);
}

uint32_t DevAPI_WBFKey::updateCOS(void *devHandle, _deviceContext *ctx, const uint8_t *, uint64_t,
                                  COSAPI_PROGRESS_CALLBACK, void *)
{
    return toLoader(devHandle, ctx);
}

uint32_t DevAPI_WBFKey::sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen,
                                    uint8_t *resp, uint64_t *respLen)
{
    return KeyRaw_SendCommand<ProtocalParam_WBFKey>(baseAPI, devHandle, ctx, cmd, cmdLen, resp, respLen);
}
