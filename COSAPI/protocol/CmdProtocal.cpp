/*
 * Frames commands for the device families and unframes their answers. dispatchWrap and
 * dispatchUnwrap pick a KindTable row by the command set's name and call its wrap or unwrap
 * function. A module frame carries a header, a 16-bit payload length (high byte first), the
 * payload and a CRC of the payload. In the channel the payload is SM4-CBC ciphertext made by
 * CmdCryptParam, and bit 0 of byte 5 is set. UKey sets are serialised as APDUs and answered with a
 * trailing status word, and binary streams pass through unchanged; every wrapper follows one
 * output rule, prepareOutput.
 */
#include "protocol/CmdProtocal.h"

#include <string.h>
#include <new>
#include <memory>

#include "COSAPI.h"
#include "common/CallerLength.h"
#include "common/COSCommon.h"
#include "CommUtil.h"
#include "protocol/RecvParser_SModule.h"

// Lookup table for crc16_calc, indexed by the low byte of the running CRC xored with the next data
// byte.
extern "C" const uint16_t crc16_ccitt_table[256] = {
    0x0000, 0x1189, 0x2312, 0x329B, 0x4624, 0x57AD, 0x6536, 0x74BF, 0x8C48, 0x9DC1, 0xAF5A, 0xBED3, 0xCA6C, 0xDBE5,
    0xE97E, 0xF8F7, 0x1081, 0x0108, 0x3393, 0x221A, 0x56A5, 0x472C, 0x75B7, 0x643E, 0x9CC9, 0x8D40, 0xBFDB, 0xAE52,
    0xDAED, 0xCB64, 0xF9FF, 0xE876, 0x2102, 0x308B, 0x0210, 0x1399, 0x6726, 0x76AF, 0x4434, 0x55BD, 0xAD4A, 0xBCC3,
    0x8E58, 0x9FD1, 0xEB6E, 0xFAE7, 0xC87C, 0xD9F5, 0x3183, 0x200A, 0x1291, 0x0318, 0x77A7, 0x662E, 0x54B5, 0x453C,
    0xBDCB, 0xAC42, 0x9ED9, 0x8F50, 0xFBEF, 0xEA66, 0xD8FD, 0xC974, 0x4204, 0x538D, 0x6116, 0x709F, 0x0420, 0x15A9,
    0x2732, 0x36BB, 0xCE4C, 0xDFC5, 0xED5E, 0xFCD7, 0x8868, 0x99E1, 0xAB7A, 0xBAF3, 0x5285, 0x430C, 0x7197, 0x601E,
    0x14A1, 0x0528, 0x37B3, 0x263A, 0xDECD, 0xCF44, 0xFDDF, 0xEC56, 0x98E9, 0x8960, 0xBBFB, 0xAA72, 0x6306, 0x728F,
    0x4014, 0x519D, 0x2522, 0x34AB, 0x0630, 0x17B9, 0xEF4E, 0xFEC7, 0xCC5C, 0xDDD5, 0xA96A, 0xB8E3, 0x8A78, 0x9BF1,
    0x7387, 0x620E, 0x5095, 0x411C, 0x35A3, 0x242A, 0x16B1, 0x0738, 0xFFCF, 0xEE46, 0xDCDD, 0xCD54, 0xB9EB, 0xA862,
    0x9AF9, 0x8B70, 0x8408, 0x9581, 0xA71A, 0xB693, 0xC22C, 0xD3A5, 0xE13E, 0xF0B7, 0x0840, 0x19C9, 0x2B52, 0x3ADB,
    0x4E64, 0x5FED, 0x6D76, 0x7CFF, 0x9489, 0x8500, 0xB79B, 0xA612, 0xD2AD, 0xC324, 0xF1BF, 0xE036, 0x18C1, 0x0948,
    0x3BD3, 0x2A5A, 0x5EE5, 0x4F6C, 0x7DF7, 0x6C7E, 0xA50A, 0xB483, 0x8618, 0x9791, 0xE32E, 0xF2A7, 0xC03C, 0xD1B5,
    0x2942, 0x38CB, 0x0A50, 0x1BD9, 0x6F66, 0x7EEF, 0x4C74, 0x5DFD, 0xB58B, 0xA402, 0x9699, 0x8710, 0xF3AF, 0xE226,
    0xD0BD, 0xC134, 0x39C3, 0x284A, 0x1AD1, 0x0B58, 0x7FE7, 0x6E6E, 0x5CF5, 0x4D7C, 0xC60C, 0xD785, 0xE51E, 0xF497,
    0x8028, 0x91A1, 0xA33A, 0xB2B3, 0x4A44, 0x5BCD, 0x6956, 0x78DF, 0x0C60, 0x1DE9, 0x2F72, 0x3EFB, 0xD68D, 0xC704,
    0xF59F, 0xE416, 0x90A9, 0x8120, 0xB3BB, 0xA232, 0x5AC5, 0x4B4C, 0x79D7, 0x685E, 0x1CE1, 0x0D68, 0x3FF3, 0x2E7A,
    0xE70E, 0xF687, 0xC41C, 0xD595, 0xA12A, 0xB0A3, 0x8238, 0x93B1, 0x6B46, 0x7ACF, 0x4854, 0x59DD, 0x2D62, 0x3CEB,
    0x0E70, 0x1FF9, 0xF78F, 0xE606, 0xD49D, 0xC514, 0xB1AB, 0xA022, 0x92B9, 0x8330, 0x7BC7, 0x6A4E, 0x58D5, 0x495C,
    0x3DE3, 0x2C6A, 0x1EF1, 0x0F78,
};

// Table-driven 16-bit CRC that shifts right and starts from 0; an empty input gives 0.
extern "C" uint16_t crc16_calc(const uint8_t *data, size_t len)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < len; i++)
        crc = (uint16_t)(crc16_ccitt_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}

CmdProtocal::CmdProtocal() {}

CmdProtocal::~CmdProtocal() {}

// The base framer has no sync bytes to report or check and refuses both queries.
uint32_t CmdProtocal::getSyncByteLen(uint64_t *)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

uint32_t CmdProtocal::checkSyncBytes(const uint8_t *, uint64_t)
{
    return COSAPI_RET_NOT_SUPPORTED;
}

// Null outLen is ARGUMENTBAD. A null out turns the call into a length query that stores frameLen
// and writes nothing. A short buffer gives BUFFER_TOO_SMALL with *outLen unchanged. Only when
// *write comes back true may the caller fill out.
uint32_t CmdProtocal::prepareOutput(uint64_t frameLen, const uint8_t *out, uint64_t *outLen, bool *write)
{
    *write = false;
    if (outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (out == nullptr) {
        *outLen = frameLen;
        return COSAPI_RET_OK;
    }
    if (*outLen < frameLen)
        return COSAPI_RET_BUFFER_TOO_SMALL;
    *write = true;
    return COSAPI_RET_OK;
}

// Copies a finished frame under the output rule: a 5-byte frame offered a 4-byte buffer gives
// BUFFER_TOO_SMALL and copies nothing.
uint32_t CmdProtocal::putOutput(const uint8_t *frame, uint64_t frameLen, uint8_t *out, uint64_t *outLen)
{
    bool write = false;
    uint32_t rv = prepareOutput(frameLen, out, outLen, &write);
    if (rv != COSAPI_RET_OK || !write)
        return rv;
    if (frameLen > 0)
        memcpy(out, frame, frameLen);
    *outLen = frameLen;
    return COSAPI_RET_OK;
}

// Answer data goes to response->inData, whose capacity is response->inLen on entry; a null inData
// only learns the length. On OK inLen holds count, whether or not anything was copied.
uint32_t CmdProtocal::putAnswer(CmdSet *response, const uint8_t *bytes, uint64_t count)
{
    if (response->inData != nullptr) {
        if (response->inLen < count)
            return COSAPI_RET_BUFFER_TOO_SMALL;
        if (count > 0)
            memcpy(response->inData, bytes, count);
    }
    response->inLen = count;
    return COSAPI_RET_OK;
}

/* The length field of a received module frame and its CRC, checked against
 * the bytes that arrived: the frame (n + 10 bytes) must fit in len, and the
 * last two received bytes must be the CRC of the n payload bytes. */
static uint32_t checkModuleFrame(const uint8_t *data, uint64_t len, uint64_t *payloadLen)
{
    // Bytes 6 and 7 carry the payload length, high byte first.
    const uint64_t n = ((uint64_t)data[6] << 8) | data[7];
    if (n + MODULE_FRAME_OVERHEAD > len)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    // The received CRC is read from the last two bytes of data, high byte first.
    const uint16_t received = (uint16_t)((data[len - 2] << 8) | data[len - 1]);
    if (crc16_calc(data + MODULE_FRAME_HEADER_LEN, (size_t)n) != received)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    *payloadLen = n;
    return COSAPI_RET_OK;
}

/* Once a channel key is in use, the module answers every command in the
 * channel, except a command it could not decrypt, which it refuses in plain.
 * A plain answer is therefore taken only when it is exactly such a refusal: a
 * confirmation code that is not a success, and no data. Anything else in
 * plain (a success, or answer data) cannot come from the module and would let
 * whoever sits on the line report matches, slots or keys. */
static bool plainAnswerAllowed(const uint8_t *payload, uint64_t n)
{
    // A single byte only: the confirmation code, which the module parser must map to a code other
    // than OK.
    return n == 1 && RecvParser_SModule::receiveData2COSRet(payload[0]) != COSAPI_RET_OK;
}

// Stores the CRC high byte first, the order checkModuleFrame reads it in.
static void putCrc(uint8_t *at, const uint8_t *payload, uint64_t payloadLen)
{
    const uint16_t crc = crc16_calc(payload, (size_t)payloadLen);
    at[0] = (uint8_t)(crc >> 8);
    at[1] = (uint8_t)crc;
}

// Largest caller data a module frame of frameRoom bytes can carry once the command byte and, in
// the channel, the padding are allowed for.
uint64_t CmdProtocal::moduleDataRoom(bool channel, uint64_t frameRoom)
{
    // Too small for even an empty frame, so no data fits.
    if (frameRoom < MODULE_FRAME_OVERHEAD)
        return 0;
    /* The length field holds 16 bits and the command byte takes one of
     * them; in the channel PKCS#7 pads the plain payload to whole blocks
     * and adds a block when it fills them, so it stays below a whole number
     * of blocks (at most 0xFFEF bytes in the longest payload). */
    uint64_t payload = frameRoom - MODULE_FRAME_OVERHEAD;
    // Capped at the largest payload the length field allows.
    if (payload > MODULE_FRAME_MAX_PAYLOAD)
        payload = MODULE_FRAME_MAX_PAYLOAD;
    if (channel)
        payload = payload < 16 ? 0 : payload / 16 * 16 - 1;
    // Takes off the command byte; a payload of 0 stays 0.
    return payload == 0 ? 0 : payload - 1;
}

uint32_t CmdProtocal::wrapCmd_SModule(CmdCryptParam *crypt, ProtocalParam *, CmdSet_SModule *request, uint8_t *out,
                                      uint64_t *outLen)
{
    // Null data is allowed only together with a zero length.
    if (request == nullptr || (request->dataLen > 0 && request->data == nullptr) || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;

    /* Longer data is refused before any of it is read, rather than sent
     * with a truncated length. */
    if (!CallerLength_Fits(0, request->dataLen,
                           moduleDataRoom(crypt != nullptr, MODULE_FRAME_MAX_PAYLOAD + MODULE_FRAME_OVERHEAD)))
        return COSAPI_RET_ARGUMENTBAD;
    // The command byte comes before the data in the plain payload.
    const uint64_t plainLen = 1 + request->dataLen;
    // PKCS#7 length, always one block more than the whole blocks the plain payload fills: plain 31
    // gives 32, plain 32 gives 48.
    const uint64_t payloadLen = crypt != nullptr ? (plainLen / 16 + 1) * 16 : plainLen;
    const uint64_t frameLen = payloadLen + MODULE_FRAME_OVERHEAD;

    bool write = false;
    // A length query returns here with frameLen in *outLen, before anything is encrypted.
    uint32_t rv = prepareOutput(frameLen, out, outLen, &write);
    if (rv != COSAPI_RET_OK || !write)
        return rv;

    uint8_t *payload = out + MODULE_FRAME_HEADER_LEN;
    if (crypt == nullptr) {
        payload[0] = request->cmd;
        if (request->dataLen > 0)
            memcpy(payload + 1, request->data, request->dataLen);
    } else {
        /* Plain payload, then room for the ciphertext (plain + one block). */
        std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[plainLen + plainLen + 16]);
        if (!work)
            return COSAPI_RET_HOST_MEMORY;
        // One allocation holds the plain payload and then the ciphertext area of plainLen + 16
        // bytes, matching channelSm4Cbc's capacity rule.
        uint8_t *plain = work.get();
        uint8_t *cipher = plain + plainLen;
        plain[0] = request->cmd;
        if (request->dataLen > 0)
            memcpy(plain + 1, request->data, request->dataLen);
        uint64_t cipherLen = plainLen + 16;
        uint32_t cr = crypt->channelSm4Cbc(1, plain, plainLen, cipher, &cipherLen);
        // The ciphertext must be exactly as long as the length about to be written into the
        // header.
        if (cr == COMMUTIL_RET_OK && cipherLen != payloadLen)
            cr = COMMUTIL_RET_CRYPTO_FINAL_FAIL;
        if (cr != COMMUTIL_RET_OK)
            return COSCommon_CommUtilRetConvert(cr);
        // Copied only after encryption succeeded, so a failed encryption returns before any header
        // byte is written.
        memcpy(payload, cipher, payloadLen);
    }

    // Fixed leading header bytes, followed by the channel flag and the payload length.
    out[0] = 0xEF;
    out[1] = 0x01;
    out[2] = 0xFF;
    out[3] = 0xFF;
    out[4] = 0x00;
    // Bit 0 of byte 5 marks a channel frame; unwrapCmd_SModule and lateAnswerInTheChannel test it.
    out[5] = crypt != nullptr ? 0x01 : 0x00;
    out[6] = (uint8_t)(payloadLen >> 8);
    out[7] = (uint8_t)payloadLen;
    // The CRC covers the payload as sent (the ciphertext in the channel) and follows it directly.
    putCrc(payload + payloadLen, payload, payloadLen);
    *outLen = frameLen;
    return COSAPI_RET_OK;
}

// Checks in this order: null data, then a length with no byte beyond the frame overhead, then a
// null response.
uint32_t CmdProtocal::checkModuleAnswer(const uint8_t *data, uint64_t len, const CmdSet *response)
{
    if (data == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (len <= MODULE_FRAME_OVERHEAD)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    if (response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return COSAPI_RET_OK;
}

// True when the connection holds no channel key but a module answer arrives with the channel flag
// set; the length check guards the read of byte 5.
bool CmdProtocal::lateAnswerInTheChannel(const CmdCryptParam *crypt, const uint8_t *frame, uint64_t len,
                                         const CmdSet *response)
{
    return crypt == nullptr && response != nullptr && response->getName() == CMDSET_NAME_SMODULE && frame != nullptr &&
           len > 5 && (frame[5] & 0x01) != 0;
}

uint32_t CmdProtocal::unwrapCmd_SModule(CmdCryptParam *crypt, ProtocalParam *, const uint8_t *data, uint64_t len,
                                        CmdSet_SModule *response)
{
    uint32_t rv = checkModuleAnswer(data, len, response);
    if (rv != COSAPI_RET_OK)
        return rv;

    uint64_t n = 0;
    rv = checkModuleFrame(data, len, &n);
    if (rv != COSAPI_RET_OK)
        return rv;
    const uint8_t *payload = data + MODULE_FRAME_HEADER_LEN;

    const uint8_t *plain = payload;
    uint64_t plainLen = n;
    std::unique_ptr<uint8_t[]> work;
    // A channel answer is decrypted with the connection's key; without one the frame cannot be
    // read.
    if (data[5] & 0x01) {
        if (crypt == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        // An empty payload has nothing to decrypt, and channelSm4Cbc refuses zero-length input.
        if (n == 0)
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        // Decryption never yields more than its input, and n + 16 meets channelSm4Cbc's capacity
        // check.
        work.reset(new (std::nothrow) uint8_t[n + 16]);
        if (!work)
            return COSAPI_RET_HOST_MEMORY;
        plainLen = n + 16;
        uint32_t cr = crypt->channelSm4Cbc(0, payload, n, work.get(), &plainLen);
        if (cr != COMMUTIL_RET_OK)
            return COSCommon_CommUtilRetConvert(cr);
        plain = work.get();
    } else if (crypt != nullptr && !plainAnswerAllowed(payload, n)) {
        // On a channel connection a plain frame is accepted only as a bare refusal
        // (plainAnswerAllowed).
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    }
    /* The confirmation code must be there before anything is read. */
    if (plainLen == 0)
        return COSAPI_RET_RECEIVE_DATA_INVALID;

    // The first plain byte is the confirmation code; the rest is answer data.
    response->status = plain[0];
    return putAnswer(response, plain + 1, plainLen - 1);
}

uint32_t CmdProtocal::wrapCmd_SModuleBin(CmdCryptParam *, ProtocalParam *, CmdSet_SModuleBin *request, uint8_t *out,
                                         uint64_t *outLen)
{
    // The caller supplies a whole frame without its CRC, header included, with at least one
    // payload byte after the header.
    if (request == nullptr || request->dataLen < MODULE_FRAME_HEADER_LEN + 1 || request->data == nullptr ||
        outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    /* Header and a payload of a 16-bit length; the CRC comes on top. */
    if (!CallerLength_Fits(0, request->dataLen, MODULE_FRAME_MAX_BEFORE_CRC))
        return COSAPI_RET_ARGUMENTBAD;
    // Two CRC bytes are appended to the caller's bytes.
    const uint64_t frameLen = request->dataLen + 2;
    bool write = false;
    uint32_t rv = prepareOutput(frameLen, out, outLen, &write);
    if (rv != COSAPI_RET_OK || !write)
        return rv;
    memcpy(out, request->data, request->dataLen);
    // The CRC covers only the bytes after the header, the same span checkModuleFrame checks on the
    // answer.
    putCrc(out + request->dataLen, request->data + MODULE_FRAME_HEADER_LEN, request->dataLen - MODULE_FRAME_HEADER_LEN);
    *outLen = frameLen;
    return COSAPI_RET_OK;
}

uint32_t CmdProtocal::unwrapCmd_SModuleBin(CmdCryptParam *, ProtocalParam *, const uint8_t *data, uint64_t len,
                                           CmdSet_SModuleBin *response)
{
    if (data == nullptr || len <= MODULE_FRAME_OVERHEAD || response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    uint64_t n = 0;
    uint32_t rv = checkModuleFrame(data, len, &n);
    if (rv != COSAPI_RET_OK)
        return rv;
    // Hands back the whole frame, header included, minus only the CRC; nothing is decrypted here.
    return putAnswer(response, data, len - 2);
}

uint32_t CmdProtocal::wrapCmd_BinStream(CmdCryptParam *, ProtocalParam *, CmdSet_BinStream *request, uint8_t *out,
                                        uint64_t *outLen)
{
    if (request == nullptr || (request->dataLen > 0 && request->data == nullptr) || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // Bytes pass through unchanged under the output rule; empty data with a buffer gives a zero
    // length.
    return putOutput(request->data, request->dataLen, out, outLen);
}

uint32_t CmdProtocal::unwrapCmd_BinStream(CmdCryptParam *, ProtocalParam *, const uint8_t *data, uint64_t len,
                                          CmdSet_BinStream *response)
{
    if (data == nullptr || response == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // The whole answer, of any length including zero, becomes answer data.
    return putAnswer(response, data, len);
}

/* Serialises an APDU set straight into the caller's buffer, under the
 * output rule. */
template <class Set>
static uint32_t wrapApdu(Set *request, uint8_t *out, uint64_t *outLen)
{
    // Two passes: the first serialize, with a null buffer, only measures, so a length query never
    // builds the APDU.
    uint64_t apduLen = 0;
    uint32_t rv = request->serialize(nullptr, &apduLen);
    if (rv != COSAPI_RET_OK)
        return rv;
    bool write = false;
    rv = CmdProtocal::prepareOutput(apduLen, out, outLen, &write);
    if (rv != COSAPI_RET_OK || !write)
        return rv;
    // The second pass writes at most apduLen bytes and reports how many it wrote.
    uint64_t written = apduLen;
    rv = request->serialize(out, &written);
    if (rv != COSAPI_RET_OK)
        return rv;
    *outLen = written;
    return COSAPI_RET_OK;
}

uint32_t CmdProtocal::wrapCmd_UKey(CmdCryptParam *, ProtocalParam *, CmdSet_UKey *request, uint8_t *out,
                                   uint64_t *outLen)
{
    if (request == nullptr || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // APDU cases 3 and 4 carry a data field of lc bytes, so they need data when lc is nonzero.
    if ((request->apduCase == 3 || request->apduCase == 4) && request->lc > 0 && request->data == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return wrapApdu(request, out, outLen);
}

uint32_t CmdProtocal::wrapCmd_UKeyEx(CmdCryptParam *, ProtocalParam *, CmdSet_UKeyEx *request, uint8_t *out,
                                     uint64_t *outLen)
{
    if (request == nullptr || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return wrapApdu(request, out, outLen);
}

uint32_t CmdProtocal::wrapCmd_UKeyEx_LittleEndian(CmdCryptParam *, ProtocalParam *, CmdSet_UKeyEx_LittleEndian *request,
                                                  uint8_t *out, uint64_t *outLen)
{
    if (request == nullptr || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return wrapApdu(request, out, outLen);
}

// The last two bytes are the status word, high byte first: bytes 0x6A 0x82 give 0x6A82. Everything
// before them is answer data, and fewer than two bytes cannot hold a status word.
uint32_t CmdProtocal::unwrapStatusWord(const uint8_t *data, uint64_t len, CmdSet *response, uint16_t *sw)
{
    if (data == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (len < 2)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    if (response == nullptr || sw == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    *sw = (uint16_t)((data[len - 2] << 8) | data[len - 1]);
    return putAnswer(response, data, len - 2);
}

uint32_t CmdProtocal::unwrapCmd_UKey(CmdCryptParam *, ProtocalParam *, const uint8_t *data, uint64_t len,
                                     CmdSet_UKey *response)
{
    // A null response passes a null sw, which unwrapStatusWord refuses after its data checks.
    return unwrapStatusWord(data, len, response, response != nullptr ? &response->sw : nullptr);
}

uint32_t CmdProtocal::unwrapCmd_UKeyEx(CmdCryptParam *, ProtocalParam *, const uint8_t *data, uint64_t len,
                                       CmdSet_UKeyEx *response)
{
    return unwrapStatusWord(data, len, response, response != nullptr ? &response->sw : nullptr);
}

uint32_t CmdProtocal::unwrapCmd_UKeyEx_LittleEndian(CmdCryptParam *, ProtocalParam *, const uint8_t *data, uint64_t len,
                                                    CmdSet_UKeyEx_LittleEndian *response)
{
    return unwrapStatusWord(data, len, response, response != nullptr ? &response->sw : nullptr);
}

// Linear scan on the set's name, where the first matching row wins. A row that needs the protocol
// record refuses a null param, a name with no row gives CMDSET_UNSUPPORTED, and *row is set only
// on OK.
uint32_t CmdProtocal::KindTable::select(const CmdSet *set, const ProtocalParam *param, const Kind **row) const
{
    if (set == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    for (size_t i = 0; i < count; i++) {
        if (set->getName() != rows[i].name)
            continue;
        if (rows[i].record == Record::required && param == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        *row = &rows[i];
        return COSAPI_RET_OK;
    }
    return COSAPI_RET_CMDSET_UNSUPPORTED;
}

// select checks the set and param before the row's wrap function runs; the table is taken by
// value.
uint32_t CmdProtocal::dispatchWrap(KindTable kinds, CmdCryptParam *crypt, ProtocalParam *param, CmdSet *request,
                                   uint8_t *out, uint64_t *outLen)
{
    const Kind *row = nullptr;
    uint32_t rv = kinds.select(request, param, &row);
    return rv != COSAPI_RET_OK ? rv : row->wrap(crypt, param, request, out, outLen);
}

uint32_t CmdProtocal::dispatchUnwrap(KindTable kinds, CmdCryptParam *crypt, ProtocalParam *param, const uint8_t *data,
                                     uint64_t len, CmdSet *response)
{
    const Kind *row = nullptr;
    // Selection goes by the response set's name, so the caller's response object decides how the
    // bytes are read.
    uint32_t rv = kinds.select(response, param, &row);
    return rv != COSAPI_RET_OK ? rv : row->unwrap(crypt, param, data, len, response);
}
