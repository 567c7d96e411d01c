/*
 * Implements the smart-key operations over a USB key sender. Most operations follow one path.
 * begin checks the two members and the caller's required pointers. An ApduData is built within the
 * room of one HID message. exchange composes and sends it through KeyApdu_Exchange under the SKF
 * protocol record. Answers are read back with ApduReader and handed out through
 * CmdProtocal::putOutput. A few commands are protected on the host. PIN verification encrypts a
 * challenge fetched from the key under a key derived from the PIN. PIN changes and device-key
 * changes append a CBC MAC computed by doCmdMAC over the serialised command; its IV starts with a
 * fresh challenge. Each challenge and the command that depends on it run inside one
 * DeviceTransaction.
 */
#include "api/skf/SKFAPI_SKFKey.h"

#include <string.h>

#include "api/shared/ApduReader.h"
#include "common/COSCommon.h"
#include "common/DeviceTransaction.h"
#include "protocol/CmdProtocal.h"
#include "CommUtil.h"
#include "CommUtil_Crypto.h"
#include "api/shared/KeyApdu.h"

namespace {

// CLA of every command sent without a MAC, through command, query and listOutput.
const uint8_t CLA = 0x80;
const uint8_t CLA_MAC = 0x84;      /* CLA of a command that carries a MAC */
const uint64_t NO_LE = APDU_NO_LE; /* the forms without Le */

// A PIN of exactly 16 bytes fills the buffer; an empty PIN leaves 16 zero bytes, which pinKey
// still hashes into a key.
const uint64_t PIN_MAX = 16; /* the PIN buffer of the PIN key */
const uint64_t KEY_LEN = 16; /* SM4 keys: PIN keys, the device authentication key */
const uint64_t MAC_LEN = 4;
const uint64_t CHALLENGE_LEN = 8;
const uint64_t CONTAINER_NAME_MAX = 64;
const uint64_t LABEL_MAX = 32;
// Bound of every value this file writes with u16 (offsets, sizes, name, IV and signature lengths).
// A larger value is refused rather than cut to its low 16 bits.
const uint64_t FIELD16_MAX = 0xFFFF; /* 16-bit length and offset fields */
/* The key's HID message, which carries one command whole: each command's
   data is built within what the message leaves beside the header, the Lc
   and, for a command with Le, the Le (ApduData), so that a longer field is
   refused before a byte of it is read. */
const uint64_t MESSAGE_MAX = BaseAPIEx_USBKey::kMessageMax;
// For 2048 bits the blob's full-length fields take 256 bytes and its half-length fields 128 bytes;
// the RSA methods compute these sizes as bits/8 and bits/16.
const uint64_t RSA_BITS_MAX = 2048; /* what the private-key blob holds */
// Length of C3 in the SM2 ciphertext layout that putCipherBlock writes and cipherAnswer reads: C1,
// then C3, then C2.
const uint64_t C3_LEN = 32;
const uint64_t SM2_BITS = 256;       /* the size of every SM2 value the key hands out */
const uint64_t SESSION_KEY_LEN = 16; /* the keys of SM1, SSF33 and SM4, all session keys */

// Family bits sit in the second byte and mode bits in the low byte, so ALG_SM4_CBC (0x402) is
// FAMILY_SM4 with mode 0x02.
const uint32_t FAMILY_SM1 = 0x100;
const uint32_t FAMILY_SSF33 = 0x200;
const uint32_t FAMILY_SM4 = 0x400;
const uint32_t ALG_SM4_ECB = 0x401;
const uint32_t ALG_SM4_CBC = 0x402;
const uint32_t ALG_SM4_CFB = 0x404;
const uint32_t ALG_SM4_OFB = 0x408;
// Hash identifiers 1, 2 and 4 have a zero second byte, so isBlockCipher never takes them for
// cipher ids, and getAlgBlockLen can serve both kinds.
const uint32_t HASH_SM3 = 1;
const uint32_t HASH_SHA1 = 2;
const uint32_t HASH_SHA256 = 4;
const uint32_t ALG_RSA = 0x00010000;

/* The fifteen block-cipher identifiers: one family bit and one mode bit. */
bool isBlockCipher(uint32_t algId)
{
    // Splits the id into its family and mode bytes; for example 0x402 gives family 0x400 and mode
    // 0x02.
    const uint32_t family = algId & 0xFF00u;
    const uint32_t mode = algId & 0xFFu;
    const bool familyOk = family == FAMILY_SM1 || family == FAMILY_SSF33 || family == FAMILY_SM4;
    // Exactly one of five mode bits must be set. Three families times five modes gives the fifteen
    // accepted ids.
    const bool modeOk = mode == 0x01 || mode == 0x02 || mode == 0x04 || mode == 0x08 || mode == 0x10;
    // Any bit above the low 16 refuses the id, so 0x10401 fails even though its low half is SM4
    // ECB.
    return (algId & ~0xFFFFu) == 0 && familyOk && modeOk;
}

/* P2 of the digest commands and of the RSA signatures. */
bool hashCode(uint32_t hashAlg, uint8_t *code)
{
    // Maps the hash ids 1, 2 and 4 to codes 1, 2 and 3. checkHashAlg, digestInit and the RSA
    // signatures all rely on this mapping to validate and encode the algorithm.
    switch (hashAlg) {
    case HASH_SM3:
        *code = 1;
        return true;
    case HASH_SHA1:
        *code = 2;
        return true;
    case HASH_SHA256:
        *code = 3;
        return true;
    default:
        return false;
    }
}

/* P2 of the device-authentication commands; SM1 is tested first. */
bool authFamilyCode(uint32_t algId, uint8_t *p2)
{
    // Tests single family bits, not the whole id, and ignores the mode. An id with both the SM1
    // and SSF33 bits (0x301) gives 2, and any id without one of the three family bits is refused.
    if (algId & FAMILY_SM1)
        *p2 = 2;
    else if (algId & FAMILY_SM4)
        *p2 = 0;
    else if (algId & FAMILY_SSF33)
        *p2 = 1;
    else
        return false;
    return true;
}

/* The key of a PIN: the PIN in 16 zero bytes, then the first 16 bytes of
   their SHA-1. A longer PIN does not fit the buffer and is refused. */
uint32_t pinKey(const uint8_t *pin, uint64_t pinLen, SecureBytes &key)
{
    // The length is checked before any hashing, so an over-long PIN costs nothing and leaves key
    // untouched.
    if (pinLen > PIN_MAX)
        return COSAPI_RET_ARGUMENTBAD;
    SecureBytes padded(PIN_MAX, 0);
    if (pinLen > 0)
        memcpy(padded.data(), pin, pinLen);
    // SHA-1 yields 20 bytes; n carries the buffer's capacity in and the produced length out.
    SecureBytes digest(20);
    uint64_t n = digest.size();
    uint32_t rc = CommUtil_sha1(padded.data(), padded.size(), digest.data(), &n);
    if (rc != COMMUTIL_RET_OK)
        return COSCommon_CommUtilRetConvert(rc);
    // Only the first KEY_LEN (16) of the 20 digest bytes become the SM4 key.
    key.assign(digest.begin(), digest.begin() + KEY_LEN);
    return COSAPI_RET_OK;
}

/* A PIN in 16 zero bytes, as the new PIN travels inside the block. */
uint32_t paddedPin(const uint8_t *pin, uint64_t pinLen, SecureBytes &out)
{
    if (pinLen > PIN_MAX)
        return COSAPI_RET_ARGUMENTBAD;
    // The result is always 16 bytes whatever pinLen is. A 16-byte PIN therefore leaves no zero
    // byte to mark its end inside the block.
    out.assign(PIN_MAX, 0);
    if (pinLen > 0)
        memcpy(out.data(), pin, pinLen);
    return COSAPI_RET_OK;
}

/* Whether an answered SM2 size is the one expected (the caller's where it
   names one, else SM2_BITS). A size without whole bytes per coordinate,
   0 included, fits no key: C1, a point or a signature of it would be empty
   or cut. */
bool sm2Size(uint64_t answered, uint64_t expected)
{
    // Called with expected equal to answered, it only checks for a non-zero whole-byte size. For
    // example, 256 passes and gives 32-byte coordinates; 0 and 250 fail.
    return expected != 0 && expected % 8 == 0 && answered == expected;
}

/* Appends a raw SM2 ciphertext C1 | C3 | C2 as the cipher block of the
   wire: C1, C3, the length of C2 (4 bytes), C2. A ciphertext too short to
   hold C1 and C3 is refused. The whole block is compared with the room
   left before C1 and C3 are taken: a stated length that the command cannot
   carry leaves every byte of the ciphertext unread. */
bool putCipherBlock(ApduData &d, uint32_t bits, const uint8_t *cipher, uint64_t cipherLen)
{
    // C1 is the point X | Y, each half bits/8 bytes: 64 bytes for 256 bits. The ciphertext must
    // then hold at least 96 bytes before any C2.
    const uint64_t c1 = bits / 4;
    if (cipher == nullptr || cipherLen < c1 + C3_LEN)
        return false;
    // The block is cipherLen + 4 bytes, because the 4-byte C2 length is inserted between C3 and
    // C2. For 256 bits and a 112-byte ciphertext: 64 of C1, 32 of C3, the value 16, then 16 of C2.
    d.whole(4, cipherLen)
        .put(cipher, c1 + C3_LEN)
        .u32(cipherLen - c1 - C3_LEN)
        .put(cipher + c1 + C3_LEN, cipherLen - c1 - C3_LEN);
    return true;
}

}  // namespace

/* One command of a session-key step: instruction, Le (or none), whether the
   data must be given (else it is appended only when given with a length),
   whether the answer's data is the output. */
struct SKFAPI_SKFKey::Step {
    uint8_t ins;
    // Either NO_LE for a form without Le, or the Le the step sends: 0 for encrypt, LE_MAC for the
    // MAC outputs.
    uint64_t le;
    // When false, data is optional: it is appended only when it is non-null and non-empty.
    bool dataRequired;
    // When false, the step is sent with command and no reply buffer; when true, its answer goes
    // out through listOutput.
    bool hasOutput;
};

// Creates the receive parser here; the destructor deletes it. The sender is only stored.
SKFAPI_SKFKey::SKFAPI_SKFKey(BaseAPIEx_USBKey *sender) : baseAPI(sender), recvParser(new RecvParser_SKF()) {}

SKFAPI_SKFKey::~SKFAPI_SKFKey()
{
    delete recvParser;
}

/* ---- Skeleton ------------------------------------------------------------ */

uint32_t SKFAPI_SKFKey::checkObjects() const
{
    // Checks both members through KeyApdu_CheckObjects. Every public operation starts with this
    // check, either through begin or directly.
    return KeyApdu_CheckObjects(baseAPI, recvParser);
}

// The member check comes first, so a missing sender or parser wins over a null argument. An empty
// list performs only the member check.
uint32_t SKFAPI_SKFKey::begin(std::initializer_list<const void *> required) const
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    for (const void *p : required)
        if (p == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
    return COSAPI_RET_OK;
}

uint32_t SKFAPI_SKFKey::exchange(void *devHandle, _deviceContext *ctx, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                                 const ApduData &data, CmdSet_UKeyEx *reply)
{
    CmdSet_UKeyEx request;
    // Composition reports any failure ApduData recorded while building the data, such as a field
    // beyond the message room. Nothing is sent in that case.
    uint32_t rc = data.compose(request, cla, ins, p1, p2);
    if (rc != COSAPI_RET_OK)
        return rc;
    // When the caller reads no answer data, a local record takes the answer. The final flag tells
    // KeyApdu_Exchange whether a reply was asked for, so only the status then matters.
    CmdSet_UKeyEx statusOnly;
    return KeyApdu_Exchange<ProtocalParam_USBSKFKey>(baseAPI, nullptr, devHandle, ctx, &request,
                                                     reply != nullptr ? reply : &statusOnly, reply != nullptr);
}

uint32_t SKFAPI_SKFKey::command(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, uint8_t p2,
                                const ApduData &data)
{
    // A command whose only result is its status.
    return exchange(devHandle, ctx, CLA, ins, p1, p2, data, nullptr);
}

uint32_t SKFAPI_SKFKey::query(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, uint8_t p2,
                              const ApduData &data, CmdSet_UKeyEx *reply)
{
    // A command whose answer data the caller reads from reply.
    return exchange(devHandle, ctx, CLA, ins, p1, p2, data, reply);
}

uint32_t SKFAPI_SKFKey::listOutput(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, uint8_t p2,
                                   const ApduData &data, uint8_t *out, uint64_t *outLen)
{
    CmdSet_UKeyEx reply;
    // Every call sends the command again, including a call that only asks for the output length.
    // The key performs the operation each time.
    uint32_t rc = query(devHandle, ctx, ins, p1, p2, data, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    return CmdProtocal::putOutput(reply.inData, reply.inLen, out, outLen);
}

/* ---- Support operations -------------------------------------------------- */

uint32_t SKFAPI_SKFKey::checkSignType(uint8_t signType)
{
    // Type 1 signs with a user id, as eccSignData builds it; type 2 signs the data alone.
    return signType == 1 || signType == 2 ? COSAPI_RET_OK : COSAPI_RET_ARGUMENTBAD;
}

uint32_t SKFAPI_SKFKey::checkPinType(uint8_t pinType)
{
    return pinType == PIN_TYPE_ADMIN || pinType == PIN_TYPE_USER ? COSAPI_RET_OK : COSAPI_RET_ARGUMENTBAD;
}

uint32_t SKFAPI_SKFKey::checkPaddingType(uint8_t paddingType)
{
    // Only the two padding values 0 and 1 are accepted.
    return paddingType == 0 || paddingType == 1 ? COSAPI_RET_OK : COSAPI_RET_ARGUMENTBAD;
}

uint32_t SKFAPI_SKFKey::checkHashAlg(uint32_t hashAlg)
{
    uint8_t code;
    return hashCode(hashAlg, &code) ? COSAPI_RET_OK : COSAPI_RET_ARGUMENTBAD;
}

// Returns the digest length for hash ids and 16 for the fifteen block ciphers. For example,
// HASH_SHA1 gives 20, ALG_SM4_CBC gives 16 and ALG_RSA is refused.
uint32_t SKFAPI_SKFKey::getAlgBlockLen(uint32_t algId, uint64_t *blockLen)
{
    if (blockLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (algId == HASH_SM3 || algId == HASH_SHA256)
        *blockLen = 32;
    else if (algId == HASH_SHA1)
        *blockLen = 20;
    else if (isBlockCipher(algId))
        *blockLen = 16;
    else
        return COSAPI_RET_ARGUMENTBAD;
    return COSAPI_RET_OK;
}

// Every accepted block cipher takes a 16-byte key; SM1 and SSF33 ids are answered here even though
// encryptCmd computes only SM4.
uint32_t SKFAPI_SKFKey::getAlgKeyLen(uint32_t algId, uint64_t *keyLen)
{
    if (keyLen == nullptr || !isBlockCipher(algId))
        return COSAPI_RET_ARGUMENTBAD;
    *keyLen = 16;
    return COSAPI_RET_OK;
}

// SM4 encryption on the host; the device handle and context are not used. raw encrypts src as it
// is, so its length is the output length. Otherwise the block is the 2-byte length (low byte
// first), the data, 0x80 and zeros up to whole blocks.
uint32_t SKFAPI_SKFKey::encryptCmd(void *, _deviceContext *, uint32_t algId, const uint8_t *key, uint64_t keyLen,
                                   const uint8_t *iv, uint64_t ivLen, const uint8_t *src, uint64_t srcLen, uint8_t *out,
                                   uint64_t *outLen, bool raw)
{
    if (outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    uint64_t size = srcLen;
    if (!raw) {
        uint64_t blockLen = 0;
        uint32_t rc = getAlgBlockLen(algId, &blockLen);
        if (rc != COSAPI_RET_OK)
            return rc;
        // Always leaves at least one byte for 0x80. For example, srcLen 8 gives ((10/16)+1)*16 =
        // 16, which is 2 + 8 + 1 bytes plus 5 zeros; srcLen 16 gives 32.
        size = ((srcLen + 2) / blockLen + 1) * blockLen;
    }
    // Two-call convention that changeDevAuthKey, verifyPin and changePinWith follow. A null out
    // reports the size with OK; a short buffer reports it with BUFFER_TOO_SMALL.
    if (out == nullptr || *outLen < size) {
        const uint32_t rc = out == nullptr ? COSAPI_RET_OK : COSAPI_RET_BUFFER_TOO_SMALL;
        *outLen = size;
        return rc;
    }
    // Checked after the size is reported, so a length query needs no source.
    if (src == nullptr && srcLen > 0)
        return COSAPI_RET_ARGUMENTBAD;

    typedef uint32_t (*WithIv)(const uint8_t *, const uint8_t *, const uint8_t *, uint64_t, uint8_t *, uint64_t *,
                               int32_t, int32_t);
    // A null cipher means ECB. Only the four SM4 ids continue; other accepted block ciphers get
    // NOT_SUPPORTED here.
    WithIv cipher = nullptr;
    switch (algId) {
    case ALG_SM4_ECB:
        break;
    case ALG_SM4_CBC:
        cipher = CommUtil_sm4_cbc;
        break;
    case ALG_SM4_CFB:
        cipher = CommUtil_sm4_cfb;
        break;
    case ALG_SM4_OFB:
        cipher = CommUtil_sm4_ofb;
        break;
    default:
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* The key is read as 16 bytes and the IV as 16: shorter ones would be
       read past their end. */
    if ((key != nullptr && keyLen < KEY_LEN) || (cipher != nullptr && iv != nullptr && ivLen < 16))
        return COSAPI_RET_ARGUMENTBAD;

    SecureBytes block;
    if (raw) {
        block.assign(src, src + srcLen);
    } else {
        block.assign(size, 0);
        // The length is written low byte first, and only its low 16 bits are kept.
        block[0] = static_cast<uint8_t>(srcLen);
        block[1] = static_cast<uint8_t>(srcLen >> 8);
        if (srcLen > 0)
            memcpy(block.data() + 2, src, srcLen);
        block[2 + srcLen] = 0x80;
    }
    // The output buffer has 16 spare bytes beyond size; only the first size bytes are copied out.
    SecureBytes work(size + 16);
    uint64_t workLen = work.size();
    // Only a raw call with an empty source makes the block empty, and then no pointer into it is
    // passed.
    const uint8_t *in = block.empty() ? nullptr : block.data();
    uint32_t rc = cipher == nullptr ? CommUtil_sm4_ecb(key, in, size, work.data(), &workLen, 0, 1)
                                    : cipher(key, iv, in, size, work.data(), &workLen, 0, 1);
    if (rc != COMMUTIL_RET_OK)
        return COSCommon_CommUtilRetConvert(rc);
    memcpy(out, work.data(), size);
    *outLen = size;
    return COSAPI_RET_OK;
}

// Checks run in this order: members, algorithm, macLen, then the size query. So a caller can learn
// the 4-byte MAC length before giving a key or a command.
uint32_t SKFAPI_SKFKey::doCmdMAC(void *devHandle, _deviceContext *ctx, uint32_t algId, const uint8_t *key,
                                 uint64_t keyLen, const uint8_t *cmd, uint64_t cmdLen, uint8_t *mac, uint64_t *macLen)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    uint64_t blockLen = 0;
    rc = getAlgBlockLen(algId, &blockLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (macLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (mac == nullptr || *macLen < MAC_LEN) {
        rc = mac == nullptr ? COSAPI_RET_OK : COSAPI_RET_BUFFER_TOO_SMALL;
        *macLen = MAC_LEN;
        return rc;
    }
    /* A serialised command of the data-only form: header, 00, Lc, Lc bytes. */
    if (key == nullptr || keyLen < KEY_LEN || cmd == nullptr || cmdLen < 7)
        return COSAPI_RET_ARGUMENTBAD;
    // The command has the data-only extended form: CLA INS P1 P2 00, then Lc high and low, then
    // the data. Lc is read big-endian from bytes 5 and 6.
    const uint64_t lc = (static_cast<uint64_t>(cmd[5]) << 8) | cmd[6];
    // The stated Lc must lie within cmdLen; bytes after the data, if any, do not enter the MAC.
    if (cmdLen < 7 + lc)
        return COSAPI_RET_ARGUMENTBAD;

    // The IV is one block long: its first 8 bytes are a fresh challenge from the key and the rest
    // are zeros. The key checks the MAC against the same challenge.
    SecureBytes iv(blockLen, 0);
    rc = genRandom(devHandle, ctx, iv.data(), CHALLENGE_LEN);
    if (rc != COSAPI_RET_OK)
        return rc;
    // Only ids with the SM4 family bit continue, and the chain below is always SM4 CBC, whatever
    // mode the id names.
    if ((algId & FAMILY_SM4) == 0)
        return COSAPI_RET_NOT_SUPPORTED;

    /* The header with the length the key finally receives (data and MAC),
       the data, 80, zeros up to whole blocks. */
    const uint64_t size = (cmdLen / blockLen + 1) * blockLen;
    // Worked example from changePinWith: data of 34 bytes (app and 32 encrypted) gives cmdLen 41.
    // size is then (41/16+1)*16 = 48, with 0x80 at offset 41 and zeros after it.
    SecureBytes input(size, 0);
    // Setting bit 0x04 turns CLA 0x80 into 0x84 (CLA_MAC), the class the sent command carries.
    input[0] = static_cast<uint8_t>(cmd[0] | 0x04);
    memcpy(input.data() + 1, cmd + 1, 4);
    // Lc is raised by MAC_LEN so the MAC covers the length the key will receive: 34 becomes 38
    // (0x0026).
    input[5] = static_cast<uint8_t>((lc + MAC_LEN) >> 8);
    input[6] = static_cast<uint8_t>(lc + MAC_LEN);
    if (lc > 0)
        memcpy(input.data() + 7, cmd + 7, lc);
    input[7 + lc] = 0x80;

    SecureBytes chain(size + 16);
    uint64_t chainLen = chain.size();
    // CBC over all the padded blocks. The MAC is the first 4 bytes of the last cipher block.
    rc = CommUtil_sm4_cbc(key, iv.data(), input.data(), size, chain.data(), &chainLen, 0, 1);
    if (rc != COMMUTIL_RET_OK)
        return COSCommon_CommUtilRetConvert(rc);
    memcpy(mac, chain.data() + size - blockLen, MAC_LEN);
    *macLen = MAC_LEN;
    return COSAPI_RET_OK;
}

/* Composes 84 ins 00 p2 with the data, has the MAC of its serialised form
   computed under key, appends it and sends the command again with it. The
   key checks the MAC against the challenge it handed out last: the
   challenge and the command are one transaction, so that no other
   connection's challenge comes between them. */
uint32_t SKFAPI_SKFKey::sendWithMac(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p2, ApduData &data,
                                    uint32_t algId, const uint8_t *key)
{
    // Holding the device here makes sure no other connection draws a challenge between doCmdMAC's
    // genRandom and the exchange. If it cannot be held, its code is returned before anything is
    // sent.
    DeviceTransaction transaction(devHandle);
    if (!transaction.held())
        return transaction.code();
    CmdSet_UKeyEx unsent;
    // The command is composed once without a MAC only so that its serialised bytes can be MACed;
    // it is never sent.
    uint32_t rc = data.compose(unsent, CLA_MAC, ins, 0x00, p2);
    if (rc != COSAPI_RET_OK)
        return rc;
    uint64_t len = 0;
    // The first call learns the length and the second writes into a buffer of that size.
    rc = unsent.serialize(nullptr, &len);
    if (rc != COSAPI_RET_OK)
        return rc;
    SecureBytes serialised(len);
    rc = unsent.serialize(serialised.data(), &len);
    if (rc != COSAPI_RET_OK)
        return rc;
    uint8_t mac[MAC_LEN];
    uint64_t macLen = sizeof(mac);
    // The key is passed with length KEY_LEN, so key must point at 16 bytes. The changePinWith and
    // changeDevAuthKey callers supply a 16-byte SM4 key.
    rc = doCmdMAC(devHandle, ctx, algId, key, KEY_LEN, serialised.data(), len, mac, &macLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    // The MAC becomes the last 4 data bytes, matching the Lc that doCmdMAC raised by 4. exchange
    // then composes the data again with it.
    data.put(mac, macLen);
    return exchange(devHandle, ctx, CLA_MAC, ins, 0x00, p2, data, nullptr);
}

/* ---- Device, authentication and PINs -------------------------------------- */

uint32_t SKFAPI_SKFKey::setLabel(void *devHandle, _deviceContext *ctx, const uint8_t *label, uint64_t labelLen)
{
    uint32_t rc = begin({label});
    if (rc != COSAPI_RET_OK)
        return rc;
    // Labels longer than 32 bytes get DATA_LEN_ERROR instead of ARGUMENTBAD; an empty label is
    // sent as empty data.
    if (labelLen > LABEL_MAX)
        return COSAPI_RET_DATA_LEN_ERROR;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.put(label, labelLen);
    return command(devHandle, ctx, 0x02, 0x00, 0x00, d);
}

uint32_t SKFAPI_SKFKey::getDevInfo(void *devHandle, _deviceContext *ctx, _COSAPI_SKF_DevInfo *info)
{
    uint32_t rc = begin({info});
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_UKeyEx reply;
    // A command without data, with Le 0.
    rc = query(devHandle, ctx, 0x04, 0x00, 0x00, ApduData::leOnly(0), &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    /* The record is the first 234 bytes, byte for byte; a shorter answer
       cannot fill it. */
    if (reply.inLen < sizeof(*info))
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    // The record is copied byte for byte from the first sizeof(*info) bytes; any longer answer is
    // cut.
    memcpy(info, reply.inData, sizeof(*info));
    return COSAPI_RET_OK;
}

uint32_t SKFAPI_SKFKey::devAuth(void *devHandle, _deviceContext *ctx, uint32_t algId, const uint8_t *authData,
                                uint64_t authDataLen)
{
    uint32_t rc = begin({authData});
    if (rc != COSAPI_RET_OK)
        return rc;
    uint8_t p2 = 0;
    // The algorithm only selects P2; authData travels as the caller gives it.
    if (!authFamilyCode(algId, &p2))
        return COSAPI_RET_ARGUMENTBAD;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.put(authData, authDataLen);
    return command(devHandle, ctx, 0x10, 0x00, p2, d);
}

uint32_t SKFAPI_SKFKey::changeDevAuthKey(void *devHandle, _deviceContext *ctx, uint32_t algId, const uint8_t *authKey,
                                         uint64_t authKeyLen, const uint8_t *newKey, uint64_t newKeyLen)
{
    uint32_t rc = begin({authKey, newKey});
    if (rc != COSAPI_RET_OK)
        return rc;
    uint8_t p2 = 0;
    if (!authFamilyCode(algId, &p2))
        return COSAPI_RET_ARGUMENTBAD;
    /* The device authentication key is a 16-byte SM4 key, the current one
       as well as the new one. */
    if (authKeyLen != KEY_LEN || newKeyLen != KEY_LEN)
        return COSAPI_RET_ARGUMENTBAD;
    uint64_t len = 0;
    // Raw size query: the 16-byte key yields len 16. Only the four SM4 ids pass encryptCmd; any
    // other family accepted by authFamilyCode ends here with NOT_SUPPORTED.
    rc = encryptCmd(devHandle, ctx, algId, authKey, authKeyLen, nullptr, 0, newKey, newKeyLen, nullptr, &len, true);
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    // Reserves len data bytes so that the second call can encrypt straight into the command at
    // d.at(0).
    d.zeros(len);
    rc = encryptCmd(devHandle, ctx, algId, authKey, authKeyLen, nullptr, 0, newKey, newKeyLen, d.at(0), &len, true);
    if (rc != COSAPI_RET_OK)
        return rc;
    // The MAC key is the current authentication key, and sendWithMac draws the challenge for it.
    return sendWithMac(devHandle, ctx, 0x12, p2, d, algId, authKey);
}

uint32_t SKFAPI_SKFKey::changeDevAuthKey_Plain(void *devHandle, _deviceContext *ctx, const uint8_t *newKey,
                                               uint64_t newKeyLen)
{
    uint32_t rc = begin({newKey});
    if (rc != COSAPI_RET_OK)
        return rc;
    if (newKeyLen != KEY_LEN)
        return COSAPI_RET_ARGUMENTBAD;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.put(newKey, newKeyLen);
    // The new key travels in clear, without a MAC, with P2 0.
    return command(devHandle, ctx, 0x12, 0x00, 0x00, d);
}

uint32_t SKFAPI_SKFKey::genRandom(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t len)
{
    uint32_t rc = begin({out});
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_UKeyEx reply;
    // Le asks for len bytes. A longer answer is accepted and only its first len bytes are copied.
    rc = query(devHandle, ctx, 0x50, 0x00, 0x00, ApduData::leOnly(len), &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (reply.inLen < len)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    if (len > 0)
        memcpy(out, reply.inData, len);
    return COSAPI_RET_OK;
}

uint32_t SKFAPI_SKFKey::verifyPin(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint16_t app,
                                  const uint8_t *pin, uint64_t pinLen)
{
    uint32_t rc = begin({pin});
    // The checks chain through rc, so the first failure among the members, the pointer, the type
    // and the PIN length is returned.
    if (rc == COSAPI_RET_OK)
        rc = checkPinType(pinType);
    SecureBytes key;
    if (rc == COSAPI_RET_OK)
        rc = pinKey(pin, pinLen, key);
    if (rc != COSAPI_RET_OK)
        return rc;
    /* The key checks the block against the challenge it handed out last:
       the challenge and the block are one transaction. */
    DeviceTransaction transaction(devHandle);
    if (!transaction.held())
        return transaction.code();
    uint8_t challenge[CHALLENGE_LEN];
    rc = genRandom(devHandle, ctx, challenge, sizeof(challenge));
    if (rc != COSAPI_RET_OK)
        return rc;
    uint64_t len = 0;
    // Non-raw size query: the 8-byte challenge gives one 16-byte block (08 00, challenge, 80, five
    // zeros).
    rc = encryptCmd(devHandle, ctx, ALG_SM4_ECB, key.data(), key.size(), nullptr, 0, challenge, sizeof(challenge),
                    nullptr, &len, false);
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    // App first, then 16 reserved bytes at offset 2 that the second call fills with the encrypted
    // block.
    d.u16(app).zeros(len);
    rc = encryptCmd(devHandle, ctx, ALG_SM4_ECB, key.data(), key.size(), nullptr, 0, challenge, sizeof(challenge),
                    d.at(2), &len, false);
    if (rc != COSAPI_RET_OK)
        return rc;
    // P2 carries the PIN type; the key compares the block with the challenge it just issued.
    return command(devHandle, ctx, 0x18, 0x00, pinType, d);
}

/* PIN change and unlock: the new PIN in its block under the key of keyPin,
   the command MACed under the same key. */
uint32_t SKFAPI_SKFKey::changePinWith(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p2, uint16_t app,
                                      const uint8_t *keyPin, uint64_t keyPinLen, const uint8_t *newPin,
                                      uint64_t newPinLen)
{
    // The key comes from the current PIN (old or admin) and also serves as the MAC key. The new
    // PIN travels padded to 16 bytes.
    SecureBytes key, plain;
    uint32_t rc = pinKey(keyPin, keyPinLen, key);
    if (rc == COSAPI_RET_OK)
        rc = paddedPin(newPin, newPinLen, plain);
    if (rc != COSAPI_RET_OK)
        return rc;
    uint64_t len = 0;
    // Padding 16 bytes gives a 32-byte block: 2 length bytes, 16 PIN bytes, 0x80 and 13 zeros.
    rc = encryptCmd(devHandle, ctx, ALG_SM4_ECB, key.data(), key.size(), nullptr, 0, plain.data(), plain.size(),
                    nullptr, &len, false);
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    // Data is app (2 bytes) plus 32 encrypted bytes, 34 in all before the MAC.
    d.u16(app).zeros(len);
    rc = encryptCmd(devHandle, ctx, ALG_SM4_ECB, key.data(), key.size(), nullptr, 0, plain.data(), plain.size(),
                    d.at(2), &len, false);
    if (rc != COSAPI_RET_OK)
        return rc;
    // The MAC is computed under ALG_SM4_CBC with the PIN key; sendWithMac supplies the transaction
    // and the challenge.
    return sendWithMac(devHandle, ctx, ins, p2, d, ALG_SM4_CBC, key.data());
}

uint32_t SKFAPI_SKFKey::changePin(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint16_t app,
                                  const uint8_t *oldPin, uint64_t oldPinLen, const uint8_t *newPin, uint64_t newPinLen)
{
    uint32_t rc = begin({oldPin, newPin});
    if (rc == COSAPI_RET_OK)
        rc = checkPinType(pinType);
    if (rc != COSAPI_RET_OK)
        return rc;
    // Change PIN: instruction 0x16, with the PIN type in P2.
    return changePinWith(devHandle, ctx, 0x16, pinType, app, oldPin, oldPinLen, newPin, newPinLen);
}

uint32_t SKFAPI_SKFKey::unlockPin(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *adminPin,
                                  uint64_t adminPinLen, const uint8_t *newPin, uint64_t newPinLen)
{
    uint32_t rc = begin({adminPin, newPin});
    if (rc != COSAPI_RET_OK)
        return rc;
    // Unlock: instruction 0x1A, P2 0. The admin PIN both derives the key and authorises the
    // unlock.
    return changePinWith(devHandle, ctx, 0x1A, 0x00, app, adminPin, adminPinLen, newPin, newPinLen);
}

uint32_t SKFAPI_SKFKey::getPinInfo(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint16_t app,
                                   _COSAPI_SKF_PinInfo *info)
{
    uint32_t rc = begin({info});
    if (rc == COSAPI_RET_OK)
        rc = checkPinType(pinType);
    if (rc != COSAPI_RET_OK)
        return rc;
    // Le is the record's size, and the answer must have exactly that size; only its first three
    // bytes are stored.
    ApduData d(MESSAGE_MAX, sizeof(*info));
    d.u16(app);
    CmdSet_UKeyEx reply;
    rc = query(devHandle, ctx, 0x14, 0x00, pinType, d, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (reply.inLen != sizeof(*info))
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    info->pinInfoByte1 = reply.inData[0];
    info->pinInfoByte2 = reply.inData[1];
    info->pinInfoByte3 = reply.inData[2];
    return COSAPI_RET_OK;
}

uint32_t SKFAPI_SKFKey::clearSecureState(void *devHandle, _deviceContext *ctx, uint16_t app)
{
    uint32_t rc = begin({});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.u16(app);
    return command(devHandle, ctx, 0x1C, 0x00, 0x00, d);
}

/* ---- Applications, files and containers ------------------------------------ */

uint32_t SKFAPI_SKFKey::createApplication(void *devHandle, _deviceContext *ctx, const Struct_cosAPPLICATIONINFO *info)
{
    uint32_t rc = begin({info});
    if (rc != COSAPI_RET_OK)
        return rc;
    // The fields go in a fixed order: the fixed-size name and admin PIN buffer, counters and
    // rights, then the trailing bytes and the short.
    ApduData d(MESSAGE_MAX, NO_LE);
    d.put(info->nameAndAdminPin, sizeof(info->nameAndAdminPin))
        .u32(info->adminPinRetryCount)
        .put(info->userPin, sizeof(info->userPin))
        .u32(info->userPinRetryCount)
        .u32(info->createFileRights)
        .u8(info->appByte1)
        .u8(info->appByte2)
        .u16(info->appShort);
    return command(devHandle, ctx, 0x20, 0x00, 0x00, d);
}

uint32_t SKFAPI_SKFKey::enumApplication(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *outLen)
{
    uint32_t rc = begin({outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    // The list is handed out as the key returns it, without being parsed.
    return listOutput(devHandle, ctx, 0x22, 0x00, 0x00, ApduData::leOnly(0), out, outLen);
}

uint32_t SKFAPI_SKFKey::deleteApplication(void *devHandle, _deviceContext *ctx, const uint8_t *name, uint64_t nameLen)
{
    uint32_t rc = begin({name});
    if (rc != COSAPI_RET_OK)
        return rc;
    // An empty name is refused before sending; the name bytes go as the whole data.
    if (nameLen == 0)
        return COSAPI_RET_ARGUMENTBAD;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.put(name, nameLen);
    return command(devHandle, ctx, 0x24, 0x00, 0x00, d);
}

uint32_t SKFAPI_SKFKey::openApplication(void *devHandle, _deviceContext *ctx, const uint8_t *name, uint64_t nameLen,
                                        _COSAPI_SKF_AppOpenInfo *info)
{
    uint32_t rc = begin({info});
    if (rc != COSAPI_RET_OK)
        return rc;
    // Le 10 and a required 10-byte answer: word (4), two bytes, two shorts (2 and 2). The reads
    // below therefore cannot run out.
    ApduData d(MESSAGE_MAX, 10);
    d.put(name, nameLen);
    CmdSet_UKeyEx reply;
    rc = query(devHandle, ctx, 0x26, 0x00, 0x00, d, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (reply.inLen != 10)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    ApduReader r(reply.inData, reply.inLen);
    uint64_t word = 0, short1 = 0, short2 = 0;
    const uint8_t *bytes = nullptr;
    r.u32(&word);
    r.take(2, &bytes);
    r.u16(&short1);
    r.u16(&short2);
    info->openWord = static_cast<uint32_t>(word);
    info->openByte1 = bytes[0];
    info->openByte2 = bytes[1];
    info->openShort1 = static_cast<uint16_t>(short1);
    info->openShort2 = static_cast<uint16_t>(short2);
    return COSAPI_RET_OK;
}

uint32_t SKFAPI_SKFKey::closeApplication(void *devHandle, _deviceContext *ctx, uint16_t app)
{
    uint32_t rc = begin({});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.u16(app);
    return command(devHandle, ctx, 0x28, 0x00, 0x00, d);
}

uint32_t SKFAPI_SKFKey::createFile(void *devHandle, _deviceContext *ctx, uint16_t app, const _COSAPI_SKF_FileAttr *attr)
{
    uint32_t rc = begin({attr});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    // The file name is sent as its whole fixed-size field, not cut at its length.
    d.put(reinterpret_cast<const uint8_t *>(attr->fileName), sizeof(attr->fileName))
        .u32(attr->fileSize)
        .u32(attr->readRights)
        .u32(attr->writeRights);
    // The application goes in P1 (high byte) and P2 (low byte): app 0x0102 gives P1 01, P2 02.
    return command(devHandle, ctx, 0x30, static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app), d);
}

uint32_t SKFAPI_SKFKey::deleteFile(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *fileName,
                                   uint64_t fileNameLen)
{
    uint32_t rc = begin({fileName});
    if (rc != COSAPI_RET_OK)
        return rc;
    if (fileNameLen == 0)
        return COSAPI_RET_ARGUMENTBAD;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.put(fileName, fileNameLen);
    return command(devHandle, ctx, 0x32, static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app), d);
}

uint32_t SKFAPI_SKFKey::enumFiles(void *devHandle, _deviceContext *ctx, uint16_t app, uint8_t *out, uint64_t *outLen)
{
    uint32_t rc = begin({outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    return listOutput(devHandle, ctx, 0x34, static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app),
                      ApduData::leOnly(0), out, outLen);
}

uint32_t SKFAPI_SKFKey::getFileInfo(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *fileName,
                                    uint64_t fileNameLen, _COSAPI_SKF_FileInfo *info)
{
    uint32_t rc = begin({fileName, info});
    if (rc != COSAPI_RET_OK)
        return rc;
    if (fileNameLen == 0)
        return COSAPI_RET_ARGUMENTBAD;
    // Le 12 for three 4-byte fields: size, read rights, write rights.
    ApduData d(MESSAGE_MAX, 12);
    d.put(fileName, fileNameLen);
    CmdSet_UKeyEx reply;
    rc = query(devHandle, ctx, 0x36, static_cast<uint8_t>(app >> 8), static_cast<uint8_t>(app), d, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (reply.inLen != 12)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    ApduReader r(reply.inData, reply.inLen);
    uint64_t size = 0, readRights = 0, writeRights = 0;
    r.u32(&size);
    r.u32(&readRights);
    r.u32(&writeRights);
    info->fileSize = static_cast<uint32_t>(size);
    info->readRights = static_cast<uint32_t>(readRights);
    info->writeRights = static_cast<uint32_t>(writeRights);
    return COSAPI_RET_OK;
}

uint32_t SKFAPI_SKFKey::readFile(void *devHandle, _deviceContext *ctx, uint16_t app, uint64_t offset, uint64_t size,
                                 const uint8_t *fileName, uint64_t fileNameLen, uint8_t *out, uint64_t *outLen)
{
    uint32_t rc = begin({fileName, outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    /* Offset, size and name length travel in 16-bit fields: a larger value
       would read another place of the file, so it is refused. */
    if (fileNameLen == 0 || offset > FIELD16_MAX || size > FIELD16_MAX || fileNameLen > FIELD16_MAX)
        return COSAPI_RET_ARGUMENTBAD;
    // Le is the requested size. The data carries app, offset, size and name length as 16-bit
    // fields, then the name.
    ApduData d(MESSAGE_MAX, size);
    d.u16(app).u16(offset).u16(size).u16(fileNameLen).put(fileName, fileNameLen);
    return listOutput(devHandle, ctx, 0x38, 0x00, 0x00, d, out, outLen);
}

uint32_t SKFAPI_SKFKey::writeFile(void *devHandle, _deviceContext *ctx, uint16_t app, uint64_t offset,
                                  const uint8_t *fileName, uint64_t fileNameLen, const uint8_t *data, uint64_t dataLen)
{
    uint32_t rc = begin({fileName, data});
    if (rc != COSAPI_RET_OK)
        return rc;
    // Together with the bound that follows, the low-16-bit test refuses an empty name; empty data
    // is refused too.
    if ((fileNameLen & 0xFFFF) == 0 || dataLen == 0 || offset > FIELD16_MAX || fileNameLen > FIELD16_MAX ||
        dataLen > FIELD16_MAX)
        return COSAPI_RET_ARGUMENTBAD;
    ApduData d(MESSAGE_MAX, NO_LE);
    // Unlike readFile, the name length comes before the name and the data length before the data.
    d.u16(app).u16(offset).u16(fileNameLen).put(fileName, fileNameLen).u16(dataLen).put(data, dataLen);
    return command(devHandle, ctx, 0x3A, 0x00, 0x00, d);
}

/* A container command: app and the name (1 to 64 bytes). */
uint32_t SKFAPI_SKFKey::containerCommand(void *devHandle, _deviceContext *ctx, uint8_t ins, uint16_t app,
                                         const uint8_t *name, uint64_t nameLen, uint64_t le, CmdSet_UKeyEx *reply)
{
    // Container names take 1 to 64 bytes; the check runs before any data is built.
    if (nameLen == 0 || nameLen > CONTAINER_NAME_MAX)
        return COSAPI_RET_ARGUMENTBAD;
    ApduData d(MESSAGE_MAX, le);
    // All container commands share this layout: app, then the name, with P1 and P2 zero.
    d.u16(app).put(name, nameLen);
    return exchange(devHandle, ctx, CLA, ins, 0x00, 0x00, d, reply);
}

uint32_t SKFAPI_SKFKey::createContainer(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *name,
                                        uint64_t nameLen, uint16_t *con)
{
    uint32_t rc = begin({name, con});
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_UKeyEx reply;
    rc = containerCommand(devHandle, ctx, 0x40, app, name, nameLen, 2, &reply);
    // The 2-byte container handle is read from the start of the answer.
    return rc != COSAPI_RET_OK ? rc : readHandle(reply, 2, con);
}

uint32_t SKFAPI_SKFKey::openContainer(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *name,
                                      uint64_t nameLen, uint16_t *con)
{
    uint32_t rc = begin({name, con});
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_UKeyEx reply;
    rc = containerCommand(devHandle, ctx, 0x42, app, name, nameLen, 2, &reply);
    return rc != COSAPI_RET_OK ? rc : readHandle(reply, 2, con);
}

uint32_t SKFAPI_SKFKey::closeContainer(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con)
{
    uint32_t rc = begin({});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.u16(app).u16(con);
    return command(devHandle, ctx, 0x44, 0x00, 0x00, d);
}

uint32_t SKFAPI_SKFKey::enumContainer(void *devHandle, _deviceContext *ctx, uint16_t app, uint8_t *out,
                                      uint64_t *outLen)
{
    uint32_t rc = begin({outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.u16(app);
    CmdSet_UKeyEx reply;
    rc = query(devHandle, ctx, 0x46, 0x00, 0x00, d, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    // An empty container list is treated as an invalid answer, unlike the application and file
    // lists.
    if (reply.inLen == 0)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    return CmdProtocal::putOutput(reply.inData, reply.inLen, out, outLen);
}

uint32_t SKFAPI_SKFKey::deleteContainer(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *name,
                                        uint64_t nameLen)
{
    uint32_t rc = begin({name});
    if (rc != COSAPI_RET_OK)
        return rc;
    // Deleting sends no Le and reads no answer data.
    return containerCommand(devHandle, ctx, 0x48, app, name, nameLen, NO_LE, nullptr);
}

uint32_t SKFAPI_SKFKey::getContainerInfo(void *devHandle, _deviceContext *ctx, uint16_t app, const uint8_t *name,
                                         uint64_t nameLen, _COSAPI_SKF_ContainerInfo *info)
{
    uint32_t rc = begin({name, info});
    if (rc != COSAPI_RET_OK)
        return rc;
    CmdSet_UKeyEx reply;
    // Le 11: one byte, two 4-byte words and two bytes. A longer answer is accepted and its tail
    // ignored.
    rc = containerCommand(devHandle, ctx, 0x4A, app, name, nameLen, 11, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (reply.inLen < 11)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    ApduReader r(reply.inData, reply.inLen);
    const uint8_t *b = nullptr;
    uint64_t word1 = 0, word2 = 0;
    r.take(1, &b);
    info->containerByte1 = b[0];
    r.u32(&word1);
    r.u32(&word2);
    info->containerWord1 = static_cast<uint32_t>(word1);
    info->containerWord2 = static_cast<uint32_t>(word2);
    r.take(2, &b);
    info->containerByte2 = b[0];
    info->containerByte3 = b[1];
    return COSAPI_RET_OK;
}

/* ---- Certificates and ECC ------------------------------------------------ */

uint32_t SKFAPI_SKFKey::importCertificate(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                          uint8_t certType, const uint8_t *cert, uint64_t certLen)
{
    uint32_t rc = begin({cert});
    if (rc != COSAPI_RET_OK)
        return rc;
    if (certLen == 0)
        return COSAPI_RET_ARGUMENTBAD;
    ApduData d(MESSAGE_MAX, NO_LE);
    // The certificate type travels in the data here, while exportCertificate sends it in P1.
    d.u16(app).u16(con).u8(certType).u32(certLen).put(cert, certLen);
    return command(devHandle, ctx, 0x4C, 0x00, 0x00, d);
}

uint32_t SKFAPI_SKFKey::exportCertificate(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                          uint8_t certType, uint8_t *out, uint64_t *outLen)
{
    uint32_t rc = begin({outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, 0);
    d.u16(app).u16(con);
    CmdSet_UKeyEx reply;
    rc = query(devHandle, ctx, 0x4E, certType, 0x00, d, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduReader r(reply.inData, reply.inLen);
    uint64_t len = 0;
    const uint8_t *certificate = nullptr;
    // The answer is a 4-byte length and that many bytes; a length beyond the answer is refused and
    // trailing bytes are ignored.
    if (!r.u32(&len) || !r.take(len, &certificate))
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    return CmdProtocal::putOutput(certificate, len, out, outLen);
}

uint32_t SKFAPI_SKFKey::genECCKeyPair(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t bits,
                                      uint8_t *out, uint64_t *outLen)
{
    uint32_t rc = begin({outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, 0);
    d.u16(app).u16(con).u32(bits);
    CmdSet_UKeyEx reply;
    rc = query(devHandle, ctx, 0x70, 0x00, 0x00, d, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    // Checked only after the key has answered. The answer must be exactly X | Y, so 256 bits needs
    // 64 bytes.
    if (!sm2Size(bits, bits) || reply.inLen != bits / 4)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    return CmdProtocal::putOutput(reply.inData, reply.inLen, out, outLen);
}

uint32_t SKFAPI_SKFKey::importECCKeyPair(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                         uint32_t blobVersion, uint32_t symmAlgId, uint32_t bits,
                                         const uint8_t *cipherBlob, uint64_t cipherBlobLen, uint32_t pubKeyBits,
                                         const uint8_t *pubKey, uint64_t pubKeyLen, const uint8_t *encPriKey,
                                         uint64_t encPriKeyLen)
{
    uint32_t rc = begin({cipherBlob, pubKey, encPriKey});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.u16(app).u16(con).u32(blobVersion).u32(symmAlgId).u32(bits);
    // A malformed blob is refused before the command is sent; the public and encrypted private
    // keys follow the block.
    if (!putCipherBlock(d, bits, cipherBlob, cipherBlobLen))
        return COSAPI_RET_ARGUMENTBAD;
    d.u32(pubKeyBits).put(pubKey, pubKeyLen).u32(encPriKeyLen).put(encPriKey, encPriKeyLen);
    return command(devHandle, ctx, 0x72, 0x00, 0x00, d);
}

uint32_t SKFAPI_SKFKey::eccSignData(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t signType,
                                    const uint8_t *userId, uint64_t userIdLen, const uint8_t *data, uint64_t dataLen,
                                    uint32_t *sigBits, uint8_t *sig, uint64_t *sigLen)
{
    uint32_t rc = begin({data, sigBits, sigLen});
    if (rc == COSAPI_RET_OK)
        rc = checkSignType(signType);
    // Type 1 needs a user id, whose 4-byte length and bytes come before the data.
    if (rc == COSAPI_RET_OK && signType == 1 && userId == nullptr)
        rc = COSAPI_RET_ARGUMENTBAD;
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, 0);
    d.u16(app).u16(con);
    if (signType == 1)
        d.u32(userIdLen).put(userId, userIdLen);
    d.put(data, dataLen);
    CmdSet_UKeyEx reply;
    rc = query(devHandle, ctx, 0x74, signType, 0x00, d, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduReader r(reply.inData, reply.inLen);
    uint64_t bits = 0;
    if (!r.u32(&bits))
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    *sigBits = static_cast<uint32_t>(bits);
    /* r | s of an SM2 key: an answer of another size is no signature made
       with the container's key. */
    const uint8_t *signature = nullptr;
    // Only a 256-bit answer passes, and the 64 bytes of r | s that follow are handed out.
    if (!sm2Size(bits, SM2_BITS) || !r.take(bits / 4, &signature))
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    return CmdProtocal::putOutput(signature, bits / 4, sig, sigLen);
}

uint32_t SKFAPI_SKFKey::eccVerify(void *devHandle, _deviceContext *ctx, uint32_t bits, const uint8_t *pubKey,
                                  uint64_t pubKeyLen, const uint8_t *data, uint64_t dataLen, const uint8_t *sig,
                                  uint64_t sigLen)
{
    uint32_t rc = begin({pubKey, data, sig});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.u32(bits).put(pubKey, pubKeyLen).u32(dataLen).put(data, dataLen).put(sig, sigLen);
    // The verdict is only the status word; no answer data is read.
    return command(devHandle, ctx, 0x76, 0x00, 0x00, d);
}

/* The cipher answer: bit length (to cipherBits at once), C1, C3, the length
   of C2 and C2, then for kh a 2-byte handle; out gets C1 | C3 | C2. The bit
   length must be keyBits (the key the caller encrypts under) and C2 as long
   as the plaintext, plainLen: anything else is not the ciphertext asked
   for (an empty C1 or C2 among them). */
uint32_t SKFAPI_SKFKey::cipherAnswer(void *devHandle, _deviceContext *ctx, uint8_t ins, const ApduData &data,
                                     uint64_t keyBits, uint64_t plainLen, uint32_t *cipherBits, uint8_t *out,
                                     uint64_t *outLen, uint16_t *kh)
{
    CmdSet_UKeyEx reply;
    uint32_t rc = query(devHandle, ctx, ins, 0x00, 0x00, data, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    // Worked example with keyBits 256 and plainLen 16: the bit length 256, 96 bytes of C1 | C3,
    // the C2 length 16, then 16 bytes of C2. The output is 112 bytes.
    ApduReader r(reply.inData, reply.inLen);
    uint64_t bits = 0, c2Len = 0, handle = 0;
    const uint8_t *c1c3 = nullptr, *c2 = nullptr;
    if (!r.u32(&bits))
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    *cipherBits = static_cast<uint32_t>(bits);
    // The checks run left to right: bit size, C1 | C3 present, C2 length read and equal to
    // plainLen, then C2 present.
    if (!sm2Size(bits, keyBits) || !r.take(bits / 4 + C3_LEN, &c1c3) || !r.u32(&c2Len) || c2Len != plainLen ||
        !r.take(c2Len, &c2))
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    if (kh != nullptr) {
        // The handle is required only when kh is given, and comes right after C2; trailing bytes
        // beyond it are ignored.
        if (!r.u16(&handle))
            return COSAPI_RET_RECEIVE_DATA_INVALID;
        *kh = static_cast<uint16_t>(handle);
    }
    // Rebuilds C1 | C3 | C2 without the 4-byte C2 length, the inverse of putCipherBlock.
    SecureBytes cipher(c1c3, c1c3 + bits / 4 + C3_LEN);
    cipher.insert(cipher.end(), c2, c2 + c2Len);
    return CmdProtocal::putOutput(cipher.data(), cipher.size(), out, outLen);
}

uint32_t SKFAPI_SKFKey::eccExportSessionKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                            uint32_t algId, const uint8_t *pubKey, uint64_t pubKeyLen,
                                            uint32_t pubKeyBits, uint32_t *cipherBits, uint8_t *out, uint64_t *outLen,
                                            uint16_t *kh)
{
    uint32_t rc = begin({pubKey, cipherBits, outLen, kh});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, 0);
    d.u16(app).u16(con).u32(algId).put(pubKey, pubKeyLen).u32(pubKeyBits);
    // The session key's ciphertext must carry a 16-byte C2 under a key of pubKeyBits; the key
    // handle returned follows it.
    return cipherAnswer(devHandle, ctx, 0x78, d, pubKeyBits, SESSION_KEY_LEN, cipherBits, out, outLen, kh);
}

uint32_t SKFAPI_SKFKey::eccExportSessionKeyEx(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                              uint16_t kh, uint32_t pubKeyBits, const uint8_t *pubKey,
                                              uint64_t pubKeyLen, uint32_t *cipherBits, uint8_t *out, uint64_t *outLen)
{
    uint32_t rc = begin({pubKey, cipherBits, outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, 0);
    d.u16(app).u16(con).u16(kh).u32(pubKeyBits).put(pubKey, pubKeyLen);
    // Wraps the existing session key kh, so no handle comes back.
    return cipherAnswer(devHandle, ctx, 0x80, d, pubKeyBits, SESSION_KEY_LEN, cipherBits, out, outLen, nullptr);
}

uint32_t SKFAPI_SKFKey::extECCEncrypt(void *devHandle, _deviceContext *ctx, uint32_t bits, const uint8_t *pubKey,
                                      uint64_t pubKeyLen, const uint8_t *plain, uint64_t plainLen, uint32_t *cipherBits,
                                      uint8_t *out, uint64_t *outLen)
{
    uint32_t rc = begin({pubKey, plain, cipherBits, outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, 0);
    d.u32(bits).put(pubKey, pubKeyLen).u32(plainLen).put(plain, plainLen);
    // C2 must be as long as the caller's plaintext.
    return cipherAnswer(devHandle, ctx, 0x7A, d, bits, plainLen, cipherBits, out, outLen, nullptr);
}

uint32_t SKFAPI_SKFKey::extECCDecrypt(void *devHandle, _deviceContext *ctx, uint32_t bits, const uint8_t *priKey,
                                      uint64_t priKeyLen, const uint8_t *cipher, uint64_t cipherLen, uint8_t *out,
                                      uint64_t *outLen)
{
    uint32_t rc = begin({priKey, cipher, outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, 0);
    d.u32(bits).put(priKey, priKeyLen);
    // The ciphertext goes as a cipher block after the private key. The answer is a 4-byte length
    // and the plaintext.
    if (!putCipherBlock(d, bits, cipher, cipherLen))
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_UKeyEx reply;
    rc = query(devHandle, ctx, 0x7C, 0x00, 0x00, d, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduReader r(reply.inData, reply.inLen);
    uint64_t len = 0;
    const uint8_t *plain = nullptr;
    if (!r.u32(&len) || !r.take(len, &plain))
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    return CmdProtocal::putOutput(plain, len, out, outLen);
}

uint32_t SKFAPI_SKFKey::extECCSign(void *devHandle, _deviceContext *ctx, uint32_t bits, const uint8_t *priKey,
                                   uint64_t priKeyLen, const uint8_t *data, uint64_t dataLen, uint8_t *out,
                                   uint64_t *outLen)
{
    uint32_t rc = begin({priKey, data, outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, 0);
    d.u32(bits).put(priKey, priKeyLen).u32(dataLen).put(data, dataLen);
    CmdSet_UKeyEx reply;
    rc = query(devHandle, ctx, 0x7E, 0x00, 0x00, d, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    // The answer has no bit-length prefix here. It must hold at least bits/4 bytes, and only those
    // are handed out.
    if (!sm2Size(bits, bits) || reply.inLen < bits / 4)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    return CmdProtocal::putOutput(reply.inData, bits / 4, out, outLen);
}

/* A temporary key answer: bit length (to tempPubKeyBits at once), X | Y,
   then a 4-byte word (to *word); tempPubKey gets X | Y. The bit length must
   be keyBits. */
uint32_t SKFAPI_SKFKey::tempKeyAnswer(void *devHandle, _deviceContext *ctx, uint8_t ins, const ApduData &data,
                                      uint64_t keyBits, uint32_t *tempPubKeyBits, uint8_t *tempPubKey,
                                      uint64_t *tempPubKeyLen, uint32_t *word)
{
    CmdSet_UKeyEx reply;
    uint32_t rc = query(devHandle, ctx, ins, 0x00, 0x00, data, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduReader r(reply.inData, reply.inLen);
    uint64_t bits = 0, value = 0;
    const uint8_t *point = nullptr;
    if (!r.u32(&bits))
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    *tempPubKeyBits = static_cast<uint32_t>(bits);
    // Worked example with 256 bits: 4 length bytes, 64 bytes of X | Y, then the 4-byte word.
    if (!sm2Size(bits, keyBits) || !r.take(bits / 4, &point) || !r.u32(&value))
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    *word = static_cast<uint32_t>(value);
    return CmdProtocal::putOutput(point, bits / 4, tempPubKey, tempPubKeyLen);
}

uint32_t SKFAPI_SKFKey::generateAgreementDataWithECC(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                                     uint32_t algId, const uint8_t *id, uint64_t idLen,
                                                     uint32_t *tempPubKeyBits, uint8_t *tempPubKey,
                                                     uint64_t *tempPubKeyLen, uint32_t *agreementHandle)
{
    uint32_t rc = begin({id, tempPubKeyBits, tempPubKeyLen, agreementHandle});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, 0);
    d.u16(app).u16(con).u32(algId).u32(idLen).put(id, idLen);
    // The initiating side's temporary key is always expected at SM2_BITS.
    return tempKeyAnswer(devHandle, ctx, 0x82, d, SM2_BITS, tempPubKeyBits, tempPubKey, tempPubKeyLen, agreementHandle);
}

uint32_t SKFAPI_SKFKey::generateAgreementDataAndKeyWithECC(
    void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId, uint32_t sponsorPubKeyBits,
    const uint8_t *sponsorPubKey, uint64_t sponsorPubKeyLen, uint32_t sponsorTempPubKeyBits,
    const uint8_t *sponsorTempPubKey, uint64_t sponsorTempPubKeyLen, const uint8_t *id, uint64_t idLen,
    const uint8_t *sponsorId, uint64_t sponsorIdLen, uint32_t *tempPubKeyBits, uint8_t *tempPubKey,
    uint64_t *tempPubKeyLen, uint16_t *kh)
{
    uint32_t rc = begin({sponsorPubKey, sponsorTempPubKey, id, sponsorId, tempPubKeyBits, tempPubKeyLen, kh});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, 0);
    d.u16(app)
        .u16(con)
        .u32(algId)
        .u32(sponsorPubKeyBits)
        .put(sponsorPubKey, sponsorPubKeyLen)
        .u32(sponsorTempPubKeyBits)
        .put(sponsorTempPubKey, sponsorTempPubKeyLen)
        .u32(idLen)
        .put(id, idLen)
        .u32(sponsorIdLen)
        .put(sponsorId, sponsorIdLen);
    // tempKeyAnswer stores its trailing word here; its low 16 bits become the key handle.
    uint32_t handle = 0;
    /* The answering side's temporary key lies on the sponsor's curve. */
    rc = tempKeyAnswer(devHandle, ctx, 0x84, d, sponsorTempPubKeyBits, tempPubKeyBits, tempPubKey, tempPubKeyLen,
                       &handle);
    /* The handle is set as soon as it is read, also when tempPubKey then
       turns out too small. */
    if (rc == COSAPI_RET_OK || rc == COSAPI_RET_BUFFER_TOO_SMALL)
        *kh = static_cast<uint16_t>(handle);
    return rc;
}

/* A handle of handleLen bytes (2 or 4) at the start of an answer; its low
   16 bits go to kh. */
uint32_t SKFAPI_SKFKey::readHandle(const CmdSet_UKeyEx &reply, uint64_t handleLen, uint16_t *kh)
{
    // A 4-byte handle is cut to its low 16 bits: 0x00010002 gives 0x0002. Bytes after the handle
    // are ignored.
    ApduReader r(reply.inData, reply.inLen);
    uint64_t handle = 0;
    if (!(handleLen == 4 ? r.u32(&handle) : r.u16(&handle)))
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    *kh = static_cast<uint16_t>(handle);
    return COSAPI_RET_OK;
}

uint32_t SKFAPI_SKFKey::handleAnswer(void *devHandle, _deviceContext *ctx, uint8_t ins, const ApduData &data,
                                     uint64_t handleLen, uint16_t *kh)
{
    CmdSet_UKeyEx reply;
    uint32_t rc = query(devHandle, ctx, ins, 0x00, 0x00, data, &reply);
    // The handle must be the first bytes of the answer.
    return rc != COSAPI_RET_OK ? rc : readHandle(reply, handleLen, kh);
}

uint32_t SKFAPI_SKFKey::generateKeyWithECC(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                           uint32_t agreementHandle, uint32_t pubKeyBits, const uint8_t *pubKey,
                                           uint64_t pubKeyLen, uint32_t tempPubKeyBits, const uint8_t *tempPubKey,
                                           uint64_t tempPubKeyLen, const uint8_t *id, uint64_t idLen, uint16_t *kh)
{
    uint32_t rc = begin({pubKey, tempPubKey, id, kh});
    if (rc != COSAPI_RET_OK)
        return rc;
    // Le 4 for the 4-byte handle that handleAnswer reads.
    ApduData d(MESSAGE_MAX, 4);
    d.u16(app)
        .u16(con)
        .u32(agreementHandle)
        .u32(pubKeyBits)
        .put(pubKey, pubKeyLen)
        .u32(tempPubKeyBits)
        .put(tempPubKey, tempPubKeyLen)
        .u32(idLen)
        .put(id, idLen);
    return handleAnswer(devHandle, ctx, 0x86, d, 4, kh);
}

uint32_t SKFAPI_SKFKey::exportPublicKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                        uint8_t signFlag, uint8_t *keyKind, uint32_t *keyBits, uint8_t *out,
                                        uint64_t *outLen)
{
    uint32_t rc = begin({keyKind, keyBits, outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, 0);
    d.u16(app).u16(con);
    CmdSet_UKeyEx reply;
    rc = query(devHandle, ctx, 0x88, signFlag, 0x00, d, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduReader r(reply.inData, reply.inLen);
    uint64_t bits = 0;
    if (!r.u32(&bits))
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    *keyBits = static_cast<uint32_t>(bits);
    /* An SM2 key is X | Y of 256 bits each half; an RSA key a modulus of
       whole bytes and a 4-byte exponent. A key of 0 bits is neither. */
    const uint64_t n = reply.inLen;
    // For example, bits 256 with n 68 is SM2 (keyKind 1), and bits 2048 with n 264 is RSA (4 + 256
    // modulus + 4 exponent). The RSA test also accepts bits 256 with n 40. n is at least 4 here
    // because the bit length was read.
    if (sm2Size(bits, SM2_BITS) && bits / 4 == n - 4)
        *keyKind = 1;
    else if (bits != 0 && bits % 8 == 0 && n == bits / 8 + 8)
        *keyKind = 0;
    else
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    // The output is everything after the bit-length field, including the RSA exponent.
    return CmdProtocal::putOutput(reply.inData + 4, n - 4, out, outLen);
}

/* ---- Session keys, ciphers, digests and MACs ------------------------------- */

uint32_t SKFAPI_SKFKey::importSessionKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                         uint32_t algId, uint8_t eccWrapped, uint32_t bits, const uint8_t *wrappedKey,
                                         uint64_t wrappedKeyLen, uint16_t *kh)
{
    uint32_t rc = begin({wrappedKey, kh});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.u16(app).u16(con).u32(algId);
    if (eccWrapped) {
        // The stated length counts the 4-byte bit field and the cipher block. For a 112-byte
        // ciphertext: 112 + 8 = 120, which is 4 + 64 + 32 + 4 + 16.
        d.u32(wrappedKeyLen + 8).u32(bits);
        if (!putCipherBlock(d, bits, wrappedKey, wrappedKeyLen))
            return COSAPI_RET_ARGUMENTBAD;
    } else {
        // Without ECC wrapping, the key goes as a 4-byte length and its bytes.
        d.u32(wrappedKeyLen).put(wrappedKey, wrappedKeyLen);
    }
    return handleAnswer(devHandle, ctx, 0xA0, d, 2, kh);
}

uint32_t SKFAPI_SKFKey::importSymmKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                                      const uint8_t *key, uint64_t keyLen, uint16_t *kh)
{
    uint32_t rc = begin({key, kh});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, 2);
    // The key is sent with a 4-byte length field, while setSymmKey sends it without one.
    d.u16(app).u16(con).u32(algId).u32(keyLen).put(key, keyLen);
    return handleAnswer(devHandle, ctx, 0xA2, d, 2, kh);
}

uint32_t SKFAPI_SKFKey::setSymmKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint32_t algId,
                                   const uint8_t *key, uint64_t keyLen, uint16_t *kh)
{
    uint32_t rc = begin({key, kh});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, 2);
    d.u16(app).u16(con).u32(algId).put(key, keyLen);
    return handleAnswer(devHandle, ctx, 0x8C, d, 2, kh);
}

/* The init commands of encryption, decryption and MAC: hdr, then algId, the
   IV length, the IV, the padding flag and the feedback bit length. An IV
   length without an IV is refused by all three. */
uint32_t SKFAPI_SKFKey::cipherInit(void *devHandle, _deviceContext *ctx, uint8_t ins, uint16_t app, uint16_t con,
                                   uint16_t kh, uint32_t algId, const uint8_t *iv, uint64_t ivLen, uint32_t padding,
                                   uint32_t feedBitLen)
{
    uint32_t rc = begin({});
    if (rc != COSAPI_RET_OK)
        return rc;
    // The IV length travels as 16 bits. ivLen 0 with a null IV sends an empty IV.
    if ((ivLen != 0 && iv == nullptr) || ivLen > FIELD16_MAX)
        return COSAPI_RET_ARGUMENTBAD;
    ApduData d(MESSAGE_MAX, NO_LE);
    // Any non-zero padding is sent as 1.
    d.u16(app).u16(con).u16(kh).u32(algId).u16(ivLen).put(iv, ivLen).u32(padding != 0 ? 1 : 0).u32(feedBitLen);
    return command(devHandle, ctx, ins, 0x00, 0x00, d);
}

uint32_t SKFAPI_SKFKey::encryptInit(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                    uint32_t algId, const uint8_t *iv, uint64_t ivLen, uint32_t padding,
                                    uint32_t feedBitLen)
{
    // Encryption init uses instruction 0xA4.
    return cipherInit(devHandle, ctx, 0xA4, app, con, kh, algId, iv, ivLen, padding, feedBitLen);
}

uint32_t SKFAPI_SKFKey::decryptInit(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                    uint32_t algId, const uint8_t *iv, uint64_t ivLen, uint32_t padding,
                                    uint32_t feedBitLen)
{
    // Decryption init uses instruction 0xAC.
    return cipherInit(devHandle, ctx, 0xAC, app, con, kh, algId, iv, ivLen, padding, feedBitLen);
}

uint32_t SKFAPI_SKFKey::macInit(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                uint32_t algId, const uint8_t *iv, uint64_t ivLen, uint32_t padding,
                                uint32_t feedBitLen)
{
    // MAC init uses instruction 0xBC.
    return cipherInit(devHandle, ctx, 0xBC, app, con, kh, algId, iv, ivLen, padding, feedBitLen);
}

/* One step with a session key: hdr and the data; the answer's data is the
   output where the step has one. */
uint32_t SKFAPI_SKFKey::sessionStep(void *devHandle, _deviceContext *ctx, const Step &step, uint16_t app, uint16_t con,
                                    uint16_t kh, const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    // Steps without output take no outLen, so macUpdate may pass null for both.
    if ((step.dataRequired && data == nullptr) || (step.hasOutput && outLen == nullptr))
        return COSAPI_RET_ARGUMENTBAD;
    ApduData d(MESSAGE_MAX, step.le);
    d.u16(app).u16(con).u16(kh);
    // A required step always appends (possibly 0 bytes); an optional step appends only real data.
    if (step.dataRequired || (data != nullptr && dataLen > 0))
        d.put(data, dataLen);
    if (!step.hasOutput)
        return command(devHandle, ctx, step.ins, 0x00, 0x00, d);
    return listOutput(devHandle, ctx, step.ins, 0x00, 0x00, d, out, outLen);
}

namespace {
// Le of the MAC outputs of mac and macFinal.
const uint64_t LE_MAC = 16;
}

uint32_t SKFAPI_SKFKey::encrypt(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen)
{
    // One-shot encryption sends Le 0, while the update and final steps send none.
    return sessionStep(devHandle, ctx, {0xA6, 0, true, true}, app, con, kh, data, dataLen, out, outLen);
}

uint32_t SKFAPI_SKFKey::encryptUpdate(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                      const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen)
{
    return sessionStep(devHandle, ctx, {0xA8, NO_LE, true, true}, app, con, kh, data, dataLen, out, outLen);
}

uint32_t SKFAPI_SKFKey::encryptFinal(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                     const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen)
{
    // The final steps may carry no data at all.
    return sessionStep(devHandle, ctx, {0xAA, NO_LE, false, true}, app, con, kh, data, dataLen, out, outLen);
}

uint32_t SKFAPI_SKFKey::decrypt(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen)
{
    return sessionStep(devHandle, ctx, {0xAE, NO_LE, true, true}, app, con, kh, data, dataLen, out, outLen);
}

uint32_t SKFAPI_SKFKey::decryptUpdate(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                      const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen)
{
    return sessionStep(devHandle, ctx, {0xB0, NO_LE, true, true}, app, con, kh, data, dataLen, out, outLen);
}

uint32_t SKFAPI_SKFKey::decryptFinal(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                     const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen)
{
    return sessionStep(devHandle, ctx, {0xB2, NO_LE, false, true}, app, con, kh, data, dataLen, out, outLen);
}

uint32_t SKFAPI_SKFKey::mac(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                            const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen)
{
    return sessionStep(devHandle, ctx, {0xBE, LE_MAC, true, true}, app, con, kh, data, dataLen, out, outLen);
}

uint32_t SKFAPI_SKFKey::macUpdate(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                  const uint8_t *data, uint64_t dataLen)
{
    // Update without output: only the status matters.
    return sessionStep(devHandle, ctx, {0xC0, NO_LE, true, false}, app, con, kh, data, dataLen, nullptr, nullptr);
}

uint32_t SKFAPI_SKFKey::macFinal(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh,
                                 const uint8_t *data, uint64_t dataLen, uint8_t *out, uint64_t *outLen)
{
    return sessionStep(devHandle, ctx, {0xC2, LE_MAC, false, true}, app, con, kh, data, dataLen, out, outLen);
}

uint32_t SKFAPI_SKFKey::destroySessionKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t kh)
{
    uint32_t rc = begin({});
    if (rc != COSAPI_RET_OK)
        return rc;
    // Le 0 is sent even though no answer data is read.
    ApduData d(MESSAGE_MAX, 0);
    d.u16(app).u16(con).u16(kh);
    return command(devHandle, ctx, 0xC4, 0x00, 0x00, d);
}

/* digest and digestFinal: the algorithm is checked (with its length) but
   travels only in digestInit's P2; the answer must have that length. */
uint32_t SKFAPI_SKFKey::hashStep(void *devHandle, _deviceContext *ctx, uint8_t ins, uint32_t hashAlg,
                                 const uint8_t *data, uint64_t dataLen, bool dataRequired, uint8_t *out,
                                 uint64_t *outLen)
{
    uint32_t rc = checkObjects();
    // The data pointer is required only for digest; digestFinal may pass none with length 0.
    if (rc == COSAPI_RET_OK && ((dataRequired && data == nullptr) || outLen == nullptr))
        rc = COSAPI_RET_ARGUMENTBAD;
    if (rc == COSAPI_RET_OK)
        rc = checkHashAlg(hashAlg);
    uint64_t digestLen = 0;
    // The expected length: 32 for SM3 and SHA-256, 20 for SHA-1.
    if (rc == COSAPI_RET_OK)
        rc = getAlgBlockLen(hashAlg, &digestLen);
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.put(data, dataLen);
    CmdSet_UKeyEx reply;
    rc = query(devHandle, ctx, ins, 0x00, 0x00, d, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    /* A digest has its algorithm's length: anything else is not the digest
       of the data. */
    if (reply.inLen != digestLen)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    return CmdProtocal::putOutput(reply.inData, reply.inLen, out, outLen);
}

uint32_t SKFAPI_SKFKey::digestInit(void *devHandle, _deviceContext *ctx, uint32_t hashAlg, uint32_t pubKeyBits,
                                   const uint8_t *pubKey, uint64_t pubKeyLen, const uint8_t *id, uint64_t idLen)
{
    uint32_t rc = begin({});
    uint8_t code = 0;
    if (rc == COSAPI_RET_OK && !hashCode(hashAlg, &code))
        rc = COSAPI_RET_ARGUMENTBAD;
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    // The public key and id are sent only when both are given; otherwise the data is empty and
    // only P2 names the algorithm.
    if (pubKey != nullptr && id != nullptr)
        d.u32(pubKeyBits).put(pubKey, pubKeyLen).u32(idLen).put(id, idLen);
    return command(devHandle, ctx, 0xB4, 0x00, code, d);
}

uint32_t SKFAPI_SKFKey::digest(void *devHandle, _deviceContext *ctx, uint32_t hashAlg, const uint8_t *data,
                               uint64_t dataLen, uint8_t *out, uint64_t *outLen)
{
    return hashStep(devHandle, ctx, 0xB6, hashAlg, data, dataLen, true, out, outLen);
}

uint32_t SKFAPI_SKFKey::digestUpdate(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint64_t dataLen)
{
    uint32_t rc = begin({data});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.put(data, dataLen);
    // The data pointer is required, and an empty buffer sends empty data.
    return command(devHandle, ctx, 0xB8, 0x00, 0x00, d);
}

uint32_t SKFAPI_SKFKey::digestFinal(void *devHandle, _deviceContext *ctx, uint32_t hashAlg, const uint8_t *data,
                                    uint64_t dataLen, uint8_t *out, uint64_t *outLen)
{
    return hashStep(devHandle, ctx, 0xBA, hashAlg, data, dataLen, false, out, outLen);
}

/* ---- RSA ----------------------------------------------------------------- */

uint32_t SKFAPI_SKFKey::genExtRSAKey(void *devHandle, _deviceContext *ctx, uint16_t bits,
                                     _COSAPI_SKF_RSAPRIVATEKEYBLOB *blob)
{
    uint32_t rc = begin({blob});
    if (rc != COSAPI_RET_OK)
        return rc;
    /* The blob's fields hold keys of at most 2048 bits. */
    if (bits == 0 || bits > RSA_BITS_MAX)
        return COSAPI_RET_ARGUMENTBAD;
    // For 2048 bits: n8 256 and n16 128. The answer read below is 256 + 4 + 256 + 5 × 128 = 1156
    // bytes.
    const uint64_t n8 = bits / 8, n16 = bits / 16;
    ApduData d(MESSAGE_MAX, 9 * n8 + 4);
    d.u16(bits);
    CmdSet_UKeyEx reply;
    rc = query(devHandle, ctx, 0x52, 0x00, 0x00, d, &reply);
    if (rc == COSAPI_RET_OK) {
        ApduReader r(reply.inData, reply.inLen);
        const uint8_t *modulus, *exponent, *priv, *p, *q, *dp, *dq, *qinv;
        // Reads modulus, exponent, private exponent, both primes, both prime exponents and the
        // coefficient in order. A short answer fails before anything is copied.
        if (r.take(n8, &modulus) && r.take(4, &exponent) && r.take(n8, &priv) && r.take(n16, &p) && r.take(n16, &q) &&
            r.take(n16, &dp) && r.take(n16, &dq) && r.take(n16, &qinv)) {
            memcpy(blob->Modulus, modulus, n8);
            memcpy(blob->PublicExponent, exponent, 4);
            memcpy(blob->PrivateExponent, priv, n8);
            memcpy(blob->Prime1, p, n16);
            memcpy(blob->Prime2, q, n16);
            memcpy(blob->Prime1Exponent, dp, n16);
            memcpy(blob->Prime2Exponent, dq, n16);
            memcpy(blob->Coefficient, qinv, n16);
            blob->AlgID = ALG_RSA;
            blob->BitLen = bits;
        } else {
            rc = COSAPI_RET_RECEIVE_DATA_INVALID;
        }
    }
    /* The answer held a private key. */
    if (reply.inData != nullptr)
        OPENSSL_cleanse(reply.inData, reply.inLen);
    return rc;
}

uint32_t SKFAPI_SKFKey::genRSAKeyPair(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint16_t bits,
                                      uint8_t *out, uint64_t *outLen)
{
    uint32_t rc = begin({outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    if (bits == 0)
        return COSAPI_RET_ARGUMENTBAD;
    ApduData d(MESSAGE_MAX, 0);
    d.u16(app).u16(con).u16(bits);
    // The output is handed out as the key returns it; a call that only asks for the length still
    // makes the key generate a pair.
    return listOutput(devHandle, ctx, 0x54, 0x00, 0x00, d, out, outLen);
}

uint32_t SKFAPI_SKFKey::importRSAKeyPair(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                         uint32_t symmAlgId, const uint8_t *wrappedKey, uint32_t wrappedKeyLen,
                                         uint32_t bits, const uint8_t *encPriKey, uint32_t encPriKeyLen)
{
    uint32_t rc = begin({});
    if (rc != COSAPI_RET_OK)
        return rc;
    // begin gets no pointers here, so the pointers and zero lengths are checked together.
    if (wrappedKeyLen == 0 || bits == 0 || encPriKeyLen == 0 || wrappedKey == nullptr || encPriKey == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.u16(app)
        .u16(con)
        .u32(symmAlgId)
        .u32(wrappedKeyLen)
        .put(wrappedKey, wrappedKeyLen)
        .u32(bits)
        .u32(encPriKeyLen)
        .put(encPriKey, encPriKeyLen);
    return command(devHandle, ctx, 0x56, 0x00, 0x00, d);
}

uint32_t SKFAPI_SKFKey::RSASignData(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con, uint8_t signFlag,
                                    uint32_t hashAlg, const uint8_t *data, uint64_t dataLen, uint8_t *out,
                                    uint64_t *outLen)
{
    uint32_t rc = begin({data, outLen});
    uint8_t code = 0;
    if (rc == COSAPI_RET_OK && !hashCode(hashAlg, &code))
        rc = COSAPI_RET_ARGUMENTBAD;
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.u16(app).u16(con).put(data, dataLen);
    // P1 is 2 when signFlag is non-zero, else 1; P2 is the hash code.
    return listOutput(devHandle, ctx, 0x58, signFlag != 0 ? 2 : 1, code, d, out, outLen);
}

uint32_t SKFAPI_SKFKey::RSAVerify(void *devHandle, _deviceContext *ctx, uint8_t signFlag, uint32_t hashAlg,
                                  uint32_t bits, const uint8_t *pubKey, uint64_t pubKeyLen, const uint8_t *data,
                                  uint64_t dataLen, const uint8_t *sig, uint64_t sigLen)
{
    uint32_t rc = begin({pubKey, data, sig});
    uint8_t code = 0;
    // The signature must be exactly bits/8 bytes (256 for 2048 bits) and fit its 16-bit length
    // field.
    if (rc == COSAPI_RET_OK && (sigLen != bits / 8 || sigLen > FIELD16_MAX || !hashCode(hashAlg, &code)))
        rc = COSAPI_RET_ARGUMENTBAD;
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.u32(bits).put(pubKey, pubKeyLen).u32(dataLen).put(data, dataLen).u16(sigLen).put(sig, sigLen);
    return command(devHandle, ctx, 0x5E, signFlag != 0 ? 2 : 1, code, d);
}

uint32_t SKFAPI_SKFKey::RSAExportSessionKey(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                            uint32_t algId, uint32_t bits, const uint8_t *pubKey, uint64_t pubKeyLen,
                                            uint8_t *out, uint64_t *outLen, uint16_t *kh)
{
    uint32_t rc = begin({pubKey, outLen, kh});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.u16(app).u16(con).u32(algId).u32(bits).put(pubKey, pubKeyLen);
    CmdSet_UKeyEx reply;
    rc = query(devHandle, ctx, 0x5A, 0x00, 0x00, d, &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    // The 2-byte handle comes first; once it is read, inLen is at least 2, so the remaining length
    // cannot wrap.
    rc = readHandle(reply, 2, kh);
    if (rc != COSAPI_RET_OK)
        return rc;
    return CmdProtocal::putOutput(reply.inData + 2, reply.inLen - 2, out, outLen);
}

uint32_t SKFAPI_SKFKey::RSAExportSessionKeyEx(void *devHandle, _deviceContext *ctx, uint16_t app, uint16_t con,
                                              uint16_t kh, uint32_t bits, const uint8_t *pubKey, uint64_t pubKeyLen,
                                              uint8_t *out, uint64_t *outLen)
{
    uint32_t rc = begin({pubKey, outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    // Le is the modulus length, bits/8.
    ApduData d(MESSAGE_MAX, bits / 8);
    d.u16(app).u16(con).u16(kh).u32(bits).put(pubKey, pubKeyLen);
    return listOutput(devHandle, ctx, 0x5C, 0x00, 0x00, d, out, outLen);
}

uint32_t SKFAPI_SKFKey::extRSAPubKeyOperation(void *devHandle, _deviceContext *ctx, uint32_t bits,
                                              const uint8_t *pubKey, uint64_t pubKeyLen, const uint8_t *input,
                                              uint64_t inputLen, uint8_t *out, uint64_t *outLen)
{
    uint32_t rc = begin({pubKey, input, outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.u32(bits).put(pubKey, pubKeyLen).u32(inputLen).put(input, inputLen);
    // The answer is handed out whole, without a length check.
    return listOutput(devHandle, ctx, 0x60, 0x00, 0x00, d, out, outLen);
}

uint32_t SKFAPI_SKFKey::extRSAPriKeyOperation(void *devHandle, _deviceContext *ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB *blob,
                                              const uint8_t *input, uint64_t inputLen, uint8_t *out, uint64_t *outLen)
{
    uint32_t rc = begin({blob, input, outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    /* The key is read from the blob's fields, which hold at most 2048 bits. */
    if (blob->BitLen > RSA_BITS_MAX)
        return COSAPI_RET_ARGUMENTBAD;
    // Only the leading n8 or n16 bytes of each blob field are sent; 1024 bits gives 128 and 64.
    const uint64_t n8 = blob->BitLen / 8, n16 = blob->BitLen / 16;
    ApduData d(MESSAGE_MAX, NO_LE);
    d.u32(blob->BitLen)
        .put(blob->Modulus, n8)
        .put(blob->PublicExponent, 4)
        .put(blob->PrivateExponent, n8)
        .put(blob->Prime1, n16)
        .put(blob->Prime2, n16)
        .put(blob->Prime1Exponent, n16)
        .put(blob->Prime2Exponent, n16)
        .put(blob->Coefficient, n16)
        .u32(inputLen)
        .put(input, inputLen);
    return listOutput(devHandle, ctx, 0x62, 0x00, 0x00, d, out, outLen);
}

/* ---- Raw command ----------------------------------------------------------- */

uint32_t SKFAPI_SKFKey::sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen,
                                    uint8_t *out, uint64_t *outLen)
{
    uint32_t rc = begin({cmd, outLen});
    if (rc != COSAPI_RET_OK)
        return rc;
    // The caller's command bytes are sent through KeyRaw_SendCommand under the SKF protocol
    // record, without ApduData.
    return KeyRaw_SendCommand<ProtocalParam_USBSKFKey>(baseAPI, devHandle, ctx, cmd, cmdLen, out, outLen);
}
