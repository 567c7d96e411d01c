/* Elliptic-curve helpers: public keys, point encodings and arithmetic,
 * ECDSA with normalised signatures, verification against RFC 6979 vectors,
 * public-key recovery, and Ed25519 against RFC 8032. */
#include <gtest/gtest.h>

#include <string>

#include <openssl/bn.h>

#include "CommUtil.h"
#include "CommUtil_EC.h"
#include "CryptoTestUtil.h"

namespace {

// PrivateToPublic expects scalar 1 on the secp256k1 selector to give kK1Gx followed by kK1Gy, and
// scalar 2 to give the kK1TwoG pair, so each pair is a point as two 32-byte big-endian
// coordinates; PointAdditionAndInfinity checks that adding the first pair to itself gives the
// second.
const char kK1Gx[] = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const char kK1Gy[] = "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
const char kK1TwoGx[] = "c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
const char kK1TwoGy[] = "1ae168fea63dc339a3c58419466ceaeef7f632653266d0e1236431a950cfe52a";
// GroupOrders compares these against the 32 bytes that CommUtil_ec_get_order_ex writes; the low-s
// test also takes its order from here, and PrivateToPublic expects scalar kK1Order to map to the
// point at infinity.
const char kK1Order[] = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const char kP256Order[] = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
const char kSm2Order[] = "fffffffeffffffffffffffffffffffff7203df6b21c6052b53bbf40939d54123";
const char kP256Gx[] = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
const char kP256Gy[] = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";

/* RFC 6979 A.2.5, P-256 with SHA-256. */
const char kRfcPrivate[] = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
// The 64-byte x||y public point that PrivateToPublic expects from kRfcPrivate on the prime256v1
// selector; the verify and recovery tests use it as the signer's key for both digests.
const char kRfcPublic[] = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
                          "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
/* SHA-256("sample") and SHA-256("test"). */
const char kSampleDigest[] = "af2bdbe1aa9b6ec1e2ade1d694f41fc71a831d0268e9891562113d8a62add1bf";
const char kTestDigest[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// Each signature is r||s, two 32-byte big-endian halves, matched with the digest of the same name
// by position in the Case lists below.
const char kSampleSig[] = "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
                          "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8";
const char kTestSig[] = "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
                        "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083";

// Decodes both hex strings and appends the second to the first; this builds the 64-byte x||y
// layout the point functions take, and with "02" as the first argument a 33-byte compressed point.
Bytes Cat(const char *a, const char *b)
{
    Bytes x = Hex(a), y = Hex(b);
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

// Returns a 32-byte big-endian scalar whose value is lastByte, so only 0 to 255 can be made:
// Scalar(7) is 31 zero bytes followed by 0x07.
Bytes Scalar(uint8_t lastByte)
{
    Bytes d(32, 0);
    d[31] = lastByte;
    return d;
}

// Returns only the len bytes the call reports, so the point at infinity (len 0) comes back empty;
// a failing call is recorded non-fatally and the caller's comparison then reports it as well.
Bytes PublicOf(CommUtilEcCurve curve, const Bytes &priv)
{
    uint8_t out[64];
    uint64_t len = sizeof(out);
    EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_ec_private2public_ex(curve, priv.data(), priv.size(), out, &len));
    return Bytes(out, out + len);
}

/* -y mod p, for the negative of a point. */
Bytes Negate(const Bytes &point, const char *primeHex)
{
    // BN_hex2bn allocates p because it starts null; the caller's prime must be the field prime of
    // the point's curve for the result to be the negation.
    BIGNUM *p = nullptr;
    BN_hex2bn(&p, primeHex);
    // Reads y from bytes 32..63 and replaces it with p - y; for y in 1..p-1 the result stays in
    // 1..p-1, so (x, p - y) is a point on the same curve.
    BIGNUM *y = BN_bin2bn(point.data() + 32, 32, nullptr);
    BN_sub(y, p, y);
    Bytes out(point.begin(), point.begin() + 32);
    out.resize(64);
    // Writes y left-padded with zeros to exactly 32 bytes, keeping the 64-byte layout when p - y
    // has leading zero bytes; x was copied unchanged just above.
    BN_bn2binpad(y, out.data() + 32, 32);
    BN_free(p);
    BN_free(y);
    return out;
}

// The secp256k1 field prime Negate needs to build -G; it is declared here, ahead of the first test
// that uses it.
const char kK1Prime[] = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f";

// Selectors 4 and 255 must be rejected on the selector alone: the other arguments have plausible
// sizes (32-byte scalar, 64-byte point, 33-byte compressed point, 64-byte signature), so
// ARGUMENTBAD cannot come from a length check.
TEST(Ec, UnknownSelectorIsRefusedEverywhere)
{
    // Only the first byte is 1 and the rest are zero; the same buffer serves as input and output
    // because every call is expected to fail.
    uint8_t buf[64] = {1};
    uint64_t len = sizeof(buf);
    for (CommUtilEcCurve curve : {CommUtilEcCurve{4}, CommUtilEcCurve{255}}) {
        SCOPED_TRACE(int(curve));
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_private2public_ex(curve, buf, 32, buf, &len));
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_point2compress_ex(curve, buf, 64, buf, &len));
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_compress2point_ex(curve, buf, 33, buf, &len));
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_point_add_ex(curve, buf, 64, buf, 64, buf, &len));
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_point_is_infinity_ex(curve, buf, 64));
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_signature_ex(curve, buf, 32, nullptr, 0, buf, 32, buf, &len));
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_recover_public_ex(curve, 0, buf, 32, buf, 64, buf, &len));
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_get_order_ex(curve, buf, &len));
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_verify_signature_ex(curve, buf, 64, buf, 32, buf, 64));
    }
}

// Ed25519 answers NOT_SUPPORTED for point encoding, addition, the infinity test, recovery and the
// group order, while SM2 answers ARGUMENTBAD for recovery and ECDSA verification, so the two
// refusals come back as different codes.
TEST(Ec, WhatEachCurveOffers)
{
    uint8_t buf[64] = {1};
    uint64_t len = sizeof(buf);
    const CommUtilEcCurve ed = COMMUTIL_EC_ED25519, sm2 = COMMUTIL_EC_SM2;
    EXPECT_EQ(COMMUTIL_RET_NOT_SUPPORTED, CommUtil_ec_point2compress_ex(ed, buf, 64, buf, &len));
    EXPECT_EQ(COMMUTIL_RET_NOT_SUPPORTED, CommUtil_ec_compress2point_ex(ed, buf, 33, buf, &len));
    EXPECT_EQ(COMMUTIL_RET_NOT_SUPPORTED, CommUtil_ec_point_add_ex(ed, buf, 64, buf, 64, buf, &len));
    EXPECT_EQ(COMMUTIL_RET_NOT_SUPPORTED, CommUtil_ec_point_is_infinity_ex(ed, buf, 64));
    EXPECT_EQ(COMMUTIL_RET_NOT_SUPPORTED, CommUtil_ec_recover_public_ex(ed, 0, buf, 32, buf, 64, buf, &len));
    EXPECT_EQ(COMMUTIL_RET_NOT_SUPPORTED, CommUtil_ec_get_order_ex(ed, buf, &len));
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_recover_public_ex(sm2, 0, buf, 32, buf, 64, buf, &len));
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_verify_signature_ex(sm2, buf, 64, buf, 32, buf, 64));
}

// Each order is read through the length protocol: a null output asks only for the size, a capacity
// below 32 is refused with the needed size written back, and a sufficient capacity gets the 32
// bytes.
TEST(Ec, GroupOrders)
{
    struct Case {
        CommUtilEcCurve curve;
        const char *order;
    };
    for (const Case &c : {Case{COMMUTIL_EC_SECP256K1, kK1Order}, Case{COMMUTIL_EC_PRIME256V1, kP256Order},
                          Case{COMMUTIL_EC_SM2, kSm2Order}}) {
        SCOPED_TRACE(c.order);
        uint64_t len = 0;
        EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_ec_get_order_ex(c.curve, nullptr, &len));
        EXPECT_EQ(32u, len);
        uint8_t out[32];
        // One byte short of the order's size, so the call must refuse and write 32 back into len.
        len = 31;
        EXPECT_EQ(COMMUTIL_RET_BUFFER_TOO_SMALL, CommUtil_ec_get_order_ex(c.curve, out, &len));
        EXPECT_EQ(32u, len);
        // Succeeds only because the refused call above rewrote len to 32.
        ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_ec_get_order_ex(c.curve, out, &len));
        EXPECT_EQ(c.order, ToHex(Bytes(out, out + 32)));
    }
    // A null length pointer leaves the function no way to report a size, so even the size query is
    // refused.
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_get_order_ex(COMMUTIL_EC_SECP256K1, nullptr, nullptr));
}

TEST(Ec, PrivateToPublic)
{
    EXPECT_EQ(Cat(kK1Gx, kK1Gy), PublicOf(COMMUTIL_EC_SECP256K1, Scalar(1)));
    EXPECT_EQ(Cat(kK1TwoGx, kK1TwoGy), PublicOf(COMMUTIL_EC_SECP256K1, Scalar(2)));
    EXPECT_EQ(Cat(kP256Gx, kP256Gy), PublicOf(COMMUTIL_EC_PRIME256V1, Scalar(1)));
    EXPECT_EQ(Hex(kRfcPublic), PublicOf(COMMUTIL_EC_PRIME256V1, Hex(kRfcPrivate)));
    /* d = 0 and d = n give the point at infinity: OK with nothing written. */
    EXPECT_EQ(Bytes(), PublicOf(COMMUTIL_EC_SECP256K1, Scalar(0)));
    // d = n reduces to zero, so it gives the same empty result as d = 0 instead of an error.
    EXPECT_EQ(Bytes(), PublicOf(COMMUTIL_EC_SECP256K1, Hex(kK1Order)));

    uint64_t len = 0;
    const Bytes d = Scalar(1);
    // Size query on SM2: a null output with len 0 returns OK and writes the 64 bytes an x||y point
    // needs.
    EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_ec_private2public_ex(COMMUTIL_EC_SM2, d.data(), 32, nullptr, &len));
    EXPECT_EQ(64u, len);
    uint8_t out[64];
    len = 63;
    EXPECT_EQ(COMMUTIL_RET_BUFFER_TOO_SMALL, CommUtil_ec_private2public_ex(COMMUTIL_EC_SM2, d.data(), 32, out, &len));
    EXPECT_EQ(64u, len);
    // A 31-byte scalar is refused on its length even though len now holds a large enough capacity
    // of 64.
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_private2public_ex(COMMUTIL_EC_SM2, d.data(), 31, out, &len));
}

// For k = 1..6 on each curve that offers point encoding, compressing kG and decompressing the
// result must give the original 64 bytes back.
TEST(Ec, CompressionRoundTripAndParity)
{
    for (CommUtilEcCurve curve : {COMMUTIL_EC_SECP256K1, COMMUTIL_EC_PRIME256V1, COMMUTIL_EC_SM2}) {
        for (uint8_t k = 1; k <= 6; ++k) {
            SCOPED_TRACE(std::to_string(curve) + "/" + std::to_string(k));
            const Bytes point = PublicOf(curve, Scalar(k));
            uint8_t comp[33], back[64];
            uint64_t compLen = sizeof(comp), backLen = sizeof(back);
            ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_ec_point2compress_ex(curve, point.data(), 64, comp, &compLen));
            ASSERT_EQ(33u, compLen);
            // The prefix follows the parity of y, read from the low bit of its last big-endian
            // byte: a last byte of 0x2a gives 0x02, one of 0x2b gives 0x03.
            EXPECT_EQ((point[63] & 1) ? 0x03 : 0x02, comp[0]);
            EXPECT_EQ(Bytes(point.begin(), point.begin() + 32), Bytes(comp + 1, comp + 33));
            // Decompression must pick, out of the two y values that fit x, the one whose parity
            // the prefix names, or the bytes compared next would differ.
            ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_ec_compress2point_ex(curve, comp, 33, back, &backLen));
            EXPECT_EQ(point, Bytes(back, back + backLen));
        }
    }
}

TEST(Ec, DecodingRefusesWhatIsNoPoint)
{
    /* Device-style input: every malformed encoding is refused, none crashes. */
    Bytes comp = Cat("02", kK1Gx);
    uint8_t out[64];
    uint64_t len = sizeof(out);
    struct Case {
        const char *what;
        uint32_t rc;
        uint32_t expected;
    };
    // Each copy of the valid compressed G is spoiled in one way: the prefix byte (0x04, 0x06) or
    // the whole x field.
    Bytes badPrefix = comp, hybrid = comp, noX = comp;
    badPrefix[0] = 0x04;
    hybrid[0] = 0x06;
    for (int i = 1; i < 33; ++i)
        noX[i] = 0xFF; /* x above the field prime */
    const Bytes zeros(64, 0);
    Bytes offCurve = Cat(kK1Gx, kK1Gy);
    // Flipping the low bit of y changes y by one, which the test expects to put the point off the
    // curve.
    offCurve[63] ^= 1;
    // Every call runs while the array is initialised, in order and sharing out and len; the loop
    // below only compares the stored codes.
    const Case cases[] = {
        {"prefix 04", CommUtil_ec_compress2point_ex(COMMUTIL_EC_SECP256K1, badPrefix.data(), 33, out, &len),
         COMMUTIL_RET_CRYPTO_UPDATE_FAIL},
        {"prefix 06", CommUtil_ec_compress2point_ex(COMMUTIL_EC_SECP256K1, hybrid.data(), 33, out, &len),
         COMMUTIL_RET_CRYPTO_UPDATE_FAIL},
        {"x out of range", CommUtil_ec_compress2point_ex(COMMUTIL_EC_SECP256K1, noX.data(), 33, out, &len),
         COMMUTIL_RET_CRYPTO_UPDATE_FAIL},
        {"32 bytes", CommUtil_ec_compress2point_ex(COMMUTIL_EC_SECP256K1, comp.data(), 32, out, &len),
         COMMUTIL_RET_ARGUMENTBAD},
        {"no length", CommUtil_ec_compress2point_ex(COMMUTIL_EC_SECP256K1, comp.data(), 33, out, nullptr),
         COMMUTIL_RET_ARGUMENTBAD},
        {"zeros: infinity test", CommUtil_ec_point_is_infinity_ex(COMMUTIL_EC_SECP256K1, zeros.data(), 64),
         COMMUTIL_RET_CRYPTO_UPDATE_FAIL},
        {"off curve: compress", CommUtil_ec_point2compress_ex(COMMUTIL_EC_SECP256K1, offCurve.data(), 64, out, &len),
         COMMUTIL_RET_CRYPTO_UPDATE_FAIL},
        {"off curve: add",
         CommUtil_ec_point_add_ex(COMMUTIL_EC_SM2, offCurve.data(), 64, offCurve.data(), 64, out, &len),
         COMMUTIL_RET_CRYPTO_UPDATE_FAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, c.rc);
    }
    /* An x with no point on the curve: x = 5 has none on secp256k1
     * (5^3 + 7 = 132 is not a square modulo p). */
    Bytes noPoint(33, 0);
    noPoint[0] = 0x02;
    noPoint[32] = 5;
    EXPECT_EQ(COMMUTIL_RET_CRYPTO_UPDATE_FAIL,
              CommUtil_ec_compress2point_ex(COMMUTIL_EC_SECP256K1, noPoint.data(), 33, out, &len));
}

// Checks G + G against the known 2G, that G + (-G) is reported as infinity, and that the infinity
// test answers 0 for two finite points.
TEST(Ec, PointAdditionAndInfinity)
{
    const Bytes g = Cat(kK1Gx, kK1Gy);
    uint8_t out[64];
    uint64_t len = sizeof(out);
    ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_ec_point_add_ex(COMMUTIL_EC_SECP256K1, g.data(), 64, g.data(), 64, out, &len));
    EXPECT_EQ(Cat(kK1TwoGx, kK1TwoGy), Bytes(out, out + len));

    const Bytes minusG = Negate(g, kK1Prime);
    // The addition writes the result length back into len, so the capacity is restored before the
    // next output is written.
    len = sizeof(out);
    EXPECT_EQ(COMMUTIL_RET_OK,
              CommUtil_ec_point_add_ex(COMMUTIL_EC_SECP256K1, g.data(), 64, minusG.data(), 64, out, &len));
    // As with d = 0 in PrivateToPublic, a sum at infinity is OK with a length of 0 and nothing
    // written.
    EXPECT_EQ(0u, len);

    EXPECT_EQ(0u, CommUtil_ec_point_is_infinity_ex(COMMUTIL_EC_SECP256K1, g.data(), 64));
    EXPECT_EQ(0u, CommUtil_ec_point_is_infinity_ex(COMMUTIL_EC_SECP256K1, minusG.data(), 64));
    // A 63-byte point is refused on its length before any curve check.
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_point_is_infinity_ex(COMMUTIL_EC_SECP256K1, g.data(), 63));
}

// The cases fix the rule for each 32-byte half: a first byte with its top bit set fails (0x80..),
// a zero first byte fails unless the second byte has its top bit set (00 7F fails, 00 80 passes),
// and other halves pass; the result is 1 or 0.
TEST(Ec, CanonicalRule)
{
    struct Case {
        uint8_t r0, r1, s0, s1;
        uint32_t expected;
    };
    const Case cases[] = {
        {0x12, 0x00, 0x34, 0x00, 1}, {0x80, 0x00, 0x34, 0x00, 0}, {0x12, 0x00, 0x80, 0x00, 0},
        {0x00, 0x80, 0x00, 0x80, 1}, {0x00, 0x7F, 0x34, 0x00, 0}, {0x12, 0x00, 0x00, 0x7F, 0},
        {0x7F, 0xFF, 0x00, 0xFF, 1},
    };
    for (const Case &c : cases) {
        // The bytes not set by a case are 0x55, so only the first two bytes of r and of s change
        // between cases.
        Bytes sig(64, 0x55);
        sig[0] = c.r0;
        sig[1] = c.r1;
        sig[32] = c.s0;
        sig[33] = c.s1;
        EXPECT_EQ(c.expected, CommUtil_Inner_ec_is_canonical(sig.data(), 64)) << ToHex(sig);
    }
    Bytes sig(64, 0x11);
    // A length other than 64 and a null pointer are refused with ARGUMENTBAD instead of 0, so
    // callers must compare with 1, not test for non-zero.
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_Inner_ec_is_canonical(sig.data(), 63));
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_Inner_ec_is_canonical(nullptr, 64));
}

// Each vector must verify, and a one-bit change in the digest must fail; the codes tell the stages
// apart: UPDATE_FAIL for a signature that does not match, INIT_FAIL when the key does not load on
// the given curve, ARGUMENTBAD for a bad length.
TEST(Ec, Rfc6979SignaturesVerify)
{
    const Bytes pub = Hex(kRfcPublic);
    struct Case {
        const char *digest;
        const char *sig;
    };
    for (const Case &c : {Case{kSampleDigest, kSampleSig}, Case{kTestDigest, kTestSig}}) {
        SCOPED_TRACE(c.sig);
        const Bytes digest = Hex(c.digest), sig = Hex(c.sig);
        EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_ec_verify_signature_ex(COMMUTIL_EC_PRIME256V1, pub.data(), 64,
                                                                   digest.data(), 32, sig.data(), 64));
        Bytes otherDigest = digest;
        otherDigest[0] ^= 1;
        EXPECT_EQ(COMMUTIL_RET_CRYPTO_UPDATE_FAIL,
                  CommUtil_ec_verify_signature_ex(COMMUTIL_EC_PRIME256V1, pub.data(), 64, otherDigest.data(), 32,
                                                  sig.data(), 64));
        /* Wrong curve for the key: the point is not on secp256k1. */
        EXPECT_EQ(COMMUTIL_RET_CRYPTO_INIT_FAIL, CommUtil_ec_verify_signature_ex(COMMUTIL_EC_SECP256K1, pub.data(), 64,
                                                                                 digest.data(), 32, sig.data(), 64));
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_verify_signature_ex(COMMUTIL_EC_PRIME256V1, pub.data(), 64,
                                                                            digest.data(), 32, sig.data(), 63));
    }
}

TEST(Ec, Rfc6979RecoveryFindsTheSigner)
{
    const Bytes pub = Hex(kRfcPublic);
    struct Case {
        const char *digest;
        const char *sig;
    };
    for (const Case &c : {Case{kSampleDigest, kSampleSig}, Case{kTestDigest, kTestSig}}) {
        SCOPED_TRACE(c.sig);
        const Bytes digest = Hex(c.digest), sig = Hex(c.sig);
        int matches = 0;
        // Both ids must succeed with a 64-byte point, and the count below requires exactly one of
        // them to give the signer's key.
        for (uint8_t id : {0, 1}) {
            uint8_t out[64];
            uint64_t len = sizeof(out);
            ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_ec_recover_public_ex(COMMUTIL_EC_PRIME256V1, id, digest.data(), 32,
                                                                     sig.data(), 64, out, &len));
            ASSERT_EQ(64u, len);
            matches += Bytes(out, out + 64) == pub;
        }
        EXPECT_EQ(1, matches); /* exactly one id gives the signer's key */
        uint8_t out[64];
        uint64_t len = sizeof(out);
        // Only ids 0 and 1 are accepted here; 2 is refused before any arithmetic.
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_recover_public_ex(COMMUTIL_EC_PRIME256V1, 2, digest.data(), 32,
                                                                          sig.data(), 64, out, &len));
        len = 0;
        // A null output with len 0 is a size query that reports 64 without recovering anything.
        EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_ec_recover_public_ex(COMMUTIL_EC_PRIME256V1, 0, digest.data(), 32,
                                                                 sig.data(), 64, nullptr, &len));
        EXPECT_EQ(64u, len);
    }
}

// r = 5 and s = 1 as 32-byte big-endian halves; since x = 5 has no secp256k1 point, R cannot be
// rebuilt, and recovery reports INIT_FAIL where decompressing the same x reported UPDATE_FAIL.
TEST(Ec, RecoveryOfAnRThatIsNoPointFails)
{
    /* r = 5 on secp256k1 has no point R: the signature cannot be recovered. */
    Bytes sig(64, 0);
    sig[31] = 5;
    sig[63] = 1;
    const Bytes digest(32, 0x42);
    uint8_t out[64];
    uint64_t len = sizeof(out);
    EXPECT_EQ(COMMUTIL_RET_CRYPTO_INIT_FAIL,
              CommUtil_ec_recover_public_ex(COMMUTIL_EC_SECP256K1, 0, digest.data(), 32, sig.data(), 64, out, &len));
}

// For 16 digests on each ECDSA curve, signing must return a canonical 64-byte signature with s no
// greater than floor(n/2), it must verify, its high-s twin must verify too, and recovery must find
// the key.
TEST(Ec, SignaturesAreLowSCanonicalAndVerify)
{
    for (CommUtilEcCurve curve : {COMMUTIL_EC_SECP256K1, COMMUTIL_EC_PRIME256V1}) {
        // The order has to match the curve being signed on, or the half bound and the twin below
        // would be computed with the wrong n.
        const char *orderHex = curve == COMMUTIL_EC_SECP256K1 ? kK1Order : kP256Order;
        BIGNUM *n = nullptr;
        BN_hex2bn(&n, orderHex);
        BIGNUM *half = BN_dup(n);
        // half = floor(n/2); n is odd, so for n = 11 half is 5, and s = 5 is low while s = 6 is
        // high.
        BN_rshift1(half, half);
        const Bytes priv = Hex(kRfcPrivate);
        const Bytes pub = PublicOf(curve, priv);
        for (int i = 0; i < 16; ++i) {
            SCOPED_TRACE(std::to_string(curve) + "/" + std::to_string(i));
            // A digest of 32 copies of byte i, so i = 0 signs an all-zero digest.
            Bytes digest(32, static_cast<uint8_t>(i));
            uint8_t sig[64];
            uint64_t len = sizeof(sig);
            /* Half the rounds also pass the public key, which is checked. */
            ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_ec_signature_ex(curve, priv.data(), 32, i % 2 ? pub.data() : nullptr,
                                                                i % 2 ? 64 : 0, digest.data(), 32, sig, &len));
            ASSERT_EQ(64u, len);
            EXPECT_EQ(1u, CommUtil_Inner_ec_is_canonical(sig, 64));
            BIGNUM *s = BN_bin2bn(sig + 32, 32, nullptr);
            EXPECT_LE(BN_cmp(s, half), 0);
            EXPECT_EQ(COMMUTIL_RET_OK,
                      CommUtil_ec_verify_signature_ex(curve, pub.data(), 64, digest.data(), 32, sig, 64));
            /* The high-s twin verifies too: verification does not normalise. */
            BN_sub(s, n, s);
            Bytes twin(sig, sig + 64);
            BN_bn2binpad(s, twin.data() + 32, 32);
            EXPECT_EQ(COMMUTIL_RET_OK,
                      CommUtil_ec_verify_signature_ex(curve, pub.data(), 64, digest.data(), 32, twin.data(), 64));
            /* And recovery finds the key from the low-s signature. */
            bool found = false;
            for (uint8_t id : {0, 1}) {
                uint8_t rec[64];
                uint64_t recLen = sizeof(rec);
                // A failing id counts only as "not found"; the test needs just one id whose
                // recovered point equals the key.
                if (CommUtil_ec_recover_public_ex(curve, id, digest.data(), 32, sig, 64, rec, &recLen) ==
                        COMMUTIL_RET_OK &&
                    Bytes(rec, rec + 64) == pub)
                    found = true;
            }
            EXPECT_TRUE(found);
            // s is freed every round, while n and half live across all 16 rounds and are freed
            // once per curve.
            BN_free(s);
        }
        BN_free(n);
        BN_free(half);
    }
}

// Signing on the SM2 selector follows the same length protocol as private2public: size query,
// refused short capacity with 64 written back, then a signature that must be canonical.
TEST(Ec, SigningOnTheSm2CurveAndLengthRules)
{
    const Bytes priv = Hex(kRfcPrivate);
    const Bytes digest(32, 0x33);
    uint64_t len = 0;
    EXPECT_EQ(COMMUTIL_RET_OK,
              CommUtil_ec_signature_ex(COMMUTIL_EC_SM2, priv.data(), 32, nullptr, 0, digest.data(), 32, nullptr, &len));
    EXPECT_EQ(64u, len);
    uint8_t sig[64];
    // len was set to 64 by the size query; 63 makes the call refuse and report 64 again.
    len = 63;
    EXPECT_EQ(COMMUTIL_RET_BUFFER_TOO_SMALL,
              CommUtil_ec_signature_ex(COMMUTIL_EC_SM2, priv.data(), 32, nullptr, 0, digest.data(), 32, sig, &len));
    EXPECT_EQ(64u, len);
    ASSERT_EQ(COMMUTIL_RET_OK,
              CommUtil_ec_signature_ex(COMMUTIL_EC_SM2, priv.data(), 32, nullptr, 0, digest.data(), 32, sig, &len));
    EXPECT_EQ(1u, CommUtil_Inner_ec_is_canonical(sig, 64));
}

// Signing checks its inputs: a public key that does not belong to the private key and a zero
// private key fail at INIT_FAIL, while a non-null key with length 0, an empty digest or a null
// length pointer fail at ARGUMENTBAD.
TEST(Ec, SigningRefusals)
{
    const Bytes priv = Hex(kRfcPrivate);
    // The point for d = 7, which is not the public key of kRfcPrivate.
    const Bytes otherPub = PublicOf(COMMUTIL_EC_PRIME256V1, Scalar(7));
    const Bytes digest(32, 0x33);
    const Bytes zero(32, 0);
    uint8_t sig[64];
    uint64_t len = sizeof(sig);
    EXPECT_EQ(COMMUTIL_RET_CRYPTO_INIT_FAIL,
              CommUtil_ec_signature_ex(COMMUTIL_EC_PRIME256V1, priv.data(), 32, otherPub.data(), 64, digest.data(), 32,
                                       sig, &len));
    EXPECT_EQ(COMMUTIL_RET_CRYPTO_INIT_FAIL, CommUtil_ec_signature_ex(COMMUTIL_EC_PRIME256V1, zero.data(), 32, nullptr,
                                                                      0, digest.data(), 32, sig, &len));
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_signature_ex(COMMUTIL_EC_PRIME256V1, priv.data(), 32,
                                                                 otherPub.data(), 0, digest.data(), 32, sig, &len));
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_signature_ex(COMMUTIL_EC_PRIME256V1, priv.data(), 32, nullptr, 0,
                                                                 digest.data(), 0, sig, &len));
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_ec_signature_ex(COMMUTIL_EC_PRIME256V1, priv.data(), 32, nullptr, 0,
                                                                 digest.data(), 32, sig, nullptr));
}

/* RFC 8032 7.1, tests 1 to 3. */
struct EdVector {
    const char *secret;
    const char *publicKey;
    const char *message;
    const char *signature;
};
const EdVector kEdVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "55141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc"
     "027beceea1ec40a"},
};

// Each secret must give the listed 32-byte public key, and each non-empty message the listed
// signature byte for byte.
TEST(Ed25519, Rfc8032KeysAndSignatures)
{
    for (const EdVector &v : kEdVectors) {
        SCOPED_TRACE(v.publicKey);
        const Bytes secret = Hex(v.secret), msg = Hex(v.message);
        uint8_t pub[64];
        uint64_t len = sizeof(pub);
        ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_ec_private2public_ex(COMMUTIL_EC_ED25519, secret.data(), 32, pub, &len));
        // The capacity was 64 but only 32 bytes are written for an Ed25519 key.
        EXPECT_EQ(32u, len);
        EXPECT_EQ(v.publicKey, ToHex(Bytes(pub, pub + 32)));
        uint8_t sig[64];
        len = sizeof(sig);
        uint32_t rc = CommUtil_ec_signature_ex(COMMUTIL_EC_ED25519, secret.data(), 32, nullptr, 0, msg.data(),
                                               msg.size(), sig, &len);
        if (msg.empty()) {
            // The empty vector stops here, so its listed signature is never compared.
            EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, rc); /* an empty message cannot be signed here */
            continue;
        }
        ASSERT_EQ(COMMUTIL_RET_OK, rc);
        EXPECT_EQ(v.signature, ToHex(Bytes(sig, sig + len)));
    }
}

// Pins the Ed25519 lengths: a private2public size query reports 64 even though a key is 32 bytes,
// so a 32-byte buffer is refused; verification takes a 32-byte key and only 32-byte messages.
TEST(Ed25519, LengthRulesAndThirtyTwoByteVerification)
{
    const Bytes secret = Hex(kEdVectors[1].secret), pub = Hex(kEdVectors[1].publicKey);
    uint64_t len = 0;
    EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_ec_private2public_ex(COMMUTIL_EC_ED25519, secret.data(), 32, nullptr, &len));
    EXPECT_EQ(64u, len);
    uint8_t small[32];
    len = sizeof(small);
    EXPECT_EQ(COMMUTIL_RET_BUFFER_TOO_SMALL,
              CommUtil_ec_private2public_ex(COMMUTIL_EC_ED25519, secret.data(), 32, small, &len));
    EXPECT_EQ(64u, len);

    Bytes msg(32);
    // The message is bytes 0, 1, ..., 31, exactly the 32-byte length verification accepts.
    for (size_t i = 0; i < 32; ++i)
        msg[i] = static_cast<uint8_t>(i);
    uint8_t sig[64];
    len = 0;
    EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_ec_signature_ex(COMMUTIL_EC_ED25519, secret.data(), 32, nullptr, 0, msg.data(),
                                                        32, nullptr, &len));
    EXPECT_EQ(64u, len);
    len = sizeof(sig);
    ASSERT_EQ(COMMUTIL_RET_OK,
              CommUtil_ec_signature_ex(COMMUTIL_EC_ED25519, secret.data(), 32, nullptr, 0, msg.data(), 32, sig, &len));
    EXPECT_EQ(COMMUTIL_RET_OK,
              CommUtil_ec_verify_signature_ex(COMMUTIL_EC_ED25519, pub.data(), 32, msg.data(), 32, sig, 64));
    // Flipping one bit in the first half of the signature must make verification fail at
    // UPDATE_FAIL and not at a length check.
    sig[10] ^= 1;
    EXPECT_EQ(COMMUTIL_RET_CRYPTO_UPDATE_FAIL,
              CommUtil_ec_verify_signature_ex(COMMUTIL_EC_ED25519, pub.data(), 32, msg.data(), 32, sig, 64));
    /* Only 32-byte messages can be verified, and the key is 32 bytes. */
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD,
              CommUtil_ec_verify_signature_ex(COMMUTIL_EC_ED25519, pub.data(), 32, msg.data(), 31, sig, 64));
    // The 64-byte public key length the other curves use is refused for Ed25519.
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD,
              CommUtil_ec_verify_signature_ex(COMMUTIL_EC_ED25519, pub.data(), 64, msg.data(), 32, sig, 64));
}

}  // namespace
