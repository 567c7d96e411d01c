/*
 * Host-side algorithm functions: SM2, elliptic-curve helpers, symmetric
 * ciphers and MACs, digests, HMAC, PBKDF2, Base64 and Keccak-256.
 */
#ifndef COSAPI_COMMUTIL_CRYPTO_H
#define COSAPI_COMMUTIL_CRYPTO_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
