/*
 * Host-side algorithm functions: SM2, elliptic-curve helpers, symmetric
 * ciphers and MACs, digests, HMAC, PBKDF2, Base64 and Keccak-256.
 *
 * Every function returns a COMMUTIL_RET_ code (CommUtil.h): 0 on success.
 * Lengths are unsigned 64-bit byte counts. An output length passed by
 * pointer is in/out: the capacity of the caller's buffer on entry, the
 * length of the result (or the needed length) on return. Where an output
 * buffer "may be absent", a null buffer asks only for the length.
 */
#ifndef COSAPI_COMMUTIL_CRYPTO_H
#define COSAPI_COMMUTIL_CRYPTO_H

#include <stdint.h>
#include <stddef.h>
#include "COSAPI_Export.h"

#ifdef __cplusplus
extern "C" {
#endif

COSAPI_EXPORT_BEGIN

/* ---- SM2 (raw formats) ---------------------------------------------------
 * Private key: 32 bytes d. Public key: 64 bytes x|y (no 0x04 prefix).
 * Signature: 64 bytes r|s. Ciphertext: C1x(32)|C1y(32)|C3(32)|C2.
 * Signer ID absent or of length 0: the default ID "1234567812345678".
 */
uint32_t CommUtil_sm2_encrypt(const uint8_t *publicKey, uint64_t publicKeyLen, const uint8_t *in, uint64_t inLen,
                              uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_sm2_decrypt(const uint8_t *privateKey, uint64_t privateKeyLen, const uint8_t *in, uint64_t inLen,
                              uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_sm2_signature(const uint8_t *privateKey, uint64_t privateKeyLen, const uint8_t *id, uint64_t idLen,
                                const uint8_t *msg, uint64_t msgLen, uint8_t *signature, uint64_t *signatureLen);
uint32_t CommUtil_sm2_verify_signature(const uint8_t *publicKey, uint64_t publicKeyLen, const uint8_t *id,
                                       uint64_t idLen, const uint8_t *msg, uint64_t msgLen, const uint8_t *signature,
                                       uint64_t signatureLen);
uint32_t CommUtil_sm2_signature_core(const uint8_t *privateKey, uint64_t privateKeyLen, const uint8_t *digest,
                                     uint64_t digestLen, uint8_t *signature, uint64_t *signatureLen);
uint32_t CommUtil_sm2_verify_signature_core(const uint8_t *publicKey, uint64_t publicKeyLen, const uint8_t *digest,
                                            uint64_t digestLen, const uint8_t *signature, uint64_t signatureLen);

/* ---- Elliptic-curve helpers ---------------------------------------------- */
typedef uint8_t CommUtilEcCurve;
#define COMMUTIL_EC_SECP256K1  ((CommUtilEcCurve)0)
#define COMMUTIL_EC_PRIME256V1 ((CommUtilEcCurve)1)
#define COMMUTIL_EC_ED25519    ((CommUtilEcCurve)2)
#define COMMUTIL_EC_SM2        ((CommUtilEcCurve)3)

uint32_t CommUtil_ec_private2public_ex(CommUtilEcCurve curve, const uint8_t *privateKey, uint64_t privateKeyLen,
                                       uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_ec_point2compress_ex(CommUtilEcCurve curve, const uint8_t *point, uint64_t pointLen, uint8_t *out,
                                       uint64_t *outLen);
uint32_t CommUtil_ec_compress2point_ex(CommUtilEcCurve curve, const uint8_t *compressed, uint64_t compressedLen,
                                       uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_ec_point_add_ex(CommUtilEcCurve curve, const uint8_t *pointA, uint64_t pointALen,
                                  const uint8_t *pointB, uint64_t pointBLen, uint8_t *out, uint64_t *outLen);
/* 1 for the point at infinity, 0 for any other point, else an error code. */
uint32_t CommUtil_ec_point_is_infinity_ex(CommUtilEcCurve curve, const uint8_t *point, uint64_t pointLen);
/* ECDSA (low s, canonical bytes) on curves 0, 1, 3; Ed25519 on curve 2,
 * where "digest" is the message. publicKey may be absent. */
uint32_t CommUtil_ec_signature_ex(CommUtilEcCurve curve, const uint8_t *privateKey, uint64_t privateKeyLen,
                                  const uint8_t *publicKey, uint64_t publicKeyLen, const uint8_t *digest,
                                  uint64_t digestLen, uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_ec_recover_public_ex(CommUtilEcCurve curve, uint8_t recoveryId, const uint8_t *digest,
                                       uint64_t digestLen, const uint8_t *signature, uint64_t signatureLen,
                                       uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_ec_get_order_ex(CommUtilEcCurve curve, uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_ec_verify_signature_ex(CommUtilEcCurve curve, const uint8_t *publicKey, uint64_t publicKeyLen,
                                         const uint8_t *digest, uint64_t digestLen, const uint8_t *signature,
                                         uint64_t signatureLen);

/* ---- Symmetric ciphers ----------------------------------------------------
 * out needs room for inLen plus one block. padding: non-zero = PKCS#7.
 * encrypt: 1 encrypts, 0 decrypts.
 */
uint32_t CommUtil_aes256_ecb(const uint8_t *key, const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen,
                             int32_t padding, int32_t encrypt);
uint32_t CommUtil_aes256_cbc(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen, uint8_t *out,
                             uint64_t *outLen, int32_t padding, int32_t encrypt);
uint32_t CommUtil_aes128_ecb(const uint8_t *key, const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen,
                             int32_t padding, int32_t encrypt);
uint32_t CommUtil_aes128_cbc(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen, uint8_t *out,
                             uint64_t *outLen, int32_t padding, int32_t encrypt);
uint32_t CommUtil_3des_ede3_ecb(const uint8_t *key, const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen,
                                int32_t padding, int32_t encrypt);
/* iv may be absent: eight zero bytes. */
uint32_t CommUtil_3des_ede3_cbc(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen, uint8_t *out,
                                uint64_t *outLen, int32_t padding, int32_t encrypt);
uint32_t CommUtil_sm4_ecb(const uint8_t *key, const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen,
                          int32_t padding, int32_t encrypt);
uint32_t CommUtil_sm4_cbc(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen, uint8_t *out,
                          uint64_t *outLen, int32_t padding, int32_t encrypt);
uint32_t CommUtil_sm4_ofb(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen, uint8_t *out,
                          uint64_t *outLen, int32_t padding, int32_t encrypt);
uint32_t CommUtil_sm4_cfb(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen, uint8_t *out,
                          uint64_t *outLen, int32_t padding, int32_t encrypt);
/* Retail MAC (ISO/IEC 9797-1 algorithm 3, DES): 24-byte key K1|K2|K3,
 * 8-byte IV, inLen a multiple of 8; out receives 8 bytes. */
uint32_t CommUtil_2des_mac8(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen, uint8_t *out,
                            uint64_t *outLen);

/* ---- Digests (out may be absent: length query) --------------------------- */
uint32_t CommUtil_sha1(const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_sha256(const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_sha512(const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_ripemd160(const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_sm3(const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_blake2b(const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen);
/* Keccak-256 (0x01 padding, not FIPS 202 SHA3-256). */
uint32_t CommUtil_sha3(const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen);

/* ---- HMAC ---------------------------------------------------------------- */
uint32_t CommUtil_hmac_sha1(const uint8_t *key, uint64_t keyLen, const uint8_t *in, uint64_t inLen, uint8_t *out,
                            uint64_t *outLen);
uint32_t CommUtil_hmac_sha256(const uint8_t *key, uint64_t keyLen, const uint8_t *in, uint64_t inLen, uint8_t *out,
                              uint64_t *outLen);
uint32_t CommUtil_hmac_sha512(const uint8_t *key, uint64_t keyLen, const uint8_t *in, uint64_t inLen, uint8_t *out,
                              uint64_t *outLen);

/* ---- PBKDF2 with a caller-supplied PRF (same shape as the HMAC functions) */
typedef uint32_t (*CommUtilPrf)(const uint8_t *key, uint64_t keyLen, const uint8_t *in, uint64_t inLen, uint8_t *out,
                                uint64_t *outLen);
uint32_t CommUtil_pbkdf2(CommUtilPrf prf, uint64_t hLen, const uint8_t *password, uint64_t passwordLen,
                         const uint8_t *salt, uint64_t saltLen, uint32_t iterations, uint32_t keyBits, uint8_t *out,
                         uint64_t *outLen);

/* ---- Base64 (RFC 4648 alphabet, one line) -------------------------------- */
/* The text is NUL-terminated; the length reported counts the NUL. */
uint32_t CommUtil_EncodeBase64(const uint8_t *in, uint64_t inLen, char *out, uint64_t *outLen);
uint32_t CommUtil_DecodeBase64(const char *in, uint64_t inLen, uint8_t *out, uint64_t *outLen);

COSAPI_EXPORT_END

#ifdef __cplusplus
}
#endif

#endif
