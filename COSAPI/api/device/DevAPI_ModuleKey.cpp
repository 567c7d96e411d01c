/*
 * Reads the module key's COS version and serial number with two fixed APDUs of class 0x80,
 * instructions 0x3A and 0x39, each only when its bit is in the mask. The mask is checked first
 * against the two bits the template declares. The version is read before the serial, and the first
 * failure returns at once, so a failed serial read can leave the version already written into
 * info.
 */
#include "api/device/DevAPI_ModuleKey.h"

#include <string.h>

namespace {

const uint8_t CLA = 0x80;
const uint8_t INS_SERIAL = 0x39;
const uint8_t INS_VERSION = 0x3A;
// Longer serial answers are refused rather than cut short.
const uint64_t SERIAL_ANSWER_MAX = 32;
const uint64_t SERIAL_FIELD_USED = 8;

}  // namespace

DevAPI_ModuleKey::DevAPI_ModuleKey(BaseAPIEx_USBKey *sender) : KeyDevAPI(sender) {}

DevAPI_ModuleKey::~DevAPI_ModuleKey() {}

uint32_t DevAPI_ModuleKey::getDeviceInfo(void *devHandle, _deviceContext *ctx, uint32_t infoMask, FPAPI *,
                                         _COSAPI_DevInfo *info)
{
    uint32_t rc = checkInfoRequest(infoMask, info);
    if (rc != COSAPI_RET_OK)
        return rc;

    if (infoMask & DEVINFO_COS_VERSION) {
        CmdSet_UKeyEx response;
        rc = readCommand(devHandle, ctx, nullptr, CLA, INS_VERSION, &response);
        if (rc != COSAPI_RET_OK)
            return rc;
        // A short version answer is refused; bytes past the field are ignored.
        if (response.inLen < sizeof(info->cosVersion))
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        memcpy(info->cosVersion, response.inData, sizeof(info->cosVersion));
    }
    if (infoMask & DEVINFO_SERIAL_NUMBER) {
        CmdSet_UKeyEx response;
        rc = readCommand(devHandle, ctx, nullptr, CLA, INS_SERIAL, &response);
        if (rc != COSAPI_RET_OK)
            return rc;
        if (response.inLen > SERIAL_ANSWER_MAX)
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        /* Only the bytes that arrived are taken; a shorter answer leaves
           zeros in the rest of the first eight bytes. */
        const uint64_t n = response.inLen < SERIAL_FIELD_USED ? response.inLen : SERIAL_FIELD_USED;
        // Example: a 20-byte answer passes the 32-byte limit but keeps only its first 8 bytes; a
        // 33-byte answer fails.
        memset(info->serialNumber, 0, SERIAL_FIELD_USED);
        if (n > 0)
            memcpy(info->serialNumber, response.inData, n);
    }
    return COSAPI_RET_OK;
}
