/* Block ciphers and the DES retail MAC: published known answers, the
 * padding and length rules, and argument checks. */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CommUtil.h"
#include "CryptoTestUtil.h"

namespace {

using CipherFn = std::function<uint32_t(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint64_t inLen,
                                        uint8_t *out, uint64_t *outLen, int32_t padding, int32_t encrypt)>;

/* The ECB functions take no IV; wrap them so every cipher has one shape. */
CipherFn Ecb(uint32_t (*fn)(const uint8_t *, const uint8_t *, uint64_t, uint8_t *, uint64_t *, int32_t, int32_t))
{
    // Captures the ECB function by value and drops the IV argument, forwarding the rest in the
    // same order, so ECB rows fit CipherFn and callers may pass any IV pointer, including null.
    return [fn](const uint8_t *key, const uint8_t *, const uint8_t *in, uint64_t inLen, uint8_t *out, uint64_t *outLen,
                int32_t padding, int32_t encrypt) { return fn(key, in, inLen, out, outLen, padding, encrypt); };
}

// One row per mode. keyLen and ivLen size the buffers made by KeyFor and IvFor. block drives the
// expected padded length in the round-trip test, where a value of 1 means the output is exactly as
// long as the input.
struct Cipher {
    const char *name;
    CipherFn fn;
    size_t keyLen;
    size_t ivLen; /* 0: no IV */
    size_t block; /* 1: stream mode */
};

// The ECB rows go through Ecb. The CBC, OFB and CFB functions already have the CipherFn shape and
// are stored directly. Block is 16 for AES and SM4 and 8 for triple DES.
const Cipher kAes256Ecb{"aes256_ecb", Ecb(CommUtil_aes256_ecb), 32, 0, 16};
const Cipher kAes256Cbc{"aes256_cbc", CommUtil_aes256_cbc, 32, 16, 16};
const Cipher kAes128Ecb{"aes128_ecb", Ecb(CommUtil_aes128_ecb), 16, 0, 16};
const Cipher kAes128Cbc{"aes128_cbc", CommUtil_aes128_cbc, 16, 16, 16};
// The 24-byte key is three 8-byte DES keys.
const Cipher kDes3Ecb{"3des_ede3_ecb", Ecb(CommUtil_3des_ede3_ecb), 24, 0, 8};
const Cipher kDes3Cbc{"3des_ede3_cbc", CommUtil_3des_ede3_cbc, 24, 8, 8};
const Cipher kSm4Ecb{"sm4_ecb", Ecb(CommUtil_sm4_ecb), 16, 0, 16};
const Cipher kSm4Cbc{"sm4_cbc", CommUtil_sm4_cbc, 16, 16, 16};
// OFB and CFB get block 1 because these tests expect their ciphertext to be as long as the
// plaintext, whatever the padding flag.
const Cipher kSm4Ofb{"sm4_ofb", CommUtil_sm4_ofb, 16, 16, 1};
const Cipher kSm4Cfb{"sm4_cfb", CommUtil_sm4_cfb, 16, 16, 1};

// All ten descriptors. The round-trip and argument-check tests loop over this list, so a new row
// here is covered by both.
const Cipher *const kAllCiphers[] = {&kAes256Ecb, &kAes256Cbc, &kAes128Ecb, &kAes128Cbc, &kDes3Ecb,
                                     &kDes3Cbc,   &kSm4Ecb,    &kSm4Cbc,    &kSm4Ofb,    &kSm4Cfb};

// One known-answer case. All fields are hex text. ECB rows give an empty IV, which Crypt turns
// into a null pointer that the Ecb wrapper ignores anyway.
struct Vector {
    const Cipher *cipher;
    const char *source;
    const char *key;
    const char *iv;
    const char *plain;
    const char *cipherText;
};

// Four 16-byte blocks, written as two adjacent literals that the compiler joins. Each
// space-separated group of 32 hex digits is one block.
const char kSp80038aPlain[] = "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                              "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
const char kSp80038aKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kSp80038aKey256[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
// Shared by the AES CBC rows and by all three SM4 modes that take an IV.
const char kSp80038aIv[] = "000102030405060708090a0b0c0d0e0f";
// Serves as the SM4 key, as the plaintext of the single-block SM4 example, and as the starting
// block of the million-round test.
const char kSm4Key[] = "0123456789abcdeffedcba9876543210";
// Two 16-byte blocks, so the SM4 rows exercise chaining across a block boundary.
const char kSm4Plain[] = "aaaaaaaabbbbbbbbccccccccdddddddd eeeeeeeeffffffffaaaaaaaabbbbbbbb";

// Each row is encrypted and then decrypted with padding off, so every plaintext is a whole number
// of blocks. The SM4 OFB and CFB rows share their first 16 ciphertext bytes: for the first full
// block both modes XOR the plaintext with the encrypted IV.
const Vector kVectors[] = {
    {&kAes128Ecb, "FIPS-197 C.1", "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {&kAes256Ecb, "FIPS-197 C.3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {&kAes128Ecb, "SP 800-38A F.1.1", kSp80038aKey128, "", kSp80038aPlain,
     "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4"},
    {&kAes256Ecb, "SP 800-38A F.1.5", kSp80038aKey256, "", kSp80038aPlain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8 591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d 23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {&kAes128Cbc, "SP 800-38A F.2.1", kSp80038aKey128, kSp80038aIv, kSp80038aPlain,
     "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
    {&kAes256Cbc, "SP 800-38A F.2.5", kSp80038aKey256, kSp80038aIv, kSp80038aPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {&kDes3Ecb, "SP 800-67 example", "0123456789abcdef 23456789abcdef01 456789abcdef0123", "",
     "5468652071756663 6b2062726f776e20 666f78206a756d70", "a826fd8ce53b855f cce21c8112256fe6 68d5c05dd9b6b900"},
    {&kSm4Ecb, "GB/T 32907 example 1", kSm4Key, "", kSm4Key, "681edf34d206965e86b3e94f536e4246"},
    {&kSm4Ecb, "SM4 ECB two blocks", kSm4Key, "", kSm4Plain,
     "5ec8143de509cff7b5179f8f474b8619 2f1d305a7fb17df985f81c8482192304"},
    {&kSm4Cbc, "SM4 CBC", kSm4Key, kSp80038aIv, kSm4Plain,
     "78ebb11cc40b0a48312aaeb2040244cb 4cb7016951909226979b0d15dc6a8f6d"},
    {&kSm4Ofb, "SM4 OFB", kSm4Key, kSp80038aIv, kSm4Plain,
     "ac3236cb861dd316e6413b4e3c7524b7 1d01aca2487ca582cbf5463e6698539b"},
    {&kSm4Cfb, "SM4 CFB128", kSm4Key, kSp80038aIv, kSm4Plain,
     "ac3236cb861dd316e6413b4e3c7524b7 69d4c54ed433b9a0346009beb37b2b3f"},
};

// Pre-fills the output with in.size()+16 bytes of 0xEE, which leaves room for one padding block.
// For example, 33 bytes under padded AES-CBC gives 48, which fits in 49. On success the buffer
// shrinks to the reported length. On failure it keeps the fill, so stale bytes are never mistaken
// for output.
uint32_t Crypt(const Cipher &c, const Bytes &key, const Bytes &iv, const Bytes &in, Bytes *out, int32_t padding,
               int32_t encrypt)
{
    out->assign(in.size() + 16, 0xEE);
    uint64_t outLen = 0;
    uint32_t rc = c.fn(key.data(), iv.empty() ? nullptr : iv.data(), in.data(), in.size(), out->data(), &outLen,
                       padding, encrypt);
    // The length is trusted only on success, because failed calls leave outLen as it was.
    if (rc == COMMUTIL_RET_OK)
        out->resize(outLen);
    return rc;
}

// Byte i is 0x11*(i+1), truncated to 8 bits. Byte 15 is 0x110, which becomes 0x10, so 32-byte keys
// wrap around but are never all one value.
Bytes KeyFor(const Cipher &c)
{
    Bytes key(c.keyLen);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(0x11 * (i + 1));
    return key;
}

// An empty result makes callers pass a null IV, which the ECB rows expect.
Bytes IvFor(const Cipher &c)
{
    return c.ivLen ? Bytes(c.ivLen, 0x5A) : Bytes();
}

// Padding is off because the published ciphertexts carry no padding block. The expected ciphertext
// is then decrypted to check the inverse direction against the same data.
TEST(Cipher, PublishedVectorsEncryptAndDecrypt)
{
    for (const Vector &v : kVectors) {
        // Failures inside this iteration are labelled with the mode and the source of the vector.
        SCOPED_TRACE(std::string(v.cipher->name) + " " + v.source);
        Bytes key = Hex(v.key), iv = Hex(v.iv), plain = Hex(v.plain), expected = Hex(v.cipherText);
        Bytes out;
        ASSERT_EQ(COMMUTIL_RET_OK, Crypt(*v.cipher, key, iv, plain, &out, 0, 1));
        // Comparing hex strings makes a mismatch print readable digits instead of raw bytes.
        EXPECT_EQ(ToHex(expected), ToHex(out));
        ASSERT_EQ(COMMUTIL_RET_OK, Crypt(*v.cipher, key, iv, expected, &out, 0, 0));
        EXPECT_EQ(ToHex(plain), ToHex(out));
    }
}

#if defined(__SANITIZE_ADDRESS__)
// Builds with AddressSanitizer define COSAPI_SLOW_BUILD. The GCC macro and Clang's __has_feature
// are checked separately.
#define COSAPI_SLOW_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COSAPI_SLOW_BUILD 1
#endif
#endif

TEST(Cipher, Sm4MillionRoundsOfTheStandardExample)
{
    /* GB/T 32907 example 2: the block encrypted 1,000,000 times under the
     * same key. Each round is one call, so the per-call set-up is exercised
     * a million times as well. */
    const Bytes key = Hex(kSm4Key);
    // The standard example encrypts a plaintext equal to the key.
    Bytes block = Hex(kSm4Key);
    // Only the first 16 bytes are written, because the input is one block and padding is off.
    uint8_t next[32];
#ifdef COSAPI_SLOW_BUILD
    // Under a sanitizer only 1000 rounds run. The published answer applies to a million rounds, so
    // there is nothing to compare.
    const int rounds = 1000;
    const char *expected = nullptr;
#else
    const int rounds = 1000000;
    const char *expected = "595298c7c6fd271f0402f804c33d3f66";
#endif
    for (int i = 0; i < rounds; ++i) {
        uint64_t outLen = 0;
        // Padding is off and the mode is encrypt. Each round's output becomes the next round's
        // input.
        ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_sm4_ecb(key.data(), block.data(), 16, next, &outLen, 0, 1));
        ASSERT_EQ(16u, outLen);
        block.assign(next, next + 16);
    }
    // In slow builds only the per-round return codes and lengths are checked.
    if (expected != nullptr) {
        EXPECT_EQ(expected, ToHex(block));
    }
}

TEST(Cipher, OutputLengthFollowsModeAndPadding)
{
    struct Case {
        const Cipher *cipher;
        size_t inLen;
        int32_t padding;
        int32_t encrypt;
        uint32_t rc;
        uint64_t outLen;
    };
    // Worked lengths: padded CBC on 17 bytes gives (17/16+1)*16 = 32. Unpadded input that is not a
    // whole block, such as 15, 511 or 12 bytes, fails at the final step. Padded triple DES turns 7
    // bytes into 8 and 8 bytes into 16.
    const Case cases[] = {
        {&kSm4Cbc, 16, 1, 1, COMMUTIL_RET_OK, 32}, /* a whole block gains a full padding block */
        {&kSm4Cbc, 16, 0, 1, COMMUTIL_RET_OK, 16},
        {&kSm4Cbc, 15, 0, 1, COMMUTIL_RET_CRYPTO_FINAL_FAIL, 0},
        {&kSm4Cbc, 17, 1, 1, COMMUTIL_RET_OK, 32},
        {&kSm4Ecb, 1, 1, 1, COMMUTIL_RET_OK, 16},
        {&kAes256Ecb, 512, 0, 0, COMMUTIL_RET_OK, 512}, /* the disk answers */
        {&kAes256Ecb, 511, 0, 0, COMMUTIL_RET_CRYPTO_FINAL_FAIL, 0},
        {&kAes128Cbc, 33, 1, 1, COMMUTIL_RET_OK, 48},
        {&kDes3Cbc, 7, 1, 1, COMMUTIL_RET_OK, 8},
        {&kDes3Ecb, 8, 1, 1, COMMUTIL_RET_OK, 16},
        {&kDes3Ecb, 12, 0, 1, COMMUTIL_RET_CRYPTO_FINAL_FAIL, 0},
        {&kSm4Ofb, 5, 1, 1, COMMUTIL_RET_OK, 5}, /* stream modes ignore the padding flag */
        {&kSm4Cfb, 5, 1, 1, COMMUTIL_RET_OK, 5},
        {&kSm4Ofb, 5, 0, 0, COMMUTIL_RET_OK, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cipher->name) + " inLen " + std::to_string(c.inLen));
        // The output has the same slack as in Crypt.
        Bytes in(c.inLen, 0x42), out(c.inLen + 16);
        // This sentinel shows whether the function wrote outLen even though it failed.
        uint64_t outLen = 12345;
        Bytes key = KeyFor(*c.cipher), iv = IvFor(*c.cipher);
        // The function is called directly instead of through Crypt, which would hide outLen on
        // failure.
        uint32_t rc = c.cipher->fn(key.data(), iv.empty() ? nullptr : iv.data(), in.data(), in.size(), out.data(),
                                   &outLen, c.padding, c.encrypt);
        EXPECT_EQ(c.rc, rc);
        /* On failure the caller's length is left as it was. */
        EXPECT_EQ(c.rc == COMMUTIL_RET_OK ? c.outLen : 12345u, outLen);
    }
}

TEST(Cipher, PaddedRoundTripOverEveryCipherAndLength)
{
    for (const Cipher *c : kAllCiphers) {
        Bytes key = KeyFor(*c), iv = IvFor(*c);
        // These lengths sit just below, at and just above both the 8-byte and the 16-byte block
        // sizes.
        for (size_t len : {1u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
            SCOPED_TRACE(std::string(c->name) + " len " + std::to_string(len));
            Bytes plain(len);
            for (size_t i = 0; i < len; ++i)
                plain[i] = static_cast<uint8_t>(i * 7 + 3);
            Bytes enc, dec;
            ASSERT_EQ(COMMUTIL_RET_OK, Crypt(*c, key, iv, plain, &enc, 1, 1));
            // Padding always adds at least one byte. With block 16, len 16 becomes 32 and len 17
            // becomes 32. With block 8, len 7 becomes 8. Stream modes keep len.
            size_t expected = c->block == 1 ? len : (len / c->block + 1) * c->block;
            EXPECT_EQ(expected, enc.size());
            ASSERT_EQ(COMMUTIL_RET_OK, Crypt(*c, key, iv, enc, &dec, 1, 0));
            EXPECT_EQ(plain, dec);
        }
    }
}

TEST(Cipher, DecryptionWithBadPaddingFails)
{
    /* Decrypt-then-check: a last block whose padding byte is 0 or too large
     * is refused. Build such blocks by encrypting them without padding. */
    for (const Cipher *c : {&kSm4Cbc, &kAes256Ecb, &kDes3Cbc}) {
        Bytes key = KeyFor(*c), iv = IvFor(*c);
        // Zero and block+1 lie outside the valid range 1..block, and 0xFF is far outside it. For
        // example, a 16-byte block gives 17 and an 8-byte block gives 9.
        for (uint8_t last : {uint8_t{0x00}, static_cast<uint8_t>(c->block + 1), uint8_t{0xFF}}) {
            SCOPED_TRACE(std::string(c->name) + " last byte " + std::to_string(last));
            // Two blocks of 0x30, so the byte read as padding sits at the end of a full last
            // block.
            Bytes plain(2 * c->block, 0x30);
            plain.back() = last;
            Bytes enc, dec;
            // Padding is off here, so decrypting with padding on meets exactly this last block and
            // reads its final byte as the padding length.
            ASSERT_EQ(COMMUTIL_RET_OK, Crypt(*c, key, iv, plain, &enc, 0, 1));
            EXPECT_EQ(COMMUTIL_RET_CRYPTO_FINAL_FAIL, Crypt(*c, key, iv, enc, &dec, 1, 0));
        }
    }
}

TEST(Cipher, MissingArgumentsAreRefused)
{
    // The key buffer holds 32 bytes, which is enough for every row's keyLen.
    uint8_t key[32] = {0}, iv[16] = {0}, in[16] = {0}, out[48];
    uint64_t outLen = 0;
    for (const Cipher *c : kAllCiphers) {
        SCOPED_TRACE(c->name);
        // ECB rows get a null IV because the wrapper never reads it.
        const uint8_t *ivp = c->ivLen ? iv : nullptr;
        // Zero-length input is refused, even though padding could turn it into a full block.
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, c->fn(key, ivp, in, 0, out, &outLen, 1, 1)); /* even with padding */
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, c->fn(nullptr, ivp, in, 16, out, &outLen, 1, 1));
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, c->fn(key, ivp, nullptr, 16, out, &outLen, 1, 1));
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, c->fn(key, ivp, in, 16, nullptr, &outLen, 1, 1));
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, c->fn(key, ivp, in, 16, out, nullptr, 1, 1));
        // Triple-DES CBC is excluded because it accepts a null IV (see the next test). ECB rows
        // have no IV to omit.
        if (c->ivLen != 0 && c != &kDes3Cbc) {
            EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, c->fn(key, nullptr, in, 16, out, &outLen, 1, 1));
        }
    }
}

TEST(Cipher, TripleDesCbcWithoutIvUsesZeroIv)
{
    Bytes key = KeyFor(kDes3Cbc), zeroIv(8, 0), plain(24, 0x61);
    uint8_t a[32], b[32];
    uint64_t aLen = 0, bLen = 0;
    // Three whole blocks with padding off. Ciphertext made with a null IV must equal ciphertext
    // made with an explicit all-zero IV.
    ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_3des_ede3_cbc(key.data(), nullptr, plain.data(), 24, a, &aLen, 0, 1));
    ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_3des_ede3_cbc(key.data(), zeroIv.data(), plain.data(), 24, b, &bLen, 0, 1));
    EXPECT_EQ(Bytes(b, b + bLen), Bytes(a, a + aLen));
}

TEST(Cipher, RetailMacKnownAnswers)
{
    // Keys are 24 bytes written as three DES keys. The first case repeats its first key part as
    // its third.
    struct Case {
        const char *key;
        const char *iv;
        const char *data;
        const char *mac;
    };
    /* "Now is the time for all " under two-key and three-key retail MAC. */
    const Case cases[] = {
        {"0123456789abcdef fedcba9876543210 0123456789abcdef", "0000000000000000",
         "4e6f77206973207468652074696d6520666f7220616c6c20", "a1c72e74ea3fa9b6"},
        {"0123456789abcdef fedcba9876543210 89abcdef01234567", "1122334455667788",
         "4e6f77206973207468652074696d6520666f7220616c6c20", "fb0ce7a0d3df7b5b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mac);
        Bytes key = Hex(c.key), iv = Hex(c.iv), data = Hex(c.data);
        uint8_t mac[8];
        uint64_t macLen = 0;
        // The MAC function takes no padding flag. The data here is 24 bytes, which is three whole
        // DES blocks.
        ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_2des_mac8(key.data(), iv.data(), data.data(), data.size(), mac, &macLen));
        EXPECT_EQ(8u, macLen);
        EXPECT_EQ(c.mac, ToHex(Bytes(mac, mac + 8)));
    }
}

TEST(Cipher, RetailMacWithEqualKeyPartsIsTheLastDesCbcBlock)
{
    /* E_K(D_K(x)) = x, so the MAC collapses to single-DES CBC, which is
     * three-key CBC under K|K|K. */
    const Bytes part = Hex("133457799bbcdff1");
    // The 8-byte part is copied three times, giving a 24-byte key whose three DES keys are equal.
    Bytes key;
    for (int i = 0; i < 3; ++i)
        key.insert(key.end(), part.begin(), part.end());
    const Bytes iv = Hex("0102030405060708");
    // Only whole-block lengths are used, because the MAC refuses partial blocks and the CBC call
    // below runs with padding off.
    for (size_t len : {8u, 16u, 40u}) {
        SCOPED_TRACE(len);
        Bytes data(len);
        for (size_t i = 0; i < len; ++i)
            data[i] = static_cast<uint8_t>(i);
        // The chain buffer is 48 bytes, enough for the 40-byte case without padding.
        uint8_t mac[8], chain[48];
        uint64_t macLen = 0, chainLen = 0;
        ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_2des_mac8(key.data(), iv.data(), data.data(), len, mac, &macLen));
        ASSERT_EQ(COMMUTIL_RET_OK,
                  CommUtil_3des_ede3_cbc(key.data(), iv.data(), data.data(), len, chain, &chainLen, 0, 1));
        // The MAC must equal the last ciphertext block. For len 40, that is chain bytes 32 through
        // 39.
        EXPECT_EQ(Bytes(chain + len - 8, chain + len), Bytes(mac, mac + 8));
    }
}

TEST(Cipher, RetailMacRefusals)
{
    uint8_t key[24] = {0}, iv[8] = {0}, data[16] = {0}, mac[8];
    // This sentinel shows that none of the refusals below writes the length.
    uint64_t macLen = 99;
    // A partial block fails at the final step, not as a bad argument. Empty data is a bad argument
    // instead.
    EXPECT_EQ(COMMUTIL_RET_CRYPTO_FINAL_FAIL, CommUtil_2des_mac8(key, iv, data, 7, mac, &macLen));
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_2des_mac8(key, iv, data, 0, mac, &macLen));
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_2des_mac8(key, nullptr, data, 8, mac, &macLen));
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_2des_mac8(nullptr, iv, data, 8, mac, &macLen));
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_2des_mac8(key, iv, data, 8, nullptr, &macLen));
    EXPECT_EQ(99u, macLen);
}

}  // namespace
