/*
 * SM2 encryption, decryption and signatures on raw fixed-width formats.
 * OpenSSL speaks DER (ciphertext and signature); this file converts between
 * the raw forms the devices use and those DER forms.
 */
#include <cstdlib>
#include <cstring>

#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "CommUtil.h"
#include "CommUtil_EC.h"
#include "CommUtil_OpenSSL.h"

/* The SM2 ciphertext structure: SEQUENCE { C1x INTEGER, C1y INTEGER,
 * C3 OCTET STRING, C2 OCTET STRING }, as OpenSSL's SM2 encryption writes it. */
typedef struct SM2_Inner_Ciphertext_st {
    BIGNUM *C1x;
    BIGNUM *C1y;
    ASN1_OCTET_STRING *C3;
    ASN1_OCTET_STRING *C2;
} SM2_Inner_Ciphertext;

DECLARE_ASN1_FUNCTIONS(SM2_Inner_Ciphertext)

ASN1_SEQUENCE(SM2_Inner_Ciphertext) = {
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C1x, BIGNUM),
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C1y, BIGNUM),
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C3, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C2, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM2_Inner_Ciphertext)

IMPLEMENT_ASN1_FUNCTIONS(SM2_Inner_Ciphertext)

namespace {

constexpr uint64_t kC1Len = 64;
constexpr uint64_t kC3Len = 32;
constexpr uint64_t kOverhead = kC1Len + kC3Len;

/* The SM2 key of a raw public key, or of a raw private key with its public
 * key derived. A private key whose public point is the point at infinity
 * leaves the derived point zero, which is not on the curve: CRYPTO_INIT_FAIL. */
EVP_PKEY *Sm2Key(const uint8_t *publicKey, const uint8_t *privateKey, uint32_t *rc)
{
    uint8_t derived[64] = {0};
    if (privateKey != nullptr) {
        uint64_t derivedLen = sizeof(derived);
        *rc = CommUtil_Inner_ec_private2public(NID_sm2, privateKey, 32, derived, &derivedLen);
        if (*rc != COMMUTIL_RET_OK)
            return nullptr;
        publicKey = derived;
    }
    return CommUtil_Inner_PkeyFromRaw(NID_sm2, 1, publicKey, privateKey, rc);
}

/* Signing without a buffer reports 64; a short buffer reports 64 and fails.
 * *done tells the caller to return the code at once. */
uint32_t SignatureLengthRule(const uint8_t *signature, uint64_t *signatureLen, bool *done)
{
    *done = signature == nullptr || *signatureLen < 64;
    const bool shortBuffer = signature != nullptr && *signatureLen < 64;
    if (*done)
        *signatureLen = 64;
    return shortBuffer ? COMMUTIL_RET_BUFFER_TOO_SMALL : COMMUTIL_RET_OK;
}

/* The DER signature as r|s into the caller's buffer, cleared over its
 * capacity first. */
uint32_t WriteRawSignature(const uint8_t *der, size_t derLen, uint8_t *signature, uint64_t *signatureLen)
{
    memset(signature, 0, *signatureLen);
    uint32_t rc = CommUtil_Inner_ec_sig_der2raw(der, derLen, signature, COMMUTIL_RET_CRYPTO_FINAL_FAIL);
    if (rc == COMMUTIL_RET_OK)
        *signatureLen = 64;
    return rc;
}

} // namespace

extern "C" {

uint32_t CommUtil_sm2_encrypt(const uint8_t *publicKey, uint64_t publicKeyLen, const uint8_t *in, uint64_t inLen,
                              uint8_t *out, uint64_t *outLen)
{
    if (publicKey == nullptr || publicKeyLen != 64 || in == nullptr || inLen == 0 || outLen == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;

    uint32_t rc = COMMUTIL_RET_OK;
    CommUtilEndCall endCall(rc);
    EVP_PKEY *pkey = Sm2Key(publicKey, nullptr, &rc);
    if (pkey == nullptr)
        return rc;

    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    uint8_t *der = nullptr;
    size_t derLen = 0;
    SM2_Inner_Ciphertext *ct = nullptr;
    if (ctx == nullptr) {
        rc = COMMUTIL_RET_HOST_MEMORY;
    } else if (EVP_PKEY_encrypt_init(ctx) <= 0) {
        rc = COMMUTIL_RET_CRYPTO_INIT_FAIL;
    } else if (EVP_PKEY_encrypt(ctx, nullptr, &derLen, in, inLen) <= 0) {
        rc = COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    } else if ((der = static_cast<uint8_t *>(OPENSSL_malloc(derLen))) == nullptr) {
        rc = COMMUTIL_RET_HOST_MEMORY;
    } else if (EVP_PKEY_encrypt(ctx, der, &derLen, in, inLen) <= 0) {
        rc = COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    } else {
        const unsigned char *p = der;
        ct = d2i_SM2_Inner_Ciphertext(nullptr, &p, static_cast<long>(derLen));
        if (ct == nullptr)
            rc = COMMUTIL_RET_HOST_MEMORY;
    }

    if (rc == COMMUTIL_RET_OK) {
        const uint64_t resultLen = kC1Len + static_cast<uint64_t>(ct->C3->length) + static_cast<uint64_t>(ct->C2->length);
        if (out == nullptr) {
            *outLen = resultLen;
        } else if (*outLen < resultLen) {
            *outLen = resultLen;
            rc = COMMUTIL_RET_BUFFER_TOO_SMALL;
        } else {
            memset(out, 0, *outLen);
            if (BN_bn2binpad(ct->C1x, out, 32) != 32 || BN_bn2binpad(ct->C1y, out + 32, 32) != 32) {
                rc = COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
            } else {
                memcpy(out + kC1Len, ct->C3->data, ct->C3->length);
                memcpy(out + kC1Len + ct->C3->length, ct->C2->data, ct->C2->length);
                *outLen = resultLen;
            }
        }
    }

    SM2_Inner_Ciphertext_free(ct);
    OPENSSL_free(der);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return rc;
}

uint32_t CommUtil_sm2_decrypt(const uint8_t *privateKey, uint64_t privateKeyLen, const uint8_t *in, uint64_t inLen,
                              uint8_t *out, uint64_t *outLen)
{
    if (privateKey == nullptr || privateKeyLen != 32 || in == nullptr || inLen < kOverhead || outLen == nullptr ||
        inLen - kOverhead > INT32_MAX)
        return COMMUTIL_RET_ARGUMENTBAD;

    uint32_t rc = COMMUTIL_RET_OK;
    CommUtilEndCall endCall(rc);
    EVP_PKEY *pkey = Sm2Key(nullptr, privateKey, &rc);
    if (pkey == nullptr)
        return rc;

    const uint64_t plainLen = inLen - kOverhead;
    EVP_PKEY_CTX *ctx = nullptr;
    uint8_t *der = nullptr;
    int derLen = 0;
    SM2_Inner_Ciphertext *ct = SM2_Inner_Ciphertext_new();
    if (ct == nullptr || BN_bin2bn(in, 32, ct->C1x) == nullptr || BN_bin2bn(in + 32, 32, ct->C1y) == nullptr ||
        ASN1_OCTET_STRING_set(ct->C3, in + kC1Len, static_cast<int>(kC3Len)) != 1 ||
        ASN1_OCTET_STRING_set(ct->C2, in + kOverhead, static_cast<int>(plainLen)) != 1 ||
        (derLen = i2d_SM2_Inner_Ciphertext(ct, &der)) <= 0) {
        rc = COMMUTIL_RET_HOST_MEMORY;
    } else if (out == nullptr) {
        *outLen = plainLen;
    } else if (*outLen < plainLen) {
        *outLen = plainLen;
        rc = COMMUTIL_RET_BUFFER_TOO_SMALL;
    } else if ((ctx = EVP_PKEY_CTX_new(pkey, nullptr)) == nullptr) {
        rc = COMMUTIL_RET_HOST_MEMORY;
    } else if (EVP_PKEY_decrypt_init(ctx) <= 0) {
        rc = COMMUTIL_RET_CRYPTO_INIT_FAIL;
    } else {
        size_t produced = *outLen;
        if (EVP_PKEY_decrypt(ctx, out, &produced, der, static_cast<size_t>(derLen)) <= 0) {
            /* Nothing of a ciphertext whose check value failed is handed out. */
            OPENSSL_cleanse(out, plainLen);
            rc = COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
        } else {
            *outLen = produced;
        }
    }

    OPENSSL_free(der);
    SM2_Inner_Ciphertext_free(ct);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return rc;
}

uint32_t CommUtil_sm2_signature(const uint8_t *privateKey, uint64_t privateKeyLen, const uint8_t *id, uint64_t idLen,
                                const uint8_t *msg, uint64_t msgLen, uint8_t *signature, uint64_t *signatureLen)
{
    if (privateKey == nullptr || privateKeyLen != 32 || msg == nullptr || msgLen == 0 || signatureLen == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;
    bool done = false;
    uint32_t rc = SignatureLengthRule(signature, signatureLen, &done);
    CommUtilEndCall endCall(rc);
    if (done)
        return rc;

    EVP_PKEY *pkey = Sm2Key(nullptr, privateKey, &rc);
    if (pkey == nullptr)
        return rc;

    EVP_MD_CTX *mctx = EVP_MD_CTX_new();
    uint8_t *der = nullptr;
    size_t derLen = 0;
    if (mctx == nullptr) {
        rc = COMMUTIL_RET_HOST_MEMORY;
    } else if ((rc = CommUtil_Inner_Sm2DigestInit(mctx, pkey, id, idLen, 1)) != COMMUTIL_RET_OK) {
        /* rc set */
    } else if (EVP_DigestSignUpdate(mctx, msg, msgLen) <= 0) {
        rc = COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    } else if (EVP_DigestSignFinal(mctx, nullptr, &derLen) <= 0) {
        rc = COMMUTIL_RET_CRYPTO_FINAL_FAIL;
    } else if ((der = static_cast<uint8_t *>(OPENSSL_malloc(derLen))) == nullptr) {
        rc = COMMUTIL_RET_HOST_MEMORY;
    } else if (EVP_DigestSignFinal(mctx, der, &derLen) <= 0) {
        rc = COMMUTIL_RET_CRYPTO_FINAL_FAIL;
    } else {
        rc = WriteRawSignature(der, derLen, signature, signatureLen);
    }

    OPENSSL_free(der);
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_free(pkey);
    return rc;
}

uint32_t CommUtil_sm2_verify_signature(const uint8_t *publicKey, uint64_t publicKeyLen, const uint8_t *id,
                                       uint64_t idLen, const uint8_t *msg, uint64_t msgLen,
                                       const uint8_t *signature, uint64_t signatureLen)
{
    /* The signature comes from a device: exactly 64 bytes or nothing. */
    if (publicKey == nullptr || publicKeyLen != 64 || msg == nullptr || msgLen == 0 || signature == nullptr ||
        signatureLen != 64)
        return COMMUTIL_RET_ARGUMENTBAD;

    uint32_t rc = COMMUTIL_RET_OK;
    CommUtilEndCall endCall(rc);
    EVP_PKEY *pkey = Sm2Key(publicKey, nullptr, &rc);
    if (pkey == nullptr)
        return rc;

    EVP_MD_CTX *mctx = EVP_MD_CTX_new();
    uint8_t *der = nullptr;
    size_t derLen = 0;
    if (mctx == nullptr) {
        rc = COMMUTIL_RET_HOST_MEMORY;
    } else if ((rc = CommUtil_Inner_Sm2DigestInit(mctx, pkey, id, idLen, 0)) != COMMUTIL_RET_OK) {
        /* rc set */
    } else if ((rc = CommUtil_Inner_ec_sig_raw2der(signature, signatureLen, &der, &derLen)) != COMMUTIL_RET_OK) {
        /* rc set */
    } else if (EVP_DigestVerifyUpdate(mctx, msg, msgLen) <= 0) {
        rc = COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    } else if (EVP_DigestVerifyFinal(mctx, der, derLen) != 1) {
        rc = COMMUTIL_RET_CRYPTO_FINAL_FAIL;
    }

    OPENSSL_free(der);
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_free(pkey);
    return rc;
}

uint32_t CommUtil_sm2_signature_core(const uint8_t *privateKey, uint64_t privateKeyLen, const uint8_t *digest,
                                     uint64_t digestLen, uint8_t *signature, uint64_t *signatureLen)
{
    if (privateKey == nullptr || privateKeyLen != 32 || digest == nullptr || digestLen != 32 ||
        signatureLen == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;
    bool done = false;
    uint32_t rc = SignatureLengthRule(signature, signatureLen, &done);
    CommUtilEndCall endCall(rc);
    if (done)
        return rc;

    EVP_PKEY *pkey = Sm2Key(nullptr, privateKey, &rc);
    if (pkey == nullptr)
        return rc;

    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    uint8_t *der = nullptr;
    size_t derLen = 0;
    /* With no digest set the 32 bytes are signed as the value e itself. */
    if (ctx == nullptr) {
        rc = COMMUTIL_RET_HOST_MEMORY;
    } else if (EVP_PKEY_sign_init(ctx) <= 0) {
        rc = COMMUTIL_RET_CRYPTO_INIT_FAIL;
    } else if (EVP_PKEY_sign(ctx, nullptr, &derLen, digest, 32) <= 0) {
        rc = COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    } else if ((der = static_cast<uint8_t *>(OPENSSL_malloc(derLen))) == nullptr) {
        rc = COMMUTIL_RET_HOST_MEMORY;
    } else if (EVP_PKEY_sign(ctx, der, &derLen, digest, 32) <= 0) {
        rc = COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    } else {
        rc = WriteRawSignature(der, derLen, signature, signatureLen);
    }

    OPENSSL_free(der);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return rc;
}

uint32_t CommUtil_sm2_verify_signature_core(const uint8_t *publicKey, uint64_t publicKeyLen, const uint8_t *digest,
                                            uint64_t digestLen, const uint8_t *signature, uint64_t signatureLen)
{
    /* The signature comes from a device: exactly 64 bytes or nothing. */
    if (publicKey == nullptr || publicKeyLen != 64 || digest == nullptr || digestLen != 32 || signature == nullptr ||
        signatureLen != 64)
        return COMMUTIL_RET_ARGUMENTBAD;

    uint32_t rc = COMMUTIL_RET_OK;
    CommUtilEndCall endCall(rc);
    EVP_PKEY *pkey = Sm2Key(publicKey, nullptr, &rc);
    if (pkey == nullptr)
        return rc;

    EVP_PKEY_CTX *ctx = nullptr;
    uint8_t *der = nullptr;
    size_t derLen = 0;
    if ((rc = CommUtil_Inner_ec_sig_raw2der(signature, signatureLen, &der, &derLen)) != COMMUTIL_RET_OK) {
        /* rc set */
    } else if ((ctx = EVP_PKEY_CTX_new(pkey, nullptr)) == nullptr) {
        rc = COMMUTIL_RET_HOST_MEMORY;
    } else if (EVP_PKEY_verify_init(ctx) <= 0) {
        rc = COMMUTIL_RET_CRYPTO_INIT_FAIL;
    } else if (EVP_PKEY_verify(ctx, der, derLen, digest, 32) != 1) {
        rc = COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    }

    OPENSSL_free(der);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return rc;
}

} // extern "C"
