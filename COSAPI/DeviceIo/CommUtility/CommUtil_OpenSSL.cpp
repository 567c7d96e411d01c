/*
 * OpenSSL 3 adaptations of the algorithm functions.
 *
 * - Algorithm objects are fetched once and kept for the life of the process:
 *   an implicit fetch on every call (EVP_sm4_cbc() and friends) costs a
 *   method-store lookup per operation. HMAC contexts are kept per thread and
 *   digest, with the digest set once.
 * - EC and SM2 keys are imported from raw bytes with EVP_PKEY_fromdata; an
 *   SM2 key is created with OpenSSL's "SM2" key type, which gives it the SM2
 *   encryption and signature methods (there is no alias-type switch any more).
 * - Plain ECDSA on the SM2 curve is only reachable through the EC_KEY
 *   interface (deprecated, still present in 3.0): the EC key type of the
 *   providers refuses that curve. The ECDSA helpers use it for every curve
 *   so that all curves take the same road.
 * - Single DES lives in the legacy provider; DES under K is computed as
 *   three-key DES under K|K|K, which the default provider offers.
 */
/* EC_KEY and ECDSA_do_sign are deprecated in OpenSSL 3; this file is the
 * one place that uses them. */
#define OPENSSL_SUPPRESS_DEPRECATED

#include "CommUtil_OpenSSL.h"

#include <climits>
#include <cstring>
#include <new>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/objects.h>
#include <openssl/params.h>

#include "CommUtil.h"

namespace {

const char *const kCipherNames[COMMUTIL_CIPHER_COUNT] = {
    "AES-256-ECB",  "AES-256-CBC", "AES-128-ECB", "AES-128-CBC", "DES-EDE3-ECB",
    "DES-EDE3-CBC", "SM4-ECB",     "SM4-CBC",     "SM4-OFB",     "SM4-CFB",
};

const char *const kDigestNames[COMMUTIL_DIGEST_COUNT] = {
    "SHA1", "SHA256", "SHA512", "RIPEMD160", "SM3", "BLAKE2B-512",
};

struct FetchedAlgorithms {
    EVP_CIPHER *ciphers[COMMUTIL_CIPHER_COUNT];
    EVP_MD *digests[COMMUTIL_DIGEST_COUNT];
    EVP_MAC *hmac;

    FetchedAlgorithms()
    {
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        /* An algorithm that the loaded providers lack is left null; the
         * failed fetch must not stay queued on the thread that came first. */
        ERR_set_mark();
        for (int i = 0; i < COMMUTIL_CIPHER_COUNT; ++i)
            ciphers[i] = EVP_CIPHER_fetch(nullptr, kCipherNames[i], nullptr);
        for (int i = 0; i < COMMUTIL_DIGEST_COUNT; ++i)
            digests[i] = EVP_MD_fetch(nullptr, kDigestNames[i], nullptr);
        hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        ERR_pop_to_mark();
    }
};

/* Built on first use (thread-safe static initialisation) and deliberately
 * never freed: the objects may be in use on other threads until exit. */
const FetchedAlgorithms &Algorithms()
{
    static const FetchedAlgorithms *algorithms = new FetchedAlgorithms();
    return *algorithms;
}

}  // namespace

const EVP_CIPHER *CommUtil_Inner_GetCipher(CommUtilCipherAlg alg)
{
    if (alg < 0 || alg >= COMMUTIL_CIPHER_COUNT)
        return nullptr;
    return Algorithms().ciphers[alg];
}

const EVP_MD *CommUtil_Inner_GetDigest(CommUtilDigestAlg alg)
{
    if (alg < 0 || alg >= COMMUTIL_DIGEST_COUNT)
        return nullptr;
    return Algorithms().digests[alg];
}

namespace {

/*
 * The calling thread's HMAC contexts, one per digest, each made once with its
 * digest set: fetching the digest by name and building the context on every
 * call cost as much as the MAC of a short input. Every call keys its context
 * afresh. The keyed state of a thread's last MAC with a digest stays in its
 * context until that thread's next MAC with that digest, or until the thread
 * ends and the contexts are freed, which wipes them.
 */
class ThreadHmacContexts {
public:
    ThreadHmacContexts() = default;
    ~ThreadHmacContexts()
    {
        for (EVP_MAC_CTX *&ctx : contexts_) {
            EVP_MAC_CTX_free(ctx);
            ctx = nullptr;
        }
    }
    ThreadHmacContexts(const ThreadHmacContexts &) = delete;
    ThreadHmacContexts &operator=(const ThreadHmacContexts &) = delete;

    /* The context of the digest, null when it cannot be made. */
    EVP_MAC_CTX *get(CommUtilDigestAlg alg)
    {
        EVP_MAC_CTX *&ctx = contexts_[alg];
        if (ctx == nullptr && Algorithms().hmac != nullptr) {
            ctx = EVP_MAC_CTX_new(Algorithms().hmac);
            OSSL_PARAM params[2];
            params[0] =
                OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(kDigestNames[alg]), 0);
            params[1] = OSSL_PARAM_construct_end();
            if (ctx != nullptr && EVP_MAC_CTX_set_params(ctx, params) <= 0) {
                EVP_MAC_CTX_free(ctx);
                ctx = nullptr;
            }
        }
        return ctx;
    }

    /* Frees a context whose last use failed, so that the next call starts
       from a fresh one. */
    void drop(CommUtilDigestAlg alg)
    {
        EVP_MAC_CTX_free(contexts_[alg]);
        contexts_[alg] = nullptr;
    }

private:
    EVP_MAC_CTX *contexts_[COMMUTIL_DIGEST_COUNT] = {};
};

thread_local ThreadHmacContexts threadHmac;

}  // namespace

uint32_t CommUtil_Inner_Hmac(CommUtilDigestAlg alg, const uint8_t *key, uint64_t keyLen, const uint8_t *in,
                             uint64_t inLen, uint8_t *out, uint64_t *outLen)
{
    /* HMAC_CTX is deprecated in OpenSSL 3: the HMAC MAC of the providers
     * computes the same value. */
    if (alg < 0 || alg >= COMMUTIL_DIGEST_COUNT)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    EVP_MAC_CTX *ctx = threadHmac.get(alg);
    if (ctx == nullptr)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    /* A null key would mean "keep the previous key"; an empty key is a
     * valid HMAC key and is passed as a zero-length one. */
    static const uint8_t kEmptyKey = 0;
    size_t produced = 0;
    uint32_t rc = COMMUTIL_RET_OK;
    if (EVP_MAC_init(ctx, key ? key : &kEmptyKey, keyLen, nullptr) <= 0)
        rc = COMMUTIL_RET_CRYPTO_INIT_FAIL;
    else if (EVP_MAC_update(ctx, in, inLen) <= 0)
        rc = COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    else if (EVP_MAC_final(ctx, out, &produced, *outLen) <= 0)
        rc = COMMUTIL_RET_CRYPTO_FINAL_FAIL;
    if (rc == COMMUTIL_RET_OK)
        *outLen = produced;
    else
        threadHmac.drop(alg);
    return rc;
}

const EVP_CIPHER *CommUtil_Inner_SingleDes(int cbc, const uint8_t *key8, uint8_t key24[24])
{
    for (int i = 0; i < 3; ++i)
        memcpy(key24 + 8 * i, key8, 8);
    return CommUtil_Inner_GetCipher(cbc ? COMMUTIL_CIPHER_DES_EDE3_CBC : COMMUTIL_CIPHER_DES_EDE3_ECB);
}

EVP_PKEY *CommUtil_Inner_PkeyFromRaw(int nid, int sm2, const uint8_t *publicKey64, const uint8_t *privateKey32,
                                     uint32_t *rc)
{
    const char *groupName = OBJ_nid2sn(nid);
    if (publicKey64 == nullptr || groupName == nullptr) {
        *rc = COMMUTIL_RET_CRYPTO_INIT_FAIL;
        return nullptr;
    }

    uint8_t encodedPoint[65];
    encodedPoint[0] = POINT_CONVERSION_UNCOMPRESSED;
    memcpy(encodedPoint + 1, publicKey64, 64);

    /* OSSL_PARAM carries big numbers in native byte order. */
    uint8_t nativePrivate[32];
    if (privateKey32 != nullptr) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        memcpy(nativePrivate, privateKey32, 32);
#else
        for (int i = 0; i < 32; ++i)
            nativePrivate[i] = privateKey32[31 - i];
#endif
    }

    OSSL_PARAM params[4];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>(groupName), 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encodedPoint, sizeof(encodedPoint));
    if (privateKey32 != nullptr)
        params[n++] = OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, nativePrivate, sizeof(nativePrivate));
    params[n] = OSSL_PARAM_construct_end();

    EVP_PKEY *pkey = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, sm2 ? "SM2" : "EC", nullptr);
    if (ctx == nullptr) {
        *rc = COMMUTIL_RET_HOST_MEMORY;
    } else if (EVP_PKEY_fromdata_init(ctx) <= 0 ||
               EVP_PKEY_fromdata(ctx, &pkey, privateKey32 ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) <= 0) {
        /* Also the answer for a point that is not on the curve. */
        *rc = COMMUTIL_RET_CRYPTO_INIT_FAIL;
        pkey = nullptr;
    } else {
        *rc = COMMUTIL_RET_OK;
    }
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_cleanse(nativePrivate, sizeof(nativePrivate));
    return pkey;
}

uint32_t CommUtil_Inner_Sm2DigestInit(EVP_MD_CTX *mctx, EVP_PKEY *pkey, const uint8_t *id, uint64_t idLen, int sign)
{
    static const uint8_t kDefaultId[] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                         '1', '2', '3', '4', '5', '6', '7', '8'};
    if (id == nullptr || idLen == 0) {
        id = kDefaultId;
        idLen = sizeof(kDefaultId);
    }
    if (idLen > INT_MAX)
        return COMMUTIL_RET_ARGUMENTBAD;

    const EVP_MD *sm3 = CommUtil_Inner_GetDigest(COMMUTIL_DIGEST_SM3);
    if (sm3 == nullptr)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;

    /* The ID is set after the init: the provider takes it until the first
     * update, when it computes Z from the ID, the curve and the public key. */
    EVP_PKEY_CTX *pctx = nullptr;
    int ok = sign ? EVP_DigestSignInit(mctx, &pctx, sm3, nullptr, pkey)
                  : EVP_DigestVerifyInit(mctx, &pctx, sm3, nullptr, pkey);
    if (ok <= 0 || pctx == nullptr)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    if (EVP_PKEY_CTX_set1_id(pctx, id, static_cast<int>(idLen)) <= 0)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    return COMMUTIL_RET_OK;
}

struct CommUtilEcdsaKey {
    EC_KEY *key;
};

CommUtilEcdsaKey *CommUtil_Inner_EcdsaKeyNew(int nid, const uint8_t *privateKey32, const uint8_t *publicKey64,
                                             uint32_t *rc)
{
    EC_KEY *key = EC_KEY_new_by_curve_name(nid);
    BIGNUM *d = BN_secure_new();
    BIGNUM *x = BN_bin2bn(publicKey64, 32, nullptr);
    BIGNUM *y = BN_bin2bn(publicKey64 + 32, 32, nullptr);
    CommUtilEcdsaKey *result = nullptr;
    if (key == nullptr || d == nullptr || x == nullptr || y == nullptr || BN_bin2bn(privateKey32, 32, d) == nullptr) {
        *rc = COMMUTIL_RET_HOST_MEMORY;
    } else if (EC_KEY_set_private_key(key, d) != 1 || EC_KEY_set_public_key_affine_coordinates(key, x, y) != 1) {
        *rc = COMMUTIL_RET_CRYPTO_INIT_FAIL;
    } else if ((result = new (std::nothrow) CommUtilEcdsaKey{key}) == nullptr) {
        *rc = COMMUTIL_RET_HOST_MEMORY;
    } else {
        key = nullptr;
        *rc = COMMUTIL_RET_OK;
    }
    EC_KEY_free(key);
    BN_clear_free(d);
    BN_free(x);
    BN_free(y);
    return result;
}

void CommUtil_Inner_EcdsaKeyFree(CommUtilEcdsaKey *key)
{
    if (key != nullptr) {
        EC_KEY_free(key->key);
        delete key;
    }
}

/* ECDSA uses only the leftmost bits of the digest, as many as the order
 * has; a longer digest is cut to a length that keeps all of them. */
static int DigestLenForEcdsa(uint64_t digestLen)
{
    return digestLen > 64 ? 64 : static_cast<int>(digestLen);
}

ECDSA_SIG *CommUtil_Inner_EcdsaSign(CommUtilEcdsaKey *key, const uint8_t *digest, uint64_t digestLen)
{
    return ECDSA_do_sign(digest, DigestLenForEcdsa(digestLen), key->key);
}

int CommUtil_Inner_EcdsaVerify(CommUtilEcdsaKey *key, const uint8_t *digest, uint64_t digestLen, const ECDSA_SIG *sig)
{
    return ECDSA_do_verify(digest, DigestLenForEcdsa(digestLen), sig, key->key);
}
