/*
 * Software versions of the token's SM2, SM3, SM4 and RSA operations, built on OpenSSL 3. Most
 * results come back as byte vectors, and an empty vector means failure. The SM2 helpers work on
 * raw 32-byte scalars and 64-byte X|Y points, converting to and from OpenSSL objects through
 * pointOf, xyOf and bnBytes. RSA keys are wrapped in RsaKey, which holds an owned EVP_PKEY.
 * RsaKey::pooled caches generated keys per process so tests do not pay for key generation again.
 */
#include "skf/SkfCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "proto/OpenSslPtr.h"

namespace skfsim {

namespace {

using namespace osslptr;

// Maps each Sm4Mode to the OpenSSL SM4 cipher for that mode; a value outside the enum falls
// through to nullptr, and EVP_CipherInit_ex then fails.
const EVP_CIPHER *cipherOf(Sm4Mode mode)
{
    switch (mode) {
    case Sm4Mode::Ecb:
        return EVP_sm4_ecb();
    case Sm4Mode::Cbc:
        return EVP_sm4_cbc();
    case Sm4Mode::Cfb:
        return EVP_sm4_cfb128();
    case Sm4Mode::Ofb:
        return EVP_sm4_ofb();
    case Sm4Mode::Ctr:
        return EVP_sm4_ctr();
    }
    return nullptr;
}

// Only the three listed hashes map to a digest; any other value gives nullptr, so EVP_Digest or
// DigestSignInit fails and callers return empty.
const EVP_MD *mdOf(Hash hash)
{
    switch (hash) {
    case Hash::Sm3:
        return EVP_sm3();
    case Hash::Sha1:
        return EVP_sha1();
    case Hash::Sha256:
        return EVP_sha256();
    }
    return nullptr;
}

// Writes the number big-endian, left-padded with zeros to exactly len bytes, e.g. 0x010203 with
// len 4 gives 00 01 02 03. A number too long for len makes BN_bn2binpad fail, and the result is
// then empty.
Bytes bnBytes(const BIGNUM *bn, size_t len)
{
    Bytes out(len);
    if (BN_bn2binpad(bn, out.data(), static_cast<int>(len)) != static_cast<int>(len))
        out.clear();
    return out;
}

// Reads the bytes as an unsigned big-endian number into a new BIGNUM owned by the caller; an empty
// vector gives zero.
BIGNUM *bnOf(const Bytes &b)
{
    return BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
}

GroupPtr sm2Group()
{
    return GroupPtr(EC_GROUP_new_by_curve_name(NID_sm2));
}

// The point X | Y of a group; null when it is not on the curve.
PointPtr pointOf(const EC_GROUP *g, const Bytes &xy)
{
    // Only a full 64-byte X|Y is accepted; the 0x04 uncompressed marker is prefixed so that
    // oct2point decodes it and rejects points off the curve.
    if (xy.size() != 64)
        return nullptr;
    uint8_t oct[65];
    oct[0] = 0x04;
    std::copy(xy.begin(), xy.end(), oct + 1);
    PointPtr p(EC_POINT_new(g));
    if (!p || EC_POINT_oct2point(g, p.get(), oct, sizeof oct, nullptr) != 1)
        return nullptr;
    return p;
}

// Inverse of pointOf: the 65-byte uncompressed encoding minus its leading marker. Any other
// length, such as the 1-byte encoding of infinity, yields empty.
Bytes xyOf(const EC_GROUP *g, const EC_POINT *p)
{
    uint8_t oct[65];
    if (EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED, oct, sizeof oct, nullptr) != 65)
        return {};
    return Bytes(oct + 1, oct + 65);
}

// x̄ = 2^w + (x mod 2^w), w = 127 on the 256-bit curve.
BnPtr xBar(const Bytes &xy)
{
    // Only the first 32 bytes (X) are read; masking keeps the low 127 bits and setting bit 127
    // adds 2^127.
    BnPtr x(BN_bin2bn(xy.data(), 32, nullptr));
    if (!x || BN_mask_bits(x.get(), 127) != 1 || BN_set_bit(x.get(), 127) != 1)
        return nullptr;
    return x;
}

// Hashes z followed by a 32-bit big-endian counter starting at 1, concatenating 32-byte SM3
// outputs until klen is covered, then truncates. For klen 40 the counter runs 1 and 2, gives 64
// bytes and keeps 40. For klen 0 the loop never runs and the result is empty.
Bytes kdf(const Bytes &z, size_t klen)
{
    Bytes out;
    for (uint32_t ct = 1; out.size() < klen; ++ct) {
        Bytes block = z;
        for (int shift = 24; shift >= 0; shift -= 8)
            block.push_back(static_cast<uint8_t>(ct >> shift));
        const Bytes h = digest(Hash::Sm3, block);
        out.insert(out.end(), h.begin(), h.end());
    }
    out.resize(klen);
    return out;
}

}  // namespace

// Sixteen characters, so as an id passed to sm2Z its bit length is 128, encoded as 0x00 0x80.
const char kDefaultSm2Id[] = "1234567812345678";

// Only these four algorithm ids are recognised; any other id, including one for CTR, returns false
// and leaves mode untouched.
bool sm4ModeOf(uint32_t algId, Sm4Mode &mode)
{
    switch (algId) {
    case 0x401:
        mode = Sm4Mode::Ecb;
        return true;
    case 0x402:
        mode = Sm4Mode::Cbc;
        return true;
    case 0x404:
        mode = Sm4Mode::Cfb;
        return true;
    case 0x408:
        mode = Sm4Mode::Ofb;
        return true;
    default:
        return false;
    }
}

// A key that is not 16 bytes, or a non-ECB mode without a 16-byte IV, leaves ctx_ null, so every
// later update or final fails rather than throwing. In ECB an empty IV is passed as nullptr.
Sm4Stream::Sm4Stream(Sm4Mode mode, const Bytes &key, const Bytes &iv, bool padding, bool encrypt)
{
    if (key.size() != 16 || (mode != Sm4Mode::Ecb && iv.size() != 16))
        return;
    ctx_ = EVP_CIPHER_CTX_new();
    if (ctx_ == nullptr)
        return;
    if (EVP_CipherInit_ex(ctx_, cipherOf(mode), nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_, padding ? 1 : 0) != 1) {
        EVP_CIPHER_CTX_free(ctx_);
        ctx_ = nullptr;
    }
}

// Frees the context; ctx_ may be null here after a failed constructor.
Sm4Stream::~Sm4Stream()
{
    EVP_CIPHER_CTX_free(ctx_);
}

// The output is sized to input plus one block, because EVP_CipherUpdate may flush buffered bytes
// from earlier calls; the vector is then trimmed to what was written. Can be called repeatedly
// before final.
bool Sm4Stream::update(const Bytes &in, Bytes &out)
{
    out.assign(in.size() + 16, 0);
    int n = 0;
    if (!ctx_ || EVP_CipherUpdate(ctx_, out.data(), &n, in.data(), static_cast<int>(in.size())) != 1) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(n));
    return true;
}

// Emits at most one block: the padding block when encrypting with padding on. Without padding, a
// leftover partial block makes this fail with empty output.
bool Sm4Stream::final(Bytes &out)
{
    out.assign(16, 0);
    int n = 0;
    if (!ctx_ || EVP_CipherFinal_ex(ctx_, out.data(), &n) != 1) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(n));
    return true;
}

// Runs a whole buffer through one stream; ok, when given, reports success even if the result is
// legitimately empty.
Bytes sm4(Sm4Mode mode, const Bytes &key, const Bytes &iv, const Bytes &data, bool padding, bool encrypt, bool *ok)
{
    Sm4Stream s(mode, key, iv, padding, encrypt);
    Bytes head, tail;
    const bool done = s.update(data, head) && s.final(tail);
    if (ok)
        *ok = done;
    if (!done)
        return {};
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The MAC is the last 16-byte block of the CBC encryption. Without padding the data must be whole
// blocks, and empty data gives no block, so both cases fail with ok false.
Bytes sm4CbcMac(const Bytes &key, const Bytes &iv, const Bytes &data, bool padding, bool *ok)
{
    bool done = false;
    Bytes chain = sm4(Sm4Mode::Cbc, key, iv, data, padding, true, &done);
    if (ok)
        *ok = done && chain.size() >= 16;
    if (!done || chain.size() < 16)
        return {};
    return Bytes(chain.end() - 16, chain.end());
}

// Fills a buffer of the largest digest size and then trims it to the real length: 32 bytes for SM3
// and SHA-256, 20 for SHA-1.
Bytes digest(Hash hash, const uint8_t *data, size_t len)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    if (EVP_Digest(data, len, out.data(), &n, mdOf(hash), nullptr) != 1)
        return {};
    out.resize(n);
    return out;
}

Bytes sha1(const Bytes &data)
{
    return digest(Hash::Sha1, data);
}

// Hashes, with SM3, the id's bit length as two big-endian bytes, the id itself, the curve
// coefficients a and b, the generator's X and Y (each padded to 32 bytes), and the 64-byte public
// key. A 16-byte id gives a length prefix of 128. A wrong key size gives empty.
Bytes sm2Z(const Bytes &publicKey64, const Bytes &id)
{
    GroupPtr g = sm2Group();
    BnPtr a(BN_new()), b(BN_new()), p(BN_new()), gx(BN_new()), gy(BN_new());
    if (!g || !a || !b || !p || !gx || !gy || publicKey64.size() != 64 ||
        EC_GROUP_get_curve(g.get(), p.get(), a.get(), b.get(), nullptr) != 1 ||
        EC_POINT_get_affine_coordinates(g.get(), EC_GROUP_get0_generator(g.get()), gx.get(), gy.get(), nullptr) != 1)
        return {};
    const size_t entl = id.size() * 8;
    Bytes in{static_cast<uint8_t>(entl >> 8), static_cast<uint8_t>(entl)};
    in.insert(in.end(), id.begin(), id.end());
    for (const BIGNUM *v : {a.get(), b.get(), gx.get(), gy.get()}) {
        const Bytes f = bnBytes(v, 32);
        in.insert(in.end(), f.begin(), f.end());
    }
    in.insert(in.end(), publicKey64.begin(), publicKey64.end());
    return digest(Hash::Sm3, in);
}

// The digest that SM2 actually signs: SM3 of Z followed by the message; an empty Z propagates as
// empty.
Bytes sm2E(const Bytes &publicKey64, const Bytes &id, const Bytes &message)
{
    Bytes in = sm2Z(publicKey64, id);
    if (in.empty())
        return {};
    in.insert(in.end(), message.begin(), message.end());
    return digest(Hash::Sm3, in);
}

// Builds a public-only key from the raw 64 bytes, asks OpenSSL for the maximum size first, then
// encrypts into a DER ciphertext, which modsim::sm2DerToRaw converts before it is returned.
Bytes sm2EncryptTo(const Bytes &publicKey64, const Bytes &plain)
{
    PkeyPtr key(modsim::sm2PkeyFromRaw(Bytes(), publicKey64));
    if (!key)
        return {};
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plain.data(), plain.size()) != 1)
        return {};
    Bytes der(len);
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &len, plain.data(), plain.size()) != 1)
        return {};
    return modsim::sm2DerToRaw(der.data(), len);
}

// Signs an already computed 32-byte e; any std::exception raised while building the key pair or
// signing turns into an empty result.
Bytes sm2SignDigest(const Bytes &privateKey32, const Bytes &e32)
{
    if (e32.size() != 32)
        return {};
    try {
        modsim::Sm2KeyPair pair(privateKey32);
        return pair.signDigest(e32.data());
    } catch (const std::exception &) {
        return {};
    }
}

// Checks the digest length here, before modsim::Sm2KeyPair::verifyDigest gets a raw pointer to
// e32.
bool sm2VerifyDigest(const Bytes &publicKey64, const Bytes &e32, const Bytes &signature64)
{
    return e32.size() == 32 && modsim::Sm2KeyPair::verifyDigest(publicKey64, e32.data(), signature64);
}

// Derives the 64-byte public key from a private scalar; an exception from modsim becomes an empty
// result.
Bytes sm2PublicOf(const Bytes &privateKey32)
{
    try {
        return modsim::Sm2KeyPair(privateKey32).publicKey();
    } catch (const std::exception &) {
        return {};
    }
}

// Computes the shared point from the own static and temporary private keys and the peer's static
// and temporary public points, then derives klen bytes with kdf over the point's X|Y followed by
// sponsorZ and then responderZ. Both sides therefore pass the Z values in the same order whatever
// their role. Private keys must be 32 bytes and peer points on the curve, otherwise the result is
// empty.
Bytes sm2AgreeKey(bool sponsor, const Bytes &ownPrivate, const Bytes &ownPublic, const Bytes &ownTempPrivate,
                  const Bytes &ownTempPublic, const Bytes &peerPublic, const Bytes &peerTempPublic,
                  const Bytes &sponsorZ, const Bytes &responderZ, size_t klen)
{
    (void)sponsor;  // both roles compute alike; the order of Z is fixed
    (void)ownPublic;
    GroupPtr g = sm2Group();
    BnCtxPtr bnCtx(BN_CTX_new());
    BnPtr order(BN_new());
    if (!g || !bnCtx || !order || EC_GROUP_get_order(g.get(), order.get(), bnCtx.get()) != 1 ||
        ownPrivate.size() != 32 || ownTempPrivate.size() != 32)
        return {};
    BnPtr d(bnOf(ownPrivate)), r(bnOf(ownTempPrivate)), t(BN_new());
    BnPtr ownBar = xBar(ownTempPublic), peerBar = xBar(peerTempPublic);
    PointPtr peer = pointOf(g.get(), peerPublic), peerTemp = pointOf(g.get(), peerTempPublic);
    PointPtr sum(EC_POINT_new(g.get())), shared(EC_POINT_new(g.get()));
    if (!d || !r || !t || !ownBar || !peerBar || !peer || !peerTemp || !sum || !shared)
        return {};
    // t = (d + x̄own * r) mod n
    if (BN_mod_mul(t.get(), ownBar.get(), r.get(), order.get(), bnCtx.get()) != 1 ||
        BN_mod_add(t.get(), t.get(), d.get(), order.get(), bnCtx.get()) != 1)
        return {};
    // shared = [t](Ppeer + [x̄peer]Rpeer); the cofactor is 1
    if (EC_POINT_mul(g.get(), sum.get(), nullptr, peerTemp.get(), peerBar.get(), bnCtx.get()) != 1 ||
        EC_POINT_add(g.get(), sum.get(), sum.get(), peer.get(), bnCtx.get()) != 1 ||
        EC_POINT_mul(g.get(), shared.get(), nullptr, sum.get(), t.get(), bnCtx.get()) != 1 ||
        EC_POINT_is_at_infinity(g.get(), shared.get()))
        return {};
    // A point at infinity is rejected above, so xyOf yields 64 bytes here.
    Bytes z = xyOf(g.get(), shared.get());
    if (z.empty())
        return {};
    z.insert(z.end(), sponsorZ.begin(), sponsorZ.end());
    z.insert(z.end(), responderZ.begin(), responderZ.end());
    return kdf(z, klen);
}

// ---- RSA ---------------------------------------------------------------------

std::shared_ptr<RsaKey> RsaKey::pooled(unsigned bits, unsigned index)
{
    // One key per (bits, index) pair for the whole process: different indexes give distinct keys
    // of the same size. Generation runs under the lock, so concurrent callers wait. If generation
    // throws, operator[] has already left a null slot, so the next call tries again.
    static std::mutex mu;
    static std::map<std::pair<unsigned, unsigned>, std::shared_ptr<RsaKey>> pool;
    std::lock_guard<std::mutex> lock(mu);
    auto &slot = pool[{bits, index}];
    if (!slot) {
        EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
        if (key == nullptr)
            throw std::runtime_error("RSA key generation failed");
        slot = std::make_shared<RsaKey>(key);
    }
    return slot;
}

namespace {

// Each BIGNUM stays in held until OSSL_PARAM_BLD_to_param has copied it, because the builder only
// refers to it. selection decides whether a full key pair or only the public half is imported.
std::shared_ptr<RsaKey> rsaFromParams(const std::vector<std::pair<const char *, Bytes>> &numbers, int selection)
{
    BldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld)
        return nullptr;
    std::vector<BnPtr> held;
    for (const auto &n : numbers) {
        held.emplace_back(bnOf(n.second));
        if (!held.back() || OSSL_PARAM_BLD_push_BN(bld.get(), n.first, held.back().get()) != 1)
            return nullptr;
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *out = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &out, selection, params.get()) != 1)
        return nullptr;
    return std::make_shared<RsaKey>(out);
}

}  // namespace

// Argument order matches the vectors that parts() returns, so fromParts can rebuild a key from
// them.
std::shared_ptr<RsaKey> RsaKey::fromParts(const Bytes &n, const Bytes &e, const Bytes &d, const Bytes &p,
                                          const Bytes &q, const Bytes &dp, const Bytes &dq, const Bytes &qinv)
{
    return rsaFromParams({{OSSL_PKEY_PARAM_RSA_N, n},
                          {OSSL_PKEY_PARAM_RSA_E, e},
                          {OSSL_PKEY_PARAM_RSA_D, d},
                          {OSSL_PKEY_PARAM_RSA_FACTOR1, p},
                          {OSSL_PKEY_PARAM_RSA_FACTOR2, q},
                          {OSSL_PKEY_PARAM_RSA_EXPONENT1, dp},
                          {OSSL_PKEY_PARAM_RSA_EXPONENT2, dq},
                          {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv}},
                         EVP_PKEY_KEYPAIR);
}

// Expects the modulus followed by a 4-byte big-endian exponent, as publicKey() produces: 260 bytes
// split into a 256-byte n and a 4-byte e. Four bytes or fewer leave no modulus and give null.
std::shared_ptr<RsaKey> RsaKey::fromPublic(const Bytes &modulusAndExponent)
{
    if (modulusAndExponent.size() <= 4)
        return nullptr;
    const Bytes n(modulusAndExponent.begin(), modulusAndExponent.end() - 4);
    const Bytes e(modulusAndExponent.end() - 4, modulusAndExponent.end());
    return rsaFromParams({{OSSL_PKEY_PARAM_RSA_N, n}, {OSSL_PKEY_PARAM_RSA_E, e}}, EVP_PKEY_PUBLIC_KEY);
}

// The key owns its EVP_PKEY, which it takes at construction.
RsaKey::~RsaKey()
{
    EVP_PKEY_free(pkey_);
}

// Reports the modulus size in bits, which sets the padded widths of the exported numbers.
unsigned RsaKey::bits() const
{
    return static_cast<unsigned>(EVP_PKEY_get_bits(pkey_));
}

namespace {

// EVP_PKEY_get_bn_param hands over a new BIGNUM; hold frees it after it has been padded to len.
Bytes rsaNumber(EVP_PKEY *key, const char *name, size_t len)
{
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        return {};
    BnPtr hold(bn);
    return bnBytes(bn, len);
}

}  // namespace

// For a 2048-bit key this is 256 bytes of n followed by 4 bytes of e, 260 in all.
Bytes RsaKey::publicKey() const
{
    Bytes out = rsaNumber(pkey_, OSSL_PKEY_PARAM_RSA_N, bits() / 8);
    const Bytes e = rsaNumber(pkey_, OSSL_PKEY_PARAM_RSA_E, 4);
    out.insert(out.end(), e.begin(), e.end());
    return out;
}

// Full-width numbers (n, d) are padded to bits/8 bytes and the CRT numbers to bits/16. For 2048
// bits that is 256 and 128 bytes. A public-only key yields empty vectors for the private parts.
std::vector<Bytes> RsaKey::parts() const
{
    const size_t n8 = bits() / 8, n16 = bits() / 16;
    return {
        rsaNumber(pkey_, OSSL_PKEY_PARAM_RSA_N, n8),          rsaNumber(pkey_, OSSL_PKEY_PARAM_RSA_E, 4),
        rsaNumber(pkey_, OSSL_PKEY_PARAM_RSA_D, n8),          rsaNumber(pkey_, OSSL_PKEY_PARAM_RSA_FACTOR1, n16),
        rsaNumber(pkey_, OSSL_PKEY_PARAM_RSA_FACTOR2, n16),   rsaNumber(pkey_, OSSL_PKEY_PARAM_RSA_EXPONENT1, n16),
        rsaNumber(pkey_, OSSL_PKEY_PARAM_RSA_EXPONENT2, n16), rsaNumber(pkey_, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, n16)};
}

namespace {

// OpenSSL's RSA signatures do not take SM3: its DigestInfo (OID
// 1.2.156.10197.1.401) is built here and signed or checked as it stands.
const uint8_t kSm3DigestInfo[] = {0x30, 0x30, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x81, 0x1C,
                                  0xCF, 0x55, 0x01, 0x83, 0x11, 0x05, 0x00, 0x04, 0x20};

// The fixed DigestInfo header followed by the 32-byte SM3 hash of the message.
Bytes sm3DigestInfo(const Bytes &message)
{
    Bytes info(kSm3DigestInfo, kSm3DigestInfo + sizeof kSm3DigestInfo);
    const Bytes d = digest(Hash::Sm3, message);
    info.insert(info.end(), d.begin(), d.end());
    return info;
}

// Sets PKCS#1 v1.5 padding without a digest, so sign and verify treat their input as the finished
// DigestInfo.
PkeyCtxPtr pkcs1Context(EVP_PKEY *key, bool sign)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || (sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return nullptr;
    return ctx;
}

}  // namespace

// For SM3 the prebuilt DigestInfo is signed directly; other hashes go through DigestSign, which
// hashes and wraps the message itself. Both paths ask for the length first, then sign, then trim.
Bytes RsaKey::signPkcs1(Hash hash, const Bytes &message) const
{
    size_t len = 0;
    if (hash == Hash::Sm3) {
        const Bytes info = sm3DigestInfo(message);
        PkeyCtxPtr ctx = pkcs1Context(pkey_, true);
        if (!ctx || EVP_PKEY_sign(ctx.get(), nullptr, &len, info.data(), info.size()) != 1)
            return {};
        Bytes sig(len);
        if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, info.data(), info.size()) != 1)
            return {};
        sig.resize(len);
        return sig;
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, mdOf(hash), nullptr, pkey_) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1)
        return {};
    Bytes sig(len);
    if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1)
        return {};
    sig.resize(len);
    return sig;
}

// Mirrors signPkcs1: SM3 is checked against the prebuilt DigestInfo and other hashes through
// DigestVerify. Any failure, including a null context, reads as false.
bool RsaKey::verifyPkcs1(Hash hash, const Bytes &message, const Bytes &signature) const
{
    if (hash == Hash::Sm3) {
        const Bytes info = sm3DigestInfo(message);
        PkeyCtxPtr ctx = pkcs1Context(pkey_, false);
        return ctx && EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), info.data(), info.size()) == 1;
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, mdOf(hash), nullptr, pkey_) == 1 &&
           EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

namespace {

// Uses the usual two calls: the first gets an upper bound for the output and the second writes it.
// The second may report fewer bytes, as decryption does, so out is trimmed. On failure out is
// cleared.
bool rsaCrypt(EVP_PKEY *key, bool encrypt, int padding, const Bytes &in, Bytes &out)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1)
        return false;
    size_t len = 0;
    auto run = [&](uint8_t *o, size_t *l) {
        return encrypt ? EVP_PKEY_encrypt(ctx.get(), o, l, in.data(), in.size())
                       : EVP_PKEY_decrypt(ctx.get(), o, l, in.data(), in.size());
    };
    if (run(nullptr, &len) != 1)
        return false;
    out.assign(len, 0);
    if (run(out.data(), &len) != 1) {
        out.clear();
        return false;
    }
    out.resize(len);
    return true;
}

}  // namespace

// Plaintext too long for PKCS#1 padding makes rsaCrypt fail and gives empty.
Bytes RsaKey::encryptPkcs1(const Bytes &plain) const
{
    Bytes out;
    return rsaCrypt(pkey_, true, RSA_PKCS1_PADDING, plain, out) ? out : Bytes();
}

// Reports success through the return value, because an empty plaintext is valid output.
bool RsaKey::decryptPkcs1(const Bytes &cipher, Bytes &plain) const
{
    return rsaCrypt(pkey_, false, RSA_PKCS1_PADDING, cipher, plain);
}

// Raw modular exponentiation without padding: the input must be exactly the modulus length, e.g.
// 256 bytes for 2048 bits.
bool RsaKey::rawPublic(const Bytes &in, Bytes &out) const
{
    return in.size() == bits() / 8 && rsaCrypt(pkey_, true, RSA_NO_PADDING, in, out);
}

// Same length rule as rawPublic, using the private exponent; it fails on a public-only key.
bool RsaKey::rawPrivate(const Bytes &in, Bytes &out) const
{
    return in.size() == bits() / 8 && rsaCrypt(pkey_, false, RSA_NO_PADDING, in, out);
}

// Zero bytes asked for returns empty without touching the generator; a generator failure throws
// instead of returning short output.
Bytes randomBytes(size_t n)
{
    Bytes out(n);
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

}  // namespace skfsim
