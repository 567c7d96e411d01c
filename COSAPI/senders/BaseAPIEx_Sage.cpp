/*
 * Sends the Sage disks' commands on the safe disk's pattern. Answer lengths default to one block
 * unless the record asks explicitly. sendInput can repeat a read while the disk reports its answer
 * as pending, timing itself with the tickCount clock. sendCommand reuses diskSendCommand, which
 * calls this class's sendOutput and sendInput, so the read half of a command polls too.
 */
#include "senders/BaseAPIEx_Sage.h"

#include "senders/BaseAPIEx_SafeDisk.h"
#include "COSAPI.h"
#include "CommUtil.h"

#include <time.h>

/* Milliseconds of a clock that the wall clock's setting does not move. */
static int64_t monotonicMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The nanoseconds are truncated to whole milliseconds: 2 s plus 999999999 ns gives 2999.
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

const char kSageChannelKey[33] = "MYHJKPLUNBTGVOIC5813027469XQWZEA";

// These bind to the safe disk's arrays, so both senders send the same command blocks from one
// copy.
const uint8_t (&BaseAPIEx_Sage::m_thirdPartyWrite)[16] = BaseAPIEx_SafeDisk::m_thirdPartyWrite;
const uint8_t (&BaseAPIEx_Sage::m_thirdPartyRead)[16] = BaseAPIEx_SafeDisk::m_thirdPartyRead;

// tickCount starts as the monotonic clock; sendInput falls back to that clock if it is ever set to
// null.
BaseAPIEx_Sage::BaseAPIEx_Sage() : tickCount(monotonicMs)
{
    cryptParam.setSymmKey(CMD_CRYPT_ALG_AES256, CMD_CRYPT_MODE_DEFAULT, (const uint8_t *)kSageChannelKey, DISK_KEY_LEN,
                          nullptr, 0);
}

/* Out of line: the class's type information and virtual table live in the
   library. */
BaseAPIEx_Sage::~BaseAPIEx_Sage() = default;

static uint64_t askLengthOf(const ProtocalParam_Sage *param)
{
    // When the flag is clear, the request is for 512 bytes even if answerLength holds another
    // value, such as 64.
    return param->explicitAnswerLength ? param->answerLength : SAGE_DEFAULT_ANSWER_LENGTH;
}

uint32_t BaseAPIEx_Sage::sendOutput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                                    ProtocalParam_Sage *param, CmdSet *request)
{
    if (protocal == nullptr || param == nullptr || request == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    param->direction = 1;
    return sendOnly(protocal, devHandle, ctx, crypt, param, request);
}

uint32_t BaseAPIEx_Sage::sendInputCore(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *,
                                       ProtocalParam_Sage *param, CmdSet *response, uint8_t *answer,
                                       uint64_t *answerLen)
{
    if (protocal == nullptr || param == nullptr || answerLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    param->direction = 0;
    return receiveCopy(protocal, devHandle, ctx, crypt, param, response, askLengthOf(param), answer, answerLen);
}

uint32_t BaseAPIEx_Sage::sendInput(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt, CmdControlParam *control,
                                   ProtocalParam_Sage *param, CmdSet *response)
{
    if (protocal == nullptr || param == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    param->direction = 0;
    // A null control means polling is on; only an explicit zero pollWhileBusy turns it off.
    bool poll = control == nullptr || control->pollWhileBusy != 0;
    if (!poll)
        return receiveAndUnwrap(protocal, devHandle, ctx, crypt, param, response, askLengthOf(param));

    /* The time spent polling adds up only the clock's forward steps: a clock
     * set back while the disk is busy neither restarts nor stretches the
     * 15000 ms. */
    int64_t (*clock)(void) = tickCount != nullptr ? tickCount : monotonicMs;
    int64_t last = clock(), elapsed = 0;
    for (;;) {
        int64_t now = clock();
        // Only forward steps count: with readings 1000, 900, 950, elapsed goes 0, 0, 50, and last
        // follows each reading.
        if (now > last)
            elapsed += now - last;
        last = now;
        // The test comes before each read, so the first read always happens, and a read still
        // starts when elapsed is exactly 15000.
        if (elapsed > SAGE_POLL_LIMIT_MS)
            return COSAPI_RET_DEV_TIMEOUT;
        uint32_t rc = receiveAndUnwrap(protocal, devHandle, ctx, crypt, param, response, askLengthOf(param));
        // Only a pending answer repeats the read; success and every other failure end the loop at
        // once.
        if (rc != COSAPI_RET_DEV_RESPONSE_PENDING)
            return rc;
    }
}

uint32_t BaseAPIEx_Sage::sendCommand(void *devHandle, _deviceContext *ctx, CmdCryptParam *crypt,
                                     CmdControlParam *control, ProtocalParam_Sage *param, CmdSet *request,
                                     CmdSet *response)
{
    return diskSendCommand(this, devHandle, ctx, crypt, control, param, request, response);
}
