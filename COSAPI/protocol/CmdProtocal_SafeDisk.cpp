/*
 * Frames the disk commands of a Meriva set. wrapCmd_Meriva and unwrapCmd_Meriva copy the record's
 * rawMode, cdb, cdbLen and direction into a DiskExchange and call wrapDisk or unwrapDisk with the
 * safe-disk flavour. For a write, wrapDisk takes either the raw data bytes or a length-prefixed
 * frame with its CRC (for Sage, a whole 512-byte block with a trailer). It encrypts that with
 * AES-256-ECB when crypt is given and puts it after an envelope made of the command block's length
 * byte and the command block. unwrapDisk decrypts everything received before it reads any field.
 */
#include "protocol/CmdProtocal_SafeDisk.h"

#include <string.h>

#include <new>
#include <vector>

#include "COSAPI.h"
#include "common/CallerLength.h"
#include "common/COSCommon.h"
#include "CommUtil.h"

namespace {
/* Sage controllers carry the frame in one 512-byte block with a trailer. */
const uint64_t kSageBlock = 512;
// The block less its 4 trailer bytes, so the frame and the trailer both fit in kSageBlock.
const uint64_t kSageMaxFrame = 508;
const uint8_t kSageTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};
/* First bytes of a safe disk's answer; a pending answer of a Sage disk. */
const uint8_t kAnswerMarker[4] = {0x00, 0xD0, 0x00, 0x01};
// The output buffer gets this much room beyond the input.
const uint64_t kCipherBlock = 16;

/* AES-256-ECB without padding into a fresh buffer of len + one block. */
uint32_t aesEcb(const CmdCryptParam *crypt, const uint8_t *in, uint64_t len, int encrypt, std::vector<uint8_t> &out)
{
    try {
        // Zero-filled to len + 16; outLen then gives that size to the cipher as its capacity.
        out.assign(len + kCipherBlock, 0);
    } catch (const std::bad_alloc &) {
        return COSAPI_RET_HOST_MEMORY;
    }
    uint64_t outLen = out.size();
    // seal passes 1 here to encrypt and unwrapDisk passes 0 to decrypt.
    uint32_t cu = CommUtil_aes256_ecb(crypt->key, in, len, out.data(), &outLen, 0, encrypt);
    if (cu != COMMUTIL_RET_OK)
        return COSCommon_CommUtilRetConvert(cu);
    // The buffer is cut to the length the cipher reports, and only after checking that this length
    // fits.
    if (outLen > out.size())
        return COSAPI_RET_CRYPTO_FAIL;
    out.resize(outLen);
    return COSAPI_RET_OK;
}

/* The payload as it goes on the wire: encrypted when crypt is given. */
uint32_t seal(const CmdCryptParam *crypt, const uint8_t *in, uint64_t len, std::vector<uint8_t> &out)
{
    // unwrapDisk also comes here with crypt null, just to copy the received bytes.
    if (crypt != nullptr)
        return aesEcb(crypt, in, len, 1, out);
    try {
        out.assign(in, in + len);
    } catch (const std::bad_alloc &) {
        return COSAPI_RET_HOST_MEMORY;
    }
    return COSAPI_RET_OK;
}

uint32_t buildFrame(DiskFlavour flavour, const CmdSet_Meriva *request, std::vector<uint8_t> &frame)
{
    uint64_t n = request->dataLen;
    if (!CallerLength_Fits(10, n, DISK_FRAME_MAX_LENFIELD))
        return COSAPI_RET_DATA_LEN_ERROR;
    uint64_t frameLen = n + DISK_FRAME_OVERHEAD;
    if (flavour == DISK_FLAVOUR_SAGE && frameLen > kSageMaxFrame)
        return COSAPI_RET_DATA_LEN_ERROR;
    try {
        // A Sage frame always fills a whole block, and the bytes between the CRC and the trailer
        // stay zero.
        frame.assign(flavour == DISK_FLAVOUR_SAGE ? kSageBlock : frameLen, 0);
    } catch (const std::bad_alloc &) {
        return COSAPI_RET_HOST_MEMORY;
    }
    uint8_t *f = frame.data();
    // The length field counts the data and 10 more bytes, high byte first: 4 data bytes give 00
    // 0E.
    f[0] = (uint8_t)((n + 10) >> 8);
    f[1] = (uint8_t)(n + 10);
    f[2] = 0x55;
    f[3] = 0xAA;
    f[4] = 0x00;
    f[5] = request->cmd;
    f[6] = 0x00;
    f[7] = 0x00;
    // The data length, high byte first, sits at bytes 8 and 9.
    f[8] = (uint8_t)(n >> 8);
    f[9] = (uint8_t)n;
    if (n > 0)
        memcpy(f + 10, request->data, n);
    // The CRC skips the two length bytes. With n = 4 it covers f[2..13] and goes to f[14] and
    // f[15], high byte first.
    uint16_t crc = crc16_calc(f + 2, 8 + n);
    f[10 + n] = (uint8_t)(crc >> 8);
    f[11 + n] = (uint8_t)crc;
    // The trailer fills the block's last 4 bytes, bytes 508 to 511.
    if (flavour == DISK_FLAVOUR_SAGE)
        memcpy(f + kSageBlock - 4, kSageTrailer, 4);
    return COSAPI_RET_OK;
}
}  // namespace

using F = CmdProtocal_SafeDisk;
/* The kinds this framer handles, in the order their names are compared. */
constexpr CmdProtocal::Kind kKinds[] = {
    CmdProtocal::kind<F::wrapCmd_Meriva, F::unwrapCmd_Meriva>(CMDSET_NAME_MERIVA),
};

uint32_t CmdProtocal_SafeDisk::wrapDisk(DiskFlavour flavour, const CmdCryptParam *crypt, const DiskExchange *exchange,
                                        const CmdSet_Meriva *request, uint8_t *out, uint64_t *outLen)
{
    /* 1. Request checks. */
    if (flavour == DISK_FLAVOUR_SAFEDISK) {
        // The safe disk needs a set. The other flavours accept none, but a given set must have
        // data and a length together or neither.
        if (request == nullptr || (request->dataLen != 0 && request->data == nullptr))
            return COSAPI_RET_ARGUMENTBAD;
    } else if (request != nullptr && ((request->data != nullptr) != (request->dataLen != 0))) {
        return COSAPI_RET_ARGUMENTBAD;
    }
    /* 2. Parameters; the transports take command blocks of at most 16 bytes
     * and the envelope gives the length in one byte. */
    if (exchange == nullptr || exchange->cdb == nullptr || outLen == nullptr || exchange->cdbLen > DISK_CDB_MAX)
        return COSAPI_RET_ARGUMENTBAD;

    /* Raw mode needs a set even for a read; framed mode only for a write. */
    if (request == nullptr && (exchange->rawMode || exchange->direction != 0))
        return COSAPI_RET_ARGUMENTBAD;
    std::vector<uint8_t> payload;
    uint32_t rc = COSAPI_RET_OK;
    // A read (direction 0) carries no payload: the envelope is only the length byte and the
    // command block.
    if (exchange->direction != 0) {
        if (exchange->rawMode) {
            /* 3. Raw mode: the data bytes alone. */
            rc = seal(crypt, request->data, request->dataLen, payload);
        } else {
            /* 4. Framed mode. */
            std::vector<uint8_t> frame;
            rc = buildFrame(flavour, request, frame);
            if (rc == COSAPI_RET_OK)
                rc = seal(crypt, frame.data(), frame.size(), payload);
        }
        if (rc != COSAPI_RET_OK)
            return rc;
    }

    /* 5. Envelope. */
    std::vector<uint8_t> env;
    try {
        env.resize(1 + exchange->cdbLen + payload.size());
    } catch (const std::bad_alloc &) {
        return COSAPI_RET_HOST_MEMORY;
    }
    // cdbLen fits one byte, since it was checked against DISK_CDB_MAX. A 16-byte block and a
    // 20-byte payload give 37 bytes.
    env[0] = (uint8_t)exchange->cdbLen;
    if (exchange->cdbLen > 0)
        memcpy(env.data() + 1, exchange->cdb, exchange->cdbLen);
    if (!payload.empty())
        memcpy(env.data() + 1 + exchange->cdbLen, payload.data(), payload.size());
    return putOutput(env.data(), env.size(), out, outLen);
}

uint32_t CmdProtocal_SafeDisk::unwrapDisk(DiskFlavour flavour, const CmdCryptParam *crypt, const DiskExchange *exchange,
                                          const uint8_t *data, uint64_t len, CmdSet_Meriva *response)
{
    /* 1. */
    if (exchange == nullptr || data == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (flavour == DISK_FLAVOUR_SAFEDISK && response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;

    /* 2. From here on only the decrypted bytes count. */
    std::vector<uint8_t> plain;
    // Either path leaves a separate copy in plain, so the caller's data is never altered.
    uint32_t rc = crypt != nullptr ? aesEcb(crypt, data, len, 0, plain) : seal(nullptr, data, len, plain);
    if (rc != COSAPI_RET_OK)
        return rc;
    const uint8_t *a = plain.data();
    uint64_t alen = plain.size();

    /* 3. Raw mode. */
    if (exchange->rawMode) {
        if (response == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        // In raw mode every decrypted byte goes back unparsed, with no marker or CRC check.
        return putAnswer(response, a, alen);
    }

    /* 4. Markers. */
    bool marked = alen >= 4 && memcmp(a, kAnswerMarker, 4) == 0;
    // The marker means opposite things: a safe-disk answer without it is still waiting, while a
    // Sage answer with it is pending.
    if (flavour == DISK_FLAVOUR_SAFEDISK && !marked)
        return COSAPI_RET_DEV_WAITING;
    if (flavour == DISK_FLAVOUR_SAGE) {
        if (marked)
            return COSAPI_RET_DEV_RESPONSE_PENDING;
        if (response == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
    }

    /* 5. Parse: header, the m payload bytes and the CRC must have arrived. */
    if (alen < DISK_ANSWER_OVERHEAD)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    // m is read from bytes 6 and 7, high byte first. Bounding it first keeps the CRC read at 8 + m
    // and 9 + m inside the received bytes; the subtraction cannot underflow after the check above.
    uint64_t m = ((uint64_t)a[6] << 8) | a[7];
    if (m > alen - DISK_ANSWER_OVERHEAD)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    // Unlike the request, this CRC starts at byte 0. With m = 3 the received CRC is at bytes 11
    // and 12.
    uint16_t crc = crc16_calc(a, DISK_ANSWER_HEADER + m);
    uint16_t got = (uint16_t)((a[8 + m] << 8) | a[9 + m]);
    if (crc != got)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    // The command comes from byte 3 and the status from byte 5.
    response->cmd = a[3];
    response->status = a[5];
    return putAnswer(response, a + DISK_ANSWER_HEADER, m);
}

// Copies the record's fields, including the cdb pointer itself.
static DiskExchange exchangeOf(const ProtocalParam_SafeDisk *p)
{
    return DiskExchange{p->rawMode, p->cdb, p->cdbLen, p->direction};
}

uint32_t CmdProtocal_SafeDisk::wrapCmd_Meriva(const CmdCryptParam *crypt, ProtocalParam_SafeDisk *param,
                                              const CmdSet_Meriva *request, uint8_t *out, uint64_t *outLen)
{
    if (request == nullptr || (request->dataLen != 0 && request->data == nullptr))
        return COSAPI_RET_ARGUMENTBAD;
    if (param == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    DiskExchange ex = exchangeOf(param);
    return wrapDisk(DISK_FLAVOUR_SAFEDISK, crypt, &ex, request, out, outLen);
}

uint32_t CmdProtocal_SafeDisk::unwrapCmd_Meriva(const CmdCryptParam *crypt, ProtocalParam_SafeDisk *param,
                                                const uint8_t *data, uint64_t len, CmdSet_Meriva *response)
{
    // Only the record is checked here; data and response are checked in unwrapDisk.
    if (param == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    DiskExchange ex = exchangeOf(param);
    return unwrapDisk(DISK_FLAVOUR_SAFEDISK, crypt, &ex, data, len, response);
}

CMDPROTOCAL_DISPATCH(CmdProtocal_SafeDisk, kKinds)
