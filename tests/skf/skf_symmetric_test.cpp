// SKF key session keys, block ciphers, MACs and digests through the flat
// functions: every result equals OpenSSL doing the same on the host (SM4 in
// ECB, CBC, CFB and OFB, one-shot and in parts; the SM4 CBC-MAC; SM3,
// SHA-1, SHA-256 and SM3 with the signer's Z), the command layouts, and
// the raw command pass-through.
#include <gtest/gtest.h>

#include "SkfOpenSsl.h"
#include "SkfRig.h"

namespace skftest {
namespace {

using skfsim::Hash;
using skfsim::Sm4Mode;

// Each test gets a fresh simulated key holding an application and a container, with an SM4 session
// key imported under SGD_SM4_ECB. Its handle kh is also used later with CBC, CFB and OFB, so the
// mode a session key runs in is chosen at init, not at import.
class SkfSymmetric : public ::testing::Test {
protected:
    SkfKey k;
    AppAndContainer ac;
    // Sixteen ASCII bytes make the 128-bit SM4 key, and the IV below is one 16-byte block.
    const Bytes key = bytesOf("0123456789abcdef");
    const Bytes iv = bytesOf("fedcba9876543210");
    // Stays zero until SetUp's import writes the handle the key returned.
    uint16_t kh = 0;
    void SetUp() override
    {
        ac = makeContainer(k);
        // An ASSERT in SetUp stops the test before its body runs, so no test works with an unset
        // kh.
        ASSERT_EQ(COSAPI_SKF_ImportSymmKey(k.handle, nullptr, ac.app, ac.con, SGD_SM4_ECB, key.data(), key.size(), &kh),
                  COSAPI_RET_OK);
    }
    // Makes one init call and then one Encrypt or Decrypt call. len goes in as the buffer size and
    // comes back as the count written, and the buffer is cut to that count. The buffer has 16
    // bytes more than the input, room for one padding block.
    Bytes oneShot(bool encrypt, uint32_t alg, bool padding, const Bytes &data)
    {
        // ECB takes no IV, so it gets a null pointer and a length of zero.
        const uint8_t *ivp = alg == SGD_SM4_ECB ? nullptr : iv.data();
        const uint64_t ivLen = alg == SGD_SM4_ECB ? 0 : iv.size();
        auto init = encrypt ? COSAPI_SKF_EncryptInit : COSAPI_SKF_DecryptInit;
        auto run = encrypt ? COSAPI_SKF_Encrypt : COSAPI_SKF_Decrypt;
        // This helper returns a value, so EXPECT is used: gtest's ASSERT macros only compile in
        // functions returning void. Padding goes as 1 or 0, and the feedback bit length as 0.
        EXPECT_EQ(init(k.handle, nullptr, ac.app, ac.con, kh, alg, ivp, ivLen, padding ? 1 : 0, 0), COSAPI_RET_OK);
        Bytes out(data.size() + 16);
        uint64_t len = out.size();
        EXPECT_EQ(run(k.handle, nullptr, ac.app, ac.con, kh, data.data(), data.size(), out.data(), &len),
                  COSAPI_RET_OK);
        out.resize(len);
        return out;
    }
    // Makes one init call, Update calls on `part`-byte pieces, and a Final call that flushes what
    // the key still buffers. The output of every call is joined in order. For example, 100 bytes
    // in parts of 37 give updates of 37, 37 and 26 bytes.
    Bytes inParts(bool encrypt, uint32_t alg, bool padding, const Bytes &data, size_t part)
    {
        auto init = encrypt ? COSAPI_SKF_EncryptInit : COSAPI_SKF_DecryptInit;
        auto update = encrypt ? COSAPI_SKF_EncryptUpdate : COSAPI_SKF_DecryptUpdate;
        auto final = encrypt ? COSAPI_SKF_EncryptFinal : COSAPI_SKF_DecryptFinal;
        // The literal 16 here equals iv.size(), which oneShot passes.
        EXPECT_EQ(init(k.handle, nullptr, ac.app, ac.con, kh, alg, alg == SGD_SM4_ECB ? nullptr : iv.data(),
                       alg == SGD_SM4_ECB ? 0 : 16, padding ? 1 : 0, 0),
                  COSAPI_RET_OK);
        Bytes result;
        for (size_t at = 0; at < data.size(); at += part) {
            // The last piece takes whatever is left when the data is not a multiple of `part`.
            const size_t n = std::min(part, data.size() - at);
            // An update may hand back more than it took, releasing bytes held from earlier pieces,
            // so each buffer gets one spare block.
            Bytes out(n + 16);
            uint64_t len = out.size();
            EXPECT_EQ(update(k.handle, nullptr, ac.app, ac.con, kh, data.data() + at, n, out.data(), &len),
                      COSAPI_RET_OK);
            result.insert(result.end(), out.begin(), out.begin() + len);
        }
        // Two blocks of room for Final, which may return a buffered partial block completed with
        // padding.
        Bytes out(32);
        uint64_t len = out.size();
        // Final is given no data of its own. Everything went through the updates.
        EXPECT_EQ(final(k.handle, nullptr, ac.app, ac.con, kh, nullptr, 0, out.data(), &len), COSAPI_RET_OK);
        result.insert(result.end(), out.begin(), out.begin() + len);
        return result;
    }
};

TEST_F(SkfSymmetric, Sm4ModesEqualOpenSsl)
{
    struct Case {
        uint32_t alg;
        Sm4Mode mode;
        bool padding;
        size_t size;
    };
    // The padded ECB and CBC cases use lengths that are not whole blocks (61, 100). The unpadded
    // ones use whole blocks (64, 48). CFB and OFB run unpadded on 77 and 1000 bytes.
    const Case cases[] = {{SGD_SM4_ECB, Sm4Mode::Ecb, false, 64}, {SGD_SM4_ECB, Sm4Mode::Ecb, true, 61},
                          {SGD_SM4_CBC, Sm4Mode::Cbc, false, 48}, {SGD_SM4_CBC, Sm4Mode::Cbc, true, 100},
                          {SGD_SM4_CFB, Sm4Mode::Cfb, false, 77}, {SGD_SM4_OFB, Sm4Mode::Ofb, false, 1000}};
    for (const Case &c : cases) {
        // On failure, gtest prints the algorithm identifier of the case that failed.
        SCOPED_TRACE(c.alg);
        const Bytes data = skfsim::randomBytes(c.size);
        const Bytes expected = skfsim::sm4(c.mode, key, c.mode == Sm4Mode::Ecb ? Bytes() : iv, data, c.padding, true);
        // An empty reference stops this case before any comparison is made with it.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(oneShot(true, c.alg, c.padding, data), expected);
        // Parts of 37 bytes are two blocks plus five, so every update splits a block across calls.
        EXPECT_EQ(inParts(true, c.alg, c.padding, data, 37), expected);
        EXPECT_EQ(oneShot(false, c.alg, c.padding, expected), data);
        // Decrypting in parts of 16 feeds exactly one block to each update.
        EXPECT_EQ(inParts(false, c.alg, c.padding, expected, 16), data);
    }
}

// The simulated key offers SM4 alone: the SM1 and SSF33 identifiers travel
// unchanged and the key's refusal comes back as "not supported".
TEST_F(SkfSymmetric, OnlySm4IsOffered)
{
    uint16_t other = 0;
    for (uint32_t alg : {0x101u, 0x102u, 0x201u, 0x208u}) {
        EXPECT_EQ(COSAPI_SKF_ImportSymmKey(k.handle, nullptr, ac.app, ac.con, alg, key.data(), key.size(), &other),
                  COSAPI_RET_NOT_SUPPORTED);
        // sent() holds the commands as hex. Its first 14 digits are CLA, INS, P1, P2 and the
        // three-byte Lc, and the next 8 are the application and container words. The 8 digits
        // after those are the algorithm word, which must equal the identifier passed in.
        EXPECT_EQ(k.sent().back().substr(14 + 8, 8), keysim::hex(be32(alg)));
    }
    // An init naming one of these algorithms on the existing handle is refused as well.
    EXPECT_EQ(COSAPI_SKF_EncryptInit(k.handle, nullptr, ac.app, ac.con, kh, 0x102, iv.data(), 16, 0, 0),
              COSAPI_RET_NOT_SUPPORTED);
}

TEST_F(SkfSymmetric, CommandLayouts)
{
    // The model answers INS A6 with 16 bytes, so layouts can be checked with the made-up handles
    // 1, 2 and 3.
    k.model.override(0xA6, keysim::answer(Bytes(16, 1)));
    const Bytes data(16, 0xDD);
    Bytes out(16);
    uint64_t len = out.size();
    ASSERT_EQ(COSAPI_SKF_Encrypt(k.handle, nullptr, 1, 2, 3, data.data(), data.size(), out.data(), &len),
              COSAPI_RET_OK);
    // The Lc is 000016 = 22, the 6 header bytes 0001 0002 0003 plus 16 data bytes, followed by an
    // Le of 0000.
    EXPECT_EQ(k.sent().back(), "80A60000000016000100020003" + keysim::hex(data) + "0000");
    k.model.override(0xAE, keysim::answer(Bytes(16, 1)));
    ASSERT_EQ(COSAPI_SKF_Decrypt(k.handle, nullptr, 1, 2, 3, data.data(), data.size(), out.data(), &len),
              COSAPI_RET_OK);
    // Decrypt has the same header under INS AE and no trailing Le.
    EXPECT_EQ(k.sent().back(), "80AE0000000016000100020003" + keysim::hex(data));
    k.model.override(0xAA, keysim::answer(Bytes{}));
    ASSERT_EQ(COSAPI_SKF_EncryptFinal(k.handle, nullptr, 1, 2, 3, nullptr, 0, out.data(), &len), COSAPI_RET_OK);
    // With no data, Lc is 000006, the header alone, and no Le follows.
    EXPECT_EQ(k.sent().back(), "80AA0000000006000100020003");

    // Init: IV length and IV, padding as a flag, feedback bit length.
    k.model.override(0xA4, keysim::status(0x9000));
    ASSERT_EQ(COSAPI_SKF_EncryptInit(k.handle, nullptr, 1, 2, 3, SGD_SM4_ECB, nullptr, 0, 5, 0x80), COSAPI_RET_OK);
    // Lc 0x14 = 20 is 6 header bytes, 4 for the algorithm, 2 for an IV length of 0000 with no IV
    // bytes, 4 for padding and 4 for feedback. The padding argument 5 goes out as 00000001, while
    // 0x80 goes out unchanged.
    EXPECT_EQ(k.sent().back(), "80A40000000014000100020003"
                               "00000401"
                               "0000"
                               "00000001"
                               "00000080");
    // Each call below must be refused before any APDU is built, so the count of sent commands must
    // not move.
    const size_t before = k.sentCount();
    // A nonzero IV length with a null IV, for both inits.
    EXPECT_EQ(COSAPI_SKF_EncryptInit(k.handle, nullptr, 1, 2, 3, SGD_SM4_CBC, nullptr, 16, 0, 0),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_DecryptInit(k.handle, nullptr, 1, 2, 3, SGD_SM4_CBC, nullptr, 16, 0, 0),
              COSAPI_RET_ARGUMENTBAD);
    // A null data pointer with a length, then a null output-length pointer.
    EXPECT_EQ(COSAPI_SKF_Encrypt(k.handle, nullptr, 1, 2, 3, nullptr, 16, out.data(), &len), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_EncryptUpdate(k.handle, nullptr, 1, 2, 3, data.data(), 16, out.data(), nullptr),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.sentCount(), before);
}

TEST_F(SkfSymmetric, SetSymmKeyAndDestroy)
{
    uint16_t kh2 = 0;
    const Bytes key2(16, 0x6B);
    ASSERT_EQ(COSAPI_SKF_SetSymmKey(k.handle, nullptr, ac.app, ac.con, SGD_SM4_CBC, key2.data(), key2.size(), &kh2),
              COSAPI_RET_OK);
    EXPECT_EQ(k.sent().back(),
              "808C0000000018" + keysim::hex(concat({be16(ac.app), be16(ac.con), be32(0x402), key2})) + "0002");
    EXPECT_EQ(k.model.sessionKey(kh2), key2);
    ASSERT_EQ(COSAPI_SKF_DestroySessionKey(k.handle, nullptr, ac.app, ac.con, kh2), COSAPI_RET_OK);
    EXPECT_EQ(k.sent().back(),
              "80C40000000006" + keysim::hex(concat({be16(ac.app), be16(ac.con), be16(kh2)})) + "0000");
    // After destroy, the model no longer holds a key under that handle.
    EXPECT_TRUE(k.model.sessionKey(kh2).empty());

    // A handle answer of one byte is refused.
    k.model.override(0xA2, keysim::answer(Bytes{1}));
    // A one-byte handle answer, and below an empty one to INS A0, are both refused because the
    // handle needs two bytes.
    EXPECT_EQ(COSAPI_SKF_ImportSymmKey(k.handle, nullptr, ac.app, ac.con, SGD_SM4_ECB, key2.data(), key2.size(), &kh2),
              COSAPI_RET_RECEIVE_DATA_INVALID);
    k.model.override(0xA0, keysim::answer(Bytes{}));
    EXPECT_EQ(COSAPI_SKF_ImportSessionKey(k.handle, nullptr, ac.app, ac.con, SGD_SM4_ECB, 0, 0, key2.data(),
                                          key2.size(), &kh2),
              COSAPI_RET_RECEIVE_DATA_INVALID);
}

TEST_F(SkfSymmetric, EccWrappedSessionKeyLayout)
{
    const Bytes c1(64, 0xC1), c3(32, 0xC3), c2(16, 0xC2);
    // raw is laid out as C1 (64 bytes), C3 (32) and C2 (16).
    const Bytes raw = concat({c1, c3, c2});
    k.model.override(0xA0, keysim::answer(Bytes{0x00, 0x09}));
    uint16_t got = 0;
    ASSERT_EQ(COSAPI_SKF_ImportSessionKey(k.handle, nullptr, 1, 2, SGD_SM4_ECB, 1, 256, raw.data(), raw.size(), &got),
              COSAPI_RET_OK);
    EXPECT_EQ(got, 9);
    EXPECT_EQ(k.sent().back(),
              "80A00000000084" +
                  keysim::hex(concat({{0, 1, 0, 2}, be32(0x401), be32(0x78), be32(0x100), c1, c3, be32(16), c2})));
}

TEST_F(SkfSymmetric, MacEqualsTheLastCbcBlock)
{
    uint16_t macKey = 0;
    ASSERT_EQ(COSAPI_SKF_ImportSymmKey(k.handle, nullptr, ac.app, ac.con, SGD_SM4_MAC, key.data(), key.size(), &macKey),
              COSAPI_RET_OK);
    const Bytes data = skfsim::randomBytes(100);
    for (bool padding : {true, false}) {
        // Without padding the input must be whole blocks, so only the first 96 bytes (six blocks)
        // are used.
        const Bytes input = padding ? data : Bytes(data.begin(), data.begin() + 96);
        const Bytes expected = skfsim::sm4CbcMac(key, iv, input, padding);
        ASSERT_EQ(COSAPI_SKF_MACInit(k.handle, nullptr, ac.app, ac.con, macKey, SGD_SM4_MAC, iv.data(), iv.size(),
                                     padding ? 1 : 0, 0),
                  COSAPI_RET_OK);
        Bytes mac(16);
        uint64_t len = mac.size();
        ASSERT_EQ(
            COSAPI_SKF_MAC(k.handle, nullptr, ac.app, ac.con, macKey, input.data(), input.size(), mac.data(), &len),
            COSAPI_RET_OK);
        EXPECT_EQ(mac, expected);
        // The last four hex digits are the Le, asking for 16 bytes.
        EXPECT_EQ(k.sent().back().substr(k.sent().back().size() - 4), "0010");  // Le 16

        ASSERT_EQ(COSAPI_SKF_MACInit(k.handle, nullptr, ac.app, ac.con, macKey, SGD_SM4_MAC, iv.data(), iv.size(),
                                     padding ? 1 : 0, 0),
                  COSAPI_RET_OK);
        ASSERT_EQ(COSAPI_SKF_MACUpdate(k.handle, nullptr, ac.app, ac.con, macKey, input.data(), 40), COSAPI_RET_OK);
        len = mac.size();
        // The first 40 bytes go through MACUpdate. The remaining 60 bytes (56 without padding)
        // ride in MACFinal's own data.
        ASSERT_EQ(COSAPI_SKF_MACFinal(k.handle, nullptr, ac.app, ac.con, macKey, input.data() + 40, input.size() - 40,
                                      mac.data(), &len),
                  COSAPI_RET_OK);
        EXPECT_EQ(mac, expected);
    }
}

// A MAC init with an IV length but no IV would send a length without the
// bytes it announces: refused before anything is sent, like the cipher
// inits.
TEST_F(SkfSymmetric, MacInitRefusesAnIvLengthWithoutIv)
{
    const size_t before = k.sentCount();
    EXPECT_EQ(COSAPI_SKF_MACInit(k.handle, nullptr, ac.app, ac.con, kh, SGD_SM4_MAC, nullptr, 16, 1, 0),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.sentCount(), before);
    k.model.override(0xBC, keysim::status(0x9000));
    EXPECT_EQ(COSAPI_SKF_MACInit(k.handle, nullptr, 1, 2, 3, SGD_SM4_MAC, nullptr, 0, 0, 0), COSAPI_RET_OK);
    // Lc 20 carries the algorithm word, an IV length of 0000 with no IV bytes, and padding and
    // feedback both zero.
    EXPECT_EQ(k.sent().back(), "80BC0000000014000100020003"
                               "00000410"
                               "0000"
                               "00000000"
                               "00000000");
}

TEST_F(SkfSymmetric, DigestsEqualOpenSsl)
{
    const Bytes data = skfsim::randomBytes(5000);
    struct Case {
        uint32_t alg;
        Hash hash;
        const char *p2;
        uint64_t len;
    };
    // p2 is the hex digits DigestInit must put in P2, and len is the digest size expected back.
    const Case cases[] = {
        {SGD_SM3, Hash::Sm3, "01", 32}, {SGD_SHA1, Hash::Sha1, "02", 20}, {SGD_SHA256, Hash::Sha256, "03", 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.p2);
        const Bytes expected = skfsim::digest(c.hash, data);
        ASSERT_EQ(COSAPI_SKF_DigestInit(k.handle, nullptr, c.alg, 0, nullptr, 0, nullptr, 0), COSAPI_RET_OK);
        // With no public key or ID, the init carries Lc 000000 and no data.
        EXPECT_EQ(k.sent().back(), std::string("80B400") + c.p2 + "000000");
        Bytes out(32);
        uint64_t len = out.size();
        ASSERT_EQ(COSAPI_SKF_Digest(k.handle, nullptr, c.alg, data.data(), data.size(), out.data(), &len),
                  COSAPI_RET_OK);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + len), expected);
        EXPECT_EQ(k.sent().back().substr(0, 8), "80B60000");  // the algorithm is not sent again

        ASSERT_EQ(COSAPI_SKF_DigestInit(k.handle, nullptr, c.alg, 0, nullptr, 0, nullptr, 0), COSAPI_RET_OK);
        // 1234 + 3000 = 4234 bytes go through updates, and the final call carries the remaining
        // 766.
        ASSERT_EQ(COSAPI_SKF_DigestUpdate(k.handle, nullptr, data.data(), 1234), COSAPI_RET_OK);
        ASSERT_EQ(COSAPI_SKF_DigestUpdate(k.handle, nullptr, data.data() + 1234, 3000), COSAPI_RET_OK);
        len = out.size();
        ASSERT_EQ(
            COSAPI_SKF_DigestFinal(k.handle, nullptr, c.alg, data.data() + 4234, data.size() - 4234, out.data(), &len),
            COSAPI_RET_OK);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + len), expected);
    }
    const size_t before = k.sentCount();
    Bytes out(32);
    uint64_t len = out.size();
    // Algorithm values 3 and 8 are refused for digests, as is a null length pointer at Final, all
    // before sending.
    EXPECT_EQ(COSAPI_SKF_Digest(k.handle, nullptr, 3, data.data(), 10, out.data(), &len), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_DigestInit(k.handle, nullptr, 8, 0, nullptr, 0, nullptr, 0), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_DigestFinal(k.handle, nullptr, SGD_SM3, nullptr, 0, out.data(), nullptr),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.sentCount(), before);
}

TEST_F(SkfSymmetric, Sm3WithTheSignersZ)
{
    modsim::Sm2KeyPair signer;
    const Bytes pub = signer.publicKey();
    const Bytes id = bytesOf("1234567812345678");
    const Bytes msg = bytesOf("abc");
    ASSERT_EQ(COSAPI_SKF_DigestInit(k.handle, nullptr, SGD_SM3, 256, pub.data(), pub.size(), id.data(), id.size()),
              COSAPI_RET_OK);
    Bytes e(32);
    uint64_t len = e.size();
    ASSERT_EQ(COSAPI_SKF_Digest(k.handle, nullptr, SGD_SM3, msg.data(), msg.size(), e.data(), &len), COSAPI_RET_OK);
    // The value e a signer of msg with that ID signs: a signature OpenSSL
    // makes over msg with the ID (computing Z itself) verifies against the
    // key's digest.
    const Bytes sig = opensslSignWithId(signer, id, msg);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_TRUE(skfsim::sm2VerifyDigest(pub, e, sig));
    // The plain SM3 of msg fails against the same signature, so Z really went into e.
    EXPECT_FALSE(skfsim::sm2VerifyDigest(pub, skfsim::digest(Hash::Sm3, msg), sig));

    // A public key without an ID sends no data.
    ASSERT_EQ(COSAPI_SKF_DigestInit(k.handle, nullptr, SGD_SHA256, 256, pub.data(), pub.size(), nullptr, 0),
              COSAPI_RET_OK);
    EXPECT_EQ(k.sent().back(), "80B40003000000");
}

// A data field longer than the 16-bit Lc carries is refused where the APDU
// is built; nothing reaches the key.
TEST_F(SkfSymmetric, DataBeyondTheSixteenBitLcIsRefused)
{
    // 65536 bytes is one more than a 16-bit Lc can state.
    const Bytes big(65536, 0x5A);
    Bytes out(70000);
    uint64_t len = out.size();
    const size_t before = k.sentCount();
    // 65530 bytes and the 6-byte header make 65536.
    EXPECT_EQ(COSAPI_SKF_Encrypt(k.handle, nullptr, ac.app, ac.con, kh, big.data(), 65530, out.data(), &len),
              COSAPI_RET_ARGUMENTBAD);
    // For DigestUpdate the data alone is 65536 bytes.
    EXPECT_EQ(COSAPI_SKF_DigestUpdate(k.handle, nullptr, big.data(), 65536), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.sentCount(), before);
}

TEST_F(SkfSymmetric, RawCommandsPassStatusWordsThrough)
{
    const Bytes cmd{0x80, 0xCA, 0x00, 0x00, 0x00, 0x00, 0x00};
    k.model.override(0xCA, keysim::answer(Bytes{0x12}, 0x6A82));
    uint64_t len = 0;
    // A null output buffer asks only for the length: 3 is the one data byte plus the two-byte
    // status word. The status 6A82 is returned as data, not turned into an error.
    ASSERT_EQ(COSAPI_SKF_SendCmd(k.handle, nullptr, cmd.data(), cmd.size(), nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 3u);
    k.model.override(0xCA, keysim::answer(Bytes{0x12}, 0x6A82));
    Bytes out(3);
    ASSERT_EQ(COSAPI_SKF_SendCmd(k.handle, nullptr, cmd.data(), cmd.size(), out.data(), &len), COSAPI_RET_OK);
    // The status word follows the data bytes.
    EXPECT_EQ(out, (Bytes{0x12, 0x6A, 0x82}));
    EXPECT_EQ(k.hid().lastMarker(), 0xD0);
    // A null command with a length of 7 and a null length pointer are both refused.
    EXPECT_EQ(COSAPI_SKF_SendCmd(k.handle, nullptr, nullptr, 7, out.data(), &len), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_SendCmd(k.handle, nullptr, cmd.data(), cmd.size(), out.data(), nullptr),
              COSAPI_RET_ARGUMENTBAD);
}

}  // namespace
}  // namespace skftest
