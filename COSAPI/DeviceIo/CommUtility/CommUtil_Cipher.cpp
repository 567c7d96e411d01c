/*
 * One-call block ciphers (AES, 3DES, SM4 in fixed modes) and the DES retail
 * MAC. Each call runs one EVP cipher context over the whole buffer.
 */
#include <climits>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "CommUtil.h"
#include "CommUtil_OpenSSL.h"

namespace {

/* EVP_CipherUpdate takes an int length: longer inputs go in slices of a
 * whole number of blocks. */
constexpr uint64_t kMaxSlice = 1u << 30;

// Runs one context over the whole input: init with key and iv, feed slices of at most kMaxSlice,
// then finalize. out is not size-checked here; it needs room for inLen plus one block when
// encrypting with padding on. outLen is written only on success.
uint32_t RunCipher(const EVP_CIPHER *cipher, const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen,
                   uint8_t *out, uint64_t *outLen, int32_t padding, int32_t encrypt)
{
    if (cipher == nullptr)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;

    uint32_t rc = COMMUTIL_RET_OK;
    uint64_t written = 0;
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0) <= 0 ||
        EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) <= 0) {
        rc = COMMUTIL_RET_CRYPTO_INIT_FAIL;
    } else {
        uint64_t offset = 0;
        while (offset < inLen) {
            // For 3 * 2^30 bytes of input the loop makes three updates of 2^30 each. 2^30 is a
            // multiple of the 8- and 16-byte block sizes, so only the last slice can end
            // mid-block.
            uint64_t slice = inLen - offset < kMaxSlice ? inLen - offset : kMaxSlice;
            int produced = 0;
            if (EVP_CipherUpdate(ctx, out + written, &produced, in + offset, static_cast<int>(slice)) <= 0) {
                rc = COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
                break;
            }
            written += static_cast<uint64_t>(produced);
            offset += slice;
        }
        if (rc == COMMUTIL_RET_OK) {
            int produced = 0;
            // On encrypt, Final emits the padded last block; on decrypt it checks and strips the
            // padding. A wrong pad, or a partial block with padding off, fails here.
            if (EVP_CipherFinal_ex(ctx, out + written, &produced) <= 0)
                rc = COMMUTIL_RET_CRYPTO_FINAL_FAIL;
            else
                written += static_cast<uint64_t>(produced);
        }
    }
    EVP_CIPHER_CTX_free(ctx); /* wipes the key schedule */
    // On failure outLen keeps its old value, though out may already hold part of the output.
    if (rc == COMMUTIL_RET_OK)
        *outLen = written;
    return rc;
}

uint32_t CipherCall(CommUtilCipherAlg alg, int ivRequired, const uint8_t *key, const uint8_t *iv, const uint8_t *in,
                    uint64_t inLen, uint8_t *out, uint64_t *outLen, int32_t padding, int32_t encrypt)
{
    // ivRequired is 0 for the ECB modes, where iv comes as null. Argument errors return directly;
    // only results of the cipher run pass through CommUtil_Inner_EndCall.
    if (key == nullptr || (ivRequired && iv == nullptr) || in == nullptr || inLen == 0 || out == nullptr ||
        outLen == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;
    return CommUtil_Inner_EndCall(
        RunCipher(CommUtil_Inner_GetCipher(alg), key, iv, in, inLen, out, outLen, padding, encrypt));
}

/* Single DES over whole 8-byte blocks, no padding. */
uint32_t SingleDes(int cbc, const uint8_t *key8, const uint8_t *iv, const uint8_t *in, uint64_t inLen, uint8_t *out,
                   int encrypt)
{
    // key24 takes the key material that CommUtil_Inner_SingleDes prepares for the cipher it
    // returns. It is wiped after the run, whatever the result.
    uint8_t key24[24];
    const EVP_CIPHER *cipher = CommUtil_Inner_SingleDes(cbc, key8, key24);
    uint64_t produced = 0;
    // Padding is off, so inLen must be a whole number of 8-byte blocks. The produced count is not
    // passed back to the caller.
    uint32_t rc = RunCipher(cipher, key24, iv, in, inLen, out, &produced, 0, encrypt);
    OPENSSL_cleanse(key24, sizeof(key24));
    return rc;
}

}  // namespace

extern "C" {

uint32_t CommUtil_aes256_ecb(const uint8_t *key, const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen,
                             int32_t padding, int32_t encrypt)
{
    // Each public entry fixes the algorithm and whether an IV is needed. The ECB entries take no
    // iv at all.
    return CipherCall(COMMUTIL_CIPHER_AES256_ECB, 0, key, nullptr, in, inLen, out, outLen, padding, encrypt);
}

uint32_t CommUtil_aes256_cbc(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen, uint8_t *out,
                             uint64_t *outLen, int32_t padding, int32_t encrypt)
{
    return CipherCall(COMMUTIL_CIPHER_AES256_CBC, 1, key, iv, in, inLen, out, outLen, padding, encrypt);
}

uint32_t CommUtil_aes128_ecb(const uint8_t *key, const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen,
                             int32_t padding, int32_t encrypt)
{
    return CipherCall(COMMUTIL_CIPHER_AES128_ECB, 0, key, nullptr, in, inLen, out, outLen, padding, encrypt);
}

uint32_t CommUtil_aes128_cbc(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen, uint8_t *out,
                             uint64_t *outLen, int32_t padding, int32_t encrypt)
{
    return CipherCall(COMMUTIL_CIPHER_AES128_CBC, 1, key, iv, in, inLen, out, outLen, padding, encrypt);
}

uint32_t CommUtil_3des_ede3_ecb(const uint8_t *key, const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen,
                                int32_t padding, int32_t encrypt)
{
    return CipherCall(COMMUTIL_CIPHER_DES_EDE3_ECB, 0, key, nullptr, in, inLen, out, outLen, padding, encrypt);
}

uint32_t CommUtil_3des_ede3_cbc(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen, uint8_t *out,
                                uint64_t *outLen, int32_t padding, int32_t encrypt)
{
    // Unlike the other CBC entries, this one allows a null iv and replaces it with eight zero
    // bytes, so ivRequired is 0.
    static const uint8_t kZeroIv[8] = {0};
    return CipherCall(COMMUTIL_CIPHER_DES_EDE3_CBC, 0, key, iv ? iv : kZeroIv, in, inLen, out, outLen, padding,
                      encrypt);
}

uint32_t CommUtil_sm4_ecb(const uint8_t *key, const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen,
                          int32_t padding, int32_t encrypt)
{
    return CipherCall(COMMUTIL_CIPHER_SM4_ECB, 0, key, nullptr, in, inLen, out, outLen, padding, encrypt);
}

uint32_t CommUtil_sm4_cbc(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen, uint8_t *out,
                          uint64_t *outLen, int32_t padding, int32_t encrypt)
{
    return CipherCall(COMMUTIL_CIPHER_SM4_CBC, 1, key, iv, in, inLen, out, outLen, padding, encrypt);
}

uint32_t CommUtil_sm4_ofb(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen, uint8_t *out,
                          uint64_t *outLen, int32_t padding, int32_t encrypt)
{
    return CipherCall(COMMUTIL_CIPHER_SM4_OFB, 1, key, iv, in, inLen, out, outLen, padding, encrypt);
}

uint32_t CommUtil_sm4_cfb(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen, uint8_t *out,
                          uint64_t *outLen, int32_t padding, int32_t encrypt)
{
    return CipherCall(COMMUTIL_CIPHER_SM4_CFB, 1, key, iv, in, inLen, out, outLen, padding, encrypt);
}

uint32_t CommUtil_2des_mac8(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen, uint8_t *out,
                            uint64_t *outLen)
{
    // key is read as three 8-byte parts at offsets 0, 8 and 16. All data is CBC-encrypted under
    // the first, then the last chained block is decrypted under the second and encrypted under the
    // third. out gets 8 bytes.
    if (key == nullptr || iv == nullptr || in == nullptr || inLen == 0 || out == nullptr || outLen == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;
    // The data is not padded here, so a 20-byte message is refused and must first be padded to 24
    // by the caller.
    if (inLen % 8 != 0)
        return COMMUTIL_RET_CRYPTO_FINAL_FAIL; /* DES-CBC without padding refuses a partial block */

    // The whole CBC output is kept even though only its last block is used, because RunCipher
    // writes every block.
    uint8_t *chain = static_cast<uint8_t *>(malloc(inLen));
    if (chain == nullptr)
        return COMMUTIL_RET_HOST_MEMORY;

    uint8_t block[8];
    uint32_t rc = SingleDes(1, key, iv, in, inLen, chain, 1); /* CBC under K1 */
    if (rc == COMMUTIL_RET_OK)
        rc = SingleDes(0, key + 8, nullptr, chain + inLen - 8, 8, block, 0); /* decrypt under K2 */
    if (rc == COMMUTIL_RET_OK)
        rc = SingleDes(0, key + 16, nullptr, block, 8, out, 1); /* encrypt under K3 */
    if (rc == COMMUTIL_RET_OK)
        *outLen = 8;

    // The intermediate blocks are MAC state, so they are wiped on every path before the result
    // goes out.
    OPENSSL_cleanse(block, sizeof(block));
    OPENSSL_cleanse(chain, inLen);
    free(chain);
    return CommUtil_Inner_EndCall(rc);
}

}  // extern "C"
