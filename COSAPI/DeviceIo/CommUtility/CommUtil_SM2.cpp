/*
 * SM2 encryption, decryption and signatures on raw fixed-width formats.
 * OpenSSL speaks DER (ciphertext and signature); this file converts between
 * the raw forms the devices use and those DER forms.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "CommUtil.h"
#include "CommUtil_EC.h"
#include "CommUtil_OpenSSL.h"

/* The SM2 ciphertext structure: SEQUENCE { C1x INTEGER, C1y INTEGER,
 * C3 OCTET STRING, C2 OCTET STRING }, as OpenSSL's SM2 encryption writes it. */
typedef struct SM2_Inner_Ciphertext_st {
    BIGNUM *C1x;
    BIGNUM *C1y;
    ASN1_OCTET_STRING *C3;
    ASN1_OCTET_STRING *C2;
} SM2_Inner_Ciphertext;

DECLARE_ASN1_FUNCTIONS(SM2_Inner_Ciphertext)

ASN1_SEQUENCE(SM2_Inner_Ciphertext) =
    {
        ASN1_SIMPLE(SM2_Inner_Ciphertext, C1x, BIGNUM),
        ASN1_SIMPLE(SM2_Inner_Ciphertext, C1y, BIGNUM),
        ASN1_SIMPLE(SM2_Inner_Ciphertext, C3, ASN1_OCTET_STRING),
        ASN1_SIMPLE(SM2_Inner_Ciphertext, C2, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM2_Inner_Ciphertext)

        IMPLEMENT_ASN1_FUNCTIONS(SM2_Inner_Ciphertext)

            namespace
{

    constexpr uint64_t kC1Len = 64;
    constexpr uint64_t kC3Len = 32;
    constexpr uint64_t kOverhead = kC1Len + kC3Len;

    /* A key object shared by the prepared-key cache and every call working
 * with it: the last owner to let go frees it (EVP_PKEY_free), and a
 * thread's use of the key happens before that free by the shared count. */
    using SharedPkey = std::shared_ptr<EVP_PKEY>;
    using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
    using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
    using CiphertextPtr = std::unique_ptr<SM2_Inner_Ciphertext, decltype(&SM2_Inner_Ciphertext_free)>;

    /* A DER encoding that OpenSSL allocated, freed with this object. */
    struct Der {
        Der() = default;
        Der(const Der &) = delete;
        Der &operator=(const Der &) = delete;
        ~Der() { OPENSSL_free(data); }

        uint8_t *data = nullptr;
        size_t length = 0;
    };

    /* The one owner of a key object OpenSSL made; null for null, and null with
 * HOST_MEMORY (the key freed) when the owner cannot be allocated. */
    SharedPkey Owned(EVP_PKEY * key, uint32_t * rc)
    {
        if (key == nullptr)
            return nullptr;
        try {
            return SharedPkey(key, EVP_PKEY_free);
        } catch (const std::bad_alloc &) {
            /* shared_ptr has freed the key with its deleter already. */
            *rc = COMMUTIL_RET_HOST_MEMORY;
            return nullptr;
        }
    }

    /* The SM2 key of a raw private key with its public key derived (a full
 * curve multiplication). A private key whose public point is the point at
 * infinity leaves the derived point zero, which is not on the curve:
 * CRYPTO_INIT_FAIL. */
    SharedPkey MakePrivateSm2Key(const uint8_t *privateKey, uint32_t *rc)
    {
        uint8_t derived[64] = {0};
        uint64_t derivedLen = sizeof(derived);
        *rc = CommUtil_Inner_ec_private2public(NID_sm2, privateKey, 32, derived, &derivedLen);
        if (*rc != COMMUTIL_RET_OK)
            return nullptr;
        return Owned(CommUtil_Inner_PkeyFromRaw(NID_sm2, 1, derived, privateKey, rc), rc);
    }

    /*
 * Prepared key objects of the private keys used last. Deriving the public
 * key and building the key object costs as much as the signature itself, and
 * callers sign or decrypt with the same few keys again and again. A slot
 * holds the key object and the SHA-256 of the private key as its tag (no
 * second copy of the key). A slot and each call using its key share the key
 * object, so dropping it (eviction, unload) leaves it to the calls still
 * using it; the last owner frees it, which clears its private scalar.
 */
    class PreparedSm2Keys {
    public:
        PreparedSm2Keys()
        {
            /* OpenSSL's own clean-up at exit must run after this object's
         * destructor: initialising it here registers that clean-up before
         * this object's destructor is registered. */
            OPENSSL_init_crypto(0, nullptr);
        }
        ~PreparedSm2Keys() { clear(); }
        PreparedSm2Keys(const PreparedSm2Keys &) = delete;
        PreparedSm2Keys &operator=(const PreparedSm2Keys &) = delete;

        /* The key object of the raw private key, shared with the cache: from
     * the cache or made and kept; null with *rc set when the key cannot be
     * made. */
        SharedPkey get(const uint8_t *privateKey, uint32_t *rc)
        {
            uint8_t tag[32];
            if (!Tag(privateKey, tag))
                return MakePrivateSm2Key(privateKey, rc);
            SharedPkey key = Find(tag);
            if (!key) {
                /* Made outside the lock: another thread may make the same key
             * meanwhile, and Keep then uses the one already kept. */
                key = MakePrivateSm2Key(privateKey, rc);
                if (key)
                    key = Keep(tag, std::move(key));
            }
            OPENSSL_cleanse(tag, sizeof(tag));
            if (key)
                *rc = COMMUTIL_RET_OK;
            return key;
        }

        void clear()
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (Slot &slot : slots_)
                Drop(slot);
        }

    private:
        static constexpr int kSlots = 4;

        struct Slot {
            uint8_t tag[32];
            SharedPkey key;
            uint64_t lastUse = 0;
        };

        static bool Tag(const uint8_t *privateKey, uint8_t tag[32])
        {
            const EVP_MD *sha256 = CommUtil_Inner_GetDigest(COMMUTIL_DIGEST_SHA256);
            unsigned int len = 0;
            return sha256 != nullptr && EVP_Digest(privateKey, 32, tag, &len, sha256, nullptr) == 1 && len == 32;
        }

        /* Frees the key object unless a call still uses it. */
        static void Drop(Slot &slot)
        {
            slot.key.reset();
            OPENSSL_cleanse(slot.tag, sizeof(slot.tag));
            slot.lastUse = 0;
        }

        /* Caller holds lock_. */
        Slot *Lookup(const uint8_t tag[32])
        {
            for (Slot &slot : slots_)
                if (slot.key != nullptr && CRYPTO_memcmp(slot.tag, tag, 32) == 0)
                    return &slot;
            return nullptr;
        }

        SharedPkey Find(const uint8_t tag[32])
        {
            std::lock_guard<std::mutex> guard(lock_);
            Slot *slot = Lookup(tag);
            if (slot == nullptr)
                return nullptr;
            slot->lastUse = ++clock_;
            return slot->key;
        }

        /* Keeps a newly made key object in an empty or the least recently used
     * slot; when the key was kept meanwhile by another thread, that one is
     * returned instead (and the made one freed after the lock is let go). */
        SharedPkey Keep(const uint8_t tag[32], SharedPkey made)
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (Slot *kept = Lookup(tag)) {
                kept->lastUse = ++clock_;
                return kept->key;
            }
            Slot *victim = &slots_[0];
            for (Slot &slot : slots_) {
                if (slot.key == nullptr) {
                    victim = &slot;
                    break;
                }
                if (slot.lastUse < victim->lastUse)
                    victim = &slot;
            }
            Drop(*victim);
            memcpy(victim->tag, tag, 32);
            victim->key = made;
            victim->lastUse = ++clock_;
            return made;
        }

        std::mutex lock_; /* guards slots_ and clock_; held only to look up, keep or drop */
        Slot slots_[kSlots];
        uint64_t clock_ = 0;
    };

    PreparedSm2Keys &PreparedKeys()
    {
        /* Destroyed at unload (or exit), which frees every kept key object. */
        static PreparedSm2Keys keys;
        return keys;
    }

    /* The SM2 key of a raw public key, or the prepared key of a raw private key. */
    SharedPkey Sm2Key(const uint8_t *publicKey, const uint8_t *privateKey, uint32_t *rc)
    {
        if (privateKey != nullptr)
            return PreparedKeys().get(privateKey, rc);
        return Owned(CommUtil_Inner_PkeyFromRaw(NID_sm2, 1, publicKey, nullptr, rc), rc);
    }

    /* The frame of every function here that calls OpenSSL: the key of the raw
 * public or private key, then body(key) for the result, with the
 * error-queue rule applied to whatever code comes out. */
    template <class Body>
    uint32_t WithSm2Key(const uint8_t *publicKey, const uint8_t *privateKey, Body body)
    {
        uint32_t rc = COMMUTIL_RET_OK;
        CommUtilEndCall endCall(rc);
        const SharedPkey pkey = Sm2Key(publicKey, privateKey, &rc);
        if (pkey)
            rc = body(pkey.get());
        return rc;
    }

    /* A context of the key for one operation, set up by init (one of
 * EVP_PKEY_encrypt_init and its kin). Null with *rc set when it cannot be
 * made (HOST_MEMORY) or set up (CRYPTO_INIT_FAIL). */
    PkeyCtxPtr OperationCtx(EVP_PKEY * pkey, int (*init)(EVP_PKEY_CTX *), uint32_t *rc)
    {
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey, nullptr), EVP_PKEY_CTX_free);
        if (!ctx) {
            *rc = COMMUTIL_RET_HOST_MEMORY;
        } else if (init(ctx.get()) <= 0) {
            *rc = COMMUTIL_RET_CRYPTO_INIT_FAIL;
            ctx.reset();
        }
        return ctx;
    }

    /* A signing (sign 1) or verifying (sign 0) digest context of the key with
 * the signer ID set. Null with *rc set when it cannot be made (HOST_MEMORY)
 * or set up (CommUtil_Inner_Sm2DigestInit's code). */
    MdCtxPtr DigestCtx(EVP_PKEY * pkey, const uint8_t *id, uint64_t idLen, int sign, uint32_t *rc)
    {
        MdCtxPtr mctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (!mctx) {
            *rc = COMMUTIL_RET_HOST_MEMORY;
        } else if ((*rc = CommUtil_Inner_Sm2DigestInit(mctx.get(), pkey, id, idLen, sign)) != COMMUTIL_RET_OK) {
            mctx.reset();
        }
        return mctx;
    }

    /* OpenSSL's two calls for an output of unknown size: produce(nullptr, &len)
 * reports the size, produce(buffer, &len) writes it. failCode is the result
 * when either call fails. */
    template <class Produce>
    uint32_t ProduceDer(Produce produce, uint32_t failCode, Der * der)
    {
        if (produce(nullptr, &der->length) <= 0)
            return failCode;
        der->data = static_cast<uint8_t *>(OPENSSL_malloc(der->length));
        if (der->data == nullptr)
            return COMMUTIL_RET_HOST_MEMORY;
        if (produce(der->data, &der->length) <= 0)
            return failCode;
        return COMMUTIL_RET_OK;
    }

    /* The caller's output buffer: without one the length needed is reported; a
 * shorter one reports it and fails with BUFFER_TOO_SMALL. *done tells the
 * caller to return the code at once. */
    uint32_t OutputLengthRule(const uint8_t *out, uint64_t *outLen, uint64_t needed, bool *done)
    {
        *done = out == nullptr || *outLen < needed;
        const bool shortBuffer = out != nullptr && *outLen < needed;
        if (*done)
            *outLen = needed;
        return shortBuffer ? COMMUTIL_RET_BUFFER_TOO_SMALL : COMMUTIL_RET_OK;
    }

    /* The DER signature as r|s into the caller's buffer, cleared over its
 * capacity first. */
    uint32_t WriteRawSignature(const Der &der, uint8_t *signature, uint64_t *signatureLen)
    {
        memset(signature, 0, *signatureLen);
        uint32_t rc = CommUtil_Inner_ec_sig_der2raw(der.data, der.length, signature, COMMUTIL_RET_CRYPTO_FINAL_FAIL);
        if (rc == COMMUTIL_RET_OK)
            *signatureLen = 64;
        return rc;
    }

    /* The frame of the two signing functions: the 64-byte output rule, the key
 * of the raw private key, sign(key, &der) for the DER signature, and that
 * signature as r|s into the caller's buffer. */
    template <class Sign>
    uint32_t SignToRaw(const uint8_t *privateKey, uint8_t *signature, uint64_t *signatureLen, Sign sign)
    {
        bool done = false;
        uint32_t rc = OutputLengthRule(signature, signatureLen, 64, &done);
        if (done)
            return CommUtil_Inner_EndCall(rc);
        return WithSm2Key(nullptr, privateKey, [&](EVP_PKEY *pkey) -> uint32_t {
            Der der;
            uint32_t made = sign(pkey, &der);
            return made == COMMUTIL_RET_OK ? WriteRawSignature(der, signature, signatureLen) : made;
        });
    }

}  // namespace

extern "C" {

uint32_t CommUtil_sm2_encrypt(const uint8_t *publicKey, uint64_t publicKeyLen, const uint8_t *in, uint64_t inLen,
                              uint8_t *out, uint64_t *outLen)
{
    if (publicKey == nullptr || publicKeyLen != 64 || in == nullptr || inLen == 0 || outLen == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;

    return WithSm2Key(publicKey, nullptr, [&](EVP_PKEY *pkey) -> uint32_t {
        uint32_t rc = COMMUTIL_RET_OK;
        PkeyCtxPtr ctx = OperationCtx(pkey, EVP_PKEY_encrypt_init, &rc);
        if (!ctx)
            return rc;
        Der der;
        rc = ProduceDer(
            [&](uint8_t *buffer, size_t *length) { return EVP_PKEY_encrypt(ctx.get(), buffer, length, in, inLen); },
            COMMUTIL_RET_CRYPTO_UPDATE_FAIL, &der);
        if (rc != COMMUTIL_RET_OK)
            return rc;
        const unsigned char *p = der.data;
        CiphertextPtr ct(d2i_SM2_Inner_Ciphertext(nullptr, &p, static_cast<long>(der.length)),
                         SM2_Inner_Ciphertext_free);
        if (!ct)
            return COMMUTIL_RET_HOST_MEMORY;

        const uint64_t resultLen =
            kC1Len + static_cast<uint64_t>(ct->C3->length) + static_cast<uint64_t>(ct->C2->length);
        bool done = false;
        rc = OutputLengthRule(out, outLen, resultLen, &done);
        if (done)
            return rc;
        memset(out, 0, *outLen);
        if (BN_bn2binpad(ct->C1x, out, 32) != 32 || BN_bn2binpad(ct->C1y, out + 32, 32) != 32)
            return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
        memcpy(out + kC1Len, ct->C3->data, ct->C3->length);
        memcpy(out + kC1Len + ct->C3->length, ct->C2->data, ct->C2->length);
        *outLen = resultLen;
        return COMMUTIL_RET_OK;
    });
}

uint32_t CommUtil_sm2_decrypt(const uint8_t *privateKey, uint64_t privateKeyLen, const uint8_t *in, uint64_t inLen,
                              uint8_t *out, uint64_t *outLen)
{
    if (privateKey == nullptr || privateKeyLen != 32 || in == nullptr || inLen < kOverhead || outLen == nullptr ||
        inLen - kOverhead > INT32_MAX)
        return COMMUTIL_RET_ARGUMENTBAD;

    const uint64_t plainLen = inLen - kOverhead;
    return WithSm2Key(nullptr, privateKey, [&](EVP_PKEY *pkey) -> uint32_t {
        CiphertextPtr ct(SM2_Inner_Ciphertext_new(), SM2_Inner_Ciphertext_free);
        Der der;
        int derLen = 0;
        if (!ct || BN_bin2bn(in, 32, ct->C1x) == nullptr || BN_bin2bn(in + 32, 32, ct->C1y) == nullptr ||
            ASN1_OCTET_STRING_set(ct->C3, in + kC1Len, static_cast<int>(kC3Len)) != 1 ||
            ASN1_OCTET_STRING_set(ct->C2, in + kOverhead, static_cast<int>(plainLen)) != 1 ||
            (derLen = i2d_SM2_Inner_Ciphertext(ct.get(), &der.data)) <= 0)
            return COMMUTIL_RET_HOST_MEMORY;
        der.length = static_cast<size_t>(derLen);

        bool done = false;
        uint32_t rc = OutputLengthRule(out, outLen, plainLen, &done);
        if (done)
            return rc;
        PkeyCtxPtr ctx = OperationCtx(pkey, EVP_PKEY_decrypt_init, &rc);
        if (!ctx)
            return rc;
        size_t produced = *outLen;
        if (EVP_PKEY_decrypt(ctx.get(), out, &produced, der.data, der.length) <= 0) {
            /* Nothing of a ciphertext whose check value failed is handed out. */
            OPENSSL_cleanse(out, plainLen);
            return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
        }
        *outLen = produced;
        return COMMUTIL_RET_OK;
    });
}

uint32_t CommUtil_sm2_signature(const uint8_t *privateKey, uint64_t privateKeyLen, const uint8_t *id, uint64_t idLen,
                                const uint8_t *msg, uint64_t msgLen, uint8_t *signature, uint64_t *signatureLen)
{
    if (privateKey == nullptr || privateKeyLen != 32 || msg == nullptr || msgLen == 0 || signatureLen == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;

    return SignToRaw(privateKey, signature, signatureLen, [&](EVP_PKEY *pkey, Der *der) -> uint32_t {
        uint32_t rc = COMMUTIL_RET_OK;
        MdCtxPtr mctx = DigestCtx(pkey, id, idLen, 1, &rc);
        if (!mctx)
            return rc;
        if (EVP_DigestSignUpdate(mctx.get(), msg, msgLen) <= 0)
            return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
        return ProduceDer(
            [&](uint8_t *buffer, size_t *length) { return EVP_DigestSignFinal(mctx.get(), buffer, length); },
            COMMUTIL_RET_CRYPTO_FINAL_FAIL, der);
    });
}

uint32_t CommUtil_sm2_verify_signature(const uint8_t *publicKey, uint64_t publicKeyLen, const uint8_t *id,
                                       uint64_t idLen, const uint8_t *msg, uint64_t msgLen, const uint8_t *signature,
                                       uint64_t signatureLen)
{
    /* The signature comes from a device: exactly 64 bytes or nothing. */
    if (publicKey == nullptr || publicKeyLen != 64 || msg == nullptr || msgLen == 0 || signature == nullptr ||
        signatureLen != 64)
        return COMMUTIL_RET_ARGUMENTBAD;

    return WithSm2Key(publicKey, nullptr, [&](EVP_PKEY *pkey) -> uint32_t {
        uint32_t rc = COMMUTIL_RET_OK;
        MdCtxPtr mctx = DigestCtx(pkey, id, idLen, 0, &rc);
        if (!mctx)
            return rc;
        Der der;
        rc = CommUtil_Inner_ec_sig_raw2der(signature, signatureLen, &der.data, &der.length);
        if (rc != COMMUTIL_RET_OK)
            return rc;
        if (EVP_DigestVerifyUpdate(mctx.get(), msg, msgLen) <= 0)
            return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
        if (EVP_DigestVerifyFinal(mctx.get(), der.data, der.length) != 1)
            return COMMUTIL_RET_CRYPTO_FINAL_FAIL;
        return COMMUTIL_RET_OK;
    });
}

uint32_t CommUtil_sm2_signature_core(const uint8_t *privateKey, uint64_t privateKeyLen, const uint8_t *digest,
                                     uint64_t digestLen, uint8_t *signature, uint64_t *signatureLen)
{
    if (privateKey == nullptr || privateKeyLen != 32 || digest == nullptr || digestLen != 32 || signatureLen == nullptr)
        return COMMUTIL_RET_ARGUMENTBAD;

    return SignToRaw(privateKey, signature, signatureLen, [&](EVP_PKEY *pkey, Der *der) -> uint32_t {
        /* With no digest set the 32 bytes are signed as the value e itself. */
        uint32_t rc = COMMUTIL_RET_OK;
        PkeyCtxPtr ctx = OperationCtx(pkey, EVP_PKEY_sign_init, &rc);
        if (!ctx)
            return rc;
        return ProduceDer(
            [&](uint8_t *buffer, size_t *length) { return EVP_PKEY_sign(ctx.get(), buffer, length, digest, 32); },
            COMMUTIL_RET_CRYPTO_UPDATE_FAIL, der);
    });
}

uint32_t CommUtil_sm2_verify_signature_core(const uint8_t *publicKey, uint64_t publicKeyLen, const uint8_t *digest,
                                            uint64_t digestLen, const uint8_t *signature, uint64_t signatureLen)
{
    /* The signature comes from a device: exactly 64 bytes or nothing. */
    if (publicKey == nullptr || publicKeyLen != 64 || digest == nullptr || digestLen != 32 || signature == nullptr ||
        signatureLen != 64)
        return COMMUTIL_RET_ARGUMENTBAD;

    return WithSm2Key(publicKey, nullptr, [&](EVP_PKEY *pkey) -> uint32_t {
        Der der;
        uint32_t rc = CommUtil_Inner_ec_sig_raw2der(signature, signatureLen, &der.data, &der.length);
        if (rc != COMMUTIL_RET_OK)
            return rc;
        PkeyCtxPtr ctx = OperationCtx(pkey, EVP_PKEY_verify_init, &rc);
        if (!ctx)
            return rc;
        if (EVP_PKEY_verify(ctx.get(), der.data, der.length, digest, 32) != 1)
            return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
        return COMMUTIL_RET_OK;
    });
}

}  // extern "C"
