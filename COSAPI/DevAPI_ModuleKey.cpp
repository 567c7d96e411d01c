/*
 * Reads the module key's device information with two extended APDUs of class 0x80 through the
 * borrowed USB-key sender: version first, then serial number. KeyDevInfo_Check vets the request
 * before any command is sent, and the length of each answer is checked before it is copied into
 * info.
 */
#include "DevAPI_ModuleKey.h"

#include <string.h>

#include "CmdSet_UKeyEx.h"
#include "KeyApdu.h"

namespace {

const uint8_t CLA = 0x80;
const uint8_t INS_SERIAL = 0x39;
const uint8_t INS_VERSION = 0x3A;
// An answer longer than 32 bytes is refused; from a valid one, at most the first 8 bytes fill
// serialNumber.
const uint64_t SERIAL_ANSWER_MAX = 32;
const uint64_t SERIAL_FIELD_USED = 8;

}  // namespace

DevAPI_ModuleKey::DevAPI_ModuleKey(BaseAPIEx_USBKey *sender) : baseAPI(sender), recvParser(new RecvParser_SKF()) {}

DevAPI_ModuleKey::~DevAPI_ModuleKey()
{
    delete recvParser;
}

uint32_t DevAPI_ModuleKey::getSupportedDevInfo(uint32_t *infoMask)
{
    if (infoMask == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    *infoMask = DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION;
    return COSAPI_RET_OK;
}

uint32_t DevAPI_ModuleKey::getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *,
                                         _COSAPI_DevInfo *info)
{
    uint32_t rc = KeyDevInfo_Check(this, baseAPI, recvParser, infoMask, info);
    if (rc != COSAPI_RET_OK)
        return rc;

    // A failing version exchange returns before the serial number is asked for; a version already
    // copied stays in info if the serial step then fails.
    if (infoMask & DEVINFO_COS_VERSION) {
        CmdSet_UKeyEx request, response;
        rc = request.compose(CLA, INS_VERSION, 0x00, 0x00, 0);
        if (rc == COSAPI_RET_OK)
            rc = KeyApdu_Exchange<ProtocalParam_USBKey>(baseAPI, nullptr, devHandle, ctx, &request, &response, true);
        if (rc != COSAPI_RET_OK)
            return rc;
        // Exactly sizeof(cosVersion) bytes are copied, so any extra bytes in a longer answer are
        // dropped.
        if (response.inLen < sizeof(info->cosVersion))
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        memcpy(info->cosVersion, response.inData, sizeof(info->cosVersion));
    }
    if (infoMask & DEVINFO_SERIAL_NUMBER) {
        CmdSet_UKeyEx request, response;
        rc = request.compose(CLA, INS_SERIAL, 0x00, 0x00, 0);
        if (rc == COSAPI_RET_OK)
            rc = KeyApdu_Exchange<ProtocalParam_USBKey>(baseAPI, nullptr, devHandle, ctx, &request, &response, true);
        if (rc != COSAPI_RET_OK)
            return rc;
        if (response.inLen > SERIAL_ANSWER_MAX)
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        /* Only the bytes that arrived are taken; a shorter answer leaves
           zeros in the rest of the first eight bytes. */
        const uint64_t n = response.inLen < SERIAL_FIELD_USED ? response.inLen : SERIAL_FIELD_USED;
        // Example: a 20-byte answer gives n = 8 and its last 12 bytes are dropped; an empty answer
        // leaves all eight bytes zero.
        memset(info->serialNumber, 0, SERIAL_FIELD_USED);
        if (n > 0)
            memcpy(info->serialNumber, response.inData, n);
    }
    return COSAPI_RET_OK;
}
