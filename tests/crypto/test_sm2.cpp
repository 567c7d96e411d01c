/* SM2 encryption, decryption and signatures on the raw formats: round
 * trips, tampering, length rules, cross-checks against material made by
 * the openssl command-line tool and against an independently computed Z, and
 * the prepared keys of the private-key operations. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "CommUtil.h"
#include "CryptoTestUtil.h"

namespace {

/* A key pair made with "openssl genpkey -algorithm SM2". */
const char kPrivate[] = "f35dc85f5afb864dc827fb63b1a7c9a4b762cf2aa0a5c5e10d6c69949b366986";
const char kPublic[] = "2361bbe4f6c4c0638048f1c1f95273d0d2ed7aeeda4be8c99c787985e15aba8a"
                       "642e9deeb25f8631596cbe6fcf6e30046e3367ae881b141e36d69e19fd2e8b9c";

/* "openssl pkeyutl -encrypt" of "encryption standard" under that key: DER
 * SEQUENCE { C1x, C1y, C3, C2 }; C1y has a leading zero byte in its DER. */
const char kOpensslCiphertextDer[] =
    "307c02206993fe43f2401f27bbf8d01f64924f78c3d84df50ac6f1d1fa5d35a78ba77ab2022100afce2e650d4bcecb2c923f084f0360"
    "09cb40f04565f7535cdc8373020357d4a7042028c3832bd79bb1838041f3dc064b1ca096b4e9d8a26a486b33cd141808a9d8a50413b1"
    "6f4dd24fa50e027329b4ec52823ba6b42c77";

/* "openssl pkeyutl -sign -rawin -digest sm3 -pkeyopt distid:1234567812345678"
 * of "message digest": DER SEQUENCE { r, s }. */
const char kOpensslSignatureDer[] =
    "3045022041836dd5d44d6dbbc08f8c3392212b6fc3a926daf4755e17e1cf5b9df7b343fc022100fbfac03b6d3ac5aff435f61b8ff253"
    "5c786589a9919d90c0dde3d41e7c4cfad7";

/* The SM2 recommended curve parameters (GM/T 0003.5). */
const char kCurveA[] = "fffffffeffffffffffffffffffffffffffffffff00000000fffffffffffffffc";
const char kCurveB[] = "28e9fa9e9d9f5e344d5a9e4bcf6509a7f39789f515ab8f92ddbcbd414d940e93";
const char kCurveGx[] = "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7";
const char kCurveGy[] = "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0";

/* Repack a DER SEQUENCE of INTEGERs and OCTET STRINGs into fixed-width raw
 * bytes: each INTEGER right-aligned in 32 bytes, octet strings as they are.
 * Written on OpenSSL's generic ASN.1 reader, not on the library's code. */
Bytes RepackDer(const Bytes &der)
{
    const unsigned char *p = der.data();
    ASN1_SEQUENCE_ANY *seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(nullptr, seq);
    Bytes raw;
    if (seq == nullptr)
        return raw;
    for (int i = 0; i < sk_ASN1_TYPE_num(seq); ++i) {
        ASN1_TYPE *t = sk_ASN1_TYPE_value(seq, i);
        if (t->type == V_ASN1_INTEGER) {
            BIGNUM *bn = ASN1_INTEGER_to_BN(t->value.integer, nullptr);
            uint8_t buf[32];
            EXPECT_EQ(32, BN_bn2binpad(bn, buf, 32));
            raw.insert(raw.end(), buf, buf + 32);
            BN_free(bn);
        } else if (t->type == V_ASN1_OCTET_STRING) {
            const ASN1_OCTET_STRING *s = t->value.octet_string;
            raw.insert(raw.end(), s->data, s->data + s->length);
        } else {
            ADD_FAILURE() << "unexpected ASN.1 type " << t->type;
        }
    }
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return raw;
}

Bytes Sm3(const Bytes &data)
{
    uint8_t md[32];
    unsigned int len = 0;
    EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), md, &len, EVP_sm3(), nullptr));
    return Bytes(md, md + len);
}

/* Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA), computed here from
 * the standard's definition. */
Bytes ComputeZ(const Bytes &id, const Bytes &publicKey)
{
    Bytes data;
    uint16_t entl = static_cast<uint16_t>(id.size() * 8);
    data.push_back(static_cast<uint8_t>(entl >> 8));
    data.push_back(static_cast<uint8_t>(entl));
    data.insert(data.end(), id.begin(), id.end());
    for (const char *part : {kCurveA, kCurveB, kCurveGx, kCurveGy}) {
        Bytes b = Hex(part);
        data.insert(data.end(), b.begin(), b.end());
    }
    data.insert(data.end(), publicKey.begin(), publicKey.end());
    return Sm3(data);
}

Bytes Encrypt(const Bytes &publicKey, const Bytes &plain)
{
    uint64_t len = 0;
    EXPECT_EQ(COMMUTIL_RET_OK,
              CommUtil_sm2_encrypt(publicKey.data(), publicKey.size(), plain.data(), plain.size(), nullptr, &len));
    Bytes out(len);
    EXPECT_EQ(COMMUTIL_RET_OK,
              CommUtil_sm2_encrypt(publicKey.data(), publicKey.size(), plain.data(), plain.size(), out.data(), &len));
    out.resize(len);
    return out;
}

uint32_t Decrypt(const Bytes &privateKey, const Bytes &cipher, Bytes *plain)
{
    uint64_t len = cipher.size();
    plain->assign(cipher.size(), 0);
    uint32_t rc =
        CommUtil_sm2_decrypt(privateKey.data(), privateKey.size(), cipher.data(), cipher.size(), plain->data(), &len);
    if (rc == COMMUTIL_RET_OK)
        plain->resize(len);
    return rc;
}

Bytes Sign(const Bytes &privateKey, const Bytes &id, const Bytes &msg)
{
    uint8_t sig[64];
    uint64_t len = sizeof(sig);
    EXPECT_EQ(COMMUTIL_RET_OK,
              CommUtil_sm2_signature(privateKey.data(), privateKey.size(), id.empty() ? nullptr : id.data(), id.size(),
                                     msg.data(), msg.size(), sig, &len));
    EXPECT_EQ(64u, len);
    return Bytes(sig, sig + 64);
}

uint32_t Verify(const Bytes &publicKey, const Bytes &id, const Bytes &msg, const Bytes &sig)
{
    return CommUtil_sm2_verify_signature(publicKey.data(), publicKey.size(), id.empty() ? nullptr : id.data(),
                                         id.size(), msg.data(), msg.size(), sig.data(), sig.size());
}

/* The same key pair as OpenSSL stores it (SEC1 ECPrivateKey on the SM2
 * curve), read by OpenSSL's own decoder rather than built from raw bytes. */
const char kPrivateKeyDer[] = "30310201010420f35dc85f5afb864dc827fb63b1a7c9a4b762cf2aa0a5c5e10d6c69949b366986"
                              "a00a06082a811ccf5501822d";

EVP_PKEY *OpensslKey()
{
    const Bytes der = Hex(kPrivateKeyDer);
    const unsigned char *p = der.data();
    return d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
}

/* Raw numbers and octet strings into a DER SEQUENCE, the inverse of
 * RepackDer: 32-byte INTEGERs at the given offsets, the rest as OCTET
 * STRINGs, on OpenSSL's generic ASN.1 writer. */
Bytes PackDer(const Bytes &raw, const std::vector<std::pair<size_t, size_t>> &integers,
              const std::vector<std::pair<size_t, size_t>> &octets)
{
    ASN1_SEQUENCE_ANY *seq = sk_ASN1_TYPE_new_null();
    for (const auto &field : integers) {
        BIGNUM *bn = BN_bin2bn(raw.data() + field.first, static_cast<int>(field.second), nullptr);
        ASN1_TYPE *t = ASN1_TYPE_new();
        ASN1_TYPE_set(t, V_ASN1_INTEGER, BN_to_ASN1_INTEGER(bn, nullptr));
        sk_ASN1_TYPE_push(seq, t);
        BN_free(bn);
    }
    for (const auto &field : octets) {
        ASN1_OCTET_STRING *s = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(s, raw.data() + field.first, static_cast<int>(field.second));
        ASN1_TYPE *t = ASN1_TYPE_new();
        ASN1_TYPE_set(t, V_ASN1_OCTET_STRING, s);
        sk_ASN1_TYPE_push(seq, t);
    }
    unsigned char *der = nullptr;
    int len = i2d_ASN1_SEQUENCE_ANY(seq, &der);
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return out;
}

class Sm2 : public ::testing::Test {
protected:
    const Bytes priv = Hex(kPrivate);
    const Bytes pub = Hex(kPublic);
    const Bytes defaultId = Text("1234567812345678");
};

TEST_F(Sm2, OpensslCiphertextDecryptsAfterRepacking)
{
    Bytes raw = RepackDer(Hex(kOpensslCiphertextDer));
    ASSERT_EQ(96u + 19u, raw.size());
    Bytes plain;
    ASSERT_EQ(COMMUTIL_RET_OK, Decrypt(priv, raw, &plain));
    EXPECT_EQ(Text("encryption standard"), plain);
}

TEST_F(Sm2, OpensslSignatureVerifiesWithTheDefaultId)
{
    Bytes sig = RepackDer(Hex(kOpensslSignatureDer));
    ASSERT_EQ(64u, sig.size());
    const Bytes msg = Text("message digest");
    EXPECT_EQ(COMMUTIL_RET_OK, Verify(pub, defaultId, msg, sig));
    EXPECT_EQ(COMMUTIL_RET_OK, Verify(pub, Bytes(), msg, sig)); /* absent ID = default */
    EXPECT_EQ(COMMUTIL_RET_CRYPTO_FINAL_FAIL, Verify(pub, Text("ALICE123@YAHOO.COM"), msg, sig));
    /* The same signature checked as a core signature over SM3(Z || M). */
    Bytes zm = ComputeZ(defaultId, pub);
    zm.insert(zm.end(), msg.begin(), msg.end());
    Bytes e = Sm3(zm);
    EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_sm2_verify_signature_core(pub.data(), 64, e.data(), 32, sig.data(), 64));
}

TEST_F(Sm2, OpensslReadsTheRawCiphertextAndSignature)
{
    /* The other direction of the cross-check: what the library writes, put
     * into DER by this test, is accepted by OpenSSL's own SM2 under a key
     * that OpenSSL decoded itself. */
    EVP_PKEY *key = OpensslKey();
    ASSERT_NE(nullptr, key);

    const Bytes plain = Text("session key 0123");
    const Bytes raw = Encrypt(pub, plain);
    ASSERT_EQ(96u + 16u, raw.size());
    const Bytes der = PackDer(raw, {{0, 32}, {32, 32}}, {{64, 32}, {96, 16}}); /* C1x C1y C3 C2 */
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    uint8_t back[64];
    size_t backLen = sizeof(back);
    ASSERT_EQ(1, EVP_PKEY_decrypt_init(ctx));
    ASSERT_EQ(1, EVP_PKEY_decrypt(ctx, back, &backLen, der.data(), der.size()));
    EXPECT_EQ(plain, Bytes(back, back + backLen));
    EVP_PKEY_CTX_free(ctx);

    const Bytes msg = Text("message digest");
    const Bytes sig = Sign(priv, Bytes(), msg);
    const Bytes sigDer = PackDer(sig, {{0, 32}, {32, 32}}, {}); /* r s */
    EVP_MD_CTX *mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    ASSERT_EQ(1, EVP_DigestVerifyInit(mctx, &pctx, EVP_sm3(), nullptr, key));
    ASSERT_EQ(1, EVP_PKEY_CTX_set1_id(pctx, defaultId.data(), static_cast<int>(defaultId.size())));
    EXPECT_EQ(1, EVP_DigestVerify(mctx, sigDer.data(), sigDer.size(), msg.data(), msg.size()));
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_free(key);
}

TEST_F(Sm2, EncryptionRoundTripAndLengths)
{
    for (size_t len : {1u, 16u, 31u, 32u, 33u, 1000u}) {
        SCOPED_TRACE(len);
        Bytes plain(len);
        for (size_t i = 0; i < len; ++i)
            plain[i] = static_cast<uint8_t>(i * 13);
        Bytes cipher = Encrypt(pub, plain);
        ASSERT_EQ(96 + len, cipher.size());
        Bytes back;
        ASSERT_EQ(COMMUTIL_RET_OK, Decrypt(priv, cipher, &back));
        EXPECT_EQ(plain, back);
    }
}

TEST_F(Sm2, EncryptionIsRandomisedAndClearsTheTail)
{
    const Bytes plain(16, 0x77);
    uint64_t len = 0;
    ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_sm2_encrypt(pub.data(), 64, plain.data(), 16, nullptr, &len));
    EXPECT_EQ(112u, len);
    Bytes a(200, 0xAB), b(112);
    uint64_t aLen = a.size(), bLen = b.size();
    ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_sm2_encrypt(pub.data(), 64, plain.data(), 16, a.data(), &aLen));
    ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_sm2_encrypt(pub.data(), 64, plain.data(), 16, b.data(), &bLen));
    EXPECT_EQ(112u, aLen);
    EXPECT_EQ(112u, bLen);
    EXPECT_NE(Bytes(a.begin(), a.begin() + 112), b);
    EXPECT_EQ(Bytes(88, 0), Bytes(a.begin() + 112, a.end()));
    Bytes small(111);
    uint64_t smallLen = small.size();
    EXPECT_EQ(COMMUTIL_RET_BUFFER_TOO_SMALL,
              CommUtil_sm2_encrypt(pub.data(), 64, plain.data(), 16, small.data(), &smallLen));
    EXPECT_EQ(112u, smallLen);
}

TEST_F(Sm2, TamperedCiphertextIsRejectedAndNothingLeaks)
{
    const Bytes plain = Text("channel session key!");
    const Bytes cipher = Encrypt(pub, plain);
    struct Case {
        const char *what;
        size_t offset;
    };
    const Case cases[] = {{"C1x", 5}, {"C1y", 40}, {"C3", 64}, {"C3 end", 95}, {"C2", 96}, {"C2 end", 96 + 19}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = cipher;
        bad[c.offset] ^= 0x01;
        Bytes out(bad.size(), 0xCC);
        uint64_t outLen = out.size();
        uint32_t rc = CommUtil_sm2_decrypt(priv.data(), 32, bad.data(), bad.size(), out.data(), &outLen);
        /* A changed C1 is either no curve point or a wrong one; both fail. */
        EXPECT_EQ(COMMUTIL_RET_CRYPTO_UPDATE_FAIL, rc);
        EXPECT_EQ(std::string::npos, std::string(out.begin(), out.end()).find("session"));
    }
}

TEST_F(Sm2, DecryptionLengthRules)
{
    const Bytes cipher = Encrypt(pub, Text("0123456789"));
    uint64_t len = 0;
    EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_sm2_decrypt(priv.data(), 32, cipher.data(), cipher.size(), nullptr, &len));
    EXPECT_EQ(10u, len);
    uint8_t out[9];
    len = sizeof(out);
    EXPECT_EQ(COMMUTIL_RET_BUFFER_TOO_SMALL,
              CommUtil_sm2_decrypt(priv.data(), 32, cipher.data(), cipher.size(), out, &len));
    EXPECT_EQ(10u, len);
    len = 100;
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_sm2_decrypt(priv.data(), 32, cipher.data(), 95, out, &len));
    EXPECT_EQ(100u, len);
}

TEST_F(Sm2, KeyAndArgumentChecks)
{
    const Bytes msg = Text("abc");
    Bytes prefixed = pub;
    prefixed.insert(prefixed.begin(), 0x04);
    Bytes offCurve = pub;
    offCurve[63] ^= 0x01;
    uint8_t out[200];
    uint64_t len = sizeof(out);
    struct Case {
        const char *what;
        uint32_t rc;
        uint32_t expected;
    };
    const Bytes zeroKey(32, 0);
    Bytes sig(64, 1);
    const Case cases[] = {
        {"65-byte public key", CommUtil_sm2_encrypt(prefixed.data(), 65, msg.data(), 3, out, &len),
         COMMUTIL_RET_ARGUMENTBAD},
        {"off-curve public key", CommUtil_sm2_encrypt(offCurve.data(), 64, msg.data(), 3, out, &len),
         COMMUTIL_RET_CRYPTO_INIT_FAIL},
        {"empty plaintext", CommUtil_sm2_encrypt(pub.data(), 64, msg.data(), 0, out, &len), COMMUTIL_RET_ARGUMENTBAD},
        {"no length", CommUtil_sm2_encrypt(pub.data(), 64, msg.data(), 3, out, nullptr), COMMUTIL_RET_ARGUMENTBAD},
        {"31-byte private key", CommUtil_sm2_signature(priv.data(), 31, nullptr, 0, msg.data(), 3, out, &len),
         COMMUTIL_RET_ARGUMENTBAD},
        {"zero private key signs", CommUtil_sm2_signature(zeroKey.data(), 32, nullptr, 0, msg.data(), 3, out, &len),
         COMMUTIL_RET_CRYPTO_INIT_FAIL},
        {"zero private key decrypts", CommUtil_sm2_decrypt(zeroKey.data(), 32, out, 100, out, &len),
         COMMUTIL_RET_CRYPTO_INIT_FAIL},
        {"off-curve verify key", Verify(offCurve, Bytes(), msg, sig), COMMUTIL_RET_CRYPTO_INIT_FAIL},
        {"core digest of 31", CommUtil_sm2_signature_core(priv.data(), 32, out, 31, out, &len),
         COMMUTIL_RET_ARGUMENTBAD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, c.rc);
    }
}

TEST_F(Sm2, SignatureVerifiesOnlyWithItsIdAndMessage)
{
    const Bytes msg = Text("message digest");
    const Bytes id = Text("ALICE123@YAHOO.COM");
    const Bytes sig = Sign(priv, id, msg);
    EXPECT_EQ(COMMUTIL_RET_OK, Verify(pub, id, msg, sig));
    EXPECT_EQ(COMMUTIL_RET_CRYPTO_FINAL_FAIL, Verify(pub, defaultId, msg, sig));
    EXPECT_EQ(COMMUTIL_RET_CRYPTO_FINAL_FAIL, Verify(pub, id, Text("message digesT"), sig));
    Bytes badSig = sig;
    badSig[40] ^= 0x80;
    EXPECT_EQ(COMMUTIL_RET_CRYPTO_FINAL_FAIL, Verify(pub, id, msg, badSig));

    /* An absent ID and an ID of length 0 both mean the default ID. */
    const Bytes defaultSig = Sign(priv, Bytes(), msg);
    EXPECT_EQ(COMMUTIL_RET_OK, Verify(pub, defaultId, msg, defaultSig));
    uint8_t sig2[64];
    uint64_t len = 64;
    ASSERT_EQ(COMMUTIL_RET_OK,
              CommUtil_sm2_signature(priv.data(), 32, defaultId.data(), 0, msg.data(), msg.size(), sig2, &len));
    EXPECT_EQ(COMMUTIL_RET_OK, Verify(pub, defaultId, msg, Bytes(sig2, sig2 + 64)));
}

TEST_F(Sm2, SignatureIsOverSm3OfZAndMessage)
{
    /* Z computed here from the curve and the key: the core check over
     * SM3(Z || M) accepts the full signature. */
    const Bytes msg = Text("the module is genuine");
    for (const Bytes &id : {defaultId, Text("ALICE123@YAHOO.COM")}) {
        const Bytes sig = Sign(priv, id, msg);
        Bytes zm = ComputeZ(id, pub);
        zm.insert(zm.end(), msg.begin(), msg.end());
        const Bytes e = Sm3(zm);
        EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_sm2_verify_signature_core(pub.data(), 64, e.data(), 32, sig.data(), 64));
    }
}

TEST_F(Sm2, CoreSignatureRoundTrip)
{
    Bytes digest(32);
    for (size_t i = 0; i < 32; ++i)
        digest[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t sig[64];
    uint64_t len = 0;
    ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_sm2_signature_core(priv.data(), 32, digest.data(), 32, nullptr, &len));
    EXPECT_EQ(64u, len);
    len = 63;
    EXPECT_EQ(COMMUTIL_RET_BUFFER_TOO_SMALL,
              CommUtil_sm2_signature_core(priv.data(), 32, digest.data(), 32, sig, &len));
    EXPECT_EQ(64u, len);
    ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_sm2_signature_core(priv.data(), 32, digest.data(), 32, sig, &len));
    EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_sm2_verify_signature_core(pub.data(), 64, digest.data(), 32, sig, 64));
    digest[7] ^= 0x10;
    EXPECT_EQ(COMMUTIL_RET_CRYPTO_UPDATE_FAIL,
              CommUtil_sm2_verify_signature_core(pub.data(), 64, digest.data(), 32, sig, 64));
}

TEST_F(Sm2, VerificationRefusesSignaturesThatAreNot64Bytes)
{
    /* The signature is device input: its length is checked before use. */
    const Bytes msg = Text("abc");
    const Bytes digest(32, 0x11);
    const Bytes sig = Sign(priv, Bytes(), msg);
    for (uint64_t len : {0u, 1u, 63u, 65u, 128u}) {
        SCOPED_TRACE(len);
        /* The valid signature, cut short or followed by zero bytes. */
        Bytes buf(len + 1, 0);
        std::memcpy(buf.data(), sig.data(), len < 64 ? len : 64);
        const uint8_t *p = buf.data();
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD,
                  CommUtil_sm2_verify_signature(pub.data(), 64, nullptr, 0, msg.data(), 3, p, len));
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD,
                  CommUtil_sm2_verify_signature_core(pub.data(), 64, digest.data(), 32, p, len));
    }
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD,
              CommUtil_sm2_verify_signature(pub.data(), 64, nullptr, 0, msg.data(), 3, nullptr, 64));
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD,
              CommUtil_sm2_verify_signature_core(pub.data(), 64, digest.data(), 32, nullptr, 64));
}

TEST_F(Sm2, SignatureNumbersAreLeftPadded)
{
    /* About one signature in 256 has an r or s below 2^248; sign until one
     * shows up and check that it still verifies in its 64-byte form. */
    Bytes digest(32, 0x5C);
    bool seen = false;
    for (int i = 0; i < 4000 && !seen; ++i) {
        digest[0] = static_cast<uint8_t>(i);
        digest[1] = static_cast<uint8_t>(i >> 8);
        uint8_t sig[64];
        uint64_t len = 64;
        ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_sm2_signature_core(priv.data(), 32, digest.data(), 32, sig, &len));
        if (sig[0] == 0 || sig[32] == 0) {
            seen = true;
            EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_sm2_verify_signature_core(pub.data(), 64, digest.data(), 32, sig, 64));
        }
    }
    EXPECT_TRUE(seen);
}

}  // namespace

namespace {

/* The public key of a raw private key, as OpenSSL's own SEC1 decoder derives
 * it (64 bytes x|y). */
Bytes OpensslPublicOf(const Bytes &privateKey)
{
    const Bytes der = Hex("30310201010420" + ToHex(privateKey) + "a00a06082a811ccf5501822d");
    const unsigned char *p = der.data();
    EVP_PKEY *pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(nullptr, pkey);
    uint8_t point[65];
    size_t len = 0;
    EXPECT_EQ(1, EVP_PKEY_get_octet_string_param(pkey, "pub", point, sizeof(point), &len));
    EVP_PKEY_free(pkey);
    EXPECT_EQ(65u, len);
    return Bytes(point + 1, point + 65);
}

/* Private keys that differ from the test key only in their last byte, more
 * of them than the library keeps prepared, with their public keys. */
std::vector<std::pair<Bytes, Bytes>> NeighbourKeys(int n)
{
    std::vector<std::pair<Bytes, Bytes>> keys;
    for (int i = 0; i < n; ++i) {
        Bytes d = Hex(kPrivate);
        d[31] = static_cast<uint8_t>(0x10 + i);
        keys.emplace_back(d, OpensslPublicOf(d));
    }
    return keys;
}

}  // namespace

/* Every private-key operation uses the key it was given, also when the keys
 * of a run differ in one byte and the prepared keys are evicted and made
 * again on the way. */
TEST_F(Sm2, PreparedKeysOfNeighbouringPrivateKeysStayApart)
{
    const auto keys = NeighbourKeys(6);
    const Bytes msg = Text("prepared keys"), digest = Sm3(msg);
    const int n = static_cast<int>(keys.size());
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < n; ++k) {
            const int i = round == 0 ? k : n - 1 - k;
            const auto &own = keys[i];
            const auto &other = keys[(i + 1) % n];
            SCOPED_TRACE("key " + std::to_string(i) + ", round " + std::to_string(round));

            const Bytes sig = Sign(own.first, defaultId, msg);
            EXPECT_EQ(COMMUTIL_RET_OK, Verify(own.second, defaultId, msg, sig));
            EXPECT_EQ(COMMUTIL_RET_CRYPTO_FINAL_FAIL, Verify(other.second, defaultId, msg, sig));

            uint8_t core[64];
            uint64_t coreLen = sizeof(core);
            ASSERT_EQ(COMMUTIL_RET_OK,
                      CommUtil_sm2_signature_core(own.first.data(), 32, digest.data(), 32, core, &coreLen));
            EXPECT_EQ(COMMUTIL_RET_OK,
                      CommUtil_sm2_verify_signature_core(own.second.data(), 64, digest.data(), 32, core, 64));

            const Bytes cipher = Encrypt(own.second, msg);
            Bytes plain;
            EXPECT_EQ(COMMUTIL_RET_OK, Decrypt(own.first, cipher, &plain));
            EXPECT_EQ(msg, plain);
            EXPECT_EQ(COMMUTIL_RET_CRYPTO_UPDATE_FAIL, Decrypt(other.first, cipher, &plain));
        }
    }
}

/* A key that cannot be made is refused each time, not remembered as made,
 * and does not disturb the keys that work. */
TEST_F(Sm2, AKeyWithoutPublicPointIsRefusedEachTime)
{
    const Bytes zero(32, 0), msg = Text("m");
    for (int i = 0; i < 3; ++i) {
        uint8_t sig[64];
        uint64_t len = sizeof(sig);
        EXPECT_EQ(COMMUTIL_RET_CRYPTO_INIT_FAIL,
                  CommUtil_sm2_signature(zero.data(), 32, nullptr, 0, msg.data(), msg.size(), sig, &len));
        EXPECT_EQ(COMMUTIL_RET_OK, Verify(pub, defaultId, msg, Sign(priv, defaultId, msg)));
    }
}

/* Threads signing at once with more keys than are kept prepared: keys are
 * evicted under other threads' feet, every signature still verifies. */
TEST_F(Sm2, ThreadsSigningWithMoreKeysThanArePreparedGetValidSignatures)
{
    const auto keys = NeighbourKeys(6);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 30; ++n) {
                const auto &key = keys[static_cast<size_t>(t * 7 + n) % keys.size()];
                const Bytes msg = Text("thread " + std::to_string(t) + " message " + std::to_string(n));
                uint8_t sig[64];
                uint64_t len = sizeof(sig);
                if (CommUtil_sm2_signature(key.first.data(), 32, nullptr, 0, msg.data(), msg.size(), sig, &len) !=
                        COMMUTIL_RET_OK ||
                    CommUtil_sm2_verify_signature(key.second.data(), 64, nullptr, 0, msg.data(), msg.size(), sig, 64) !=
                        COMMUTIL_RET_OK)
                    ++bad;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(0, bad.load());
}
