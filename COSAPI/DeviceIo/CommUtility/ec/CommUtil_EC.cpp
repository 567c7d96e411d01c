/*
 * Weierstrass-curve helpers (secp256k1, NIST P-256, the SM2 curve): public
 * keys, point compression, addition, ECDSA with normalised signatures,
 * verification and public-key recovery; and the curve-selector entry points.
 */
#include "CommUtil_EC.h"

#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "CommUtil.h"
#include "CommUtil_OpenSSL.h"

namespace {

// Turns an OpenSSL free routine into a deleter type, so each alias below frees its object with the
// matching routine. The clear variants used for points and big numbers wipe the memory before
// freeing it, which matters for values derived from a private key.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_clear_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

// Owns a buffer that OpenSSL allocated, such as the DER from CommUtil_Inner_ec_sig_raw2der, and
// frees it with OPENSSL_free on every return path.
struct OsslBuffer {
    uint8_t *p = nullptr;
    ~OsslBuffer() { OPENSSL_free(p); }
};

// A point without its one-byte prefix: 32 bytes of x, then 32 bytes of y, each big-endian.
constexpr uint64_t kPointLen = 64;
// One prefix byte, 0x02 for an even y or 0x03 for an odd y, followed by the 32-byte x.
constexpr uint64_t kCompressedLen = 33;
// The width of private keys, curve orders, and each of r and s.
constexpr uint64_t kScalarLen = 32;

/* The shared length rule of the functions with an output. */
uint32_t CheckOutput(uint8_t *out, uint64_t *outLen, uint64_t needed, bool *done)
{
    *done = true;
    // A null output buffer is a size query: the needed length is reported, the result is OK, and
    // done stays true, so the caller returns before doing any work.
    if (out == nullptr) {
        *outLen = needed;
        return COMMUTIL_RET_OK;
    }
    // For example, a 33-byte buffer when 64 bytes are needed sets *outLen to 64 and fails. *outLen
    // is changed only in this case and the size query.
    if (*outLen < needed) {
        *outLen = needed;
        return COMMUTIL_RET_BUFFER_TOO_SMALL;
    }
    *done = false;
    // This is the only way to leave with done false; the caller then computes the result and sets
    // *outLen itself.
    return COMMUTIL_RET_OK;
}

/* The argument check and length rule that open every function with an
 * output: *done tells the caller to return the code at once. */
uint32_t Prologue(bool argumentsOk, uint8_t *out, uint64_t *outLen, uint64_t needed, bool *done)
{
    // The arguments are checked before outLen is dereferenced, and a null outLen counts as a bad
    // argument.
    if (!argumentsOk || outLen == nullptr) {
        *done = true;
        return COMMUTIL_RET_ARGUMENTBAD;
    }
    return CheckOutput(out, outLen, needed, done);
}

/* x|y (64 bytes) to a point; fails for coordinates off the curve. */
uint32_t DecodePoint(const EC_GROUP *group, const uint8_t *point64, EC_POINT *point, BN_CTX *bnCtx)
{
    // Rebuilds the 65-byte uncompressed SEC1 form (prefix 0x04, then x|y) that EC_POINT_oct2point
    // reads. That call rejects coordinates that are not on the curve.
    uint8_t encoded[1 + kPointLen];
    encoded[0] = POINT_CONVERSION_UNCOMPRESSED;
    memcpy(encoded + 1, point64, kPointLen);
    if (EC_POINT_oct2point(group, point, encoded, sizeof(encoded), bnCtx) != 1)
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    return COMMUTIL_RET_OK;
}

/* A point to x|y. The point at infinity encodes as nothing: length 0. */
uint32_t EncodePoint(const EC_GROUP *group, const EC_POINT *point, uint8_t *out64, uint64_t *outLen, BN_CTX *bnCtx)
{
    // EC_POINT_point2oct returns 65 for a finite point, 1 for the point at infinity (a single zero
    // byte) and 0 on failure.
    uint8_t encoded[1 + kPointLen] = {0};
    size_t n = EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, encoded, sizeof(encoded), bnCtx);
    if (n == 0)
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    // A finite point drops its prefix and gives *outLen 64. Infinity leaves out64 untouched and
    // gives *outLen 0 with OK, so callers must check the length as well as the code.
    if (n == sizeof(encoded))
        memcpy(out64, encoded + 1, kPointLen);
    else if (n != 1)
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    *outLen = n - 1;
    return COMMUTIL_RET_OK;
}

/* The common set-up of the point functions. */
struct Curve {
    // A scratch context for big-number work, shared by all point operations of one call.
    BnCtxPtr bnCtx;
    // The curve group of the nid passed to Open.
    GroupPtr group;

    // Must succeed before any other member is used, because both pointers start null.
    // EC_GROUP_new_by_curve_name also returns null for a nid with no such curve, so that case
    // comes back as HOST_MEMORY as well.
    uint32_t Open(int nid)
    {
        bnCtx.reset(BN_CTX_new());
        if (!bnCtx)
            return COMMUTIL_RET_HOST_MEMORY;
        group.reset(EC_GROUP_new_by_curve_name(nid));
        if (!group)
            return COMMUTIL_RET_HOST_MEMORY;
        return COMMUTIL_RET_OK;
    }

    // Null on allocation failure. It needs the group from Open.
    PointPtr NewPoint() const { return PointPtr(EC_POINT_new(group.get())); }

    /* A new point from 64 bytes x|y. */
    uint32_t Decode(const uint8_t *point64, PointPtr *point) const
    {
        *point = NewPoint();
        // The new point is stored in *point before decoding, so when decoding fails the caller's
        // pointer still owns it and frees it.
        if (!*point)
            return COMMUTIL_RET_HOST_MEMORY;
        return DecodePoint(group.get(), point64, point->get(), bnCtx.get());
    }

    // Follows EncodePoint's rules, including length 0 for infinity.
    uint32_t Encode(const EC_POINT *point, uint8_t *out64, uint64_t *outLen) const
    {
        return EncodePoint(group.get(), point, out64, outLen, bnCtx.get());
    }
};

/* Q = d·G; is infinity when d is 0 or a multiple of n. */
uint32_t MultiplyGenerator(const Curve &curve, const uint8_t *privateKey, PointPtr *q)
{
    // The scalar lives in OpenSSL's secure heap, and BN_clear_free wipes it on every return path.
    // BN_bin2bn reads exactly 32 big-endian bytes.
    BnPtr d(BN_secure_new());
    if (!d || BN_bin2bn(privateKey, kScalarLen, d.get()) == nullptr)
        return COMMUTIL_RET_HOST_MEMORY;
    // Asks OpenSSL for its constant-time code paths wherever d is used.
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    *q = curve.NewPoint();
    if (!*q)
        return COMMUTIL_RET_HOST_MEMORY;
    // Only the generator scalar is given, so this computes d·G. For example, d = 1 gives G, and d
    // = n gives infinity, which EncodePoint then reports as length 0.
    if (EC_POINT_mul(curve.group.get(), q->get(), d.get(), nullptr, nullptr, curve.bnCtx.get()) != 1)
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    return COMMUTIL_RET_OK;
}

/* Canonical bytes of one 32-byte number: top bit clear, and no zero byte
 * that the next byte would not need. */
bool CanonicalHalf(const uint8_t *half)
{
    // A top bit that is set would need a 0x00 pad to stay positive as a DER INTEGER, so the value
    // would take 33 bytes.
    if (half[0] >= 0x80)
        return false;
    // A leading zero that the next byte does not need would shorten the DER INTEGER. The accepted
    // values are therefore 2^247 ≤ v < 2^255, and each such half encodes in exactly 32 bytes,
    // which makes the DER signature 70 bytes.
    if (half[0] == 0x00 && half[1] < 0x80)
        return false;
    return true;
}

// The three short-Weierstrass curves that the point functions accept. WeierstrassNid turns any
// other known selector, such as Ed25519, into NOT_SUPPORTED.
bool WeierstrassOffered(int nid)
{
    return nid == NID_secp256k1 || nid == NID_X9_62_prime256v1 || nid == NID_sm2;
}

}  // namespace

// Packs r = bytes 0..31 and s = bytes 32..63 into an ECDSA_SIG and DER-encodes it. The buffer
// returned through *der is allocated by OpenSSL and belongs to the caller, who frees it with
// OPENSSL_free.
uint32_t CommUtil_Inner_ec_sig_raw2der(const uint8_t *signature, uint64_t signatureLen, uint8_t **der, size_t *derLen)
{
    if (signature == nullptr || signatureLen != 64)
        return COMMUTIL_RET_ARGUMENTBAD;
    BnPtr r(BN_bin2bn(signature, 32, nullptr));
    BnPtr s(BN_bin2bn(signature + 32, 32, nullptr));
    if (!r || !s)
        return COMMUTIL_RET_HOST_MEMORY;
    SigPtr sig(ECDSA_SIG_new());
    if (!sig)
        return COMMUTIL_RET_HOST_MEMORY;
    if (ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    // ECDSA_SIG_set0 took ownership of both numbers on success, so they are released here to stop
    // them being freed twice. If set0 fails, the BnPtrs still own and free them.
    r.release();
    s.release();
    *der = nullptr;
    // With *der set to null, i2d_ECDSA_SIG allocates a buffer of exactly the needed size and
    // stores it in *der.
    int n = i2d_ECDSA_SIG(sig.get(), der);
    if (n <= 0)
        return COMMUTIL_RET_HOST_MEMORY;
    *derLen = static_cast<size_t>(n);
    return COMMUTIL_RET_OK;
}

// Parses a DER ECDSA signature into r|s. Each caller chooses the failure code through failCode.
uint32_t CommUtil_Inner_ec_sig_der2raw(const uint8_t *der, size_t derLen, uint8_t out[64], uint32_t failCode)
{
    const unsigned char *p = der;
    SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)));
    if (!sig)
        return failCode;
    const BIGNUM *r = nullptr;
    const BIGNUM *s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    // BN_bn2binpad returns -1 when a value needs more than 32 bytes, so an oversized r or s fails
    // instead of being cut short.
    if (BN_bn2binpad(r, out, 32) != 32 || BN_bn2binpad(s, out + 32, 32) != 32)
        return failCode;
    return COMMUTIL_RET_OK;
}

extern "C" {

// Returns 1 or 0, not OK, when the arguments are valid. Callers compare the result with 1.
uint32_t CommUtil_Inner_ec_is_canonical(const uint8_t *signature, uint64_t signatureLen)
{
    if (signature == nullptr || signatureLen != 64)
        return COMMUTIL_RET_ARGUMENTBAD;
    return (CanonicalHalf(signature) && CanonicalHalf(signature + 32)) ? 1 : 0;
}

// A size query returns 64 before any curve is opened. A key that is 0 or a multiple of n succeeds
// with *outLen 0 (see EncodePoint).
uint32_t CommUtil_Inner_ec_private2public(int32_t nid, const uint8_t *privateKey, uint64_t privateKeyLen, uint8_t *out,
                                          uint64_t *outLen)
{
    bool done = false;
    uint32_t rc = Prologue(privateKey != nullptr && privateKeyLen == kScalarLen, out, outLen, kPointLen, &done);
    if (done)
        return rc;
    Curve curve;
    PointPtr q;
    if ((rc = curve.Open(nid)) != COMMUTIL_RET_OK || (rc = MultiplyGenerator(curve, privateKey, &q)) != COMMUTIL_RET_OK)
        return rc;
    return curve.Encode(q.get(), out, outLen);
}

// Decoding first ensures the point is on the curve. EC_POINT_point2oct then writes the 33 bytes
// straight into out, using *outLen, already known to be at least 33, as its capacity.
uint32_t CommUtil_Inner_ec_point2compress(int32_t nid, const uint8_t *point, uint64_t pointLen, uint8_t *out,
                                          uint64_t *outLen)
{
    bool done = false;
    uint32_t rc = Prologue(point != nullptr && pointLen == kPointLen, out, outLen, kCompressedLen, &done);
    if (done)
        return rc;
    Curve curve;
    PointPtr p;
    if ((rc = curve.Open(nid)) != COMMUTIL_RET_OK || (rc = curve.Decode(point, &p)) != COMMUTIL_RET_OK)
        return rc;
    size_t n =
        EC_POINT_point2oct(curve.group.get(), p.get(), POINT_CONVERSION_COMPRESSED, out, *outLen, curve.bnCtx.get());
    if (n != kCompressedLen)
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    *outLen = kCompressedLen;
    return COMMUTIL_RET_OK;
}

// Decompression solves the curve equation for y with the parity given by the prefix. An x that has
// no point on the curve fails at EC_POINT_oct2point.
uint32_t CommUtil_Inner_ec_compress2point(int32_t nid, const uint8_t *compressed, uint64_t compressedLen, uint8_t *out,
                                          uint64_t *outLen)
{
    bool done = false;
    uint32_t rc = Prologue(compressed != nullptr && compressedLen == kCompressedLen, out, outLen, kPointLen, &done);
    if (done)
        return rc;
    /* Only the two compressed forms: OpenSSL would also read other forms
     * of other lengths, but 33 bytes are a compressed point or nothing. */
    if (compressed[0] != 0x02 && compressed[0] != 0x03)
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    Curve curve;
    if ((rc = curve.Open(nid)) != COMMUTIL_RET_OK)
        return rc;
    PointPtr p = curve.NewPoint();
    if (!p)
        return COMMUTIL_RET_HOST_MEMORY;
    if (EC_POINT_oct2point(curve.group.get(), p.get(), compressed, kCompressedLen, curve.bnCtx.get()) != 1)
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    return curve.Encode(p.get(), out, outLen);
}

// Both inputs must be on the curve. Adding P and its negation (same x, y replaced by p - y) gives
// infinity, which succeeds with *outLen 0.
uint32_t CommUtil_Inner_ec_point_add(int32_t nid, const uint8_t *pointA, uint64_t pointALen, const uint8_t *pointB,
                                     uint64_t pointBLen, uint8_t *out, uint64_t *outLen)
{
    bool done = false;
    uint32_t rc = Prologue(pointA != nullptr && pointALen == kPointLen && pointB != nullptr && pointBLen == kPointLen,
                           out, outLen, kPointLen, &done);
    if (done)
        return rc;
    Curve curve;
    PointPtr a, b;
    if ((rc = curve.Open(nid)) != COMMUTIL_RET_OK || (rc = curve.Decode(pointA, &a)) != COMMUTIL_RET_OK ||
        (rc = curve.Decode(pointB, &b)) != COMMUTIL_RET_OK)
        return rc;
    PointPtr sum = curve.NewPoint();
    if (!sum)
        return COMMUTIL_RET_HOST_MEMORY;
    if (EC_POINT_add(curve.group.get(), sum.get(), a.get(), b.get(), curve.bnCtx.get()) != 1)
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    return curve.Encode(sum.get(), out, outLen);
}

// Returns 1 or 0 after a successful decode, or an error code before that.
uint32_t CommUtil_Inner_ec_point_is_infinity(int32_t nid, const uint8_t *point, uint64_t pointLen)
{
    if (point == nullptr || pointLen != kPointLen)
        return COMMUTIL_RET_ARGUMENTBAD;
    Curve curve;
    PointPtr p;
    uint32_t rc;
    if ((rc = curve.Open(nid)) != COMMUTIL_RET_OK || (rc = curve.Decode(point, &p)) != COMMUTIL_RET_OK)
        return rc;
    return EC_POINT_is_at_infinity(curve.group.get(), p.get()) ? 1 : 0;
}

// There are no inputs to check, so Prologue gets true and only the output rule applies. A failure
// to read or pad the order is reported as HOST_MEMORY.
uint32_t CommUtil_Inner_ec_get_order(int32_t nid, uint8_t *out, uint64_t *outLen)
{
    bool done = false;
    uint32_t rc = Prologue(true, out, outLen, kScalarLen, &done);
    if (done)
        return rc;
    GroupPtr group(EC_GROUP_new_by_curve_name(nid));
    if (!group)
        return COMMUTIL_RET_HOST_MEMORY;
    const BIGNUM *order = EC_GROUP_get0_order(group.get());
    if (order == nullptr)
        return COMMUTIL_RET_HOST_MEMORY;
    if (BN_bn2binpad(order, out, kScalarLen) != static_cast<int>(kScalarLen))
        return COMMUTIL_RET_HOST_MEMORY;
    *outLen = kScalarLen;
    return COMMUTIL_RET_OK;
}

// Derives Q = d·G, optionally checks Q against the given public key, then signs until the low-s
// r|s passes CommUtil_Inner_ec_is_canonical. The output check comes last, so a size query also
// signs in full before it reports 64.
uint32_t CommUtil_Inner_ec_signature(int32_t nid, const uint8_t *privateKey, uint64_t privateKeyLen,
                                     const uint8_t *publicKey, uint64_t publicKeyLen, const uint8_t *digest,
                                     uint64_t digestLen, uint8_t *out, uint64_t *outLen)
{
    // A null public key skips both the match check and the per-signature verify. A non-null public
    // key of length 0 is rejected.
    if (privateKey == nullptr || privateKeyLen != kScalarLen || digest == nullptr || digestLen == 0 ||
        outLen == nullptr || (publicKey != nullptr && publicKeyLen == 0))
        return COMMUTIL_RET_ARGUMENTBAD;

    Curve curve;
    uint32_t rc = curve.Open(nid);
    if (rc != COMMUTIL_RET_OK)
        return rc;
    const BIGNUM *n = EC_GROUP_get0_order(curve.group.get());
    BnPtr half(BN_new());
    BnPtr normalS(BN_new());
    if (!half || !normalS)
        return COMMUTIL_RET_HOST_MEMORY;
    // half = floor(n / 2), the bound used for the low-s rule below.
    if (n == nullptr || BN_rshift1(half.get(), n) != 1)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;

    /* The key's public point d·G; a given public key must be that point. */
    PointPtr q;
    if ((rc = MultiplyGenerator(curve, privateKey, &q)) != COMMUTIL_RET_OK)
        return rc == COMMUTIL_RET_HOST_MEMORY ? rc : COMMUTIL_RET_CRYPTO_INIT_FAIL;
    // This rejects d = 0 and multiples of n, which have no public key.
    if (EC_POINT_is_at_infinity(curve.group.get(), q.get()))
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    if (publicKey != nullptr) {
        // The key is split at its midpoint, so 64 bytes give 32 + 32 and 65 bytes give 32 + 33.
        // Anything over 128 bytes is refused here.
        if (publicKeyLen > 2 * kPointLen) /* no coordinates of this curve */
            return COMMUTIL_RET_CRYPTO_INIT_FAIL;
        uint64_t halfLen = publicKeyLen / 2;
        BnPtr x(BN_bin2bn(publicKey, static_cast<int>(halfLen), nullptr));
        BnPtr y(BN_bin2bn(publicKey + halfLen, static_cast<int>(publicKeyLen - halfLen), nullptr));
        PointPtr given = curve.NewPoint();
        if (!x || !y || !given)
            return COMMUTIL_RET_HOST_MEMORY;
        // The call fails for coordinates that are not on the curve. EC_POINT_cmp returns 0 only
        // for the same point, so a different point and a compare error are both rejected.
        if (EC_POINT_set_affine_coordinates(curve.group.get(), given.get(), x.get(), y.get(), curve.bnCtx.get()) != 1 ||
            EC_POINT_cmp(curve.group.get(), given.get(), q.get(), curve.bnCtx.get()) != 0)
            return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    }
    uint8_t publicRaw[kPointLen];
    uint64_t publicRawLen = sizeof(publicRaw);
    if (curve.Encode(q.get(), publicRaw, &publicRawLen) != COMMUTIL_RET_OK)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    // The key object holds the private scalar and the derived public point, and it is released
    // through CommUtil_Inner_EcdsaKeyFree on every path.
    std::unique_ptr<CommUtilEcdsaKey, Deleter<CommUtilEcdsaKey, CommUtil_Inner_EcdsaKeyFree>> key(
        CommUtil_Inner_EcdsaKeyNew(nid, privateKey, publicRaw, &rc));
    if (!key)
        return rc;

    uint8_t raw[64];
    // The loop ends only by the break on a canonical signature, or by an error return.
    for (;;) {
        SigPtr sig(CommUtil_Inner_EcdsaSign(key.get(), digest, digestLen));
        if (!sig)
            return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
        // When the caller supplied a public key, each signature is checked before it is used.
        if (publicKey != nullptr && CommUtil_Inner_EcdsaVerify(key.get(), digest, digestLen, sig.get()) != 1)
            return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
        const BIGNUM *r = nullptr;
        const BIGNUM *s = nullptr;
        ECDSA_SIG_get0(sig.get(), &r, &s);
        /* Low s: an s above n/2 becomes n - s. */
        if (BN_cmp(s, half.get()) > 0) {
            // For example, s = n - 5 becomes 5. An s at or below half is copied unchanged.
            if (BN_sub(normalS.get(), n, s) != 1)
                return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
        } else if (BN_copy(normalS.get(), s) == nullptr) {
            return COMMUTIL_RET_HOST_MEMORY;
        }
        // r and the normalised s are both below n, so each fits in 32 bytes.
        if (BN_bn2binpad(r, raw, 32) != 32 || BN_bn2binpad(normalS.get(), raw + 32, 32) != 32)
            return COMMUTIL_RET_HOST_MEMORY;
        // Low s already keeps s under 2^255, so a retry happens when r is 2^255 or above, or when
        // either half is below 2^247.
        if (CommUtil_Inner_ec_is_canonical(raw, sizeof(raw)) == 1)
            break;
    }

    // The check runs only after signing, so a null or short buffer discards the signature that was
    // just computed.
    bool done = false;
    rc = CheckOutput(out, outLen, sizeof(raw), &done);
    if (done)
        return rc;
    memcpy(out, raw, sizeof(raw));
    *outLen = sizeof(raw);
    return COMMUTIL_RET_OK;
}

// Takes only secp256k1 and P-256, a 32-byte digest and a 64-byte point. An SM2 selector that
// reaches this function gets ARGUMENTBAD.
uint32_t CommUtil_Inner_ec_verify_signature(int32_t nid, const uint8_t *publicKey, uint64_t publicKeyLen,
                                            const uint8_t *digest, uint64_t digestLen, const uint8_t *signature,
                                            uint64_t signatureLen)
{
    if (digest == nullptr || digestLen != 32 || signature == nullptr || signatureLen != 64 || publicKey == nullptr ||
        publicKeyLen != kPointLen || (nid != NID_secp256k1 && nid != NID_X9_62_prime256v1))
        return COMMUTIL_RET_ARGUMENTBAD;
    uint32_t rc = COMMUTIL_RET_OK;
    PkeyPtr pkey(CommUtil_Inner_PkeyFromRaw(nid, 0, publicKey, nullptr, &rc));
    if (!pkey)
        return rc;
    OsslBuffer der;
    size_t derLen = 0;
    // The DER from the conversion is owned by der and freed on every return below.
    if ((rc = CommUtil_Inner_ec_sig_raw2der(signature, signatureLen, &der.p, &derLen)) != COMMUTIL_RET_OK)
        return rc;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    if (!ctx)
        return COMMUTIL_RET_HOST_MEMORY;
    if (EVP_PKEY_verify_init(ctx.get()) <= 0)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    // EVP_PKEY_verify returns 1 only for a valid signature. Both 0 (mismatch) and negative values
    // (errors) become UPDATE_FAIL.
    if (EVP_PKEY_verify(ctx.get(), der.p, derLen, digest, digestLen) != 1)
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    return COMMUTIL_RET_OK;
}

// Rebuilds the signer's public point from r|s, the digest and a recovery id of 0 or 1, which sets
// the parity of R's y. Only x = r is tried. SM2 and Ed25519 are rejected here.
uint32_t CommUtil_Inner_ec_recover_public(int32_t nid, uint8_t recoveryId, const uint8_t *digest, uint64_t digestLen,
                                          const uint8_t *signature, uint64_t signatureLen, uint8_t *out,
                                          uint64_t *outLen)
{
    bool done = false;
    uint32_t rc = Prologue(recoveryId <= 1 && digest != nullptr && digestLen == 32 && signature != nullptr &&
                               signatureLen == 64 && (nid == NID_secp256k1 || nid == NID_X9_62_prime256v1),
                           out, outLen, kPointLen, &done);
    if (done)
        return rc;

    Curve curve;
    if ((rc = curve.Open(nid)) != COMMUTIL_RET_OK)
        return rc;

    /* R is the point with x = r and the y parity of the recovery id. */
    uint8_t compressed[kCompressedLen];
    // For example, recovery id 0 gives prefix 0x02 (even y), and id 1 gives 0x03 (odd y).
    compressed[0] = static_cast<uint8_t>(0x02 + recoveryId);
    memcpy(compressed + 1, signature, 32);
    uint8_t rPoint[kPointLen];
    uint64_t rPointLen = sizeof(rPoint);
    // Fails when r is not the x of any point on the curve.
    if (CommUtil_Inner_ec_compress2point(nid, compressed, sizeof(compressed), rPoint, &rPointLen) != COMMUTIL_RET_OK ||
        rPointLen != kPointLen)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;

    BN_CTX *bnCtx = curve.bnCtx.get();
    const EC_GROUP *group = curve.group.get();
    BnPtr r(BN_bin2bn(signature, 32, nullptr));
    BnPtr s(BN_bin2bn(signature + 32, 32, nullptr));
    BnPtr e(BN_bin2bn(digest, 32, nullptr));
    BnPtr eNeg(BN_new());
    BnPtr zero(BN_new());
    if (!r || !s || !e || !eNeg || !zero)
        return COMMUTIL_RET_HOST_MEMORY;
    const BIGNUM *n = EC_GROUP_get0_order(group);
    if (n == nullptr)
        return COMMUTIL_RET_CRYPTO_INIT_FAIL;
    // There is no inverse for r = 0 (or any multiple of n), so that signature ends here as
    // HOST_MEMORY.
    BnPtr rInv(BN_mod_inverse(nullptr, r.get(), n, bnCtx));
    if (!rInv)
        return COMMUTIL_RET_HOST_MEMORY;
    PointPtr bigR = curve.NewPoint();
    PointPtr sum = curve.NewPoint();
    PointPtr q = curve.NewPoint();
    if (!bigR || !sum || !q)
        return COMMUTIL_RET_HOST_MEMORY;
    // Turns the 64 bytes from decompression back into a point.
    if (DecodePoint(group, rPoint, bigR.get(), bnCtx) != COMMUTIL_RET_OK)
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;

    /* Q = r^-1 (s·R - e·G), with -e taken as (n - e) mod n. */
    BN_zero(zero.get());
    // BN_mod_sub gives a result in [0, n), so for example e = 5 gives eNeg = n - 5. The first mul
    // computes eNeg·G + s·R, and the second multiplies that sum by r^-1.
    if (BN_mod_sub(eNeg.get(), zero.get(), e.get(), n, bnCtx) != 1 ||
        EC_POINT_mul(group, sum.get(), eNeg.get(), bigR.get(), s.get(), bnCtx) != 1 ||
        EC_POINT_mul(group, q.get(), nullptr, sum.get(), rInv.get(), bnCtx) != 1)
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    /* No public key is the point at infinity. */
    if (EC_POINT_is_at_infinity(group, q.get()))
        return COMMUTIL_RET_CRYPTO_UPDATE_FAIL;
    return curve.Encode(q.get(), out, outLen);
}

/* ---- Curve selectors ---------------------------------------------------- */

static int SelectorNid(CommUtilEcCurve curve)
{
    // Any selector not listed maps to NID_undef, which every entry point below answers with
    // ARGUMENTBAD.
    switch (curve) {
    case COMMUTIL_EC_SECP256K1:
        return NID_secp256k1;
    case COMMUTIL_EC_PRIME256V1:
        return NID_X9_62_prime256v1;
    case COMMUTIL_EC_ED25519:
        return NID_ED25519;
    case COMMUTIL_EC_SM2:
        return NID_sm2;
    default:
        return NID_undef;
    }
}

/* The point functions: Weierstrass curves only, Ed25519 is not offered. */
static uint32_t WeierstrassNid(CommUtilEcCurve curve, int *nid)
{
    *nid = SelectorNid(curve);
    // Unknown selectors are bad arguments. Known curves without point functions, here Ed25519, are
    // NOT_SUPPORTED.
    if (*nid == NID_undef)
        return COMMUTIL_RET_ARGUMENTBAD;
    // Only the Weierstrass curves go on to the point functions.
    return WeierstrassOffered(*nid) ? COMMUTIL_RET_OK : COMMUTIL_RET_NOT_SUPPORTED;
}

/* The public functions end through CommUtil_Inner_EndCall, so that no
 * failure leaves OpenSSL errors queued on the caller's thread. */

uint32_t CommUtil_ec_private2public_ex(CommUtilEcCurve curve, const uint8_t *privateKey, uint64_t privateKeyLen,
                                       uint8_t *out, uint64_t *outLen)
{
    // Selector checks make no OpenSSL calls, so these early returns skip CommUtil_Inner_EndCall.
    int nid = SelectorNid(curve);
    if (nid == NID_undef)
        return COMMUTIL_RET_ARGUMENTBAD;
    // Ed25519 derives its public key through its own function. The other curves use d·G.
    if (nid == NID_ED25519)
        return CommUtil_Inner_EndCall(CommUtil_Inner_ed_private2public(nid, privateKey, privateKeyLen, out, outLen));
    return CommUtil_Inner_EndCall(CommUtil_Inner_ec_private2public(nid, privateKey, privateKeyLen, out, outLen));
}

uint32_t CommUtil_ec_point2compress_ex(CommUtilEcCurve curve, const uint8_t *point, uint64_t pointLen, uint8_t *out,
                                       uint64_t *outLen)
{
    int nid = NID_undef;
    // Ed25519 and unknown selectors are refused before any OpenSSL work.
    uint32_t rc = WeierstrassNid(curve, &nid);
    if (rc != COMMUTIL_RET_OK)
        return rc;
    return CommUtil_Inner_EndCall(CommUtil_Inner_ec_point2compress(nid, point, pointLen, out, outLen));
}

uint32_t CommUtil_ec_compress2point_ex(CommUtilEcCurve curve, const uint8_t *compressed, uint64_t compressedLen,
                                       uint8_t *out, uint64_t *outLen)
{
    int nid = NID_undef;
    // Shares the selector rule of the other point functions.
    uint32_t rc = WeierstrassNid(curve, &nid);
    if (rc != COMMUTIL_RET_OK)
        return rc;
    return CommUtil_Inner_EndCall(CommUtil_Inner_ec_compress2point(nid, compressed, compressedLen, out, outLen));
}

uint32_t CommUtil_ec_point_add_ex(CommUtilEcCurve curve, const uint8_t *pointA, uint64_t pointALen,
                                  const uint8_t *pointB, uint64_t pointBLen, uint8_t *out, uint64_t *outLen)
{
    int nid = NID_undef;
    // Shares the selector rule of the other point functions.
    uint32_t rc = WeierstrassNid(curve, &nid);
    if (rc != COMMUTIL_RET_OK)
        return rc;
    return CommUtil_Inner_EndCall(CommUtil_Inner_ec_point_add(nid, pointA, pointALen, pointB, pointBLen, out, outLen));
}

uint32_t CommUtil_ec_point_is_infinity_ex(CommUtilEcCurve curve, const uint8_t *point, uint64_t pointLen)
{
    int nid = NID_undef;
    // An error code from WeierstrassNid is returned as it is, so callers must tell it apart from
    // the 1 or 0 answer.
    uint32_t rc = WeierstrassNid(curve, &nid);
    if (rc != COMMUTIL_RET_OK)
        return rc;
    return CommUtil_Inner_EndCall(CommUtil_Inner_ec_point_is_infinity(nid, point, pointLen));
}

uint32_t CommUtil_ec_signature_ex(CommUtilEcCurve curve, const uint8_t *privateKey, uint64_t privateKeyLen,
                                  const uint8_t *publicKey, uint64_t publicKeyLen, const uint8_t *digest,
                                  uint64_t digestLen, uint8_t *out, uint64_t *outLen)
{
    int nid = SelectorNid(curve);
    if (nid == NID_undef)
        return COMMUTIL_RET_ARGUMENTBAD;
    // The Ed25519 path passes no public key, so a caller's public key is ignored for that curve.
    if (nid == NID_ED25519)
        return CommUtil_Inner_EndCall(
            CommUtil_Inner_ed_signature(nid, privateKey, privateKeyLen, nullptr, 0, digest, digestLen, out, outLen));
    return CommUtil_Inner_EndCall(CommUtil_Inner_ec_signature(nid, privateKey, privateKeyLen, publicKey, publicKeyLen,
                                                              digest, digestLen, out, outLen));
}

uint32_t CommUtil_ec_recover_public_ex(CommUtilEcCurve curve, uint8_t recoveryId, const uint8_t *digest,
                                       uint64_t digestLen, const uint8_t *signature, uint64_t signatureLen,
                                       uint8_t *out, uint64_t *outLen)
{
    int nid = SelectorNid(curve);
    if (nid == NID_undef)
        return COMMUTIL_RET_ARGUMENTBAD;
    // Recovery exists only for secp256k1 and P-256. SM2 gets past this check but is refused with
    // ARGUMENTBAD in CommUtil_Inner_ec_recover_public.
    if (nid == NID_ED25519)
        return COMMUTIL_RET_NOT_SUPPORTED;
    return CommUtil_Inner_EndCall(
        CommUtil_Inner_ec_recover_public(nid, recoveryId, digest, digestLen, signature, signatureLen, out, outLen));
}

uint32_t CommUtil_ec_get_order_ex(CommUtilEcCurve curve, uint8_t *out, uint64_t *outLen)
{
    int nid = NID_undef;
    // Ed25519 has no order offered here and gets NOT_SUPPORTED.
    uint32_t rc = WeierstrassNid(curve, &nid);
    if (rc != COMMUTIL_RET_OK)
        return rc;
    return CommUtil_Inner_EndCall(CommUtil_Inner_ec_get_order(nid, out, outLen));
}

uint32_t CommUtil_ec_verify_signature_ex(CommUtilEcCurve curve, const uint8_t *publicKey, uint64_t publicKeyLen,
                                         const uint8_t *digest, uint64_t digestLen, const uint8_t *signature,
                                         uint64_t signatureLen)
{
    int nid = SelectorNid(curve);
    if (nid == NID_undef)
        return COMMUTIL_RET_ARGUMENTBAD;
    // Ed25519 verifies through its own function.
    if (nid == NID_ED25519)
        return CommUtil_Inner_EndCall(CommUtil_Inner_ed_verify_signature(nid, publicKey, publicKeyLen, digest,
                                                                         digestLen, signature, signatureLen));
    // SM2 reaches this call and is refused there with ARGUMENTBAD.
    return CommUtil_Inner_EndCall(
        CommUtil_Inner_ec_verify_signature(nid, publicKey, publicKeyLen, digest, digestLen, signature, signatureLen));
}

}  // extern "C"
