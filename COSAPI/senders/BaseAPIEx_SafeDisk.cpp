/*
 * Sends the safe disk's commands. The constructor loads the fixed channel key into cryptParam.
 * sendOutput and the two input calls mark the record's direction and pass it to BaseAPIEx's
 * data-out or data-in transfer. sendCommand runs the write and the read as one device transaction
 * through diskSendCommand. Each call checks its framer and record first and answers ARGUMENTBAD
 * before anything is sent.
 */
#include "senders/BaseAPIEx_SafeDisk.h"

#include <string.h>

#include "COSAPI.h"

// Only the 32 characters are key bytes; the terminating null that the array also holds is not part
// of the key.
const char kSafeDiskChannelKey[33] = "ZOWNQKBMRDVGHJLCXYTEPASFUWQMO739";

const uint8_t BaseAPIEx_SafeDisk::m_thirdPartyWrite[16] = {0x3B, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
const uint8_t BaseAPIEx_SafeDisk::m_thirdPartyRead[16] = {0x3C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};

BaseAPIEx_SafeDisk::BaseAPIEx_SafeDisk()
{
    // The key is set once per sender, here, with the last pointer argument null and its length
    // zero.
    cryptParam.setSymmKey(CMD_CRYPT_ALG_AES256, CMD_CRYPT_MODE_DEFAULT, (const uint8_t *)kSafeDiskChannelKey,
                          DISK_KEY_LEN, nullptr, 0);
}

/* Out of line: the class's type information and virtual table live in the
   library. */
BaseAPIEx_SafeDisk::~BaseAPIEx_SafeDisk() = default;

uint32_t BaseAPIEx_SafeDisk::sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                                        ProtocalParam_SafeDisk *param, CmdSet *request)
{
    if (protocal == nullptr || param == nullptr || request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // Writing direction changes the caller's record; the input calls set it back to 0, so one
    // record can serve both halves.
    param->direction = 1;
    return sendOnly(protocal, devHandle, ctx, crypt, param, request);
}

uint32_t BaseAPIEx_SafeDisk::sendInputCore(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                           CmdControlParam *, ProtocalParam_SafeDisk *param, CmdSet *response,
                                           uint8_t *answer, uint64_t *answerLen)
{
    // The answer buffer may be null (only the length is reported), but answerLen must be given.
    if (protocal == nullptr || param == nullptr || answerLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    param->direction = 0;
    // The length asked for is answerLength as it stands, with no default; the Sage sender
    // substitutes 512 when no length was set explicitly.
    return receiveCopy(protocal, devHandle, ctx, crypt, param, response, param->answerLength, answer, answerLen);
}

uint32_t BaseAPIEx_SafeDisk::sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                                       ProtocalParam_SafeDisk *param, CmdSet *response)
{
    if (protocal == nullptr || param == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    param->direction = 0;
    // A single read with no retry: a pending-answer code is returned to the caller as is.
    return receiveAndUnwrap(protocal, devHandle, ctx, crypt, param, response, param->answerLength);
}

uint32_t BaseAPIEx_SafeDisk::sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                         CmdControlParam *control, ProtocalParam_SafeDisk *param, CmdSet *request,
                                         CmdSet *response)
{
    // diskSendCommand works on a copy of param, so the caller's record keeps its own cdb, cdbLen
    // and direction.
    return diskSendCommand(this, devHandle, ctx, crypt, control, param, request, response);
}
