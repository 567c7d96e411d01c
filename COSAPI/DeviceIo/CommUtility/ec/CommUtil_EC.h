/*
 * Elliptic-curve helpers by OpenSSL curve identifier (NID). The public
 * CommUtil_ec_*_ex functions map their curve selector onto these.
 * Formats: private key 32 bytes, points 64 bytes x|y, compressed points
 * 33 bytes, signatures 64 bytes r|s, all big-endian and left-padded.
 */
#ifndef COSAPI_COMMUTIL_EC_H
#define COSAPI_COMMUTIL_EC_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t CommUtil_Inner_ec_private2public(int32_t nid, const uint8_t *privateKey, uint64_t privateKeyLen, uint8_t *out,
                                          uint64_t *outLen);
uint32_t CommUtil_Inner_ec_point2compress(int32_t nid, const uint8_t *point, uint64_t pointLen, uint8_t *out,
                                          uint64_t *outLen);
uint32_t CommUtil_Inner_ec_compress2point(int32_t nid, const uint8_t *compressed, uint64_t compressedLen, uint8_t *out,
                                          uint64_t *outLen);
uint32_t CommUtil_Inner_ec_point_add(int32_t nid, const uint8_t *pointA, uint64_t pointALen, const uint8_t *pointB,
                                     uint64_t pointBLen, uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_Inner_ec_point_is_infinity(int32_t nid, const uint8_t *point, uint64_t pointLen);
uint32_t CommUtil_Inner_ec_signature(int32_t nid, const uint8_t *privateKey, uint64_t privateKeyLen,
                                     const uint8_t *publicKey, uint64_t publicKeyLen, const uint8_t *digest,
                                     uint64_t digestLen, uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_Inner_ec_recover_public(int32_t nid, uint8_t recoveryId, const uint8_t *digest, uint64_t digestLen,
                                          const uint8_t *signature, uint64_t signatureLen, uint8_t *out,
                                          uint64_t *outLen);
uint32_t CommUtil_Inner_ec_get_order(int32_t nid, uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_Inner_ec_verify_signature(int32_t nid, const uint8_t *publicKey, uint64_t publicKeyLen,
                                            const uint8_t *digest, uint64_t digestLen, const uint8_t *signature,
                                            uint64_t signatureLen);
/* 1 when the 64-byte r|s is canonical, 0 when not, ARGUMENTBAD for a
 * missing pointer or a length other than 64. */
uint32_t CommUtil_Inner_ec_is_canonical(const uint8_t *signature, uint64_t signatureLen);

uint32_t CommUtil_Inner_ed_private2public(int32_t nid, const uint8_t *privateKey, uint64_t privateKeyLen, uint8_t *out,
                                          uint64_t *outLen);
uint32_t CommUtil_Inner_ed_signature(int32_t nid, const uint8_t *privateKey, uint64_t privateKeyLen,
                                     const uint8_t *publicKey, uint64_t publicKeyLen, const uint8_t *msg,
                                     uint64_t msgLen, uint8_t *out, uint64_t *outLen);
uint32_t CommUtil_Inner_ed_verify_signature(int32_t nid, const uint8_t *publicKey, uint64_t publicKeyLen,
                                            const uint8_t *msg, uint64_t msgLen, const uint8_t *signature,
                                            uint64_t signatureLen);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Shared by the ECDSA and SM2 code: conversions between a 64-byte r|s and
 * OpenSSL's DER signature. raw2der allocates *der (free with OPENSSL_free);
 * a missing signature or one of a length other than 64 is ARGUMENTBAD.
 * der2raw gives failCode when the DER does not decode or a number does not
 * fit its 32 bytes. */
uint32_t CommUtil_Inner_ec_sig_raw2der(const uint8_t *signature, uint64_t signatureLen, uint8_t **der, size_t *derLen);
uint32_t CommUtil_Inner_ec_sig_der2raw(const uint8_t *der, size_t derLen, uint8_t out[64], uint32_t failCode);
#endif

#endif
