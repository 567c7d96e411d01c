/*
 * Provides SM2 keys, signatures, encryption and SM3 hashing on top of OpenSSL's EVP interface,
 * using fixed-size raw byte forms at its edges. An Sm2KeyPair owns one EVP_PKEY, either generated
 * or imported from a 32-byte scalar. It can be moved but its moves leave the source empty. Public
 * keys go out as the 64-byte X||Y point. Signatures are the 64-byte r||s pair over a
 * caller-supplied 32-byte digest. Ciphertexts travel as raw C1x||C1y||C3||C2 and are converted to
 * and from the DER SEQUENCE that OpenSSL's SM2 cipher reads and writes.
 */
#include "module/ModuleSm2.h"

#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <stdexcept>

#include "proto/OpenSslPtr.h"

// DER layout of an SM2 ciphertext as OpenSSL's SM2 cipher produces and reads
// it: SEQUENCE { INTEGER C1x, INTEGER C1y, OCTET STRING C3, OCTET STRING C2 }.
typedef struct sim_sm2_ciphertext_st {
    // c1x and c1y are the coordinates of the point C1, c3 is the 32-byte hash part, and c2 is the
    // masked message of the same length as the plaintext.
    BIGNUM *c1x;
    BIGNUM *c1y;
    ASN1_OCTET_STRING *c3;
    ASN1_OCTET_STRING *c2;
} SIM_SM2_CIPHERTEXT;

DECLARE_ASN1_FUNCTIONS(SIM_SM2_CIPHERTEXT)

ASN1_SEQUENCE(SIM_SM2_CIPHERTEXT) =
    {
        ASN1_SIMPLE(SIM_SM2_CIPHERTEXT, c1x, BIGNUM),
        ASN1_SIMPLE(SIM_SM2_CIPHERTEXT, c1y, BIGNUM),
        ASN1_SIMPLE(SIM_SM2_CIPHERTEXT, c3, ASN1_OCTET_STRING),
        ASN1_SIMPLE(SIM_SM2_CIPHERTEXT, c2, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SIM_SM2_CIPHERTEXT)

        IMPLEMENT_ASN1_FUNCTIONS(SIM_SM2_CIPHERTEXT)

            namespace modsim
{

    namespace {

    using namespace osslptr;
    using CtPtr = std::unique_ptr<SIM_SM2_CIPHERTEXT, Deleter<SIM_SM2_CIPHERTEXT, SIM_SM2_CIPHERTEXT_free>>;

    // The key from its private scalar and the 65-byte uncompressed public point.
    EVP_PKEY *pkeyFromParts(const BIGNUM *priv, const uint8_t *pub65)
    {
        // With priv null the result is a public-only key; pub65 must be the 0x04-prefixed
        // uncompressed point.
        BldPtr bld(OSSL_PARAM_BLD_new());
        if (!bld)
            return nullptr;
        if (!OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) ||
            !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub65, 65) ||
            (priv && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv)))
            return nullptr;
        ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
        if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1)
            return nullptr;
        EVP_PKEY *out = nullptr;
        // The selection follows priv, so a missing scalar imports only the public half.
        if (EVP_PKEY_fromdata(ctx.get(), &out, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
            return nullptr;
        return out;
    }

    // Left-pads to 32 bytes, so 0x01 becomes 31 zero bytes then 01. It returns empty when the
    // value does not fit in 32 bytes.
    Bytes bnToFixed(const BIGNUM *bn)
    {
        Bytes out(32);
        if (BN_bn2binpad(bn, out.data(), 32) != 32)
            out.clear();
        return out;
    }

    }  // namespace

    Sm2KeyPair::Sm2KeyPair()
    {
        // A fresh random key from OpenSSL's default provider.
        pkey_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
        if (!pkey_)
            throw std::runtime_error("SM2 key generation failed");
    }

    Sm2KeyPair::Sm2KeyPair(const Bytes &privateKey32)
    {
        if (privateKey32.size() != 32)
            throw std::runtime_error("SM2 private key must be 32 bytes");
        // The public point Q = d·G is derived here because pkeyFromParts imports the scalar
        // together with its public key.
        BnPtr d(BN_bin2bn(privateKey32.data(), 32, nullptr));
        GroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
        if (!d || !group)
            throw std::runtime_error("SM2 set-up failed");
        PointPtr q(EC_POINT_new(group.get()));
        uint8_t pub[65];
        if (!q || EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, nullptr) != 1 ||
            EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, nullptr) != 65)
            throw std::runtime_error("SM2 public point failed");
        pkey_ = pkeyFromParts(d.get(), pub);
        if (!pkey_)
            throw std::runtime_error("SM2 key import failed");
    }

    // pkey_ is null after a move, and EVP_PKEY_free ignores null.
    Sm2KeyPair::~Sm2KeyPair()
    {
        EVP_PKEY_free(pkey_);
    }

    Sm2KeyPair::Sm2KeyPair(Sm2KeyPair && o) noexcept : pkey_(o.pkey_)
    {
        o.pkey_ = nullptr;
    }

    Sm2KeyPair &Sm2KeyPair::operator=(Sm2KeyPair &&o) noexcept
    {
        // The self-move check keeps the key from being freed and then kept.
        if (this != &o) {
            EVP_PKEY_free(pkey_);
            pkey_ = o.pkey_;
            o.pkey_ = nullptr;
        }
        return *this;
    }

    Bytes Sm2KeyPair::privateKey() const
    {
        BIGNUM *d = nullptr;
        // The fetched BIGNUM is allocated by OpenSSL and freed by hold. A public-only key has no
        // scalar and gives empty.
        if (EVP_PKEY_get_bn_param(pkey_, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1)
            return {};
        BnPtr hold(d);
        return bnToFixed(d);
    }

    Bytes Sm2KeyPair::publicKey() const
    {
        uint8_t pub[65];
        size_t len = 0;
        // Anything other than a 65-byte uncompressed point gives empty; the 0x04 prefix is
        // stripped, leaving X||Y.
        if (EVP_PKEY_get_octet_string_param(pkey_, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &len) != 1 || len != 65 ||
            pub[0] != 0x04)
            return {};
        return Bytes(pub + 1, pub + 65);
    }

    bool Sm2KeyPair::decrypt(const uint8_t *cipher, size_t len, Bytes &plain) const
    {
        plain.clear();
        // Raw input of 96 bytes or fewer fails here, before OpenSSL is asked.
        const Bytes der = sm2RawToDer(cipher, len);
        if (der.empty())
            return false;
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey_, nullptr));
        size_t outLen = 0;
        // The first call only sizes the output; the final resize trims to the length actually
        // written.
        if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
            EVP_PKEY_decrypt(ctx.get(), nullptr, &outLen, der.data(), der.size()) != 1)
            return false;
        plain.resize(outLen);
        if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &outLen, der.data(), der.size()) != 1) {
            plain.clear();
            return false;
        }
        plain.resize(outLen);
        return true;
    }

    Bytes Sm2KeyPair::encrypt(const uint8_t *plain, size_t len) const
    {
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey_, nullptr));
        size_t outLen = 0;
        // The DER result is converted back to raw, so the output is 96 bytes plus the plaintext
        // length.
        if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
            EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, plain, len) != 1)
            return {};
        Bytes der(outLen);
        if (EVP_PKEY_encrypt(ctx.get(), der.data(), &outLen, plain, len) != 1)
            return {};
        return sm2DerToRaw(der.data(), outLen);
    }

    Bytes Sm2KeyPair::signDigest(const uint8_t *e32) const
    {
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey_, nullptr));
        size_t derLen = 0;
        // e32 is handed to OpenSSL as the finished digest; no hashing happens here.
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), nullptr, &derLen, e32, 32) != 1)
            return {};
        Bytes der(derLen);
        if (EVP_PKEY_sign(ctx.get(), der.data(), &derLen, e32, 32) != 1)
            return {};
        const uint8_t *p = der.data();
        // The DER signature is parsed only to take r and s out and pad each to 32 bytes.
        SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)));
        if (!sig)
            return {};
        Bytes r = bnToFixed(ECDSA_SIG_get0_r(sig.get()));
        Bytes s = bnToFixed(ECDSA_SIG_get0_s(sig.get()));
        if (r.empty() || s.empty())
            return {};
        r.insert(r.end(), s.begin(), s.end());
        return r;
    }

    bool Sm2KeyPair::verifyDigest(const Bytes &publicKey64, const uint8_t *e32, const Bytes &signature64)
    {
        // Needs no key pair of its own: the public key is imported from raw and the 64-byte r||s
        // is rebuilt into the DER form OpenSSL verifies.
        if (signature64.size() != 64)
            return false;
        PkeyPtr key(sm2PkeyFromRaw(Bytes(), publicKey64));
        SigPtr sig(ECDSA_SIG_new());
        if (!key || !sig)
            return false;
        BIGNUM *r = BN_bin2bn(signature64.data(), 32, nullptr);
        BIGNUM *s = BN_bin2bn(signature64.data() + 32, 32, nullptr);
        // ECDSA_SIG_set0 takes r and s only when it succeeds, so on failure they are freed here.
        if (!r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
            BN_free(r);
            BN_free(s);
            return false;
        }
        unsigned char *der = nullptr;
        // i2d allocates der, which is freed after verification whatever the result.
        const int derLen = i2d_ECDSA_SIG(sig.get(), &der);
        if (derLen <= 0)
            return false;
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                        EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(derLen), e32, 32) == 1;
        OPENSSL_free(der);
        return ok;
    }

    EVP_PKEY *sm2PkeyFromRaw(const Bytes &privateKey32, const Bytes &publicKey64)
    {
        // An empty private key is allowed and yields a public-only key; any other length except 32
        // fails.
        if (publicKey64.size() != 64 || (!privateKey32.empty() && privateKey32.size() != 32))
            return nullptr;
        uint8_t pub[65];
        pub[0] = 0x04;
        std::copy(publicKey64.begin(), publicKey64.end(), pub + 1);
        BnPtr d(privateKey32.empty() ? nullptr : BN_bin2bn(privateKey32.data(), 32, nullptr));
        return pkeyFromParts(d.get(), pub);
    }

    Bytes sm2RawToDer(const uint8_t *raw, size_t len)
    {
        // A length over 96 leaves C2 at least one byte long. The upper bound keeps len - 96 within
        // the int that ASN1_OCTET_STRING_set takes.
        if (!raw || len <= 96 || len > 0x7FFFFFF)
            return {};
        CtPtr ct(SIM_SM2_CIPHERTEXT_new());
        if (!ct)
            return {};
        // Raw layout: bytes 0–31 are C1x, 32–63 are C1y, 64–95 are C3, and 96 onward is C2.
        if (!BN_bin2bn(raw, 32, ct->c1x) || !BN_bin2bn(raw + 32, 32, ct->c1y) ||
            ASN1_OCTET_STRING_set(ct->c3, raw + 64, 32) != 1 ||
            ASN1_OCTET_STRING_set(ct->c2, raw + 96, static_cast<int>(len - 96)) != 1)
            return {};
        unsigned char *der = nullptr;
        const int derLen = i2d_SIM_SM2_CIPHERTEXT(ct.get(), &der);
        if (derLen <= 0)
            return {};
        Bytes out(der, der + derLen);
        OPENSSL_free(der);
        return out;
    }

    Bytes sm2DerToRaw(const uint8_t *der, size_t len)
    {
        const uint8_t *p = der;
        CtPtr ct(d2i_SIM_SM2_CIPHERTEXT(nullptr, &p, static_cast<long>(len)));
        // The checks make C3 exactly 32 bytes and each coordinate at most 32 bytes, so bnToFixed
        // cannot fail below.
        if (!ct || ASN1_STRING_length(ct->c3) != 32 || BN_num_bytes(ct->c1x) > 32 || BN_num_bytes(ct->c1y) > 32)
            return {};
        Bytes out = bnToFixed(ct->c1x);
        const Bytes y = bnToFixed(ct->c1y);
        out.insert(out.end(), y.begin(), y.end());
        const uint8_t *c3 = ASN1_STRING_get0_data(ct->c3);
        out.insert(out.end(), c3, c3 + 32);
        const uint8_t *c2 = ASN1_STRING_get0_data(ct->c2);
        out.insert(out.end(), c2, c2 + ASN1_STRING_length(ct->c2));
        return out;
    }

    Bytes sm3(const uint8_t *data, size_t len)
    {
        Bytes out(32);
        unsigned int n = 0;
        // An empty result signals that hashing failed.
        if (EVP_Digest(data, len, out.data(), &n, EVP_sm3(), nullptr) != 1 || n != 32)
            out.clear();
        return out;
    }

}  // namespace modsim
