/*
 * Implements the bank-key operations of RTVBAPI for a card reached through a borrowed
 * BaseAPIEx_CCore sender, turning each call into one or more APDUs through CCoreApdu_Exchange and
 * checking answer lengths before copying them out. Every public operation first runs checkObjects,
 * then validates its arguments, then exchanges, so nothing is sent when either check fails. Long
 * data (work-key crypto, certificates) goes as an opening APDU carrying a 2-byte total, followed
 * by pieces of at most 4000 bytes. Results reach the caller through putOutput32, which also
 * answers length queries.
 */
#include "api/bankkey/RTVBAPI_CCoreTF.h"

#include <string.h>

#include "api/shared/CCoreApdu.h"

namespace {

// Instruction bytes of the card's commands; work-key crypto and certificate writing and reading
// reuse the same INS for the opening APDU and for every piece.
const uint8_t INS_KEY_ID = 0x42;
const uint8_t INS_KEY_LOADED = 0x46;
const uint8_t INS_GEN_KEY_PAIR = 0x48;
const uint8_t INS_EXPORT_PUB_KEY = 0x4A;
const uint8_t INS_IMPORT_MAIN_KEY = 0x4C;
const uint8_t INS_IMPORT_WORK_KEY = 0x4E;
const uint8_t INS_ENCRYPT = 0x50;
const uint8_t INS_DECRYPT = 0x52;
const uint8_t INS_DESTROY = 0x54;
const uint8_t INS_WHO_AM_I = 0x56;
const uint8_t INS_WRITE_CERT = 0x82;
const uint8_t INS_READ_CERT = 0x84;
const uint8_t INS_DELETE_CERT = 0x86;
const uint8_t INS_FREE_SPACE = 0x88;
const uint8_t INS_FLASH_ID = 0x92;

// Largest data piece per APDU, shared by sendPieces and readCert; 9000 bytes go as 4000, 4000 and
// 1000.
const uint64_t PIECE = 4000;
// Exactly this many bytes are read from every keyHeader pointer, so callers must supply at least
// 13.
const uint64_t KEY_HEADER_LEN = 13;
const uint64_t WORK_KEY_LEN = 16;
const uint64_t TOTAL_MAX = 0xFFFF; /* the total length fields are 2 bytes */
const uint64_t CIPHER_BLOCK = 16;  /* the block of the work keys' cipher */
// P1 of a piece: 1 while more pieces follow, 2 on the final one, both when sending and when
// reading.
const uint8_t PIECE_MORE = 1;
const uint8_t PIECE_LAST = 2;

// Only key slots 1 to 3 are accepted; the index travels as a single byte, so checking here also
// keeps the narrowing cast lossless.
bool keyIndexOk(uint32_t keyIndex)
{
    return keyIndex >= 1 && keyIndex <= 3;
}

bool keyTypeOk(uint32_t keyType)
{
    return keyType == 1 || keyType == 2;
}

/* The output rule of the 32-bit lengths: null out asks for the length, a
   smaller capacity is BUFFER_TOO_SMALL with *outLen unchanged. */
uint32_t putOutput32(const uint8_t *bytes, uint64_t n, uint8_t *out, uint32_t *outLen)
{
    if (out == nullptr) {
        *outLen = static_cast<uint32_t>(n);
        return COSAPI_RET_OK;
    }
    // The comparison is done in 64 bits, so an n larger than *outLen can hold is always reported
    // as too small.
    if (*outLen < n)
        return COSAPI_RET_BUFFER_TOO_SMALL;
    if (n > 0)
        memcpy(out, bytes, n);
    *outLen = static_cast<uint32_t>(n);
    return COSAPI_RET_OK;
}

/* Public-key answers: the kind byte, then an RSA key of 1024, 1152 or 2048
   bits (modulus and a 4-byte exponent: 128, 144 or 256 bytes) or an SM2
   point (64 bytes). */
bool publicKeyFits(uint8_t kind, uint64_t answerLen)
{
    // The total counts the kind byte: 129 is 1 + 128, 145 is 1 + 144, 257 is 1 + 256, and an SM2
    // point gives 1 + 64 = 65.
    if (kind == 1)
        return answerLen == 129 || answerLen == 145 || answerLen == 257;
    if (kind == 2)
        return answerLen == 65;
    return false;
}

/* The encrypted piece has the piece's length (a mode that keeps it) or that
   length rounded up to whole cipher blocks (a block mode that pads); any
   other length is not the piece's ciphertext. */
bool cipherFits(uint64_t piece, uint64_t answer)
{
    // Example with 16-byte blocks: a 10-byte piece accepts 10 or 16, while a 4000-byte piece
    // accepts only 4000 since it is already whole blocks.
    return answer == piece || answer == (piece + CIPHER_BLOCK - 1) / CIPHER_BLOCK * CIPHER_BLOCK;
}

/* The identity block carries digit values at offsets 9 to 12: they become
   the characters '0' to '9'. */
void digitsToText(SecureBytes &answer)
{
    // Bytes are shifted in place by 0x30, so a value of 7 becomes '7'; an answer of 9 bytes or
    // fewer is left untouched by the size bound.
    for (size_t i = 9; i <= 12 && i < answer.size(); ++i)
        answer[i] = static_cast<uint8_t>(answer[i] + 0x30);
}

}  // namespace

// The parser is created here and owned by this object, while the sender is only borrowed; copying
// is deleted in the class, so only one object ever deletes the parser.
RTVBAPI_CCoreTF::RTVBAPI_CCoreTF(BaseAPIEx_CCore *sender) : baseAPI(sender), recvParser(new RecvParser_SKF()) {}

RTVBAPI_CCoreTF::~RTVBAPI_CCoreTF()
{
    delete recvParser;
}

// Whatever KeyApdu_CheckObjects reports about baseAPI and recvParser is returned before any
// argument is examined.
uint32_t RTVBAPI_CCoreTF::checkObjects() const
{
    return KeyApdu_CheckObjects(baseAPI, recvParser);
}

// Single point through which every APDU of this class goes; callers pass a null reply when they
// read no answer data.
uint32_t RTVBAPI_CCoreTF::exchange(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, uint8_t p2,
                                   const ApduData &data, CmdSet_UKeyEx *reply)
{
    return CCoreApdu_Exchange(baseAPI, devHandle, ctx, ins, p1, p2, data, reply);
}

uint32_t RTVBAPI_CCoreTF::readOutput(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, uint8_t *out,
                                     uint32_t *outLen, void (*adjust)(SecureBytes &answer))
{
    // outLen is needed even for a length query, so it is checked before anything is sent.
    if (outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_UKeyEx reply;
    uint32_t rc = exchange(devHandle, ctx, ins, p1, 0x00, ApduData(), &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    // The answer is copied into SecureBytes so that adjust can rewrite it before its bytes and
    // length are delivered.
    SecureBytes answer(reply.inData, reply.inData + reply.inLen);
    if (adjust != nullptr)
        adjust(answer);
    return putOutput32(answer.data(), answer.size(), out, outLen);
}

uint32_t RTVBAPI_CCoreTF::sendPieces(void *devHandle, _deviceContext *ctx, uint8_t ins, const uint8_t *data,
                                     uint64_t len, SecureBytes *result, bool (*answerFits)(uint64_t, uint64_t))
{
    // offset advances by each piece, so the loop ends exactly at len; a len of 0 sends nothing and
    // returns OK.
    for (uint64_t offset = 0; offset < len;) {
        const uint64_t piece = len - offset < PIECE ? len - offset : PIECE;
        // Example with len 9000: offsets 0 and 4000 send P1 1, and offset 8000 sends the last 1000
        // bytes with P1 2.
        const uint8_t p1 = offset + piece < len ? PIECE_MORE : PIECE_LAST;
        ApduData d;
        d.put(data + offset, piece);
        CmdSet_UKeyEx reply;
        uint32_t rc = exchange(devHandle, ctx, ins, p1, 0x00, d, result != nullptr ? &reply : nullptr);
        if (rc != COSAPI_RET_OK)
            return rc;
        if (answerFits != nullptr && !answerFits(piece, reply.inLen))
            return COSAPI_RET_IN_DATA_INVALID;
        if (result != nullptr)
            result->insert(result->end(), reply.inData, reply.inData + reply.inLen);
        offset += piece;
    }
    return COSAPI_RET_OK;
}

uint32_t RTVBAPI_CCoreTF::getKeyID(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint8_t *keyId,
                                   uint32_t *keyIdLen)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (!keyIndexOk(keyIndex))
        return COSAPI_RET_ARGUMENTBAD;
    return readOutput(devHandle, ctx, INS_KEY_ID, static_cast<uint8_t>(keyIndex), keyId, keyIdLen);
}

uint32_t RTVBAPI_CCoreTF::keyLoaded(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint8_t *loaded)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (!keyIndexOk(keyIndex) || loaded == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_UKeyEx reply;
    rc = exchange(devHandle, ctx, INS_KEY_LOADED, static_cast<uint8_t>(keyIndex), 0x00, ApduData(), &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    // The answer must be exactly 2 bytes; both are copied raw, so loaded must have room for 2.
    if (reply.inLen != 2)
        return COSAPI_RET_IN_DATA_INVALID;
    memcpy(loaded, reply.inData, 2);
    return COSAPI_RET_OK;
}

uint32_t RTVBAPI_CCoreTF::genKeyPair(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint32_t algorithm,
                                     uint32_t bits)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (!keyIndexOk(keyIndex))
        return COSAPI_RET_ARGUMENTBAD;
    uint8_t p1 = 0, p2 = 0;
    // P1 picks the kind (1 for algorithm 0 at 1024, 1152 or 2048 bits, 2 for algorithm 1 at 256
    // bits) and P2 the size step 0, 1 or 2; any other pair is refused before sending.
    if (algorithm == 0 && bits == 1024)
        p1 = 1, p2 = 0;
    else if (algorithm == 0 && bits == 1152)
        p1 = 1, p2 = 1;
    else if (algorithm == 0 && bits == 2048)
        p1 = 1, p2 = 2;
    else if (algorithm == 1 && bits == 256)
        p1 = 2, p2 = 0;
    else
        return COSAPI_RET_ARGUMENTBAD;
    ApduData d;
    d.u8(static_cast<uint8_t>(keyIndex));
    return exchange(devHandle, ctx, INS_GEN_KEY_PAIR, p1, p2, d, nullptr);
}

uint32_t RTVBAPI_CCoreTF::exportPubKey(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint8_t *pubKey,
                                       uint32_t *pubKeyLen)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (!keyIndexOk(keyIndex) || pubKeyLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_UKeyEx reply;
    rc = exchange(devHandle, ctx, INS_EXPORT_PUB_KEY, static_cast<uint8_t>(keyIndex), 0x00, ApduData(), &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    /* A kind byte, then the key of that kind: an answer without the kind
       byte, of another kind or of another length has no key to deliver. */
    const uint64_t n = reply.inLen;
    // n is checked to be non-zero before inData[0] is read; the delivered key drops the kind byte,
    // so a 257-byte answer yields 256 bytes.
    if (n == 0 || !publicKeyFits(reply.inData[0], n))
        return COSAPI_RET_IN_DATA_INVALID;
    return putOutput32(reply.inData + 1, n - 1, pubKey, pubKeyLen);
}

uint32_t RTVBAPI_CCoreTF::importMainKey(void *devHandle, _deviceContext *ctx, const uint8_t *keyHeader,
                                        const uint8_t *keyBlob, uint32_t keyBlobLen, uint32_t keyLen, uint32_t keyType)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    // keyBlobLen may be any non-zero value, but keyLen must be 16 and is sent to the card as one
    // byte ahead of the blob.
    if (keyHeader == nullptr || keyBlob == nullptr || keyBlobLen == 0 || keyLen != WORK_KEY_LEN || !keyTypeOk(keyType))
        return COSAPI_RET_ARGUMENTBAD;
    ApduData d;
    // Data layout: 13 header bytes, one length byte, then the blob; keyType goes as P2.
    d.put(keyHeader, KEY_HEADER_LEN).u8(static_cast<uint8_t>(keyLen)).put(keyBlob, keyBlobLen);
    return exchange(devHandle, ctx, INS_IMPORT_MAIN_KEY, 0x00, static_cast<uint8_t>(keyType), d, nullptr);
}

uint32_t RTVBAPI_CCoreTF::importWorkKey(void *devHandle, _deviceContext *ctx, const uint8_t *keyHeader,
                                        const uint8_t *key, uint32_t keyLen, uint32_t keyLen2, uint32_t keyType,
                                        uint8_t tailByte1, uint8_t tailByte2)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    // Both lengths must be 16, since exactly 16 key bytes are sent whatever keyLen says.
    if (keyHeader == nullptr || key == nullptr || keyLen != WORK_KEY_LEN || keyLen2 != WORK_KEY_LEN ||
        !keyTypeOk(keyType))
        return COSAPI_RET_ARGUMENTBAD;
    ApduData d;
    // Data layout: 13 header bytes, 16 key bytes, then the two tail bytes as given.
    d.put(keyHeader, KEY_HEADER_LEN).put(key, WORK_KEY_LEN).u8(tailByte1).u8(tailByte2);
    return exchange(devHandle, ctx, INS_IMPORT_WORK_KEY, 0x00, static_cast<uint8_t>(keyType), d, nullptr);
}

uint32_t RTVBAPI_CCoreTF::workKeyCrypt(void *devHandle, _deviceContext *ctx, uint8_t ins, const uint8_t *data,
                                       uint32_t dataLen, const uint8_t *keyHeader, uint8_t *out, uint32_t *outLen)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    /* The total travels in 2 bytes: more data cannot be described to the
       card. */
    if (data == nullptr || keyHeader == nullptr || dataLen == 0 || dataLen > TOTAL_MAX || outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    ApduData first;
    // The opening APDU announces the header and the 2-byte total with P1 0, before any data piece.
    first.put(keyHeader, KEY_HEADER_LEN).u16(dataLen);
    rc = exchange(devHandle, ctx, ins, 0x00, 0x00, first, nullptr);
    if (rc != COSAPI_RET_OK)
        return rc;
    /* A decrypted piece may have lost the padding its ciphertext carried:
       only the encrypted pieces have a length to compare. */
    SecureBytes result;
    // The result size is known only after all pieces return, so a length query with null out still
    // runs the whole exchange with the card.
    rc = sendPieces(devHandle, ctx, ins, data, dataLen, &result, ins == INS_ENCRYPT ? cipherFits : nullptr);
    if (rc != COSAPI_RET_OK)
        return rc;
    return putOutput32(result.data(), result.size(), out, outLen);
}

uint32_t RTVBAPI_CCoreTF::encryptWithWorkKey(void *devHandle, _deviceContext *ctx, const uint8_t *data,
                                             uint32_t dataLen, const uint8_t *keyHeader, uint8_t *out, uint32_t *outLen)
{
    return workKeyCrypt(devHandle, ctx, INS_ENCRYPT, data, dataLen, keyHeader, out, outLen);
}

uint32_t RTVBAPI_CCoreTF::decryptWithWorkKey(void *devHandle, _deviceContext *ctx, const uint8_t *data,
                                             uint32_t dataLen, const uint8_t *keyHeader, uint8_t *out, uint32_t *outLen)
{
    return workKeyCrypt(devHandle, ctx, INS_DECRYPT, data, dataLen, keyHeader, out, outLen);
}

uint32_t RTVBAPI_CCoreTF::destroySEKey(void *devHandle, _deviceContext *ctx)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    /* Every step is sent, so that as much as possible is destroyed; the
       first step that failed is the result. */
    uint32_t first = COSAPI_RET_OK;
    // Steps 0 to 3 go as P1 of INS_DESTROY; a failure at step 1 still lets steps 2 and 3 run, and
    // the step-1 code is the one returned.
    for (uint8_t step = 0; step < 4; ++step) {
        rc = exchange(devHandle, ctx, INS_DESTROY, step, 0x00, ApduData(), nullptr);
        if (first == COSAPI_RET_OK)
            first = rc;
    }
    return first;
}

uint32_t RTVBAPI_CCoreTF::whoAmI(void *devHandle, _deviceContext *ctx, uint8_t *out, uint32_t *outLen)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    return readOutput(devHandle, ctx, INS_WHO_AM_I, 0x00, out, outLen, digitsToText);
}

uint32_t RTVBAPI_CCoreTF::getFlashID(void *devHandle, _deviceContext *ctx, uint8_t *out, uint32_t *outLen)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    return readOutput(devHandle, ctx, INS_FLASH_ID, 0x00, out, outLen);
}

uint32_t RTVBAPI_CCoreTF::writeCert(void *devHandle, _deviceContext *ctx, uint32_t certId, const uint8_t *cert,
                                    uint32_t certLen)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    // The 2-byte total limits a certificate to 65535 bytes, and an empty one is refused.
    if (cert == nullptr || certLen == 0 || certLen > TOTAL_MAX)
        return COSAPI_RET_ARGUMENTBAD;
    ApduData first;
    // Opening APDU: the 2-byte length and 4-byte id in the data, with the id's low byte also sent
    // as P2.
    first.u16(certLen).u32(certId);
    rc = exchange(devHandle, ctx, INS_WRITE_CERT, 0x00, static_cast<uint8_t>(certId), first, nullptr);
    if (rc != COSAPI_RET_OK)
        return rc;
    return sendPieces(devHandle, ctx, INS_WRITE_CERT, cert, certLen, nullptr);
}

uint32_t RTVBAPI_CCoreTF::innerDeleteCert(void *devHandle, _deviceContext *ctx, uint32_t certId, bool all)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d;
    if (!all)
        d.u32(certId);
    return exchange(devHandle, ctx, INS_DELETE_CERT, all ? 0x00 : 0x01, 0x00, d, nullptr);
}

uint32_t RTVBAPI_CCoreTF::deleteCert(void *devHandle, _deviceContext *ctx, uint32_t certId)
{
    return innerDeleteCert(devHandle, ctx, certId, false);
}

uint32_t RTVBAPI_CCoreTF::deleteAllCerts(void *devHandle, _deviceContext *ctx)
{
    return innerDeleteCert(devHandle, ctx, 0, true);
}

uint32_t RTVBAPI_CCoreTF::readCert(void *devHandle, _deviceContext *ctx, uint32_t certId, uint8_t *out,
                                   uint32_t *outLen)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    ApduData first;
    first.u32(certId);
    CmdSet_UKeyEx reply;
    rc = exchange(devHandle, ctx, INS_READ_CERT, 0x00, 0x00, first, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (reply.inLen != 2)
        return COSAPI_RET_IN_DATA_INVALID;
    // The opening answer is the 2-byte total, high byte first: 0x23 0x28 means 9000.
    const uint64_t total = (static_cast<uint64_t>(reply.inData[0]) << 8) | reply.inData[1];
    SecureBytes cert;
    while (cert.size() < total) {
        const uint64_t remaining = total - cert.size();
        const uint64_t wanted = remaining > PIECE ? PIECE : remaining;
        ApduData ask;
        // Each request asks for at most 4000 bytes and sends P1 2 once the rest fits in one piece;
        // a 9000-byte total gives requests of 4000, 4000 and 1000.
        ask.u16(wanted);
        CmdSet_UKeyEx piece;
        rc = exchange(devHandle, ctx, INS_READ_CERT, remaining > PIECE ? PIECE_MORE : PIECE_LAST, 0x00, ask, &piece);
        if (rc != COSAPI_RET_OK)
            return rc;
        /* Each piece is exactly what was asked for: a short or empty one
           would leave the read without progress or the certificate cut. */
        if (piece.inLen != wanted)
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        cert.insert(cert.end(), piece.inData, piece.inData + piece.inLen);
    }
    return putOutput32(cert.data(), cert.size(), out, outLen);
}

uint32_t RTVBAPI_CCoreTF::getFreeSpaceSize(void *devHandle, _deviceContext *ctx, uint32_t *size)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (size == nullptr)
        return COSAPI_RET_RECVPARSER_INVALID;
    CmdSet_UKeyEx reply;
    rc = exchange(devHandle, ctx, INS_FREE_SPACE, 0x00, 0x00, ApduData(), &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    // The answer must be 3 bytes, read high byte first: 0x01 0x00 0x00 means 65536.
    if (reply.inLen != 3)
        return COSAPI_RET_IN_DATA_INVALID;
    *size = (static_cast<uint32_t>(reply.inData[0]) << 16) | (static_cast<uint32_t>(reply.inData[1]) << 8) |
            reply.inData[2];
    return COSAPI_RET_OK;
}
