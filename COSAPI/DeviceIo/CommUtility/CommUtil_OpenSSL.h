/*
 * The one place where the algorithm functions meet OpenSSL 3: cached
 * algorithm objects, keys built from raw bytes, single DES, the SM2
 * signer ID and the error-queue rule of failed calls. Everything
 * OpenSSL-version specific lives behind these calls.
 */
#ifndef COSAPI_COMMUTIL_OPENSSL_H
#define COSAPI_COMMUTIL_OPENSSL_H

#include <stdint.h>
#include <stddef.h>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

/* A failed call leaves the calling thread's OpenSSL error queue empty: what
 * OpenSSL recorded about the failure (a refused key, a point off the curve,
 * bad padding, a failed check) has been turned into the return code, and
 * left in the queue it would show up in the diagnostics of a later,
 * unrelated OpenSSL call. Successful calls do not touch the queue, which
 * keeps the per-call cost of the cipher and digest paths unchanged. Every
 * algorithm function that calls OpenSSL ends through one of these two. */
inline uint32_t CommUtil_Inner_EndCall(uint32_t rc)
{
    if ((rc & 0x80000000u) != 0) /* every COMMUTIL_RET_ failure code */
        ERR_clear_error();
    return rc;
}

/* The same for a function that returns its one result variable. */
class CommUtilEndCall {
public:
    explicit CommUtilEndCall(const uint32_t &rc) : rc_(rc) {}
    ~CommUtilEndCall() { CommUtil_Inner_EndCall(rc_); }
    CommUtilEndCall(const CommUtilEndCall &) = delete;
    CommUtilEndCall &operator=(const CommUtilEndCall &) = delete;

private:
    const uint32_t &rc_;
};

enum CommUtilCipherAlg {
    COMMUTIL_CIPHER_AES256_ECB = 0,
    COMMUTIL_CIPHER_AES256_CBC,
    COMMUTIL_CIPHER_AES128_ECB,
    COMMUTIL_CIPHER_AES128_CBC,
    COMMUTIL_CIPHER_DES_EDE3_ECB,
    COMMUTIL_CIPHER_DES_EDE3_CBC,
    COMMUTIL_CIPHER_SM4_ECB,
    COMMUTIL_CIPHER_SM4_CBC,
    COMMUTIL_CIPHER_SM4_OFB,
    COMMUTIL_CIPHER_SM4_CFB,
    COMMUTIL_CIPHER_COUNT
};

enum CommUtilDigestAlg {
    COMMUTIL_DIGEST_SHA1 = 0,
    COMMUTIL_DIGEST_SHA256,
    COMMUTIL_DIGEST_SHA512,
    COMMUTIL_DIGEST_RIPEMD160,
    COMMUTIL_DIGEST_SM3,
    COMMUTIL_DIGEST_BLAKE2B512,
    COMMUTIL_DIGEST_COUNT
};

/* Algorithm objects fetched once per process and kept; null when the
 * providers loaded do not offer the algorithm. Never freed by the caller. */
const EVP_CIPHER *CommUtil_Inner_GetCipher(CommUtilCipherAlg alg);
const EVP_MD *CommUtil_Inner_GetDigest(CommUtilDigestAlg alg);
/* HMAC with the digest alg into out (capacity *outLen, at least the MAC
 * size); *outLen becomes the MAC length. An empty key may be null. */
uint32_t CommUtil_Inner_Hmac(CommUtilDigestAlg alg, const uint8_t *key, uint64_t keyLen, const uint8_t *in,
                             uint64_t inLen, uint8_t *out, uint64_t *outLen);

/* Single DES through the three-key cipher: DES_K equals EDE3 under K|K|K.
 * Fills key24 (which the caller wipes) and returns the cipher to use. */
const EVP_CIPHER *CommUtil_Inner_SingleDes(int cbc, const uint8_t *key8, uint8_t key24[24]);

/* An EC key on the named curve from raw bytes: publicKey64 is x|y (may be
 * null when only a private key is given), privateKey32 is d (may be null).
 * sm2 selects OpenSSL's SM2 key type (SM2 encryption and SM2 signatures),
 * otherwise the plain EC type (ECDSA). The public point is checked to lie on
 * the curve. Returns null on failure with the code in *rc. */
EVP_PKEY *CommUtil_Inner_PkeyFromRaw(int nid, int sm2, const uint8_t *publicKey64, const uint8_t *privateKey32,
                                     uint32_t *rc);

/* Plain ECDSA over a caller-hashed value, on any of the Weierstrass curves
 * including the SM2 curve (which OpenSSL 3's EC key type refuses: keys on
 * it are SM2 keys there). The key holds d and its public point d·G, given
 * here as 64 bytes x|y. */
struct CommUtilEcdsaKey;
CommUtilEcdsaKey *CommUtil_Inner_EcdsaKeyNew(int nid, const uint8_t *privateKey32, const uint8_t *publicKey64,
                                             uint32_t *rc);
void CommUtil_Inner_EcdsaKeyFree(CommUtilEcdsaKey *key); /* wipes d */
/* A fresh signature (random nonce), null on failure. */
ECDSA_SIG *CommUtil_Inner_EcdsaSign(CommUtilEcdsaKey *key, const uint8_t *digest, uint64_t digestLen);
/* 1 valid, 0 invalid, -1 error. */
int CommUtil_Inner_EcdsaVerify(CommUtilEcdsaKey *key, const uint8_t *digest, uint64_t digestLen, const ECDSA_SIG *sig);

/* A signing or verifying digest context for an SM2 key with the signer ID
 * set (the default ID when id is null or idLen is 0). */
uint32_t CommUtil_Inner_Sm2DigestInit(EVP_MD_CTX *mctx, EVP_PKEY *pkey, const uint8_t *id, uint64_t idLen, int sign);

#endif
