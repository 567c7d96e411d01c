/*
 * Keccak-256 as submitted to the SHA-3 competition (rate 1088 bits,
 * capacity 512 bits, padding 0x01 ... 0x80). This is the hash that
 * OpenSSL does not offer; FIPS 202 SHA3-256 pads with 0x06 instead.
 */
#ifndef COSAPI_COMMUTIL_KECCAK_H
#define COSAPI_COMMUTIL_KECCAK_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SHA3_KECCAK_SPONGE_WORDS 25

typedef struct sha3_context {
    uint64_t s[SHA3_KECCAK_SPONGE_WORDS]; /* the state, lanes little-endian */
    uint32_t rateBytes;                   /* 136 for the 256-bit variant */
    uint32_t absorbed;                    /* bytes absorbed into the current block */
    uint8_t digest[32];                   /* filled by sha3_Finalize */
} sha3_context;

void keccakf(uint64_t s[SHA3_KECCAK_SPONGE_WORDS]);
void sha3_Init256(sha3_context *ctx);
void sha3_Update(sha3_context *ctx, const void *data, size_t length);
/* Pads, runs the last permutation and returns the 32-byte digest that the
 * context holds. */
const uint8_t *sha3_Finalize(sha3_context *ctx);

#ifdef __cplusplus
}
#endif

#endif
