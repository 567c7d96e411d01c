/*
 * Keccak-f[1600] and the Keccak-256 sponge.
 */
#include "CommUtil_Keccak.h"

#include <cstring>

namespace {

const uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL, 0x000000000000808bULL,
    0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008aULL, 0x0000000000000088ULL,
    0x0000000080008009ULL, 0x000000008000000aULL, 0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL,
    0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

/* Rotation offsets and lane order of the combined rho and pi steps. */
const unsigned kRotations[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                 27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
const unsigned kPiLanes[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

inline uint64_t Rotl(uint64_t x, unsigned n)
{
    return (x << n) | (x >> (64 - n));
}

/* XOR one byte into the state at byte position pos (lanes little-endian). */
inline void XorByte(sha3_context *ctx, uint32_t pos, uint8_t byte)
{
    ctx->s[pos / 8] ^= static_cast<uint64_t>(byte) << (8 * (pos % 8));
}

}  // namespace

extern "C" {

void keccakf(uint64_t s[SHA3_KECCAK_SPONGE_WORDS])
{
    uint64_t bc[5];
    for (int round = 0; round < 24; ++round) {
        /* theta */
        for (int i = 0; i < 5; ++i)
            bc[i] = s[i] ^ s[i + 5] ^ s[i + 10] ^ s[i + 15] ^ s[i + 20];
        for (int i = 0; i < 5; ++i) {
            uint64_t t = bc[(i + 4) % 5] ^ Rotl(bc[(i + 1) % 5], 1);
            for (int j = 0; j < 25; j += 5)
                s[j + i] ^= t;
        }
        /* rho and pi */
        uint64_t t = s[1];
        for (int i = 0; i < 24; ++i) {
            unsigned j = kPiLanes[i];
            uint64_t next = s[j];
            s[j] = Rotl(t, kRotations[i]);
            t = next;
        }
        /* chi */
        for (int j = 0; j < 25; j += 5) {
            for (int i = 0; i < 5; ++i)
                bc[i] = s[j + i];
            for (int i = 0; i < 5; ++i)
                s[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
        }
        /* iota */
        s[0] ^= kRoundConstants[round];
    }
}

void sha3_Init256(sha3_context *ctx)
{
    memset(ctx, 0, sizeof(*ctx));
    ctx->rateBytes = 200 - 2 * 32;
}

void sha3_Update(sha3_context *ctx, const void *data, size_t length)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < length; ++i) {
        XorByte(ctx, ctx->absorbed, bytes[i]);
        if (++ctx->absorbed == ctx->rateBytes) {
            keccakf(ctx->s);
            ctx->absorbed = 0;
        }
    }
}

const uint8_t *sha3_Finalize(sha3_context *ctx)
{
    /* Keccak padding: 0x01 after the message, 0x80 in the block's last byte
     * (both in one byte, 0x81, when only one byte of the block is left). */
    XorByte(ctx, ctx->absorbed, 0x01);
    XorByte(ctx, ctx->rateBytes - 1, 0x80);
    keccakf(ctx->s);
    for (uint32_t i = 0; i < 32; ++i)
        ctx->digest[i] = static_cast<uint8_t>(ctx->s[i / 8] >> (8 * (i % 8)));
    return ctx->digest;
}

}  // extern "C"
