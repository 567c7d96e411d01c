/*
 * One-call digests, HMAC, Keccak-256, PBKDF2 with a caller-supplied PRF
 * (OpenSSL's own PBKDF2 when the PRF is one of the library's HMACs), and
 * Base64 in one line.
 */
#include <climits>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "CommUtil.h"
#include "CommUtil_Keccak.h"
#include "CommUtil_OpenSSL.h"

namespace {

// Hashes into a local buffer first, then copies the digest out. With out null it only reports the
// digest length. A null in with inLen 0 is allowed and gives the digest of empty input.
uint32_t RunDigest(CommUtilDigestAlg alg, const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen)
{
    if (outLen == nullptr || (in == nullptr && inLen != 0))
        return COMMUTIL_RET_ARGUMENTBAD;
    const EVP_MD *md = CommUtil_Inner_GetDigest(alg);
    if (md == nullptr)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;

    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (ctx == nullptr)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    uint32_t rc = COMMUTIL_RET_OK;
    // A zero-length update is skipped, so a null in is never handed to OpenSSL.
    if (EVP_DigestInit_ex(ctx, md, nullptr) <= 0)
        rc = COMMUTIL_RET_CRYPTO_INIT_FAIL;
    else if (inLen != 0 && EVP_DigestUpdate(ctx, in, inLen) <= 0)
        rc = COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    else if (EVP_DigestFinal_ex(ctx, digest, &digestLen) <= 0)
        rc = COMMUTIL_RET_CRYPTO_FINAL_FAIL;
    EVP_MD_CTX_free(ctx); /* wipes the hashing state */

    // When out is too small the result is BUFFER_TOO_SMALL and outLen is left unchanged. Only a
    // null out reports the needed size.
    if (rc != COMMUTIL_RET_OK) {
        /* nothing to hand out */
    } else if (out != nullptr && *outLen < digestLen) {
        rc = COMMUTIL_RET_BUFFER_TOO_SMALL;
    } else {
        if (out != nullptr)
            memcpy(out, digest, digestLen);
        *outLen = digestLen;
    }
    /* A digest of a PIN or a key is itself secret. */
    OPENSSL_cleanse(digest, sizeof(digest));
    return rc;
}

uint32_t Digest(CommUtilDigestAlg alg, const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen)
{
    // Every RunDigest result, argument errors included, passes through CommUtil_Inner_EndCall.
    return CommUtil_Inner_EndCall(RunDigest(alg, in, inLen, out, outLen));
}

uint32_t Hmac(CommUtilDigestAlg alg, const uint8_t *key, uint64_t keyLen, const uint8_t *in, uint64_t inLen,
              uint8_t *out, uint64_t *outLen)
{
    // Unlike the plain digests, empty input is refused here. An empty key is allowed only when its
    // length is 0.
    if (in == nullptr || inLen == 0 || outLen == nullptr || (key == nullptr && keyLen != 0))
        return COMMUTIL_RET_ARGUMENTBAD;
    const EVP_MD *md = CommUtil_Inner_GetDigest(alg);
    if (md == nullptr)
        return CommUtil_Inner_EndCall(COMMUTIL_RET_CRYPTO_INIT_FAIL);
    // The MAC length equals the digest size, for example 32 for SHA-256. A size query and a
    // too-small buffer both return before any work, without going through EndCall.
    const uint64_t macLen = static_cast<uint64_t>(EVP_MD_get_size(md));
    if (out == nullptr) {
        *outLen = macLen;
        return COMMUTIL_RET_OK;
    }
    if (*outLen < macLen)
        return COMMUTIL_RET_BUFFER_TOO_SMALL;

    return CommUtil_Inner_EndCall(CommUtil_Inner_Hmac(alg, key, keyLen, in, inLen, out, outLen));
}

/* The digest of the PRF when it is one of the library's own HMAC functions
 * and hLen is its output length; null for any other PRF. */
const EVP_MD *OwnHmacDigest(CommUtilPrf prf, uint64_t hLen)
{
    // Matching is by function address, so only these three functions get the OpenSSL path; any
    // wrapper around them takes the generic loop.
    const struct {
        CommUtilPrf prf;
        CommUtilDigestAlg alg;
    } own[] = {
        {CommUtil_hmac_sha1, COMMUTIL_DIGEST_SHA1},
        {CommUtil_hmac_sha256, COMMUTIL_DIGEST_SHA256},
        {CommUtil_hmac_sha512, COMMUTIL_DIGEST_SHA512},
    };
    for (const auto &o : own) {
        if (o.prf != prf)
            continue;
        const EVP_MD *md = CommUtil_Inner_GetDigest(o.alg);
        // A mismatched hLen, such as CommUtil_hmac_sha256 with hLen 20, gives null. The generic
        // loop then runs and the PRF's own checks decide the outcome.
        return md != nullptr && static_cast<uint64_t>(EVP_MD_get_size(md)) == hLen ? md : nullptr;
    }
    return nullptr;
}

/* PBKDF2 with an HMAC PRF computed by OpenSSL's own PBKDF2, which keeps the
 * keyed HMAC state across the iterations instead of keying it anew for each
 * one. Writes length bytes: the blocks of the key, the last one cut at
 * length, exactly as the generic loop does. False when OpenSSL cannot take
 * the lengths or refuses; the generic loop then runs. */
bool OpensslPbkdf2(const EVP_MD *md, const uint8_t *password, uint64_t passwordLen, const uint8_t *salt,
                   uint64_t saltLen, uint32_t iterations, uint8_t *out, uint64_t length)
{
    // PKCS5_PBKDF2_HMAC takes int lengths and an int iteration count, so anything larger falls
    // back to the generic loop.
    if (passwordLen > INT_MAX || saltLen > INT_MAX || iterations > INT_MAX || length > INT_MAX)
        return false;
    // With no salt, a valid non-null pointer is still handed over, together with a length of 0.
    static const uint8_t kNoSalt = 0;
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(password), static_cast<int>(passwordLen),
                          saltLen != 0 ? salt : &kNoSalt, static_cast<int>(saltLen), static_cast<int>(iterations), md,
                          static_cast<int>(length), out) == 1)
        return true;
    // The errors queued by the refusal are dropped so that they do not show up in a later OpenSSL
    // call.
    ERR_clear_error();
    return false;
}

}  // namespace

extern "C" {

uint32_t CommUtil_sha1(const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen)
{
    return Digest(COMMUTIL_DIGEST_SHA1, in, inLen, out, outLen);
}

uint32_t CommUtil_sha256(const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen)
{
    return Digest(COMMUTIL_DIGEST_SHA256, in, inLen, out, outLen);
}

uint32_t CommUtil_sha512(const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen)
{
    return Digest(COMMUTIL_DIGEST_SHA512, in, inLen, out, outLen);
}

uint32_t CommUtil_ripemd160(const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen)
{
    return Digest(COMMUTIL_DIGEST_RIPEMD160, in, inLen, out, outLen);
}

uint32_t CommUtil_sm3(const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen)
{
    return Digest(COMMUTIL_DIGEST_SM3, in, inLen, out, outLen);
}

uint32_t CommUtil_blake2b(const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen)
{
    return Digest(COMMUTIL_DIGEST_BLAKE2B512, in, inLen, out, outLen);
}

uint32_t CommUtil_hmac_sha1(const uint8_t *key, uint64_t keyLen, const uint8_t *in, uint64_t inLen, uint8_t *out,
                            uint64_t *outLen)
{
    return Hmac(COMMUTIL_DIGEST_SHA1, key, keyLen, in, inLen, out, outLen);
}

uint32_t CommUtil_hmac_sha256(const uint8_t *key, uint64_t keyLen, const uint8_t *in, uint64_t inLen, uint8_t *out,
                              uint64_t *outLen)
{
    return Hmac(COMMUTIL_DIGEST_SHA256, key, keyLen, in, inLen, out, outLen);
}

uint32_t CommUtil_hmac_sha512(const uint8_t *key, uint64_t keyLen, const uint8_t *in, uint64_t inLen, uint8_t *out,
                              uint64_t *outLen)
{
    return Hmac(COMMUTIL_DIGEST_SHA512, key, keyLen, in, inLen, out, outLen);
}

uint32_t CommUtil_sha3(const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen)
{
    // Gives the 256-bit hash from the sha3 routines, always 32 bytes. A null out only reports 32.
    // Unlike the OpenSSL digests, empty input is refused.
    if (in == nullptr || inLen == 0 || outLen == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;
    if (out != nullptr) {
        if (*outLen < 32)
            return COMMUTIL_RET_BUFFER_TOO_SMALL;
        sha3_context ctx;
        sha3_Init256(&ctx);
        sha3_Update(&ctx, in, inLen);
        memcpy(out, sha3_Finalize(&ctx), 32);
        OPENSSL_cleanse(&ctx, sizeof(ctx)); /* the state holds what was hashed */
    }
    *outLen = 32;
    return COMMUTIL_RET_OK;
}

uint32_t CommUtil_pbkdf2(CommUtilPrf prf, uint64_t hLen, const uint8_t *password, uint64_t passwordLen,
                         const uint8_t *salt, uint64_t saltLen, uint32_t iterations, uint32_t keyBits, uint8_t *out,
                         uint64_t *outLen)
{
    if (prf == nullptr || password == nullptr || out == nullptr || outLen == nullptr || hLen == 0 || passwordLen == 0 ||
        iterations == 0 || keyBits == 0 || (salt == nullptr && saltLen != 0) || saltLen > UINT64_MAX - 4)
        return COMMUTIL_RET_ARGUMENTBAD;

    // Bits round up to whole bytes: 256 bits give 32 and 257 give 33.
    const uint64_t keyLen = ((static_cast<uint64_t>(keyBits) - 1) / 8) + 1;
    const uint64_t capacity = *outLen;
    // A buffer that is too small gets the needed keyLen reported in outLen.
    if (capacity < keyLen) {
        *outLen = keyLen;
        return COMMUTIL_RET_BUFFER_TOO_SMALL;
    }

    const uint64_t blocks = (keyLen + hLen - 1) / hLen;
    // Fills as much of the buffer as whole blocks allow. With hLen 32, keyLen 33 and capacity 40,
    // two blocks give 40 bytes, the second one cut at 8.
    const uint64_t produced = blocks * hLen < capacity ? blocks * hLen : capacity;
    const EVP_MD *md = OwnHmacDigest(prf, hLen);
    // The OpenSSL path is tried first. If it refuses, the generic loop below recomputes the whole
    // key from the start.
    if (md != nullptr && OpensslPbkdf2(md, password, passwordLen, salt, saltLen, iterations, out, produced))
        return COMMUTIL_RET_OK;

    /* Any other PRF: the blocks one PRF call at a time.
     * salt | INT(i), the previous and the current PRF output, the block. */
    uint8_t *saltBlock = static_cast<uint8_t *>(calloc(1, saltLen + 4));
    uint8_t *previous = static_cast<uint8_t *>(calloc(1, hLen));
    uint8_t *current = static_cast<uint8_t *>(calloc(1, hLen));
    uint8_t *block = static_cast<uint8_t *>(calloc(1, hLen));
    uint32_t rc = COMMUTIL_RET_OK;
    // If an allocation fails the loop never runs, and the cleanup below handles whichever buffers
    // were obtained.
    if (saltBlock == nullptr || previous == nullptr || current == nullptr || block == nullptr)
        rc = COMMUTIL_RET_HOST_MEMORY;
    else if (saltLen != 0)
        memcpy(saltBlock, salt, saltLen);

    uint64_t written = 0;
    for (uint64_t i = 1; rc == COMMUTIL_RET_OK && i <= blocks; ++i) {
        memset(block, 0, hLen);
        // INT(i) is the block index as four big-endian bytes after the salt, so block 2 appends 00
        // 00 00 02.
        saltBlock[saltLen + 0] = static_cast<uint8_t>(i >> 24);
        saltBlock[saltLen + 1] = static_cast<uint8_t>(i >> 16);
        saltBlock[saltLen + 2] = static_cast<uint8_t>(i >> 8);
        saltBlock[saltLen + 3] = static_cast<uint8_t>(i);

        // The first round hashes salt | INT(i). Each later round hashes only the previous output,
        // and every output is XORed into block.
        const uint8_t *data = saltBlock;
        uint64_t dataLen = saltLen + 4;
        for (uint32_t round = 0; round < iterations; ++round) {
            uint64_t produced = hLen;
            // produced goes in as hLen and must come back unchanged; a PRF that reports any other
            // length ends the derivation.
            rc = prf(password, passwordLen, data, dataLen, current, &produced);
            if (rc != COMMUTIL_RET_OK)
                break;
            if (produced != hLen) { /* the PRF's output cannot fill the block */
                rc = COMMUTIL_RET_FAIL;
                break;
            }
            for (uint64_t k = 0; k < hLen; ++k)
                block[k] ^= current[k];
            memcpy(previous, current, hLen);
            data = previous;
            dataLen = hLen;
        }
        if (rc != COMMUTIL_RET_OK)
            break;
        // room is what is left of the caller's buffer, so only the last block can be cut short.
        uint64_t room = capacity - written;
        uint64_t take = hLen < room ? hLen : room;
        memcpy(out + written, block, take);
        written += take;
    }

    /* The work buffers hold intermediate key material. */
    if (saltBlock != nullptr)
        OPENSSL_cleanse(saltBlock, saltLen + 4);
    if (previous != nullptr)
        OPENSSL_cleanse(previous, hLen);
    if (current != nullptr)
        OPENSSL_cleanse(current, hLen);
    if (block != nullptr)
        OPENSSL_cleanse(block, hLen);
    free(saltBlock);
    free(previous);
    free(current);
    free(block);
    // rc is returned directly, not through CommUtil_Inner_EndCall. On success outLen still holds
    // the capacity the caller gave, on both paths.
    return rc;
}

uint32_t CommUtil_EncodeBase64(const uint8_t *in, uint64_t inLen, char *out, uint64_t *outLen)
{
    // Standard Base64 without line breaks: 4 characters for every 3 bytes, with the last group
    // padded by '='. A null out only reports the needed size, terminator included.
    if (in == nullptr || inLen == 0 || outLen == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;
    // Refuses lengths whose text size would overflow the 64-bit count.
    if (inLen > (UINT64_MAX - 1) / 4 * 3 - 3)
        return COMMUTIL_RET_ARGUMENTBAD;
    // Groups of three round up: 5 bytes give 8 characters, and needed is 9 with the terminator.
    const uint64_t textLen = (inLen + 2) / 3 * 4;
    const uint64_t needed = textLen + 1;
    if (out == nullptr) {
        *outLen = needed;
        return COMMUTIL_RET_OK;
    }
    if (*outLen < needed) {
        *outLen = needed;
        return COMMUTIL_RET_BUFFER_TOO_SMALL;
    }
    /* EVP_EncodeBlock writes one line without line feeds; long inputs go in
     * slices of a multiple of three bytes so that the pieces join up. */
    const uint64_t kSlice = 3u << 28;
    uint64_t offset = 0;
    uint64_t written = 0;
    // 3 * 2^28 is a multiple of three below INT_MAX, so only the final slice can hold a partial
    // group and get '=' padding.
    while (offset < inLen) {
        uint64_t slice = inLen - offset < kSlice ? inLen - offset : kSlice;
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out) + written, in + offset, static_cast<int>(slice));
        if (n < 0)
            return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
        written += static_cast<uint64_t>(n);
        offset += slice;
    }
    // outLen counts the terminator too, so it matches needed.
    out[written] = '\0';
    *outLen = written + 1;
    return COMMUTIL_RET_OK;
}

uint32_t CommUtil_DecodeBase64(const char *in, uint64_t inLen, uint8_t *out, uint64_t *outLen)
{
    // Decodes into a scratch buffer of inLen bytes, which is enough because decoding never
    // lengthens the data, then copies. A null out only reports the decoded length.
    if (in == nullptr || inLen == 0 || outLen == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;
    uint8_t *work = static_cast<uint8_t *>(malloc(inLen));
    if (work == nullptr)
        return COMMUTIL_RET_HOST_MEMORY;
    EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
    if (ctx == nullptr) {
        free(work);
        return CommUtil_Inner_EndCall(COMMUTIL_RET_CRYPTO_INIT_FAIL);
    }

    uint32_t rc = COMMUTIL_RET_OK;
    CommUtilEndCall endCall(rc);
    uint64_t decoded = 0;
    EVP_DecodeInit(ctx);
    // Slices of 2^30 characters keep each count within int. EVP_DecodeUpdate carries a partial
    // group across calls in ctx.
    const uint64_t kSlice = 1u << 30;
    for (uint64_t offset = 0; offset < inLen;) {
        uint64_t slice = inLen - offset < kSlice ? inLen - offset : kSlice;
        int n = 0;
        if (EVP_DecodeUpdate(ctx, work + decoded, &n, reinterpret_cast<const unsigned char *>(in) + offset,
                             static_cast<int>(slice)) < 0) {
            rc = COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
            break;
        }
        decoded += static_cast<uint64_t>(n);
        offset += slice;
    }
    if (rc == COMMUTIL_RET_OK) {
        int n = 0;
        // Final flushes whatever group remains; text that ends partway through a group fails here.
        if (EVP_DecodeFinal(ctx, work + decoded, &n) < 0)
            rc = COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
        else
            decoded += static_cast<uint64_t>(n);
    }
    EVP_ENCODE_CTX_free(ctx);

    if (rc == COMMUTIL_RET_OK) {
        // A too-small out leaves outLen unchanged, while a null out learns the decoded count.
        if (out != nullptr && *outLen < decoded)
            rc = COMMUTIL_RET_BUFFER_TOO_SMALL;
        else if (out != nullptr)
            memcpy(out, work, decoded);
        *outLen = decoded;
    }
    // The whole scratch buffer is wiped, since the decoded bytes may be key material.
    OPENSSL_cleanse(work, inLen);
    free(work);
    return rc;
}

}  // extern "C"
