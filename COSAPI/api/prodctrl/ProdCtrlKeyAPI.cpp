/*
 * Production-control keys: counters, symmetric transforms, RSA in two
 * halves, verification in three steps, secure data.
 */
#include "api/prodctrl/ProdCtrlKeyAPI.h"

#include <string.h>

#include "common/DeviceTransaction.h"
#include "protocol/CmdProtocal.h"
#include "api/shared/KeyApdu.h"
#include "protocol/ProtocalParam.h"

namespace {

// Used as the Le of APDUs that carry no data: the public-key request, the second-half request and
// the secure private-key request.
const uint64_t kLe256 = 0x100; /* Le 00: up to 256 bytes */
const uint8_t kInsCounter = 0xB1;
const uint8_t kInsDes3 = 0xB2;
// kInsAes256 and kInsPubKey share B3. AES goes with CLA 80 and P1 00; the public-key request goes
// with CLA 00 and the key index in P1.
const uint8_t kInsAes256 = 0xB3;
const uint8_t kInsPubKey = 0xB3;
const uint8_t kInsSign = 0xA2;
const uint8_t kInsVerify = 0xA6;
const uint8_t kInsSecureConvert = 0xA8;
const uint8_t kInsSecurePrvKey = 0xAA;
// Sent as 80 C2 00 00 with Le 256 after a first RSA APDU; its answer must be exactly kRsaHalf
// bytes.
const uint8_t kInsSecondHalf = 0xC2;

/* Data one APDU carries: 1 to 255 bytes (an empty Lc is no valid field). */
bool fitsLc(uint64_t len)
{
    // For example 0 gives false, 255 gives true and 256 gives false, because Lc is a single byte.
    return len >= 1 && len <= ProdCtrlKeyAPI::kMaxLc;
}

}  // namespace

// The sender is borrowed. recvParser is allocated here and deleted in the destructor, and the
// header deletes copying so it is never freed twice. traits_ is a copy.
ProdCtrlKeyAPI::ProdCtrlKeyAPI(BaseAPIEx_CCIDKey *sender, const ProdCtrlTraits &traits)
    : baseAPI(sender), recvParser(new RecvParser_SKF()), traits_(traits)
{}

ProdCtrlKeyAPI::~ProdCtrlKeyAPI()
{
    delete recvParser;
}

uint32_t ProdCtrlKeyAPI::checkObjects() const
{
    return KeyApdu_CheckObjects(baseAPI, recvParser);
}

// With withAnswer the response's receive buffer is reset first. A send failure returns the
// sender's code; otherwise the status word is mapped to a library code.
uint32_t ProdCtrlKeyAPI::exchange(void *devHandle, _deviceContext *ctx, CmdSet_UKey &request, CmdSet_UKey &response,
                                  bool withAnswer)
{
    if (withAnswer) {
        const uint32_t rc = response.resetInData();
        if (rc != COSAPI_RET_OK)
            return rc;
    }
    // A fresh parameter record for each APDU, and no session crypt record, so every APDU travels
    // in clear.
    ProtocalParam_CCIDKey param;
    const uint32_t rc = baseAPI->sendCommand(devHandle, ctx, nullptr, nullptr, &param, &request, &response);
    return rc != COSAPI_RET_OK ? rc : RecvParser_SKF::receiveData2COSRet(response.sw);
}

uint32_t ProdCtrlKeyAPI::getUsageCount(void *devHandle, _deviceContext *ctx, uint64_t counter, uint64_t *count)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    // Checked before any APDU goes out. The V380's traits give counters = 1, so only counter 0
    // passes; the general key's counters = 2 accepts 0 and 1.
    if (count == nullptr || counter >= traits_.counters)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_UKey request, response;
    // The counter goes in P1 and Le asks for 4 bytes.
    request.compose(0x00, kInsCounter, (uint8_t)counter, 0x00, 4);
    rc = exchange(devHandle, ctx, request, response, true);
    if (rc != COSAPI_RET_OK)
        return rc;
    // A short answer is rejected; only the first 4 bytes of a longer answer are read.
    if (response.inLen < 4)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    const uint8_t *a = response.inData;
    *count = ((uint64_t)a[0] << 24) | ((uint64_t)a[1] << 16) | ((uint64_t)a[2] << 8) | a[3];
    return COSAPI_RET_OK;
}

uint32_t ProdCtrlKeyAPI::transform(void *devHandle, _deviceContext *ctx, uint8_t cla, uint8_t ins, const uint8_t *in,
                                   uint64_t inLen, uint8_t *out, uint64_t *outLen)
{
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    // out may be null so that putOutput reports only the length; in must hold 1 to 255 bytes.
    if (in == nullptr || outLen == nullptr || !fitsLc(inLen))
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_UKey request, response;
    request.compose(cla, ins, 0x00, 0x00, in, inLen);
    rc = exchange(devHandle, ctx, request, response, true);
    // The key's whole answer goes to the caller, with no length expected.
    return rc != COSAPI_RET_OK ? rc : CmdProtocal::putOutput(response.inData, response.inLen, out, outLen);
}

uint32_t ProdCtrlKeyAPI::des3(void *devHandle, _deviceContext *ctx, uint8_t opMode, uint64_t keyIndex,
                              const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen)
{
    // This check comes before checkObjects, so a key without fullSet answers NOT_SUPPORTED
    // whatever its state.
    if (!traits_.fullSet)
        return ProdCtrlAPI::des3(devHandle, ctx, opMode, keyIndex, in, inLen, out, outLen);
    return transform(devHandle, ctx, 0x80, kInsDes3, in, inLen, out, outLen);
}

// Has no fullSet check, so both key models offer it. Mode and key index are unnamed and unused.
uint32_t ProdCtrlKeyAPI::aes256(void *devHandle, _deviceContext *ctx, uint8_t, uint64_t, const uint8_t *in,
                                uint64_t inLen, uint8_t *out, uint64_t *outLen)
{
    return transform(devHandle, ctx, 0x80, kInsAes256, in, inLen, out, outLen);
}

uint32_t ProdCtrlKeyAPI::secureDataConvert(void *devHandle, _deviceContext *ctx, const uint8_t *in, uint64_t inLen,
                                           uint8_t *out, uint64_t *outLen)
{
    if (!traits_.fullSet)
        return ProdCtrlAPI::secureDataConvert(devHandle, ctx, in, inLen, out, outLen);
    return transform(devHandle, ctx, 0x00, kInsSecureConvert, in, inLen, out, outLen);
}

uint32_t ProdCtrlKeyAPI::secureGetPrvKey(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *outLen)
{
    if (!traits_.fullSet)
        return ProdCtrlAPI::secureGetPrvKey(devHandle, ctx, out, outLen);
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (outLen == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_UKey request, response;
    // Carries no data, only Le 256.
    request.compose(0x00, kInsSecurePrvKey, 0x00, 0x00, kLe256);
    rc = exchange(devHandle, ctx, request, response, true);
    return rc != COSAPI_RET_OK ? rc : CmdProtocal::putOutput(response.inData, response.inLen, out, outLen);
}

uint32_t ProdCtrlKeyAPI::twoHalves(void *devHandle, _deviceContext *ctx, CmdSet_UKey &first, uint64_t firstLen,
                                   uint8_t *out, uint64_t *outLen)
{
    /* The key hands out the second half of its last result: another
     * connection's result between the halves would be the one handed out. */
    DeviceTransaction transaction(devHandle);
    // If the device cannot be held for both halves, the transaction's code is returned and nothing
    // is sent.
    if (!transaction.held())
        return transaction.code();
    uint8_t result[2 * kRsaHalf];
    CmdSet_UKey firstAnswer;
    uint32_t rc = exchange(devHandle, ctx, first, firstAnswer, true);
    if (rc != COSAPI_RET_OK)
        return rc;
    // The length must match exactly. For the public key, firstLen is 132, and bytes 4 to 131 are
    // kept. For a signature, firstLen is 128 and the offset is 0.
    if (firstAnswer.inLen != firstLen)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    memcpy(result, firstAnswer.inData + (firstLen - kRsaHalf), kRsaHalf);

    CmdSet_UKey second, secondAnswer;
    second.compose(0x80, kInsSecondHalf, 0x00, 0x00, kLe256);
    rc = exchange(devHandle, ctx, second, secondAnswer, true);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (secondAnswer.inLen != kRsaHalf)
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    memcpy(result + kRsaHalf, secondAnswer.inData, kRsaHalf);
    // The 256 bytes are assembled only after both halves have arrived, so no partial result is
    // written to out.
    return CmdProtocal::putOutput(result, sizeof result, out, outLen);
}

uint32_t ProdCtrlKeyAPI::rsaGetPubKey(void *devHandle, _deviceContext *ctx, uint64_t keyIndex, uint8_t *out,
                                      uint64_t *outLen)
{
    if (!traits_.fullSet)
        return ProdCtrlAPI::rsaGetPubKey(devHandle, ctx, keyIndex, out, outLen);
    const uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    // The index goes in P1. Without this check, 256 would wrap to key 0.
    if (outLen == nullptr || keyIndex > 0xFF)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_UKey first;
    first.compose(0x00, kInsPubKey, (uint8_t)keyIndex, 0x00, kLe256);
    return twoHalves(devHandle, ctx, first, kPubKeyFirstAnswer, out, outLen);
}

uint32_t ProdCtrlKeyAPI::rsaPrvSign(void *devHandle, _deviceContext *ctx, uint64_t keyIndex, const uint8_t *in,
                                    uint64_t inLen, uint8_t *out, uint64_t *outLen)
{
    if (!traits_.fullSet)
        return ProdCtrlAPI::rsaPrvSign(devHandle, ctx, keyIndex, in, inLen, out, outLen);
    const uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    if (outLen == nullptr || in == nullptr || keyIndex > 0xFF || !fitsLc(inLen))
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_UKey first;
    first.compose(0x00, kInsSign, (uint8_t)keyIndex, 0x00, in, inLen);
    // A signature's first answer is one whole half, with no leading bytes.
    return twoHalves(devHandle, ctx, first, kRsaHalf, out, outLen);
}

uint32_t ProdCtrlKeyAPI::rsaPubVerify(void *devHandle, _deviceContext *ctx, uint64_t keyIndex, const uint8_t *data,
                                      uint64_t dataLen, const uint8_t *sig, uint64_t sigLen)
{
    if (!traits_.fullSet)
        return ProdCtrlAPI::rsaPubVerify(devHandle, ctx, keyIndex, data, dataLen, sig, sigLen);
    uint32_t rc = checkObjects();
    if (rc != COSAPI_RET_OK)
        return rc;
    /* An odd signature would lose its last byte between the two halves. */
    if (data == nullptr || sig == nullptr || keyIndex > 0xFF || !fitsLc(dataLen) || sigLen % 2 != 0 ||
        !fitsLc(sigLen / 2))
        return COSAPI_RET_ARGUMENTBAD;
    /* The key gathers the three steps of one verification: another
     * connection's step between them would restart or join it. */
    DeviceTransaction transaction(devHandle);
    if (!transaction.held())
        return transaction.code();
    // For example, sigLen 256 gives two halves of 128. With sigLen 512 each half is 256, which
    // already failed fitsLc above.
    const uint64_t half = sigLen / 2;
    const struct {
        uint8_t step;
        const uint8_t *bytes;
        uint64_t len;
    } steps[3] = {{0x00, data, dataLen}, {0x01, sig, half}, {0x02, sig + half, half}};
    for (const auto &step : steps) {
        CmdSet_UKey request, response;
        request.compose(0x00, kInsVerify, (uint8_t)keyIndex, step.step, step.bytes, step.len);
        // No answer buffer is needed because only the status counts. The first failing step ends
        // the verification with its code.
        rc = exchange(devHandle, ctx, request, response, false);
        if (rc != COSAPI_RET_OK)
            return rc;
    }
    return COSAPI_RET_OK;
}
