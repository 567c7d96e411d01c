/*
 * Bank key-management API of the TF-card key (COS types 39 and 43): up to
 * three key pairs on the card, main and work keys, encryption and
 * decryption under a work key, certificates, the card's identity, flash
 * identifier and free space, as class-80 APDUs. Data longer than 4000 bytes
 * moves in pieces of 4000; lengths travel in 32 bits here.
 */
#ifndef COSAPI_RTVBAPI_CCORETF_H
#define COSAPI_RTVBAPI_CCORETF_H

#include <stdint.h>

#include "senders/BaseAPIEx_CCore.h"
#include "protocol/CmdSet_UKeyEx.h"
#include "api/bankkey/RTVBAPI.h"
#include "protocol/RecvParser_SKF.h"
#include "common/SecureBytes.h"

class ApduData;

class RTVBAPI_CCoreTF : public RTVBAPI {
public:
    explicit RTVBAPI_CCoreTF(BaseAPIEx_CCore *sender);
    ~RTVBAPI_CCoreTF() override;
    RTVBAPI_CCoreTF(const RTVBAPI_CCoreTF &) = delete;
    RTVBAPI_CCoreTF &operator=(const RTVBAPI_CCoreTF &) = delete;

    uint32_t getKeyID(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint8_t *keyId,
                      uint32_t *keyIdLen) override;
    uint32_t keyLoaded(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint8_t *loaded) override;
    uint32_t genKeyPair(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint32_t algorithm,
                        uint32_t bits) override;
    uint32_t exportPubKey(void *devHandle, _deviceContext *ctx, uint32_t keyIndex, uint8_t *pubKey,
                          uint32_t *pubKeyLen) override;
    uint32_t importMainKey(void *devHandle, _deviceContext *ctx, const uint8_t *keyHeader, const uint8_t *keyBlob,
                           uint32_t keyBlobLen, uint32_t keyLen, uint32_t keyType) override;
    uint32_t importWorkKey(void *devHandle, _deviceContext *ctx, const uint8_t *keyHeader, const uint8_t *key,
                           uint32_t keyLen, uint32_t keyLen2, uint32_t keyType, uint8_t tailByte1,
                           uint8_t tailByte2) override;
    uint32_t encryptWithWorkKey(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint32_t dataLen,
                                const uint8_t *keyHeader, uint8_t *out, uint32_t *outLen) override;
    uint32_t decryptWithWorkKey(void *devHandle, _deviceContext *ctx, const uint8_t *data, uint32_t dataLen,
                                const uint8_t *keyHeader, uint8_t *out, uint32_t *outLen) override;
    uint32_t destroySEKey(void *devHandle, _deviceContext *ctx) override;
    uint32_t whoAmI(void *devHandle, _deviceContext *ctx, uint8_t *out, uint32_t *outLen) override;
    uint32_t getFlashID(void *devHandle, _deviceContext *ctx, uint8_t *out, uint32_t *outLen) override;
    uint32_t writeCert(void *devHandle, _deviceContext *ctx, uint32_t certId, const uint8_t *cert,
                       uint32_t certLen) override;
    uint32_t deleteCert(void *devHandle, _deviceContext *ctx, uint32_t certId) override;
    uint32_t readCert(void *devHandle, _deviceContext *ctx, uint32_t certId, uint8_t *out, uint32_t *outLen) override;
    uint32_t getFreeSpaceSize(void *devHandle, _deviceContext *ctx, uint32_t *size) override;
    uint32_t deleteAllCerts(void *devHandle, _deviceContext *ctx) override;

    /* Deletes one certificate (all clear) or every certificate (all set). */
    uint32_t innerDeleteCert(void *devHandle, _deviceContext *ctx, uint32_t certId, bool all);

    BaseAPIEx_CCore *baseAPI; /* the connection's sender, not owned */
    RecvParser_SKF *recvParser;

private:
    uint32_t checkObjects() const;
    uint32_t exchange(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, uint8_t p2, const ApduData &data,
                      CmdSet_UKeyEx *reply);
    /* 80 ins p1 00 without data; the whole answer goes out. */
    uint32_t readOutput(void *devHandle, _deviceContext *ctx, uint8_t ins, uint8_t p1, uint8_t *out, uint32_t *outLen,
                        void (*adjust)(SecureBytes &answer) = nullptr);
    /* The data in pieces of at most 4000 bytes (P1 1 while more follow, 2
       for the last); each answer's data is appended to result when given.
       An answer whose length answerFits (when given) refuses for its piece
       ends the operation with IN_DATA_INVALID. */
    uint32_t sendPieces(void *devHandle, _deviceContext *ctx, uint8_t ins, const uint8_t *data, uint64_t len,
                        SecureBytes *result, bool (*answerFits)(uint64_t piece, uint64_t answer) = nullptr);
    uint32_t workKeyCrypt(void *devHandle, _deviceContext *ctx, uint8_t ins, const uint8_t *data, uint32_t dataLen,
                          const uint8_t *keyHeader, uint8_t *out, uint32_t *outLen);
};

#endif
