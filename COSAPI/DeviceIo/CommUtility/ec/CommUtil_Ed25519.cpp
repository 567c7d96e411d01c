/*
 * Ed25519 (RFC 8032) on raw keys: public key from private key, signing and
 * verification.
 */
#include "CommUtil_EC.h"

#include <openssl/evp.h>

#include "CommUtil.h"

namespace {

// Owns the key and digest context of one call, so each early return below frees whatever was
// already made, and only those.
struct EdKey {
    EVP_PKEY *pkey = nullptr;
    EVP_MD_CTX *mctx = nullptr;
    ~EdKey()
    {
        EVP_MD_CTX_free(mctx);
        EVP_PKEY_free(pkey); /* wipes the private key */
    }
};

}  // namespace

extern "C" {

uint32_t CommUtil_Inner_ed_private2public(int32_t nid, const uint8_t *privateKey, uint64_t privateKeyLen, uint8_t *out,
                                          uint64_t *outLen)
{
    if (privateKey == nullptr || privateKeyLen != 32 || outLen == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;
    /* The length rule asks for 64 bytes, as for the other curves, although
     * the key written is 32 bytes. */
    if (out == nullptr) {
        *outLen = 64;
        return COMMUTIL_RET_OK;
    }
    if (*outLen < 64) {
        *outLen = 64;
        return COMMUTIL_RET_BUFFER_TOO_SMALL;
    }
    // OpenSSL builds the Ed25519 key from the 32 raw private bytes and derives the public half
    // from them.
    EdKey key;
    key.pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey, 32);
    if (key.pkey == nullptr)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    // len carries the caller's capacity in and the written length out: an Ed25519 public key is 32
    // bytes, so *outLen ends as 32 on success even though 64 was demanded above.
    size_t len = *outLen;
    if (EVP_PKEY_get_raw_public_key(key.pkey, out, &len) != 1)
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    *outLen = len;
    return COMMUTIL_RET_OK;
}

// Signs the message itself, not a digest: Ed25519 hashes internally, which is why the sign and
// verify inits get a null digest type.
uint32_t CommUtil_Inner_ed_signature(int32_t nid, const uint8_t *privateKey, uint64_t privateKeyLen,
                                     const uint8_t *publicKey, uint64_t publicKeyLen, const uint8_t *msg,
                                     uint64_t msgLen, uint8_t *out, uint64_t *outLen)
{
    if (privateKey == nullptr || privateKeyLen != 32 || msg == nullptr || msgLen == 0 || outLen == nullptr ||
        (publicKey != nullptr && publicKeyLen == 0))
        return COMMUTIL_RET_ARGUMENTBAD;
    EdKey key;
    key.pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey, 32);
    if (key.pkey == nullptr)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    key.mctx = EVP_MD_CTX_new();
    if (key.mctx == nullptr)
        return COMMUTIL_RET_HOST_MEMORY;
    if (EVP_DigestSignInit(key.mctx, nullptr, nullptr, nullptr, key.pkey) != 1)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    // A first DigestSign with no output buffer only reports the signature length (64 for Ed25519),
    // so with out null the caller gets *outLen = 64 and OK, and a buffer under 64 gets
    // BUFFER_TOO_SMALL before anything is signed.
    size_t sigLen = 0;
    if (EVP_DigestSign(key.mctx, nullptr, &sigLen, msg, msgLen) != 1)
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    if (out == nullptr) {
        *outLen = sigLen;
        return COMMUTIL_RET_OK;
    }
    if (*outLen < sigLen) {
        *outLen = sigLen;
        return COMMUTIL_RET_BUFFER_TOO_SMALL;
    }
    // This second call on the same context writes the signature, and sigLen then holds the bytes
    // actually written.
    if (EVP_DigestSign(key.mctx, out, &sigLen, msg, msgLen) != 1)
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    *outLen = sigLen;
    return COMMUTIL_RET_OK;
}

uint32_t CommUtil_Inner_ed_verify_signature(int32_t nid, const uint8_t *publicKey, uint64_t publicKeyLen,
                                            const uint8_t *msg, uint64_t msgLen, const uint8_t *signature,
                                            uint64_t signatureLen)
{
    // Only a 32-byte message, a 64-byte signature and a 32-byte raw public key are accepted; any
    // other length is ARGUMENTBAD before OpenSSL is reached.
    if (msg == nullptr || msgLen != 32 || signature == nullptr || signatureLen != 64 || publicKey == nullptr ||
        publicKeyLen != 32)
        return COMMUTIL_RET_ARGUMENTBAD;
    EdKey key;
    key.pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey, 32);
    if (key.pkey == nullptr)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    key.mctx = EVP_MD_CTX_new();
    if (key.mctx == nullptr)
        return COMMUTIL_RET_HOST_MEMORY;
    if (EVP_DigestVerifyInit(key.mctx, nullptr, nullptr, nullptr, key.pkey) != 1)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    // A signature that does not match and an internal verify error both return CRYPTO_UPDATE_FAIL,
    // so the code alone does not tell them apart.
    if (EVP_DigestVerify(key.mctx, signature, signatureLen, msg, msgLen) != 1)
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    return COMMUTIL_RET_OK;
}

}  // extern "C"
