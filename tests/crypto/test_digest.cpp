/* Digests, HMAC, Keccak-256, PBKDF2 and Base64: published known answers,
 * length queries and argument checks. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "CommUtil.h"
#include "CommUtil_Keccak.h"
#include "CryptoTestUtil.h"

namespace {

using DigestFn = uint32_t (*)(const uint8_t *, uint64_t, uint8_t *, uint64_t *);
using HmacFn = uint32_t (*)(const uint8_t *, uint64_t, const uint8_t *, uint64_t, uint8_t *, uint64_t *);

// Concatenates s the given number of times. Repeat("abcd", 16) is 64 bytes, exactly one SM3 block.
Bytes Repeat(const std::string &s, size_t times)
{
    Bytes out;
    for (size_t i = 0; i < times; ++i)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

/* Bytes (i*7+1) mod 256, the message used for the padding-boundary cases. */
Bytes Pattern(size_t n)
{
    // Worked values: Pattern(3) is 01 08 0f. Byte 37 is 37*7+1 = 260, which truncates to 0x04.
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(i * 7 + 1);
    return out;
}

// The input is held by value, so the table owns its messages.
struct DigestCase {
    const char *name;
    DigestFn fn;
    Bytes input;
    const char *expected;
};

const Bytes kAbc = Text("abc");
// 56 bytes, which is 448 bits. With 64-byte blocks, the length field no longer fits in the first
// block, so padding spills into a second one.
const Bytes kTwoBlock = Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");

TEST(Digest, PublishedVectors)
{
    const DigestCase cases[] = {
        {"SHA-1 abc", CommUtil_sha1, kAbc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA-1 448 bits", CommUtil_sha1, kTwoBlock, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"SHA-1 empty", CommUtil_sha1, Bytes(), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"SHA-256 abc", CommUtil_sha256, kAbc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA-256 448 bits", CommUtil_sha256, kTwoBlock,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"SHA-512 abc", CommUtil_sha512, kAbc,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"RIPEMD-160 abc", CommUtil_ripemd160, kAbc, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"RIPEMD-160 empty", CommUtil_ripemd160, Bytes(), "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"SM3 abc", CommUtil_sm3, kAbc, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {"SM3 64 bytes", CommUtil_sm3, Repeat("abcd", 16),
         "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
        {"BLAKE2b-512 abc", CommUtil_blake2b, kAbc,
         "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
         "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
        {"Keccak-256 abc", CommUtil_sha3, kAbc, "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
        {"Keccak-256 fox", CommUtil_sha3, Text("The quick brown fox jumps over the lazy dog"),
         "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
        /* One byte short of the 136-byte rate (0x01 and 0x80 share a byte),
         * exactly the rate (padding fills a whole block), one past it, two
         * blocks. Computed with a separate sponge written in another language
         * that agrees with FIPS 202 SHA3-256 at every length from 0 to 410
         * bytes when given the 0x06 padding byte; see also
         * KeccakDiffersFromSha3OnlyInThePaddingByte. */
        {"Keccak-256 135 bytes", CommUtil_sha3, Pattern(135),
         "34bd7bed52ea092f88bc887256e7f06500ee814afa9a5566e22030af2ef1c5c0"},
        {"Keccak-256 136 bytes", CommUtil_sha3, Pattern(136),
         "2b31811a93dfc4bdc41b6aa7790e784b987c25a2c8a0e101cfa694552dc8ae39"},
        {"Keccak-256 137 bytes", CommUtil_sha3, Pattern(137),
         "a6103b089a404974c2b460048bfddd45108748fbdd9bad451f54d1fe95f8f284"},
        {"Keccak-256 272 bytes", CommUtil_sha3, Pattern(272),
         "415fd325cae3a2f957fea2770d710027317ced7e7266a59905102c14fdb9959a"},
    };
    for (const DigestCase &c : cases) {
        SCOPED_TRACE(c.name);
        // 64 bytes covers the longest digests here, SHA-512 and BLAKE2b-512.
        uint8_t out[64];
        // Going in, this is the buffer capacity. Coming out, it is the digest size, which slices
        // out the result.
        uint64_t outLen = sizeof(out);
        ASSERT_EQ(COMMUTIL_RET_OK, c.fn(c.input.data(), c.input.size(), out, &outLen));
        EXPECT_EQ(c.expected, ToHex(Bytes(out, out + outLen)));
    }
}

TEST(Digest, KeccakModuleAbsorbsAnySplit)
{
    /* The empty message (which CommUtil_sha3 refuses) and a message fed in
     * pieces that straddle the block boundary. */
    sha3_context ctx;
    // Finalize is called without any Update, which covers the empty message. Its result is read
    // right away, before ctx is initialised again.
    sha3_Init256(&ctx);
    const uint8_t *empty = sha3_Finalize(&ctx);
    EXPECT_EQ("c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470", ToHex(Bytes(empty, empty + 32)));
    const Bytes msg = Pattern(272);
    // Splits just before, at and just after the 136-byte rate, and one byte short of the end.
    // Every split must match the 272-byte published result above.
    for (size_t split : {1u, 135u, 136u, 137u, 271u}) {
        SCOPED_TRACE(split);
        sha3_Init256(&ctx);
        sha3_Update(&ctx, msg.data(), split);
        sha3_Update(&ctx, msg.data() + split, msg.size() - split);
        const uint8_t *d = sha3_Finalize(&ctx);
        EXPECT_EQ("415fd325cae3a2f957fea2770d710027317ced7e7266a59905102c14fdb9959a", ToHex(Bytes(d, d + 32)));
    }
}

/* The library's absorbing and permutation, finished by this test with a
 * padding byte of its choice (0x80 goes into the last byte of the rate). */
Bytes SpongeWithPadding(const Bytes &msg, uint8_t padByte)
{
    // The message is absorbed through the library. absorbed then gives the offset within the
    // current 136-byte block where the padding starts.
    sha3_context ctx;
    sha3_Init256(&ctx);
    sha3_Update(&ctx, msg.data(), msg.size());
    uint8_t block[136] = {0};
    // When absorbed is 135, this byte and the closing 0x80 land on the same byte, giving 0x01^0x80
    // = 0x81 for Keccak.
    block[ctx.absorbed] ^= padByte;
    block[sizeof(block) - 1] ^= 0x80;
    // The padding block is XORed into the state little-endian. Byte i goes to word i/8 at shift
    // 8*(i%8), so byte 10 lands in word 1 at shift 16.
    for (size_t i = 0; i < sizeof(block); ++i)
        ctx.s[i / 8] ^= static_cast<uint64_t>(block[i]) << (8 * (i % 8));
    // The padded block needs one final permutation before output can be read.
    keccakf(ctx.s);
    Bytes out(32);
    // The first 32 state bytes are read out in the same little-endian order as they were absorbed.
    for (size_t i = 0; i < 32; ++i)
        out[i] = static_cast<uint8_t>(ctx.s[i / 8] >> (8 * (i % 8)));
    return out;
}

TEST(Digest, KeccakDiffersFromSha3OnlyInThePaddingByte)
{
    /* With the 0x06 byte the sponge must give OpenSSL's SHA3-256, which is
     * an independent implementation of the same permutation and rate; with
     * 0x01 it must give what the library's Keccak-256 gives. Together they
     * pin the library's result at every length, across three blocks. */
    EVP_MD *sha3 = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
    // Without a SHA3-256 implementation from OpenSSL the reference check cannot run, so the test
    // stops here.
    ASSERT_NE(nullptr, sha3);
    // n runs from 0 to 409, which puts the padding at every offset of the rate across three
    // blocks.
    for (size_t n = 0; n <= 3 * 136 + 1; ++n) {
        SCOPED_TRACE(n);
        const Bytes msg = Pattern(n);
        uint8_t md[32];
        unsigned int mdLen = 0;
        ASSERT_EQ(1, EVP_Digest(msg.data(), msg.size(), md, &mdLen, sha3, nullptr));
        // This ties SpongeWithPadding itself to an outside result before it is used to check
        // Keccak.
        ASSERT_EQ(ToHex(Bytes(md, md + 32)), ToHex(SpongeWithPadding(msg, 0x06)));

        sha3_context ctx;
        sha3_Init256(&ctx);
        sha3_Update(&ctx, msg.data(), msg.size());
        const uint8_t *keccak = sha3_Finalize(&ctx);
        // The library's own Keccak finish must match this sponge with the 0x01 byte.
        ASSERT_EQ(ToHex(SpongeWithPadding(msg, 0x01)), ToHex(Bytes(keccak, keccak + 32)));
        // CommUtil_sha3 refuses empty input, so only the module is checked at n = 0.
        if (n != 0) {
            uint8_t out[32];
            uint64_t outLen = sizeof(out);
            ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_sha3(msg.data(), n, out, &outLen));
            ASSERT_EQ(Bytes(keccak, keccak + 32), Bytes(out, out + 32));
        }
    }
    EVP_MD_free(sha3);
}

TEST(Digest, LengthQueryAndShortBuffer)
{
    struct Case {
        const char *name;
        DigestFn fn;
        uint64_t size;
    };
    const Case cases[] = {{"sha1", CommUtil_sha1, 20},     {"sha256", CommUtil_sha256, 32},
                          {"sha512", CommUtil_sha512, 64}, {"ripemd160", CommUtil_ripemd160, 20},
                          {"sm3", CommUtil_sm3, 32},       {"blake2b", CommUtil_blake2b, 64},
                          {"keccak256", CommUtil_sha3, 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t len = 0;
        // A null output asks for the length. The call succeeds and stores the digest size.
        EXPECT_EQ(COMMUTIL_RET_OK, c.fn(kAbc.data(), 3, nullptr, &len));
        EXPECT_EQ(c.size, len);
        uint8_t out[64];
        // One byte short of the digest size, which must be refused with the length left unchanged.
        len = c.size - 1;
        EXPECT_EQ(COMMUTIL_RET_BUFFER_TOO_SMALL, c.fn(kAbc.data(), 3, out, &len));
        EXPECT_EQ(c.size - 1, len); /* left as it was */
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, c.fn(kAbc.data(), 3, out, nullptr));
        // A null message is refused even though its length is nonzero.
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, c.fn(nullptr, 3, out, &len));
    }
    uint64_t len = 32;
    uint8_t out[32];
    // Zero-length input is refused here, though the module itself accepts it (see
    // KeccakModuleAbsorbsAnySplit).
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_sha3(kAbc.data(), 0, out, &len)); /* Keccak: no empty input */
}

TEST(Hmac, PublishedVectors)
{
    struct Case {
        const char *name;
        HmacFn fn;
        Bytes key;
        Bytes data;
        const char *mac;
    };
    const Bytes hiThere = Text("Hi There"), jefeData = Text("what do ya want for nothing?");
    const Bytes bigKeyData = Text("Test Using Larger Than Block-Size Key - Hash Key First");
    const Case cases[] = {
        {"RFC 2202 1", CommUtil_hmac_sha1, Bytes(20, 0x0b), hiThere, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"RFC 2202 2", CommUtil_hmac_sha1, Text("Jefe"), jefeData, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"RFC 2202 6", CommUtil_hmac_sha1, Bytes(80, 0xaa), bigKeyData, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"RFC 4231 1 SHA-256", CommUtil_hmac_sha256, Bytes(20, 0x0b), hiThere,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"RFC 4231 2 SHA-256", CommUtil_hmac_sha256, Text("Jefe"), jefeData,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"RFC 4231 6 SHA-256", CommUtil_hmac_sha256, Bytes(131, 0xaa), bigKeyData,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"RFC 4231 1 SHA-512", CommUtil_hmac_sha512, Bytes(20, 0x0b), hiThere,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {"RFC 4231 2 SHA-512", CommUtil_hmac_sha512, Text("Jefe"), jefeData,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {"RFC 4231 6 SHA-512", CommUtil_hmac_sha512, Bytes(131, 0xaa), bigKeyData,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out[64];
        uint64_t len = sizeof(out);
        // len starts at the 64-byte capacity and comes back as the MAC size used to slice the
        // output.
        ASSERT_EQ(COMMUTIL_RET_OK, c.fn(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out, &len));
        EXPECT_EQ(c.mac, ToHex(Bytes(out, out + len)));
    }
}

TEST(Hmac, EmptyKeyLengthRulesAndRefusals)
{
    /* An empty key is a valid HMAC key, absent or not. */
    uint8_t a[32], b[32], dummy = 0;
    uint64_t aLen = 32, bLen = 32;
    // A null key with length 0 and a real pointer with length 0 must give the same MAC.
    ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_hmac_sha256(nullptr, 0, kAbc.data(), 3, a, &aLen));
    ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_hmac_sha256(&dummy, 0, kAbc.data(), 3, b, &bLen));
    EXPECT_EQ(Bytes(a, a + 32), Bytes(b, b + 32));
    EXPECT_EQ("fd7adb152c05ef80dccf50a1fa4c05d5a3ec6da95575fc312ae7c5d091836351", ToHex(Bytes(a, a + 32)));

    uint64_t len = 0;
    // A null output is a length query. HMAC-SHA-512 reports 64.
    EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_hmac_sha512(a, 32, kAbc.data(), 3, nullptr, &len));
    EXPECT_EQ(64u, len);
    // One byte short of a SHA-256 MAC, so the call is refused and len stays at 31.
    len = 31;
    EXPECT_EQ(COMMUTIL_RET_BUFFER_TOO_SMALL, CommUtil_hmac_sha256(a, 32, kAbc.data(), 3, b, &len));
    EXPECT_EQ(31u, len);
    len = 32;
    // Empty data is refused, unlike an empty key.
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_hmac_sha256(a, 32, kAbc.data(), 0, b, &len));
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_hmac_sha256(a, 32, nullptr, 3, b, &len));
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_hmac_sha256(a, 32, kAbc.data(), 3, b, nullptr));
    /* A key length without a key is refused rather than read from nowhere. */
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_hmac_sha256(nullptr, 16, kAbc.data(), 3, b, &len));
}

/* HMAC of each digest and key of a small set, made with OpenSSL's EVP_Q_mac
 * on a context of its own. */
Bytes ReferenceHmac(const char *digest, const Bytes &key, const Bytes &data)
{
    // EVP_Q_mac is a one-shot call, so no state carries over from the library's calls.
    uint8_t out[EVP_MAX_MD_SIZE];
    // len starts at 0, so a failed reference call, which is recorded by EXPECT_NE without
    // returning, yields an empty result.
    size_t len = 0;
    // Gives an empty key a non-null pointer.
    static const uint8_t none = 0;
    EXPECT_NE(nullptr, EVP_Q_mac(nullptr, "HMAC", nullptr, digest, nullptr, key.empty() ? &none : key.data(),
                                 key.size(), data.data(), data.size(), out, sizeof(out), &len));
    return Bytes(out, out + len);
}

struct HmacUse {
    const char *digest;
    HmacFn fn;
    Bytes key;
};

// The order makes each call change digest or key size relative to the call before it. The 65-byte
// key exceeds SHA-1's 64-byte block, and the 131-byte key exceeds SHA-512's 128-byte block, so
// both are hashed down first.
std::vector<HmacUse> HmacUses()
{
    return {
        {"SHA256", CommUtil_hmac_sha256, Pattern(32)},
        {"SHA256", CommUtil_hmac_sha256, Bytes()}, /* an empty key right after a non-empty one */
        {"SHA1", CommUtil_hmac_sha1, Bytes(20, 0x0b)},
        {"SHA512", CommUtil_hmac_sha512, Pattern(131)},
        {"SHA256", CommUtil_hmac_sha256, Bytes(1, 0x42)},
        {"SHA512", CommUtil_hmac_sha512, Bytes()},
        {"SHA1", CommUtil_hmac_sha1, Pattern(65)},
    };
}

/* Each call is keyed by its own key alone, whatever the calls before it on
 * the same thread used (the contexts are kept between calls). */
TEST(Hmac, EachCallUsesOnlyItsOwnKey)
{
    const Bytes data = Pattern(32);
    // In the second round the first entry follows the last entry of the first round, a pairing the
    // first round never has.
    for (int round = 0; round < 2; ++round) {
        for (const HmacUse &u : HmacUses()) {
            SCOPED_TRACE(std::string(u.digest) + " key of " + std::to_string(u.key.size()) + " bytes");
            uint8_t out[64];
            uint64_t len = sizeof(out);
            ASSERT_EQ(COMMUTIL_RET_OK,
                      u.fn(u.key.empty() ? nullptr : u.key.data(), u.key.size(), data.data(), 32, out, &len));
            EXPECT_EQ(ToHex(ReferenceHmac(u.digest, u.key, data)), ToHex(Bytes(out, out + len)));
        }
    }
}

/* Threads computing MACs with different digests and keys at once each get
 * their own answers. */
TEST(Hmac, ThreadsAtOnceGetTheirOwnMacs)
{
    const std::vector<HmacUse> uses = HmacUses();
    std::vector<Bytes> expected;
    for (size_t i = 0; i < uses.size(); ++i)
        expected.push_back(ReferenceHmac(uses[i].digest, uses[i].key, Pattern(40 + i)));
    // The counter is atomic because all six threads increment it.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // Threads share the tables by reference but copy t, which sets each thread's starting
        // offset.
        threads.emplace_back([&, t] {
            for (int n = 0; n < 300; ++n) {
                // Thread t starts at use t mod 7 and then cycles, so at any moment the threads are
                // running different digests and keys.
                const size_t i = static_cast<size_t>(t + n) % uses.size();
                const Bytes data = Pattern(40 + i);
                uint8_t out[64];
                uint64_t len = sizeof(out);
                const HmacUse &u = uses[i];
                if (u.fn(u.key.empty() ? nullptr : u.key.data(), u.key.size(), data.data(), data.size(), out, &len) !=
                        COMMUTIL_RET_OK ||
                    Bytes(out, out + len) != expected[i])
                    ++wrong;
            }
        });
    }
    // All threads are joined before the counter is read.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(0, wrong.load());
}

TEST(Pbkdf2, PublishedAndCrossCheckedVectors)
{
    struct Case {
        const char *name;
        // A PRF is any function with the HMAC signature, which is how the wrappers below can stand
        // in for the library's own HMACs.
        CommUtilPrf prf;
        uint64_t hLen;
        Bytes password;
        Bytes salt;
        uint32_t iterations;
        uint32_t keyBits;
        const char *key;
    };
    const Bytes password = Text("password"), salt = Text("salt");
    const Case cases[] = {
        {"RFC 6070 1", CommUtil_hmac_sha1, 20, password, salt, 1, 160, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"RFC 6070 2", CommUtil_hmac_sha1, 20, password, salt, 2, 160, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"RFC 6070 3", CommUtil_hmac_sha1, 20, password, salt, 4096, 160, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"RFC 6070 5", CommUtil_hmac_sha1, 20, Text("passwordPASSWORDpassword"),
         Text("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 4096, 200, "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {"RFC 6070 6", CommUtil_hmac_sha1, 20, Bytes{'p', 'a', 's', 's', 0, 'w', 'o', 'r', 'd'},
         Bytes{'s', 'a', 0, 'l', 't'}, 4096, 128, "56fa6aa75548099dcc37d7f03425e0c3"},
        /* Made with "openssl kdf ... PBKDF2": two SHA-256 blocks, and an empty salt. */
        {"SHA-256, 2 blocks", CommUtil_hmac_sha256, 32, password, salt, 3, 320,
         "ad35240ac683febfaf3cd49d845473fbbbaa2437f5f82d5a415ae00ac76c6bfccf9a9b8d6d2fe4a1"},
        {"SHA-512, empty salt", CommUtil_hmac_sha512, 64, password, Bytes(), 2, 512,
         "52b05e3b51893d18488808ece2a6b8bd4efcd00e48db982b03e5224d872aa523"
         "1f3e7784e08601c80f90ce44099f5be47cfac9a140b778b989ff5746b09d97ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Bits are rounded up to whole bytes. 200 bits becomes 25 bytes, 320 becomes 40, and 128
        // becomes 16.
        const size_t keyLen = (c.keyBits + 7) / 8;
        Bytes out(keyLen);
        uint64_t len = out.size();
        // An empty salt goes in as a null pointer with length 0, which is the combination the
        // refusal test contrasts with.
        ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_pbkdf2(c.prf, c.hLen, c.password.data(), c.password.size(),
                                                   c.salt.empty() ? nullptr : c.salt.data(), c.salt.size(),
                                                   c.iterations, c.keyBits, out.data(), &len));
        EXPECT_EQ(c.key, ToHex(out));
        // On success len comes back as the key length in bytes.
        EXPECT_EQ(keyLen, len);
    }
}

/* PRFs that compute the library's own HMACs but are other functions, so
 * that the derivation takes the generic road, one PRF call at a time. */
uint32_t OtherSha1(const uint8_t *k, uint64_t kl, const uint8_t *in, uint64_t il, uint8_t *out, uint64_t *ol)
{
    // This wrapper has the same output as CommUtil_hmac_sha1 but a different address, so a pointer
    // comparison cannot pick the OpenSSL path.
    return CommUtil_hmac_sha1(k, kl, in, il, out, ol);
}
uint32_t OtherSha256(const uint8_t *k, uint64_t kl, const uint8_t *in, uint64_t il, uint8_t *out, uint64_t *ol)
{
    return CommUtil_hmac_sha256(k, kl, in, il, out, ol);
}
uint32_t OtherSha512(const uint8_t *k, uint64_t kl, const uint8_t *in, uint64_t il, uint8_t *out, uint64_t *ol)
{
    return CommUtil_hmac_sha512(k, kl, in, il, out, ol);
}

/* With the library's own HMACs the derivation is OpenSSL's; it writes the
 * same bytes as the generic road: the key, the rest of its last block as far
 * as the capacity goes, and nothing beyond. */
TEST(Pbkdf2, OwnHmacPrfsWriteWhatTheGenericRoadWrites)
{
    // Each PRF is paired with its wrapper and its output length.
    const struct {
        CommUtilPrf own, other;
        uint64_t hLen;
    } prfs[] = {
        {CommUtil_hmac_sha1, OtherSha1, 20},
        {CommUtil_hmac_sha256, OtherSha256, 32},
        {CommUtil_hmac_sha512, OtherSha512, 64},
    };
    // Worked shapes: 161 bits needs 21 bytes and so reaches a second SHA-1 block. 200 bits needs
    // 25 bytes within a capacity of 30. 1032 bits needs exactly the 129-byte capacity. 1 bit with
    // capacity 1 is the smallest case.
    const struct {
        uint32_t keyBits;
        uint64_t capacity;
        uint32_t iterations;
        bool salt;
    } shapes[] = {
        {1, 1, 1, true},    {1, 150, 2, true},   {160, 150, 3, false},  {161, 150, 5, true},
        {200, 30, 2, true}, {512, 150, 1, true}, {1000, 150, 7, false}, {1032, 129, 1000, true},
    };
    const Bytes password{'p', 'a', 's', 's', 0, 'w', 'o', 'r', 'd'}, salt = Text("NaCl-salt");
    for (const auto &p : prfs) {
        for (const auto &sh : shapes) {
            SCOPED_TRACE("hLen " + std::to_string(p.hLen) + ", keyBits " + std::to_string(sh.keyBits) + ", capacity " +
                         std::to_string(sh.capacity) + ", iterations " + std::to_string(sh.iterations) +
                         (sh.salt ? "" : ", no salt"));
            // 160 bytes filled with 0xEE is more than any capacity here. Comparing the whole
            // buffers shows any byte either path writes beyond the key, including past the
            // capacity.
            Bytes fast(160, 0xEE), generic(160, 0xEE);
            // The capacity goes in as the length, and both calls must return the same value in it.
            uint64_t fastLen = sh.capacity, genericLen = sh.capacity;
            const uint8_t *s = sh.salt ? salt.data() : nullptr;
            const uint64_t sl = sh.salt ? salt.size() : 0;
            const uint32_t rcFast = CommUtil_pbkdf2(p.own, p.hLen, password.data(), password.size(), s, sl,
                                                    sh.iterations, sh.keyBits, fast.data(), &fastLen);
            const uint32_t rcGeneric = CommUtil_pbkdf2(p.other, p.hLen, password.data(), password.size(), s, sl,
                                                       sh.iterations, sh.keyBits, generic.data(), &genericLen);
            EXPECT_EQ(rcGeneric, rcFast);
            EXPECT_EQ(genericLen, fastLen);
            EXPECT_EQ(ToHex(generic), ToHex(fast));
        }
    }
}

TEST(Pbkdf2, LengthRulesAndRefusals)
{
    const Bytes password = Text("password"), salt = Text("salt");
    uint8_t out[64];
    // keyBits 1 rounds up to one byte, so a capacity of 0 is too small and len reports 1.
    uint64_t len = 0;
    /* keyBits 1 needs one byte; a zero capacity reports it. */
    EXPECT_EQ(COMMUTIL_RET_BUFFER_TOO_SMALL,
              CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, password.data(), 8, salt.data(), 4, 1, 1, out, &len));
    EXPECT_EQ(1u, len);
    // 200 bits needs 25 bytes, one more than the 24 offered.
    len = 24;
    EXPECT_EQ(COMMUTIL_RET_BUFFER_TOO_SMALL,
              CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, password.data(), 8, salt.data(), 4, 1, 200, out, &len));
    EXPECT_EQ(25u, len);

    struct Case {
        const char *what;
        uint32_t rc;
    };
    // Every case below runs while the array is initialised, left to right, and each starts from
    // this 64-byte capacity.
    len = sizeof(out);
    const Case cases[] = {
        {"null salt with a length",
         CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, password.data(), 8, nullptr, 4, 1, 160, out, &len)},
        {"no PRF", CommUtil_pbkdf2(nullptr, 20, password.data(), 8, salt.data(), 4, 1, 160, out, &len)},
        {"no password", CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, nullptr, 8, salt.data(), 4, 1, 160, out, &len)},
        {"empty password",
         CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, password.data(), 0, salt.data(), 4, 1, 160, out, &len)},
        {"zero iterations",
         CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, password.data(), 8, salt.data(), 4, 0, 160, out, &len)},
        {"zero key bits", CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, password.data(), 8, salt.data(), 4, 1, 0, out, &len)},
        {"zero hLen", CommUtil_pbkdf2(CommUtil_hmac_sha1, 0, password.data(), 8, salt.data(), 4, 1, 160, out, &len)},
        {"no output",
         CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, password.data(), 8, salt.data(), 4, 1, 160, nullptr, &len)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, c.rc);
    }
    /* A hLen below the PRF's output ends the derivation with the PRF's code. */
    EXPECT_EQ(COMMUTIL_RET_BUFFER_TOO_SMALL,
              CommUtil_pbkdf2(CommUtil_hmac_sha256, 20, password.data(), 8, salt.data(), 4, 1, 160, out, &len));
    /* A PRF that cannot fill hLen bytes ends it with a failure, not with a
     * block that is partly stale. */
    EXPECT_EQ(COMMUTIL_RET_FAIL,
              CommUtil_pbkdf2(CommUtil_hmac_sha1, 32, password.data(), 8, salt.data(), 4, 1, 256, out, &len));
}

TEST(Pbkdf2, LongerKeyExtendsTheShorterOne)
{
    /* Block 1 is the 160-bit key; the 200-bit key's block 2 is its own. */
    const Bytes password = Text("password"), salt = Text("salt");
    // 20 bytes holds one SHA-1 block. 25 bytes needs a second, partial block.
    uint8_t shortKey[20], longKey[25];
    uint64_t shortLen = 20, longLen = 25;
    ASSERT_EQ(COMMUTIL_RET_OK,
              CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, password.data(), 8, salt.data(), 4, 2, 160, shortKey, &shortLen));
    ASSERT_EQ(COMMUTIL_RET_OK,
              CommUtil_pbkdf2(CommUtil_hmac_sha1, 20, password.data(), 8, salt.data(), 4, 2, 200, longKey, &longLen));
    // Both keys use the same password, salt and iteration count, so their first blocks must be
    // identical.
    EXPECT_EQ(Bytes(shortKey, shortKey + 20), Bytes(longKey, longKey + 20));
    // This matches the two-iteration case in PublishedAndCrossCheckedVectors.
    EXPECT_EQ("ea600e44311f192490414fa62d3027f05da0c066", ToHex(Bytes(shortKey, shortKey + 20)));
}

TEST(Base64, Rfc4648Vectors)
{
    const char *const cases[][2] = {{"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
                                    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        const Bytes in = Text(c[0]);
        uint64_t len = 0;
        // A null output is a length query. The reported size includes the terminating NUL, so
        // "foob" encodes to 8 characters and reports 9.
        ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_EncodeBase64(in.data(), in.size(), nullptr, &len));
        EXPECT_EQ(strlen(c[1]) + 1, len);
        char text[16];
        len = sizeof(text);
        ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_EncodeBase64(in.data(), in.size(), text, &len));
        // The string comparison relies on the encoder writing that terminating NUL.
        EXPECT_STREQ(c[1], text);
        EXPECT_EQ(strlen(c[1]) + 1, len);

        uint8_t back[16];
        len = sizeof(back);
        // The decoder takes the text length without the NUL.
        ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_DecodeBase64(c[1], strlen(c[1]), back, &len));
        EXPECT_EQ(in, Bytes(back, back + len));
    }
}

TEST(Base64, LongInputIsOneLineAndRoundTrips)
{
    // 100 bytes make 34 groups of 3 input bytes, the last one padded, giving 136 characters plus
    // the NUL, or 137.
    const Bytes in = Pattern(100);
    char text[200];
    uint64_t len = sizeof(text);
    ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_EncodeBase64(in.data(), in.size(), text, &len));
    EXPECT_EQ(137u, len);
    EXPECT_EQ(136u, strlen(text));
    EXPECT_EQ(nullptr, strchr(text, '\n'));
    // 136 is exactly the text length, but the NUL also needs room, so the call is refused and the
    // needed 137 is reported.
    len = 136;
    EXPECT_EQ(COMMUTIL_RET_BUFFER_TOO_SMALL, CommUtil_EncodeBase64(in.data(), in.size(), text, &len));
    EXPECT_EQ(137u, len);

    /* The decoder skips line breaks and white space. */
    std::string wrapped(text);
    // The space goes in after the newline, so the newline moves from offset 64 to offset 65.
    wrapped.insert(64, "\n");
    wrapped.insert(10, " ");
    uint8_t back[100];
    len = sizeof(back);
    ASSERT_EQ(COMMUTIL_RET_OK, CommUtil_DecodeBase64(wrapped.data(), wrapped.size(), back, &len));
    EXPECT_EQ(in, Bytes(back, back + len));
}

TEST(Base64, DecodingRefusals)
{
    struct Case {
        const char *text;
        uint32_t rc;
    };
    // Incomplete groups of 7 and 5 characters are refused like a character outside the alphabet,
    // with the update-step code.
    const Case cases[] = {
        {"Zm9v!mFy", COMMUTIL_RET_CRYPTO_UPDATE_FAIL}, /* outside the alphabet */
        {"Zm9vYmF", COMMUTIL_RET_CRYPTO_UPDATE_FAIL},  /* incomplete last group */
        {"Zm9vY", COMMUTIL_RET_CRYPTO_UPDATE_FAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[16];
        uint64_t len = sizeof(out);
        EXPECT_EQ(c.rc, CommUtil_DecodeBase64(c.text, strlen(c.text), out, &len));
    }
    // "Zm9v" decodes to 3 bytes, one more than this buffer holds, so the call is refused and the
    // needed 3 is reported.
    uint8_t out[2];
    uint64_t len = sizeof(out);
    EXPECT_EQ(COMMUTIL_RET_BUFFER_TOO_SMALL, CommUtil_DecodeBase64("Zm9v", 4, out, &len));
    EXPECT_EQ(3u, len);
    len = 0;
    EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_DecodeBase64("Zm9v", 4, nullptr, &len));
    EXPECT_EQ(3u, len);
    // Zero-length text is refused for decoding. Zero-length input is refused for encoding too,
    // even as a length query.
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_DecodeBase64("Zm9v", 0, out, &len));
    EXPECT_EQ(COMMUTIL_RET_ARGUMENTBAD, CommUtil_EncodeBase64(out, 0, nullptr, &len));
}

}  // namespace
