// SKF key RSA operations through the flat functions: signatures made by the
// key verify with OpenSSL's RSA (SM3, SHA-1, SHA-256 digests), the key
// verifies OpenSSL's signatures, a generated key pair comes back whole in
// the private-key blob, session keys wrapped for the host's RSA key unwrap
// with OpenSSL, a host-made key pair imports, and the raw operations.
#include <gtest/gtest.h>

#include "GuardedBytes.h"
#include "SkfRig.h"

namespace skftest {
namespace {

using skfsim::Hash;
using skfsim::RsaKey;
using skfsim::Sm4Mode;

Bytes field(const uint8_t *p, size_t n)
{
    return Bytes(p, p + n);
}

class SkfRsa : public ::testing::Test {
protected:
    SkfKey k;
    AppAndContainer ac;
    Bytes pub;
    void SetUp() override
    {
        ac = makeContainer(k);
        pub.assign(300, 0);
        uint64_t len = pub.size();
        ASSERT_EQ(COSAPI_SKF_GenRSAKeyPair(k.handle, nullptr, ac.app, ac.con, 2048, pub.data(), &len), COSAPI_RET_OK);
        pub.resize(len);
        ASSERT_EQ(pub.size(), 260u);
    }
    Bytes sign(uint8_t signFlag, uint32_t hashAlg, const Bytes &data)
    {
        Bytes sig(256);
        uint64_t len = sig.size();
        EXPECT_EQ(COSAPI_SKF_RSASignData(k.handle, nullptr, ac.app, ac.con, signFlag, hashAlg, data.data(), data.size(),
                                         sig.data(), &len),
                  COSAPI_RET_OK);
        sig.resize(len);
        return sig;
    }
};

TEST_F(SkfRsa, SignaturesVerifyWithOpenSsl)
{
    const std::shared_ptr<RsaKey> host = RsaKey::fromPublic(pub);
    ASSERT_TRUE(host);
    const Bytes data = bytesOf("pay 100 to the bearer");
    struct Case {
        uint32_t hashAlg;
        Hash hash;
        const char *p2;
    };
    for (const Case &c :
         {Case{SGD_SM3, Hash::Sm3, "01"}, Case{SGD_SHA1, Hash::Sha1, "02"}, Case{SGD_SHA256, Hash::Sha256, "03"}}) {
        const Bytes sig = sign(1, c.hashAlg, data);
        EXPECT_TRUE(host->verifyPkcs1(c.hash, data, sig)) << c.p2;
        EXPECT_FALSE(host->verifyPkcs1(c.hash, bytesOf("pay 900 to the bearer"), sig));
        EXPECT_EQ(k.sent().back().substr(0, 8), std::string("805802") + c.p2);
    }
    // signFlag 0 names the exchange pair (P1 1), which this container lacks.
    Bytes sig(256);
    uint64_t len = sig.size();
    EXPECT_EQ(COSAPI_SKF_RSASignData(k.handle, nullptr, ac.app, ac.con, 0, SGD_SM3, data.data(), data.size(),
                                     sig.data(), &len),
              COSAPI_RET_DEV_DATA_NOT_FOUND);
    EXPECT_EQ(k.sent().back().substr(0, 8), "80580101");
    const size_t before = k.sentCount();
    EXPECT_EQ(
        COSAPI_SKF_RSASignData(k.handle, nullptr, ac.app, ac.con, 1, 3, data.data(), data.size(), sig.data(), &len),
        COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.sentCount(), before);
}

TEST_F(SkfRsa, KeyVerifiesOpenSslSignatures)
{
    const std::shared_ptr<RsaKey> other = RsaKey::pooled(1024, 7);
    const Bytes otherPub = other->publicKey();
    const Bytes data = bytesOf("statement");
    Bytes sig = other->signPkcs1(Hash::Sha256, data);
    ASSERT_EQ(COSAPI_SKF_RSAVerify(k.handle, nullptr, 1, SGD_SHA256, 1024, otherPub.data(), otherPub.size(),
                                   data.data(), data.size(), sig.data(), sig.size()),
              COSAPI_RET_OK);
    const std::string cmd = k.sent().back();
    EXPECT_EQ(cmd.substr(0, 8), "805E0203");
    EXPECT_NE(cmd.find("0080" + keysim::hex(sig)), std::string::npos);  // the one 2-byte length
    sig[100] ^= 1;
    EXPECT_NE(COSAPI_SKF_RSAVerify(k.handle, nullptr, 1, SGD_SHA256, 1024, otherPub.data(), otherPub.size(),
                                   data.data(), data.size(), sig.data(), sig.size()),
              COSAPI_RET_OK);
    const size_t before = k.sentCount();
    EXPECT_EQ(COSAPI_SKF_RSAVerify(k.handle, nullptr, 1, SGD_SHA256, 1024, otherPub.data(), otherPub.size(),
                                   data.data(), data.size(), sig.data(), 127),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_RSAVerify(k.handle, nullptr, 1, 3, 1024, otherPub.data(), otherPub.size(), data.data(),
                                   data.size(), sig.data(), sig.size()),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.sentCount(), before);
}

TEST_F(SkfRsa, GeneratedKeyComesBackWholeInTheBlob)
{
    _COSAPI_SKF_RSAPRIVATEKEYBLOB blob;
    std::memset(&blob, 0xEE, sizeof blob);
    ASSERT_EQ(COSAPI_SKF_GenExtRSAKey(k.handle, nullptr, 1024, &blob), COSAPI_RET_OK);
    EXPECT_EQ(k.sent().back(), "8052000000000204000484");
    EXPECT_EQ(blob.AlgID, 0x00010000u);
    EXPECT_EQ(blob.BitLen, 1024u);
    EXPECT_EQ(blob.Modulus[128], 0xEE);  // only the key's bytes are written
    const std::shared_ptr<RsaKey> rebuilt =
        RsaKey::fromParts(field(blob.Modulus, 128), field(blob.PublicExponent, 4), field(blob.PrivateExponent, 128),
                          field(blob.Prime1, 64), field(blob.Prime2, 64), field(blob.Prime1Exponent, 64),
                          field(blob.Prime2Exponent, 64), field(blob.Coefficient, 64));
    ASSERT_TRUE(rebuilt);
    const Bytes msg = bytesOf("blob check");
    EXPECT_TRUE(RsaKey::fromPublic(rebuilt->publicKey())
                    ->verifyPkcs1(Hash::Sha256, msg, rebuilt->signPkcs1(Hash::Sha256, msg)));

    // The raw private operation with that blob undoes OpenSSL's public one.
    const Bytes x = concat({{0x00}, skfsim::randomBytes(127)});
    Bytes y;
    ASSERT_TRUE(rebuilt->rawPublic(x, y));
    Bytes out(128);
    uint64_t len = out.size();
    ASSERT_EQ(COSAPI_SKF_ExtRSAPriKeyOperation(k.handle, nullptr, &blob, y.data(), y.size(), out.data(), &len),
              COSAPI_RET_OK);
    EXPECT_EQ(out, x);
    // BitLen, n, e, d, five CRT halves, then the input length.
    EXPECT_EQ(k.sent().back().substr(14, 8), "00000400");
    EXPECT_EQ(k.sent().back().substr(14 + 2 * 584, 8), "00000080");

    const size_t before = k.sentCount();
    EXPECT_EQ(COSAPI_SKF_GenExtRSAKey(k.handle, nullptr, 0, &blob), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.sentCount(), before);
}

// The blob's fields hold at most 2048 bits: a larger key length would be
// read or written past them, so it is refused before anything is sent; an
// answer too short for the key it announces is refused too.
TEST_F(SkfRsa, BlobBoundsAreKept)
{
    _COSAPI_SKF_RSAPRIVATEKEYBLOB blob;
    std::memset(&blob, 0, sizeof blob);
    const size_t before = k.sentCount();
    EXPECT_EQ(COSAPI_SKF_GenExtRSAKey(k.handle, nullptr, 4096, &blob), COSAPI_RET_ARGUMENTBAD);
    blob.BitLen = 4096;
    const Bytes input(512, 1);
    Bytes out(512);
    uint64_t len = out.size();
    EXPECT_EQ(COSAPI_SKF_ExtRSAPriKeyOperation(k.handle, nullptr, &blob, input.data(), input.size(), out.data(), &len),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.sentCount(), before);

    std::memset(&blob, 0xEE, sizeof blob);
    k.model.override(0x52, keysim::answer(Bytes(579, 1)));  // 580 needed for 1024 bits
    EXPECT_EQ(COSAPI_SKF_GenExtRSAKey(k.handle, nullptr, 1024, &blob), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(blob.BitLen, 0xEEEEEEEEu);
}

TEST_F(SkfRsa, WrappedSessionKeysUnwrapWithOpenSsl)
{
    const std::shared_ptr<RsaKey> host = RsaKey::pooled(1024, 8);
    const Bytes hostPub = host->publicKey();
    uint16_t kh = 0;
    Bytes wrapped(128);
    uint64_t len = wrapped.size();
    ASSERT_EQ(COSAPI_SKF_RSAExportSessionKey(k.handle, nullptr, ac.app, ac.con, SGD_SM4_CBC, 1024, hostPub.data(),
                                             hostPub.size(), wrapped.data(), &len, &kh),
              COSAPI_RET_OK);
    Bytes sessionKey;
    ASSERT_TRUE(host->decryptPkcs1(wrapped, sessionKey));
    EXPECT_EQ(k.model.sessionKey(kh), sessionKey);

    // The key encrypts with it as OpenSSL does.
    const Bytes iv(16, 0x24), data = skfsim::randomBytes(64);
    ASSERT_EQ(COSAPI_SKF_EncryptInit(k.handle, nullptr, ac.app, ac.con, kh, SGD_SM4_CBC, iv.data(), iv.size(), 0, 0),
              COSAPI_RET_OK);
    Bytes cipher(64);
    len = cipher.size();
    ASSERT_EQ(COSAPI_SKF_Encrypt(k.handle, nullptr, ac.app, ac.con, kh, data.data(), data.size(), cipher.data(), &len),
              COSAPI_RET_OK);
    EXPECT_EQ(cipher, skfsim::sm4(Sm4Mode::Cbc, sessionKey, iv, data, false, true));

    Bytes again(128);
    len = again.size();
    ASSERT_EQ(COSAPI_SKF_RSAExportSessionKeyEx(k.handle, nullptr, ac.app, ac.con, kh, 1024, hostPub.data(),
                                               hostPub.size(), again.data(), &len),
              COSAPI_RET_OK);
    EXPECT_EQ(k.sent().back().substr(k.sent().back().size() - 4), "0080");  // Le bits/8
    Bytes unwrapped;
    ASSERT_TRUE(host->decryptPkcs1(again, unwrapped));
    EXPECT_EQ(unwrapped, sessionKey);

    // The handle is set as soon as it is read, also when the buffer is small.
    kh = 0;
    len = 10;
    EXPECT_EQ(COSAPI_SKF_RSAExportSessionKey(k.handle, nullptr, ac.app, ac.con, SGD_SM4_CBC, 1024, hostPub.data(),
                                             hostPub.size(), wrapped.data(), &len, &kh),
              COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_NE(kh, 0);
    EXPECT_EQ(len, 10u);
    k.model.override(0x5A, keysim::answer(Bytes{0x05}));
    len = wrapped.size();
    EXPECT_EQ(COSAPI_SKF_RSAExportSessionKey(k.handle, nullptr, ac.app, ac.con, SGD_SM4_CBC, 1024, hostPub.data(),
                                             hostPub.size(), wrapped.data(), &len, &kh),
              COSAPI_RET_RECEIVE_DATA_INVALID);
}

// The wrapped key is asked for with Le bits/8, whose two bytes carry at most
// 65536 (as 00 00): a longer one is refused before a byte of the public key
// is read (it lies on a page that cannot be read) and nothing is sent. The
// longest goes out.
TEST_F(SkfRsa, SessionKeyLengthBeyondTheLeIsRefusedBeforeThePublicKeyIsRead)
{
    cosapitest::GuardedBytes unreadable(0, 0);
    ASSERT_NE(unreadable.data(), nullptr);
    Bytes out(16);
    uint64_t len = out.size();
    const size_t before = k.sentCount();
    for (const uint32_t bits : {8u * 0x10001u, 0xFFFFFFF8u}) {
        EXPECT_EQ(COSAPI_SKF_RSAExportSessionKeyEx(k.handle, nullptr, ac.app, ac.con, 1, bits, unreadable.data(), 260,
                                                   out.data(), &len),
                  COSAPI_RET_ARGUMENTBAD)
            << bits;
    }
    EXPECT_EQ(k.sentCount(), before);

    const Bytes hostPub(260, 1);
    COSAPI_SKF_RSAExportSessionKeyEx(k.handle, nullptr, ac.app, ac.con, 1, 8u * 0x10000u, hostPub.data(),
                                     hostPub.size(), out.data(), &len);
    ASSERT_EQ(k.sentCount(), before + 1);
    EXPECT_EQ(k.sent().back().substr(k.sent().back().size() - 4), "0000");
}

// A key pair made on the host: its session key wrapped for the container's
// signing key, its private key SM4-ECB encrypted under that session key in
// the order of the generation answer.
TEST_F(SkfRsa, HostKeyPairImports)
{
    const std::shared_ptr<RsaKey> pair = RsaKey::pooled(1024, 9);
    const Bytes transport = skfsim::randomBytes(16);
    const Bytes wrapped = RsaKey::fromPublic(pub)->encryptPkcs1(transport);
    Bytes parts;
    for (const Bytes &p : pair->parts())
        parts.insert(parts.end(), p.begin(), p.end());
    const Bytes enc = skfsim::sm4(Sm4Mode::Ecb, transport, {}, parts, true, true);
    ASSERT_EQ(COSAPI_SKF_ImportRSAKeyPair(k.handle, nullptr, ac.app, ac.con, SGD_SM4_ECB, wrapped.data(),
                                          static_cast<uint32_t>(wrapped.size()), 1024, enc.data(),
                                          static_cast<uint32_t>(enc.size())),
              COSAPI_RET_OK);
    uint8_t kind = 9;
    uint32_t bits = 0;
    Bytes exported(200);
    uint64_t len = exported.size();
    ASSERT_EQ(COSAPI_SKF_ExportPublicKey(k.handle, nullptr, ac.app, ac.con, 0, &kind, &bits, exported.data(), &len),
              COSAPI_RET_OK);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(bits, 1024u);
    exported.resize(len);
    EXPECT_EQ(exported, pair->publicKey());
    const Bytes data = bytesOf("signed with the imported pair");
    EXPECT_TRUE(pair->verifyPkcs1(Hash::Sha1, data, sign(0, SGD_SHA1, data)));

    EXPECT_EQ(COSAPI_SKF_ImportRSAKeyPair(k.handle, nullptr, ac.app, ac.con, SGD_SM4_ECB, wrapped.data(), 0, 1024,
                                          enc.data(), static_cast<uint32_t>(enc.size())),
              COSAPI_RET_ARGUMENTBAD);
}

TEST_F(SkfRsa, RawPublicOperation)
{
    const std::shared_ptr<RsaKey> other = RsaKey::pooled(1024, 10);
    const Bytes otherPub = other->publicKey();
    const Bytes x = concat({{0x00}, skfsim::randomBytes(127)});
    Bytes out(128);
    uint64_t len = out.size();
    ASSERT_EQ(COSAPI_SKF_ExtRSAPubKeyOperation(k.handle, nullptr, 1024, otherPub.data(), otherPub.size(), x.data(),
                                               x.size(), out.data(), &len),
              COSAPI_RET_OK);
    Bytes expected;
    ASSERT_TRUE(other->rawPublic(x, expected));
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace skftest
