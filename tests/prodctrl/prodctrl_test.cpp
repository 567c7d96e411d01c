// The production-control keys' API through the transport function list:
// counters, symmetric operations checked against OpenSSL with the key's own
// keys, the RSA public key and signatures checked on the host, a host-made
// signature verified by the key, the secure-data operations, what the V380
// does not offer, and every length refused before the first APDU.
#include <gtest/gtest.h>

#include <cstring>

#include "ProdCtrlRig.h"
#include "proto/ProtoCodecs.h"

namespace prodctrltest {
namespace {

std::string hexOf(const Bytes &b)
{
    return protosim::hexDigits(b);
}

TEST(ProdCtrl, UsageCountersAreReadAsBigEndianWords)
{
    SeamKey k(COSTYPE_CCID_PRODCTRL_COMMON, ProdCtrlKey::Model::Common);
    k.key.setCounter(0, 258);
    k.key.setCounter(1, 0x01020304);
    uint64_t count = 0;
    ASSERT_EQ(COSAPI_ProdCtrl_GetUsageCount(k.handle, nullptr, 0, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 258u);
    ASSERT_EQ(COSAPI_ProdCtrl_GetUsageCount(k.handle, nullptr, 1, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 0x01020304u);
    EXPECT_EQ(hexOf(k.key.apdus().back()), "00B1010004");
    EXPECT_EQ(COSAPI_ProdCtrl_GetUsageCount(k.handle, nullptr, 2, &count), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_ProdCtrl_GetUsageCount(k.handle, nullptr, 0, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.key.apdus().size(), 2u);
}

// A counter answer must bring its 4 bytes.
TEST(ProdCtrl, ShortCounterAnswerIsRefused)
{
    SeamKey k(COSTYPE_CCID_PRODCTRL_COMMON, ProdCtrlKey::Model::Common);
    k.key.answerNext({0x01, 0x02, 0x90, 0x00});
    uint64_t count = 77;
    EXPECT_EQ(COSAPI_ProdCtrl_GetUsageCount(k.handle, nullptr, 0, &count), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(count, 77u);
}

// 3DES and AES-256 under the key's keys; opMode and keyIndex are not sent.
TEST(ProdCtrl, SymmetricOperationsUseTheKeysInside)
{
    SeamKey k(COSTYPE_CCID_PRODCTRL_COMMON, ProdCtrlKey::Model::Common);
    Bytes in(32);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = uint8_t(i * 3);
    Bytes out(64);
    uint64_t len = out.size();
    ASSERT_EQ(COSAPI_ProdCtrl_3DES(k.handle, nullptr, 1, 5, in.data(), in.size(), out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), ecb(EVP_des_ede3_ecb(), k.key.des3Key(), in));
    len = out.size();
    ASSERT_EQ(COSAPI_ProdCtrl_3DES(k.handle, nullptr, 0, 0, in.data(), in.size(), out.data(), &len), COSAPI_RET_OK);
    const std::vector<Bytes> apdus = k.key.apdus();
    EXPECT_EQ(apdus[0], apdus[1]) << "opMode and keyIndex do not travel";
    EXPECT_EQ(hexOf(Bytes(apdus[0].begin(), apdus[0].begin() + 5)), "80B2000020");

    len = out.size();
    ASSERT_EQ(COSAPI_ProdCtrl_AES256(k.handle, nullptr, 0, 0, in.data(), in.size(), out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), ecb(EVP_aes_256_ecb(), k.key.aesKey(), in));

    len = 0;
    ASSERT_EQ(COSAPI_ProdCtrl_AES256(k.handle, nullptr, 0, 0, in.data(), in.size(), nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 32u);
    len = 31;
    EXPECT_EQ(COSAPI_ProdCtrl_AES256(k.handle, nullptr, 0, 0, in.data(), in.size(), out.data(), &len),
              COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 31u);
    EXPECT_EQ(COSAPI_ProdCtrl_AES256(k.handle, nullptr, 0, 0, in.data(), 15, out.data(), &len),
              COSAPI_RET_DATA_LEN_ERROR)
        << "the key's own refusal of a partial block";
}

// The public key and a signature, checked with OpenSSL on the host; a
// buffer one byte short is refused after both halves were read.
TEST(ProdCtrl, KeySignatureVerifiesOnTheHost)
{
    SeamKey k(COSTYPE_CCID_PRODCTRL_COMMON, ProdCtrlKey::Model::Common);
    Bytes modulus(256);
    uint64_t len = modulus.size();
    ASSERT_EQ(COSAPI_ProdCtrl_RSAGetPubKey(k.handle, nullptr, 1, modulus.data(), &len), COSAPI_RET_OK);
    ASSERT_EQ(len, 256u);
    EXPECT_EQ(hexOf(k.key.apdus()[0]), "00B3010000");
    EXPECT_EQ(hexOf(k.key.apdus()[1]), "80C2000000");
    osslptr::PkeyPtr pub = rsaPublicKey(modulus);
    ASSERT_TRUE(pub);

    const Bytes digest = digestInfo("a production batch");
    Bytes sig(256);
    len = sig.size();
    ASSERT_EQ(COSAPI_ProdCtrl_RSAPrvSign(k.handle, nullptr, 1, digest.data(), digest.size(), sig.data(), &len),
              COSAPI_RET_OK);
    EXPECT_TRUE(rsaVerifies(pub.get(), digest, sig));
    EXPECT_FALSE(rsaVerifies(pub.get(), digestInfo("another batch"), sig));
    EXPECT_EQ(k.key.counter(1), 1u);

    const size_t before = k.key.apdus().size();
    len = 255;
    EXPECT_EQ(COSAPI_ProdCtrl_RSAGetPubKey(k.handle, nullptr, 1, modulus.data(), &len), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 255u);
    EXPECT_EQ(k.key.apdus().size(), before + 2);
    len = 0;
    EXPECT_EQ(COSAPI_ProdCtrl_RSAGetPubKey(k.handle, nullptr, 1, nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 256u);
}

// A signature made on the host with a key pair the key holds is verified by
// the key: the data, then 128 signature bytes in each of two steps.
TEST(ProdCtrl, HostSignatureIsVerifiedByTheKey)
{
    SeamKey k(COSTYPE_CCID_PRODCTRL_COMMON, ProdCtrlKey::Model::Common);
    osslptr::PkeyPtr hostKey(EVP_RSA_gen(2048));
    ASSERT_TRUE(hostKey);
    k.key.installKeyPair(3, hostKey.get());
    const Bytes digest = digestInfo("firmware 4.01");
    Bytes sig = rsaSign(hostKey.get(), digest);
    ASSERT_EQ(sig.size(), 256u);
    EXPECT_EQ(COSAPI_ProdCtrl_RSAPubVerify(k.handle, nullptr, 3, digest.data(), digest.size(), sig.data(), sig.size()),
              COSAPI_RET_OK);
    const std::vector<Bytes> apdus = k.key.apdus();
    ASSERT_EQ(apdus.size(), 3u);
    EXPECT_EQ(hexOf(Bytes(apdus[0].begin(), apdus[0].begin() + 5)), "00A6030033");
    EXPECT_EQ(hexOf(Bytes(apdus[1].begin(), apdus[1].begin() + 5)), "00A6030180");
    EXPECT_EQ(hexOf(Bytes(apdus[2].begin(), apdus[2].begin() + 5)), "00A6030280");
    sig[100] ^= 0x01;
    EXPECT_EQ(COSAPI_ProdCtrl_RSAPubVerify(k.handle, nullptr, 3, digest.data(), digest.size(), sig.data(), sig.size()),
              COSAPI_RET_DEV_SW_6988);
}

// A half of the wrong length is refused and nothing is handed out: the
// public key's first answer a byte short, a signature's second half a byte
// long.
TEST(ProdCtrl, RsaHalvesOfTheWrongLengthAreRefused)
{
    SeamKey k(COSTYPE_CCID_PRODCTRL_COMMON, ProdCtrlKey::Model::Common);
    auto withStatus = [](Bytes data) {
        data.push_back(0x90);
        data.push_back(0x00);
        return data;
    };
    Bytes out(256, 0xEE);
    uint64_t len = out.size();
    k.key.answerNextOf(0xB3, withStatus(Bytes(131, 0x11)));
    EXPECT_EQ(COSAPI_ProdCtrl_RSAGetPubKey(k.handle, nullptr, 1, out.data(), &len), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(k.key.apdus().size(), 1u) << "the second half is not asked for";
    const Bytes digest = digestInfo("x");
    k.key.answerNextOf(0xC2, withStatus(Bytes(129, 0x22)));
    EXPECT_EQ(COSAPI_ProdCtrl_RSAPrvSign(k.handle, nullptr, 1, digest.data(), digest.size(), out.data(), &len),
              COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(out, Bytes(256, 0xEE));
    EXPECT_EQ(len, 256u);
}

// Every length an APDU carries in one byte is checked before the first APDU
// of an operation: data over 255 bytes or of none, a signature whose halves
// do not fit or whose length is odd, a key index above 255.
TEST(ProdCtrl, LengthsAPduCannotCarryAreRefusedBeforeSending)
{
    SeamKey k(COSTYPE_CCID_PRODCTRL_COMMON, ProdCtrlKey::Model::Common);
    const Bytes big(512, 0x5A), data(32, 0x01), sig(256, 0x02);
    Bytes out(600);
    uint64_t len = out.size();
    struct Case {
        const char *name;
        uint32_t rc;
    };
    const Case cases[] = {
        {"3DES of 256 bytes", COSAPI_ProdCtrl_3DES(k.handle, nullptr, 0, 0, big.data(), 256, out.data(), &len)},
        {"AES of no bytes", COSAPI_ProdCtrl_AES256(k.handle, nullptr, 0, 0, big.data(), 0, out.data(), &len)},
        {"convert 256 bytes", COSAPI_ProdCtrl_SecureDataConvert(k.handle, nullptr, big.data(), 256, out.data(), &len)},
        {"sign 256 bytes", COSAPI_ProdCtrl_RSAPrvSign(k.handle, nullptr, 1, big.data(), 256, out.data(), &len)},
        {"sign with key 256", COSAPI_ProdCtrl_RSAPrvSign(k.handle, nullptr, 256, data.data(), 32, out.data(), &len)},
        {"public key 257", COSAPI_ProdCtrl_RSAGetPubKey(k.handle, nullptr, 257, out.data(), &len)},
        {"verify 256 data bytes",
         COSAPI_ProdCtrl_RSAPubVerify(k.handle, nullptr, 1, big.data(), 256, sig.data(), sig.size())},
        {"verify a 512-byte signature",
         COSAPI_ProdCtrl_RSAPubVerify(k.handle, nullptr, 1, data.data(), data.size(), big.data(), 512)},
        {"verify an odd signature",
         COSAPI_ProdCtrl_RSAPubVerify(k.handle, nullptr, 1, data.data(), data.size(), sig.data(), 255)},
        {"verify without signature",
         COSAPI_ProdCtrl_RSAPubVerify(k.handle, nullptr, 1, data.data(), data.size(), nullptr, 256)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.rc, COSAPI_RET_ARGUMENTBAD) << c.name;
    EXPECT_TRUE(k.key.apdus().empty());
}

TEST(ProdCtrl, SecureDataOperations)
{
    SeamKey k(COSTYPE_CCID_PRODCTRL_COMMON, ProdCtrlKey::Model::Common);
    const Bytes in(48, 0x6C);
    Bytes out(256);
    uint64_t len = out.size();
    ASSERT_EQ(COSAPI_ProdCtrl_SecureDataConvert(k.handle, nullptr, in.data(), in.size(), out.data(), &len),
              COSAPI_RET_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), ecb(EVP_aes_256_ecb(), k.key.secureKey(), in));
    len = out.size();
    ASSERT_EQ(COSAPI_ProdCtrl_SecureGetPrvKey(k.handle, nullptr, out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(ecb(EVP_aes_256_ecb(), k.key.secureKey(), Bytes(out.begin(), out.begin() + len), false),
              k.key.privateSecret());
    EXPECT_EQ(hexOf(k.key.apdus().back()), "00AA000000");
    EXPECT_EQ(COSAPI_ProdCtrl_SecureGetPrvKey(k.handle, nullptr, out.data(), nullptr), COSAPI_RET_ARGUMENTBAD);
}

// The V380 keeps one counter and offers AES-256; the rest is not supported
// and nothing is sent for it.
TEST(ProdCtrlV380, OffersCounterZeroAndAesOnly)
{
    SeamKey k(COSTYPE_CCID_PRODCTRL_V380, ProdCtrlKey::Model::V380);
    uint64_t count = 0;
    EXPECT_EQ(COSAPI_ProdCtrl_GetUsageCount(k.handle, nullptr, 1, &count), COSAPI_RET_ARGUMENTBAD);
    EXPECT_TRUE(k.key.apdus().empty());
    EXPECT_EQ(COSAPI_ProdCtrl_GetUsageCount(k.handle, nullptr, 0, &count), COSAPI_RET_OK);
    const Bytes in(16, 0x42), digest = digestInfo("v");
    Bytes out(256);
    uint64_t len = out.size();
    EXPECT_EQ(COSAPI_ProdCtrl_AES256(k.handle, nullptr, 0, 0, in.data(), in.size(), out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), ecb(EVP_aes_256_ecb(), k.key.aesKey(), in));
    const size_t sent = k.key.apdus().size();
    EXPECT_EQ(COSAPI_ProdCtrl_3DES(k.handle, nullptr, 0, 0, in.data(), in.size(), out.data(), &len),
              COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_ProdCtrl_RSAGetPubKey(k.handle, nullptr, 1, out.data(), &len), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_ProdCtrl_RSAPrvSign(k.handle, nullptr, 1, digest.data(), digest.size(), out.data(), &len),
              COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_ProdCtrl_RSAPubVerify(k.handle, nullptr, 1, digest.data(), digest.size(), out.data(), 256),
              COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_ProdCtrl_SecureDataConvert(k.handle, nullptr, in.data(), in.size(), out.data(), &len),
              COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_ProdCtrl_SecureGetPrvKey(k.handle, nullptr, out.data(), &len), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(k.key.apdus().size(), sent);
}

// The keys' device object: raw APDUs pass through unread; no device
// information.
TEST(ProdCtrl, RawCommandsPassThroughTheDeviceObject)
{
    SeamKey k(COSTYPE_CCID_PRODCTRL_COMMON, ProdCtrlKey::Model::Common);
    k.key.setCounter(0, 7);
    const Bytes cmd{0x00, 0xB1, 0x00, 0x00, 0x04};
    Bytes out(16);
    uint64_t len = out.size();
    ASSERT_EQ(COSAPI_SendCommand(k.handle, nullptr, cmd.data(), cmd.size(), out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), (Bytes{0x00, 0x00, 0x00, 0x07, 0x90, 0x00}));
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_GetDeviceInfo(k.handle, nullptr, 0, &info), COSAPI_RET_NOT_SUPPORTED);
}

}  // namespace
}  // namespace prodctrltest
