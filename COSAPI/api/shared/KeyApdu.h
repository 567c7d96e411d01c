/*
 * Exchanges of the fingerprint keys (USB module key, WBF key, USB key
 * pass-through): one extended-length APDU with a fresh protocol record of
 * the sender and its status word turned into a library code; a raw request
 * passed through and its answer returned unread (also for the fingerprint
 * modules' pass-through).
 */
#ifndef COSAPI_KEYAPDU_H
#define COSAPI_KEYAPDU_H

#include <stdint.h>

#include "COSAPI.h"
#include "common/CallerLength.h"
#include "protocol/CmdProtocal.h"
#include "protocol/CmdSet_BinStream.h"
#include "protocol/CmdSet_SModuleBin.h"
#include "protocol/CmdSet_UKeyEx.h"
#include "protocol/RecvParser_SKF.h"

/* The objects every key API needs: its sender, then its status-word parser. */
inline uint32_t KeyApdu_CheckObjects(const void *sender, const void *parser)
{
    if (sender == nullptr)
        return COSAPI_RET_BASEAPI_INVALID;
    if (parser == nullptr)
        return COSAPI_RET_RECVPARSER_INVALID;
    return COSAPI_RET_OK;
}

/* Sends request and maps the status word. withData gives the response its
   receive buffer first (answers whose data are read); otherwise only the
   status word and the data length of the answer are kept. A sender or
   framer failure is returned unchanged. */
template <class Param, class Sender>
uint32_t KeyApdu_Exchange(Sender *sender, CmdCryptParam *crypt, void *devHandle, _deviceContext *ctx,
                          CmdSet_UKeyEx *request, CmdSet_UKeyEx *response, bool withData)
{
    if (withData) {
        uint32_t rc = response->resetInData();
        if (rc != COSAPI_RET_OK)
            return rc;
    }
    Param param;
    uint32_t rc = sender->sendCommand(devHandle, ctx, crypt, nullptr, &param, request, response);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (!withData)
        response->inLen = 0; /* no buffer: nothing of the answer's data is kept */
    return RecvParser_SKF::receiveData2COSRet(response->sw);
}

/* The longest raw command of each set. A byte stream is one command of the
   device's own set: at most one extended APDU (header, 00 and a two-byte
   Lc, 65535 data bytes, a two-byte Le). A module frame is its header and a
   payload of a 16-bit length (the framer appends the CRC). A carrier that
   takes less refuses the rest, also before any byte is read: the 16-bit HID
   key message in the sender (BaseAPIEx::wrapRequest, ARGUMENTBAD), the WBF
   envelope's 16-bit body in its framer (DATA_LEN_ERROR). */
template <class Set>
struct KeyRaw_Capacity;
template <>
struct KeyRaw_Capacity<CmdSet_BinStream> {
    static constexpr uint64_t value = 4 + 3 + 0xFFFF + 2;
};
template <>
struct KeyRaw_Capacity<CmdSet_SModuleBin> {
    static constexpr uint64_t value = MODULE_FRAME_MAX_BEFORE_CRC;
};

/* Raw command: the caller's bytes as one request of the set Set (a byte
   stream for the keys, a module frame for the fingerprint modules) in plain,
   the answer's bytes copied out unread (null resp: length only; too small:
   BUFFER_TOO_SMALL with *respLen unchanged). A missing sender, command or
   length pointer is BASEAPI_INVALID. A length beyond what the set carries
   is ARGUMENTBAD before any byte of the command is read. */
template <class Param, class Set = CmdSet_BinStream, class Sender>
uint32_t KeyRaw_SendCommand(Sender *sender, void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen,
                            uint8_t *resp, uint64_t *respLen)
{
    if (sender == nullptr || cmd == nullptr || respLen == nullptr)
        return COSAPI_RET_BASEAPI_INVALID;
    if (!CallerLength_Fits(0, cmdLen, KeyRaw_Capacity<Set>::value))
        return COSAPI_RET_ARGUMENTBAD;
    Set request;
    uint32_t rc = request.compose(cmd, cmdLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    Set response;
    rc = response.resetInData();
    if (rc != COSAPI_RET_OK)
        return rc;
    Param param;
    rc = sender->sendCommand(devHandle, ctx, nullptr, nullptr, &param, &request, &response);
    if (rc != COSAPI_RET_OK)
        return rc;
    return CmdProtocal::putOutput(response.inData, response.inLen, resp, respLen);
}

#endif
