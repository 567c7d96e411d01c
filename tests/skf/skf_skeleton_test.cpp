// The smart-key object's own building blocks: the objects every operation
// checks first, the secure-messaging block and the command MAC, each
// checked against OpenSSL doing the described computation on the host.
#include <gtest/gtest.h>

#include "SkfRig.h"

namespace skftest {
namespace {

using skfsim::Sm4Mode;

// Every operation answers a missing sender, then a missing parser object,
// before it looks at its arguments; nothing is sent.
TEST(SkfSkeleton, ObjectsAreCheckedBeforeArguments)
{
    SKFAPI_SKFKey noSender(nullptr);
    Bytes b(16);
    uint64_t len = b.size();
    uint16_t kh = 0;
    _COSAPI_SKF_DevInfo info;
    EXPECT_EQ(noSender.setLabel(nullptr, nullptr, nullptr, 100), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(noSender.getDevInfo(nullptr, nullptr, nullptr), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(noSender.verifyPin(nullptr, nullptr, 9, 0, nullptr, 0), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(noSender.encrypt(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(noSender.doCmdMAC(nullptr, nullptr, 0x402, b.data(), 16, b.data(), 7, b.data(), &len),
              COSAPI_RET_BASEAPI_INVALID);

    SkfKey k;
    SKFAPI_SKFKey &api = k.api();
    RecvParser_SKF *parser = api.recvParser;
    api.recvParser = nullptr;
    EXPECT_EQ(api.getDevInfo(nullptr, nullptr, &info), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(api.importSymmKey(nullptr, nullptr, 0, 0, 0, nullptr, 0, &kh), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(api.sendCommand(nullptr, nullptr, nullptr, 0, nullptr, nullptr), COSAPI_RET_RECVPARSER_INVALID);
    api.recvParser = parser;
    EXPECT_TRUE(k.sent().empty());
}

TEST(SkfSkeleton, SupportChecks)
{
    SKFAPI_SKFKey api(nullptr);
    uint64_t n = 0;
    const uint32_t blockCiphers[] = {0x101, 0x102, 0x104, 0x108, 0x110, 0x201,
                                     0x210, 0x401, 0x402, 0x404, 0x408, 0x410};
    for (uint32_t alg : blockCiphers) {
        EXPECT_EQ(api.getAlgBlockLen(alg, &n), COSAPI_RET_OK) << std::hex << alg;
        EXPECT_EQ(n, 16u);
        EXPECT_EQ(api.getAlgKeyLen(alg, &n), COSAPI_RET_OK);
    }
    EXPECT_EQ(api.getAlgBlockLen(2, &n), COSAPI_RET_OK);
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(api.getAlgBlockLen(4, &n), COSAPI_RET_OK);
    EXPECT_EQ(n, 32u);
    for (uint32_t alg : {0u, 3u, 0x103u, 0x400u, 0x420u, 0x800u, 0x10401u})
        EXPECT_EQ(api.getAlgBlockLen(alg, &n), COSAPI_RET_ARGUMENTBAD) << std::hex << alg;
    EXPECT_EQ(api.getAlgKeyLen(1, &n), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(api.getAlgBlockLen(0x401, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(api.checkHashAlg(3), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(api.checkSignType(0), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(api.checkSignType(2), COSAPI_RET_OK);
    EXPECT_EQ(api.checkPaddingType(1), COSAPI_RET_OK);
    EXPECT_EQ(api.checkPaddingType(2), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(api.checkPinType(PIN_TYPE_ADMIN), COSAPI_RET_OK);
}

// The block: the length low byte first, the bytes, 80, zeros up to the
// smallest whole number of blocks that holds them, SM4 in the asked mode.
TEST(SkfSkeleton, SecureMessagingBlock)
{
    SKFAPI_SKFKey api(nullptr);
    const Bytes key = bytesOf("block-key-sixtee"), iv = bytesOf("initial-vector16");
    struct Case {
        size_t srcLen;
        uint64_t size;
    };
    for (const Case &c : {Case{8, 16}, Case{13, 16}, Case{14, 32}, Case{16, 32}, Case{0, 16}}) {
        const Bytes src(c.srcLen, 0xA5);
        uint64_t len = 0;
        ASSERT_EQ(api.encryptCmd(nullptr, nullptr, 0x401, key.data(), 16, nullptr, 0, src.data(), src.size(), nullptr,
                                 &len, false),
                  COSAPI_RET_OK);
        EXPECT_EQ(len, c.size) << c.srcLen;
        Bytes out(len);
        ASSERT_EQ(api.encryptCmd(nullptr, nullptr, 0x401, key.data(), 16, nullptr, 0, src.data(), src.size(),
                                 out.data(), &len, false),
                  COSAPI_RET_OK);
        Bytes expected{static_cast<uint8_t>(c.srcLen), 0};
        expected.insert(expected.end(), src.begin(), src.end());
        expected.push_back(0x80);
        expected.resize(c.size, 0);
        EXPECT_EQ(skfsim::sm4(Sm4Mode::Ecb, key, {}, out, false, false), expected);
    }
    // CBC with the IV; a small buffer learns the size.
    const Bytes src(20, 0x3C);
    Bytes out(32);
    uint64_t len = 31;
    EXPECT_EQ(api.encryptCmd(nullptr, nullptr, 0x402, key.data(), 16, iv.data(), 16, src.data(), src.size(), out.data(),
                             &len, false),
              COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 32u);
    ASSERT_EQ(api.encryptCmd(nullptr, nullptr, 0x402, key.data(), 16, iv.data(), 16, src.data(), src.size(), out.data(),
                             &len, false),
              COSAPI_RET_OK);
    EXPECT_EQ(skfsim::sm4(Sm4Mode::Cbc, key, iv, out, false, false).size(), 32u);

    // Raw: the bytes as they are; OFB takes any length, ECB only blocks.
    len = 20;
    ASSERT_EQ(
        api.encryptCmd(nullptr, nullptr, 0x408, key.data(), 16, iv.data(), 16, src.data(), 20, out.data(), &len, true),
        COSAPI_RET_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 20), skfsim::sm4(Sm4Mode::Ofb, key, iv, src, false, true));
    len = 20;
    EXPECT_EQ(
        api.encryptCmd(nullptr, nullptr, 0x401, key.data(), 16, nullptr, 0, src.data(), 20, out.data(), &len, true),
        COSAPI_RET_CRYPTO_FAIL);

    len = 32;
    EXPECT_EQ(
        api.encryptCmd(nullptr, nullptr, 0x101, key.data(), 16, nullptr, 0, src.data(), 20, out.data(), &len, false),
        COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(
        api.encryptCmd(nullptr, nullptr, 0x410, key.data(), 16, nullptr, 0, src.data(), 20, out.data(), &len, false),
        COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(
        api.encryptCmd(nullptr, nullptr, 0x402, key.data(), 16, nullptr, 0, src.data(), 20, out.data(), &len, false),
        COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(
        api.encryptCmd(nullptr, nullptr, 0x800, key.data(), 16, nullptr, 0, src.data(), 20, out.data(), &len, false),
        COSAPI_RET_ARGUMENTBAD);
    // The key is read as 16 bytes: a shorter one is refused, not over-read.
    EXPECT_EQ(
        api.encryptCmd(nullptr, nullptr, 0x401, key.data(), 8, nullptr, 0, src.data(), 20, out.data(), &len, false),
        COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(
        api.encryptCmd(nullptr, nullptr, 0x402, key.data(), 16, iv.data(), 8, src.data(), 20, out.data(), &len, false),
        COSAPI_RET_ARGUMENTBAD);
}

// The MAC input of 84 16 00 01 00 00 22 with 34 data bytes is the header
// with Lc 26, the data, 80 and six zero bytes; SM4-CBC under the key with
// the challenge and eight zero bytes as IV; the MAC is the first 4 bytes of
// the last block.
TEST(SkfSkeleton, CommandMac)
{
    SkfKey k;
    SKFAPI_SKFKey &api = k.api();
    const Bytes key = bytesOf("mac-key-16-bytes");
    const Bytes data = skfsim::randomBytes(34);
    const Bytes cmd = concat({{0x84, 0x16, 0x00, 0x01, 0x00, 0x00, 0x22}, data});
    const Bytes challenge{1, 2, 3, 4, 5, 6, 7, 8};
    k.model.override(0x50, keysim::answer(challenge));
    Bytes mac(4);
    uint64_t len = mac.size();
    ASSERT_EQ(api.doCmdMAC(k.devHandle(), nullptr, 0x402, key.data(), 16, cmd.data(), cmd.size(), mac.data(), &len),
              COSAPI_RET_OK);
    EXPECT_EQ(k.sent(), std::vector<std::string>{"80500000000008"});
    Bytes input = concat({{0x84, 0x16, 0x00, 0x01, 0x00, 0x00, 0x26}, data, {0x80}});
    input.resize(48, 0);
    Bytes iv = challenge;
    iv.resize(16, 0);
    Bytes expected = skfsim::sm4CbcMac(key, iv, input, false);
    expected.resize(4);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(mac, expected);

    // The length alone costs no exchange; the identifier is looked at after
    // the challenge; a short challenge or a cut command is refused.
    k.model.clearCommands();
    len = 0;
    EXPECT_EQ(api.doCmdMAC(k.devHandle(), nullptr, 0x402, key.data(), 16, cmd.data(), cmd.size(), nullptr, &len),
              COSAPI_RET_OK);
    EXPECT_EQ(len, 4u);
    len = 3;
    EXPECT_EQ(api.doCmdMAC(k.devHandle(), nullptr, 0x402, key.data(), 16, cmd.data(), cmd.size(), mac.data(), &len),
              COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(api.doCmdMAC(k.devHandle(), nullptr, 0x402, key.data(), 16, cmd.data(), cmd.size() - 1, mac.data(), &len),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_TRUE(k.sent().empty());
    EXPECT_EQ(api.doCmdMAC(k.devHandle(), nullptr, 0x101, key.data(), 16, cmd.data(), cmd.size(), mac.data(), &len),
              COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(k.sent(), std::vector<std::string>{"80500000000008"});
    k.model.override(0x50, keysim::answer(Bytes(7, 1)));
    EXPECT_EQ(api.doCmdMAC(k.devHandle(), nullptr, 0x402, key.data(), 16, cmd.data(), cmd.size(), mac.data(), &len),
              COSAPI_RET_RECEIVE_DATA_INVALID);
}

}  // namespace
}  // namespace skftest
