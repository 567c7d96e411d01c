/*
 * Turns each PIN operation of the TF key into one APDU through CCoreApdu_Exchange, with the INS
 * bytes defined below. The writing operations check the sender, the parser and every PIN through
 * checkPins first. The two reads share readByte, which takes a one-byte answer. The PIN type
 * argument is ignored everywhere. The parser is created by the constructor and deleted by the
 * destructor.
 */
#include "api/pin/AuthAPI_CCoreTF.h"

#include "api/shared/CCoreApdu.h"

namespace {

const uint8_t INS_VERIFY = 0x20;
const uint8_t INS_SET = 0x8A;
const uint8_t INS_STATE = 0x8C;
const uint8_t INS_CLEAR = 0x8E;
const uint8_t PIN_TAG = 0x0A; /* precedes the length of a PIN being set */
// Keeps each PIN length within the one length byte it is cast to when the data is built.
const uint64_t PIN_MAX = 32;

}  // namespace

AuthAPI_CCoreTF::AuthAPI_CCoreTF(BaseAPIEx_CCore *sender) : baseAPI(sender), recvParser(new RecvParser_SKF()) {}

AuthAPI_CCoreTF::~AuthAPI_CCoreTF()
{
    delete recvParser;
}

uint32_t AuthAPI_CCoreTF::checkPins(std::initializer_list<std::pair<const uint8_t *, uint64_t>> pins) const
{
    uint32_t rc = KeyApdu_CheckObjects(baseAPI, recvParser);
    if (rc != COSAPI_RET_OK)
        return rc;
    for (const auto &pin : pins)
        if (pin.first == nullptr || pin.second == 0 || pin.second > PIN_MAX)
            return COSAPI_RET_RECVPARSER_INVALID;
    return COSAPI_RET_OK;
}

uint32_t AuthAPI_CCoreTF::verifyPIN(void *devHandle, _deviceContext *ctx, uint8_t, const uint8_t *pin, uint64_t pinLen)
{
    uint32_t rc = checkPins({{pin, pinLen}});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d;
    d.put(pin, pinLen);
    return CCoreApdu_Exchange(baseAPI, devHandle, ctx, INS_VERIFY, 0x00, 0x00, d, nullptr);
}

uint32_t AuthAPI_CCoreTF::initPIN(void *devHandle, _deviceContext *ctx, uint8_t, const uint8_t *pin, uint64_t pinLen)
{
    uint32_t rc = checkPins({{pin, pinLen}});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d;
    // The data is the tag, the length and the PIN. For example, a 4-byte PIN becomes 0A 04
    // followed by its 4 bytes, sent with P1 00.
    d.u8(PIN_TAG).u8(static_cast<uint8_t>(pinLen)).put(pin, pinLen);
    return CCoreApdu_Exchange(baseAPI, devHandle, ctx, INS_SET, 0x00, 0x00, d, nullptr);
}

uint32_t AuthAPI_CCoreTF::changePIN(void *devHandle, _deviceContext *ctx, uint8_t, const uint8_t *oldPin,
                                    uint64_t oldPinLen, const uint8_t *newPin, uint64_t newPinLen)
{
    uint32_t rc = checkPins({{oldPin, oldPinLen}, {newPin, newPinLen}});
    if (rc != COSAPI_RET_OK)
        return rc;
    ApduData d;
    // The old PIN is sent with its length but no tag, then the tag, length and new PIN. P1 01 sets
    // this apart from initPIN under the same INS.
    d.u8(static_cast<uint8_t>(oldPinLen))
        .put(oldPin, oldPinLen)
        .u8(PIN_TAG)
        .u8(static_cast<uint8_t>(newPinLen))
        .put(newPin, newPinLen);
    return CCoreApdu_Exchange(baseAPI, devHandle, ctx, INS_SET, 0x01, 0x00, d, nullptr);
}

uint32_t AuthAPI_CCoreTF::readByte(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t *value)
{
    uint32_t rc = KeyApdu_CheckObjects(baseAPI, recvParser);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (value == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    CmdSet_UKeyEx reply;
    rc = CCoreApdu_Exchange(baseAPI, devHandle, ctx, ins, 0x00, 0x00, ApduData(), &reply);
    if (rc != COSAPI_RET_OK)
        return rc;
    // Any answer that is not exactly one byte is refused, and *value is left untouched.
    if (reply.inLen != 1)
        return COSAPI_RET_IN_DATA_INVALID;
    *value = reply.inData[0];
    return COSAPI_RET_OK;
}

uint32_t AuthAPI_CCoreTF::getRetryCount(void *devHandle, _deviceContext *ctx, uint8_t, uint64_t *retries)
{
    uint8_t count = 0;
    // A null retries becomes a null value, so readByte returns ARGUMENTBAD before any exchange.
    // *retries is written only on success.
    uint32_t rc = readByte(devHandle, ctx, INS_VERIFY, retries != nullptr ? &count : nullptr);
    if (rc == COSAPI_RET_OK)
        *retries = count;
    return rc;
}

uint32_t AuthAPI_CCoreTF::getPINInitState(void *devHandle, _deviceContext *ctx, uint8_t, uint8_t *initState)
{
    return readByte(devHandle, ctx, INS_STATE, initState);
}

uint32_t AuthAPI_CCoreTF::clearPINState(void *devHandle, _deviceContext *ctx, uint8_t)
{
    // Takes no arguments to check, so only the sender and parser are checked.
    uint32_t rc = KeyApdu_CheckObjects(baseAPI, recvParser);
    if (rc != COSAPI_RET_OK)
        return rc;
    return CCoreApdu_Exchange(baseAPI, devHandle, ctx, INS_CLEAR, 0x00, 0x00, ApduData(), nullptr);
}
