/*
 * PIN API of the TF-card key (COS types 39 and 43): one PIN of 1 to 32
 * bytes, verified, initialised and changed with class-80 APDUs; its retry
 * counter and initialisation state read back. The PIN type of the callers
 * is accepted and not sent.
 */
#ifndef COSAPI_AUTHAPI_CCORETF_H
#define COSAPI_AUTHAPI_CCORETF_H

#include <stdint.h>

#include <initializer_list>
#include <utility>

#include "api/pin/AuthAPI.h"
#include "senders/BaseAPIEx_CCore.h"
#include "protocol/CmdSet_UKeyEx.h"
#include "protocol/RecvParser_SKF.h"

class ApduData;

class AuthAPI_CCoreTF : public AuthAPI {
public:
    explicit AuthAPI_CCoreTF(BaseAPIEx_CCore *sender);
    ~AuthAPI_CCoreTF() override;
    AuthAPI_CCoreTF(const AuthAPI_CCoreTF &) = delete;
    AuthAPI_CCoreTF &operator=(const AuthAPI_CCoreTF &) = delete;

    uint32_t initPIN(void *devHandle, _deviceContext *ctx, uint8_t pinType, const uint8_t *pin,
                     uint64_t pinLen) override;
    uint32_t verifyPIN(void *devHandle, _deviceContext *ctx, uint8_t pinType, const uint8_t *pin,
                       uint64_t pinLen) override;
    uint32_t changePIN(void *devHandle, _deviceContext *ctx, uint8_t pinType, const uint8_t *oldPin, uint64_t oldPinLen,
                       const uint8_t *newPin, uint64_t newPinLen) override;
    uint32_t getRetryCount(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint64_t *retries) override;
    uint32_t getPINInitState(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint8_t *initState) override;
    uint32_t clearPINState(void *devHandle, _deviceContext *ctx, uint8_t pinType) override;

    BaseAPIEx_CCore *baseAPI; /* the connection's sender, not owned */
    RecvParser_SKF *recvParser;

private:
    /* Sender and parser, then every PIN present and 1 to 32 bytes long;
       every failure of these is RECVPARSER_INVALID but a missing sender. */
    uint32_t checkPins(std::initializer_list<std::pair<const uint8_t *, uint64_t>> pins) const;
    /* 80 ins 00 00 without data whose answer is exactly one byte. */
    uint32_t readByte(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t *value);
};

#endif
