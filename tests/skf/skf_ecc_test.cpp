// SKF key certificates and SM2 operations through the flat functions, every
// cryptographic result checked on the host with OpenSSL: signatures made by
// the key verify, ciphertexts made by the key decrypt, session keys the key
// wraps unwrap to the key it then encrypts with, a host-wrapped session key
// is the one the key encrypts with, and a key agreement gives one key on
// both sides. Answers shorter than their own length fields are refused.
#include <gtest/gtest.h>

#include <functional>

#include "SkfOpenSsl.h"
#include "SkfRig.h"

namespace skftest {
namespace {

using skfsim::Sm4Mode;

// Passes a string's bytes without copying them, so the pointer is valid only while s lives and
// unchanged; every caller here passes the size alongside.
const uint8_t *u8(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

// Decrypts a raw SM2 ciphertext with a host-side key pair. A failed decrypt is recorded as a test
// failure, but plain is still returned, so the caller's own equality check also runs on it.
Bytes sm2Decrypt(const modsim::Sm2KeyPair &key, const Bytes &raw)
{
    Bytes plain;
    EXPECT_TRUE(key.decrypt(raw.data(), raw.size(), plain));
    return plain;
}

// The key's SM4-ECB of data under session key kh.
Bytes keyEncrypt(SkfKey &k, const AppAndContainer &ac, uint16_t kh, const Bytes &data)
{
    // EncryptInit must come before Encrypt on the same handle kh; ECB takes no IV, so the IV
    // pointer is null and its length 0.
    EXPECT_EQ(COSAPI_SKF_EncryptInit(k.handle, nullptr, ac.app, ac.con, kh, SGD_SM4_ECB, nullptr, 0, 0, 0),
              COSAPI_RET_OK);
    // One spare 16-byte block of room beyond the input; for example, 64 bytes of data get an
    // 80-byte buffer.
    Bytes out(data.size() + 16);
    // len goes in as the buffer's capacity and comes back as the count written; the resize below
    // trims the spare room away.
    uint64_t len = out.size();
    EXPECT_EQ(COSAPI_SKF_Encrypt(k.handle, nullptr, ac.app, ac.con, kh, data.data(), data.size(), out.data(), &len),
              COSAPI_RET_OK);
    out.resize(len);
    return out;
}

// Each test starts with a fresh simulated key holding one application and container from
// makeContainer, with a 256-bit SM2 pair generated in that container. pub keeps its public half
// for the host-side OpenSSL checks.
class SkfEcc : public ::testing::Test {
protected:
    SkfKey k;
    AppAndContainer ac;
    Bytes pub;
    void SetUp() override
    {
        ac = makeContainer(k);
        // 64 bytes: two 32-byte values for a 256-bit curve, the size the ASSERT below insists the
        // key returned.
        pub.assign(64, 0);
        uint64_t len = pub.size();
        ASSERT_EQ(COSAPI_SKF_GenECCKeyPair(k.handle, nullptr, ac.app, ac.con, 256, pub.data(), &len), COSAPI_RET_OK);
        ASSERT_EQ(len, 64u);
    }
};

TEST_F(SkfEcc, SignaturesVerifyWithOpenSsl)
{
    // The returned public key matches the one the model stores under the names the fixture's app
    // and container were given.
    EXPECT_EQ(pub, k.model.containerEccPublic("app1", "con1", true));
    const Bytes id = bytesOf("ALICE123@YAHOO.COM");
    const Bytes msg = bytesOf("message digest");
    uint32_t bits = 0;
    Bytes sig(64);
    uint64_t len = sig.size();
    // Sign type 1: the key itself derives e from the user ID and the message; bits reports the
    // curve size.
    ASSERT_EQ(COSAPI_SKF_ECCSignData(k.handle, nullptr, ac.app, ac.con, 1, id.data(), id.size(), msg.data(), msg.size(),
                                     &bits, sig.data(), &len),
              COSAPI_RET_OK);
    EXPECT_EQ(bits, 256u);
    EXPECT_TRUE(opensslVerifyWithId(pub, id, msg, sig));
    EXPECT_FALSE(opensslVerifyWithId(pub, id, bytesOf("message digesT"), sig));
    EXPECT_EQ(k.sent().back().substr(14, 16), keysim::hex(concat({be16(ac.app), be16(ac.con), be32(18)})));

    // Sign type 2: the data is the value e itself, sent after app and con only.
    const Bytes e = skfsim::sm2E(pub, id, msg);
    ASSERT_EQ(COSAPI_SKF_ECCSignData(k.handle, nullptr, ac.app, ac.con, 2, nullptr, 0, e.data(), e.size(), &bits,
                                     sig.data(), &len),
              COSAPI_RET_OK);
    // Header 80 74 02 00 with a 3-byte length 000024 = 36 = 2 + 2 + 32 (app, con, e), then the
    // body, then an extended Le of 0000.
    EXPECT_EQ(k.sent().back(), "80740200000024" + keysim::hex(concat({be16(ac.app), be16(ac.con), e})) + "0000");
    // Type 2 signed e directly, so the check is on the digest, not on id and msg.
    EXPECT_TRUE(skfsim::sm2VerifyDigest(pub, e, sig));

    // Both calls below must be rejected on the host: an unknown sign type 3, and type 1 with no
    // user ID. The sent count proves that no command went out.
    const size_t before = k.sentCount();
    EXPECT_EQ(COSAPI_SKF_ECCSignData(k.handle, nullptr, ac.app, ac.con, 3, nullptr, 0, e.data(), e.size(), &bits,
                                     sig.data(), &len),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_ECCSignData(k.handle, nullptr, ac.app, ac.con, 1, nullptr, 0, e.data(), e.size(), &bits,
                                     sig.data(), &len),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.sentCount(), before);
}

TEST_F(SkfEcc, KeyVerifiesSignaturesMadeByOpenSsl)
{
    // A pair made on the host, unknown to the key, which sees only its public half.
    modsim::Sm2KeyPair other;
    // e is the SM3 digest computed on the host; ECCVerify takes it as a digest, not as the
    // message.
    const Bytes e = skfsim::digest(skfsim::Hash::Sm3, bytesOf("to be signed"));
    Bytes sig = other.signDigest(e.data());
    const Bytes otherPub = other.publicKey();
    EXPECT_EQ(COSAPI_SKF_ECCVerify(k.handle, nullptr, 256, otherPub.data(), otherPub.size(), e.data(), e.size(),
                                   sig.data(), sig.size()),
              COSAPI_RET_OK);
    // One bit flipped in byte 10, inside the first 32-byte half of the signature. Any result other
    // than OK counts as refusal.
    sig[10] ^= 0x40;
    EXPECT_NE(COSAPI_SKF_ECCVerify(k.handle, nullptr, 256, otherPub.data(), otherPub.size(), e.data(), e.size(),
                                   sig.data(), sig.size()),
              COSAPI_RET_OK);
}

TEST_F(SkfEcc, SignatureAnswerLengthsAreChecked)
{
    // The e, bits and sig values are sentinels: 7 and 0xAA let the checks see what the refused
    // calls wrote.
    const Bytes e(32, 0x11);
    uint32_t bits = 7;
    Bytes sig(64, 0xAA);
    uint64_t len = sig.size();
    // 256 bits announced, 63 signature bytes: the bit length is already set.
    k.model.override(0x74, keysim::answer(concat({be32(256), Bytes(63, 1)})));
    EXPECT_EQ(COSAPI_SKF_ECCSignData(k.handle, nullptr, ac.app, ac.con, 2, nullptr, 0, e.data(), e.size(), &bits,
                                     sig.data(), &len),
              COSAPI_RET_RECEIVE_DATA_INVALID);
    // The bit length was read and stored before the short signature was found, so it is 256 even
    // though the call failed.
    EXPECT_EQ(bits, 256u);
    // The signature buffer is copied into only after all lengths check out, so it still holds
    // 0xAA.
    EXPECT_EQ(sig, Bytes(64, 0xAA));
    bits = 7;
    // Three bytes cannot hold the four-byte bit length, so bits is never written and stays 7.
    k.model.override(0x74, keysim::answer(Bytes{0, 0, 1}));
    EXPECT_EQ(COSAPI_SKF_ECCSignData(k.handle, nullptr, ac.app, ac.con, 2, nullptr, 0, e.data(), e.size(), &bits,
                                     sig.data(), &len),
              COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(bits, 7u);

    // A key-pair answer of 65 bytes, one more than a bare 64-byte public key, is refused.
    k.model.override(0x70, keysim::answer(Bytes(65, 2)));
    len = sig.size();
    EXPECT_EQ(COSAPI_SKF_GenECCKeyPair(k.handle, nullptr, ac.app, ac.con, 256, sig.data(), &len),
              COSAPI_RET_RECEIVE_DATA_INVALID);
    // 63 signature bytes where 64 are needed; len still holds 64 from the setup above.
    k.model.override(0x7E, keysim::answer(Bytes(63, 2)));
    const Bytes priv(32, 1);
    EXPECT_EQ(
        COSAPI_SKF_ExtECCSign(k.handle, nullptr, 256, priv.data(), priv.size(), e.data(), e.size(), sig.data(), &len),
        COSAPI_RET_RECEIVE_DATA_INVALID);
}

TEST_F(SkfEcc, ExternalKeysRoundTripThroughOpenSsl)
{
    modsim::Sm2KeyPair host;
    const Bytes hostPub = host.publicKey(), hostPriv = host.privateKey();
    const Bytes plain = bytesOf("sixteen byte key and a little more");

    uint32_t cipherBits = 0;
    uint64_t len = 0;
    // With a null output buffer, only the needed length is returned in len.
    ASSERT_EQ(COSAPI_SKF_ExtECCEncrypt(k.handle, nullptr, 256, hostPub.data(), hostPub.size(), plain.data(),
                                       plain.size(), &cipherBits, nullptr, &len),
              COSAPI_RET_OK);
    // C1 (64) plus C3 (32) plus C2, as long as the 34-byte plaintext: 130 bytes.
    EXPECT_EQ(len, 96 + plain.size());
    Bytes cipher(len);
    ASSERT_EQ(COSAPI_SKF_ExtECCEncrypt(k.handle, nullptr, 256, hostPub.data(), hostPub.size(), plain.data(),
                                       plain.size(), &cipherBits, cipher.data(), &len),
              COSAPI_RET_OK);
    EXPECT_EQ(cipherBits, 256u);
    // The host decrypts what the key encrypted to the host's public key.
    EXPECT_EQ(sm2Decrypt(host, cipher), plain);

    // The host encrypts, and the key decrypts with the host's private key passed in the command.
    const Bytes fromHost = host.encrypt(plain.data(), plain.size());
    Bytes back(plain.size());
    len = back.size();
    ASSERT_EQ(COSAPI_SKF_ExtECCDecrypt(k.handle, nullptr, 256, hostPriv.data(), hostPriv.size(), fromHost.data(),
                                       fromHost.size(), back.data(), &len),
              COSAPI_RET_OK);
    EXPECT_EQ(back, plain);
    // The cipher block on the wire: C1, C3, the length of C2, C2.
    EXPECT_NE(k.sent().back().find(keysim::hex(
                  concat({Bytes(fromHost.begin(), fromHost.begin() + 96), be32(static_cast<uint32_t>(plain.size()))}))),
              std::string::npos);

    // e is SM3 over the plaintext, signed by the key with the passed private key and checked on
    // the host with the public half.
    const Bytes e = skfsim::digest(skfsim::Hash::Sm3, plain);
    Bytes sig(64);
    len = sig.size();
    ASSERT_EQ(COSAPI_SKF_ExtECCSign(k.handle, nullptr, 256, hostPriv.data(), hostPriv.size(), e.data(), e.size(),
                                    sig.data(), &len),
              COSAPI_RET_OK);
    EXPECT_TRUE(skfsim::sm2VerifyDigest(hostPub, e, sig));

    // A ciphertext too short to hold C1 and C3 cannot be cut into the
    // block: refused before anything is sent.
    const size_t before = k.sentCount();
    // 95 bytes is one short of the 64 + 32 needed for C1 and C3.
    EXPECT_EQ(COSAPI_SKF_ExtECCDecrypt(k.handle, nullptr, 256, hostPriv.data(), hostPriv.size(), fromHost.data(), 95,
                                       back.data(), &len),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.sentCount(), before);
}

// A cipher answer is read by its own length fields only as far as bytes
// arrived: a C2 length beyond the answer, or a plain length beyond it, is
// refused instead of read past the answer.
TEST_F(SkfEcc, CipherAnswersAreReadWithinTheirBytes)
{
    // Synthetic parts: C1 and C3 together as 96 bytes, and a 16-byte C2.
    const Bytes c1c3(96, 0x3C), c2(16, 0xC2);
    // 4 + 96 + 4 + 16 = 120 bytes: bit length, C1 and C3, C2 length, C2.
    const Bytes good = concat({be32(256), c1c3, be32(16), c2});
    uint32_t bits = 0;
    Bytes out(200);
    uint64_t len = out.size();
    const Bytes plain(16, 1);  // as long as C2
    k.model.override(0x7A, keysim::answer(good));
    ASSERT_EQ(COSAPI_SKF_ExtECCEncrypt(k.handle, nullptr, 256, pub.data(), pub.size(), plain.data(), plain.size(),
                                       &bits, out.data(), &len),
              COSAPI_RET_OK);
    // 112 = 96 + 16: the output keeps C1, C3 and C2 but drops both four-byte length fields.
    EXPECT_EQ(len, 112u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), concat({c1c3, c2}));

    // lying announces 0x1000 C2 bytes while only 16 follow; shortC2 announces 16 while only 8
    // follow.
    const Bytes lying = concat({be32(256), c1c3, be32(0x1000), c2});
    const Bytes shortC2 = concat({be32(256), c1c3, be32(16), Bytes(c2.begin(), c2.begin() + 8)});
    // Also covered: the good answer cut off at 50 bytes, inside C1 and C3, and a two-byte answer
    // too short even for the bit length.
    for (const Bytes &answer : {lying, shortC2, Bytes(good.begin(), good.begin() + 50), Bytes{0, 0}}) {
        k.model.override(0x7A, keysim::answer(answer));
        len = out.size();
        EXPECT_EQ(COSAPI_SKF_ExtECCEncrypt(k.handle, nullptr, 256, pub.data(), pub.size(), plain.data(), plain.size(),
                                           &bits, out.data(), &len),
                  COSAPI_RET_RECEIVE_DATA_INVALID);
    }
    // A plain length of 0x7FFFFFFF with only 8 bytes after it must not be trusted as a copy
    // length.
    k.model.override(0x7C, keysim::answer(concat({be32(0x7FFFFFFF), Bytes(8, 1)})));
    const Bytes priv(32, 1), cipher(120, 2);
    len = out.size();
    EXPECT_EQ(COSAPI_SKF_ExtECCDecrypt(k.handle, nullptr, 256, priv.data(), priv.size(), cipher.data(), cipher.size(),
                                       out.data(), &len),
              COSAPI_RET_RECEIVE_DATA_INVALID);

    // The exported session key's handle is the answer's last two bytes.
    uint16_t kh = 0;
    // The good cipher answer followed by 00 07, which the code reads as handle 7.
    k.model.override(0x78, keysim::answer(concat({good, {0x00, 0x07}})));
    len = out.size();
    ASSERT_EQ(COSAPI_SKF_ECCExportSessionKey(k.handle, nullptr, ac.app, ac.con, SGD_SM4_ECB, pub.data(), pub.size(),
                                             256, &bits, out.data(), &len, &kh),
              COSAPI_RET_OK);
    EXPECT_EQ(kh, 7);
    // One trailing byte cannot make the two-byte handle, so the whole answer is refused.
    k.model.override(0x78, keysim::answer(concat({good, {0x07}})));
    EXPECT_EQ(COSAPI_SKF_ECCExportSessionKey(k.handle, nullptr, ac.app, ac.con, SGD_SM4_ECB, pub.data(), pub.size(),
                                             256, &bits, out.data(), &len, &kh),
              COSAPI_RET_RECEIVE_DATA_INVALID);
}

TEST_F(SkfEcc, ExportedSessionKeyIsTheKeyTheKeyEncryptsWith)
{
    modsim::Sm2KeyPair host;
    const Bytes hostPub = host.publicKey();
    uint32_t bits = 0;
    uint16_t kh = 0;
    Bytes wrapped(200);
    uint64_t len = wrapped.size();
    // The key makes a fresh session key and returns it SM2-encrypted to the host's public key,
    // along with its handle kh.
    ASSERT_EQ(COSAPI_SKF_ECCExportSessionKey(k.handle, nullptr, ac.app, ac.con, SGD_SM4_ECB, hostPub.data(),
                                             hostPub.size(), 256, &bits, wrapped.data(), &len, &kh),
              COSAPI_RET_OK);
    wrapped.resize(len);
    // The host unwraps the session key with its private key; 16 bytes is an SM4 key.
    const Bytes sessionKey = sm2Decrypt(host, wrapped);
    ASSERT_EQ(sessionKey.size(), 16u);
    const Bytes data = skfsim::randomBytes(64);
    // The key's encryption under kh matches the host's SM4-ECB under the unwrapped key, so both
    // hold the same key.
    EXPECT_EQ(keyEncrypt(k, ac, kh, data), skfsim::sm4(Sm4Mode::Ecb, sessionKey, {}, data, false, true));

    // The same key wrapped again for another public key.
    modsim::Sm2KeyPair second;
    const Bytes secondPub = second.publicKey();
    // len was overwritten by the previous call and must be reset to the capacity of again.
    len = 200;
    Bytes again(200);
    // The Ex form wraps the key already behind kh for another public key, without making a new
    // one.
    ASSERT_EQ(COSAPI_SKF_ECCExportSessionKeyEx(k.handle, nullptr, ac.app, ac.con, kh, 256, secondPub.data(),
                                               secondPub.size(), &bits, again.data(), &len),
              COSAPI_RET_OK);
    again.resize(len);
    EXPECT_EQ(sm2Decrypt(second, again), sessionKey);
}

// An encryption key pair made on the host goes in wrapped (its private key
// SM4-encrypted under a session key that travels SM2-encrypted to the
// container's signing key); afterwards a session key the host wraps for
// that pair is the one the key encrypts with.
TEST_F(SkfEcc, ImportedPairUnwrapsHostSessionKeys)
{
    // The encryption pair is made on the host, and its private half goes in only in wrapped form.
    modsim::Sm2KeyPair encPair;
    const Bytes transport = skfsim::randomBytes(16);
    // The transport key is encrypted to the container's signing public key pub, which the key can
    // decrypt.
    const Bytes cipherBlob = skfsim::sm2EncryptTo(pub, transport);
    // The private key is encrypted under the transport key; with 32 bytes and SM4-ECB that is two
    // blocks.
    const Bytes encPriv = skfsim::sm4(Sm4Mode::Ecb, transport, {}, encPair.privateKey(), false, true);
    const Bytes encPub = encPair.publicKey();
    ASSERT_EQ(COSAPI_SKF_ImportECCKeyPair(k.handle, nullptr, ac.app, ac.con, 1, SGD_SM4_ECB, 256, cipherBlob.data(),
                                          cipherBlob.size(), 256, encPub.data(), encPub.size(), encPriv.data(),
                                          encPriv.size()),
              COSAPI_RET_OK);
    uint8_t kind = 9;
    uint32_t bits = 0;
    Bytes exported(64);
    uint64_t len = exported.size();
    // Here argument 0 returns the imported encryption public key; kind starts at 9 so its
    // overwrite to 1 shows.
    ASSERT_EQ(COSAPI_SKF_ExportPublicKey(k.handle, nullptr, ac.app, ac.con, 0, &kind, &bits, exported.data(), &len),
              COSAPI_RET_OK);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(exported, encPub);

    const Bytes sessionKey = skfsim::randomBytes(16);
    // A session key wrapped for encPub can be unwrapped only if the import stored the matching
    // private key.
    const Bytes wrapped = skfsim::sm2EncryptTo(encPub, sessionKey);
    uint16_t kh = 0;
    ASSERT_EQ(COSAPI_SKF_ImportSessionKey(k.handle, nullptr, ac.app, ac.con, SGD_SM4_ECB, 1, 256, wrapped.data(),
                                          wrapped.size(), &kh),
              COSAPI_RET_OK);
    // The model's stored session key equals the host's, byte for byte.
    EXPECT_EQ(k.model.sessionKey(kh), sessionKey);
    const Bytes data = skfsim::randomBytes(48);
    EXPECT_EQ(keyEncrypt(k, ac, kh, data), skfsim::sm4(Sm4Mode::Ecb, sessionKey, {}, data, false, true));

    // A blob too short for C1 and C3 is refused before anything is sent.
    const size_t before = k.sentCount();
    // 95 bytes is one short of C1 and C3 for both the key-pair blob and the wrapped session key.
    EXPECT_EQ(COSAPI_SKF_ImportECCKeyPair(k.handle, nullptr, ac.app, ac.con, 1, SGD_SM4_ECB, 256, cipherBlob.data(), 95,
                                          256, encPub.data(), encPub.size(), encPriv.data(), encPriv.size()),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(
        COSAPI_SKF_ImportSessionKey(k.handle, nullptr, ac.app, ac.con, SGD_SM4_ECB, 1, 256, wrapped.data(), 95, &kh),
        COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.sentCount(), before);
}

TEST_F(SkfEcc, KeyAgreementGivesOneKeyOnBothSides)
{
    // The responder's container in the same key.
    uint16_t conB = 0;
    // A second container in the same application plays the responder; its signing pair is
    // generated like the fixture's.
    const std::string nameB = "responder";
    ASSERT_EQ(COSAPI_SKF_CreateContainer(k.handle, nullptr, ac.app, u8(nameB), nameB.size(), &conB), COSAPI_RET_OK);
    Bytes pubB(64);
    uint64_t len = pubB.size();
    ASSERT_EQ(COSAPI_SKF_GenECCKeyPair(k.handle, nullptr, ac.app, conB, 256, pubB.data(), &len), COSAPI_RET_OK);
    const Bytes idA = bytesOf("sponsor-id"), idB = bytesOf("responder-id");

    uint32_t tempBitsA = 0, handle = 0;
    Bytes tempA(64);
    len = tempA.size();
    // The sponsor's first step returns its temporary public key and an agreement handle, which the
    // final step needs.
    ASSERT_EQ(COSAPI_SKF_generateAgreementDataWithECC(k.handle, nullptr, ac.app, ac.con, SGD_SM4_ECB, idA.data(),
                                                      idA.size(), &tempBitsA, tempA.data(), &len, &handle),
              COSAPI_RET_OK);
    EXPECT_EQ(tempBitsA, 256u);

    uint32_t tempBitsB = 0;
    uint16_t khB = 0;
    Bytes tempB(64);
    len = tempB.size();
    // The responder uses the sponsor's static and temporary keys and both IDs. It returns its own
    // temporary key and a finished session key khB.
    ASSERT_EQ(COSAPI_SKF_generateAgreementDataAndKeyWithECC(
                  k.handle, nullptr, ac.app, conB, SGD_SM4_ECB, 256, pub.data(), pub.size(), 256, tempA.data(),
                  tempA.size(), idB.data(), idB.size(), idA.data(), idA.size(), &tempBitsB, tempB.data(), &len, &khB),
              COSAPI_RET_OK);

    uint16_t khA = 0;
    // The sponsor finishes with its handle, the responder's static and temporary keys, and the
    // responder's ID.
    ASSERT_EQ(COSAPI_SKF_generateKeyWithECC(k.handle, nullptr, ac.app, ac.con, handle, 256, pubB.data(), pubB.size(),
                                            256, tempB.data(), tempB.size(), idB.data(), idB.size(), &khA),
              COSAPI_RET_OK);
    // The final command has INS 86 and ends in Le 0004, asking for a four-byte answer.
    EXPECT_EQ(k.sent().back().substr(0, 4), "8086");
    EXPECT_EQ(k.sent().back().substr(k.sent().back().size() - 4), "0004");

    // The two session keys come from separate computations; being equal proves the agreement.
    const Bytes keyA = k.model.sessionKey(khA), keyB = k.model.sessionKey(khB);
    ASSERT_EQ(keyA.size(), 16u);
    EXPECT_EQ(keyA, keyB);
    const Bytes data = skfsim::randomBytes(32);
    EXPECT_EQ(keyEncrypt(k, ac, khA, data), keyEncrypt(k, ac, khB, data));

    // A handle answer shorter than its four bytes is refused.
    k.model.override(0x86, keysim::answer(Bytes{0, 1}));
    EXPECT_EQ(COSAPI_SKF_generateKeyWithECC(k.handle, nullptr, ac.app, ac.con, handle, 256, pubB.data(), pubB.size(),
                                            256, tempB.data(), tempB.size(), idB.data(), idB.size(), &khA),
              COSAPI_RET_RECEIVE_DATA_INVALID);
    // A 256-bit temporary key of 64 bytes, but only two bytes left where the four-byte handle is
    // read.
    k.model.override(0x82, keysim::answer(concat({be32(256), Bytes(64, 1), Bytes{0, 0}})));
    len = tempA.size();
    EXPECT_EQ(COSAPI_SKF_generateAgreementDataWithECC(k.handle, nullptr, ac.app, ac.con, SGD_SM4_ECB, idA.data(),
                                                      idA.size(), &tempBitsA, tempA.data(), &len, &handle),
              COSAPI_RET_RECEIVE_DATA_INVALID);
}

// The kind of an exported key follows from the answer's length; an answer
// too short to hold the bit length is refused rather than underflowing the
// key length.
TEST_F(SkfEcc, PublicKeyKindFromTheAnswerLength)
{
    // answer is fed to INS 88; rc, kind and len are what the call must return for it.
    struct Case {
        Bytes answer;
        uint32_t rc;
        uint8_t kind;
        uint64_t len;
    };
    // 64 key bytes give kind 1 and 260 give kind 0. 96 bytes after 256 bits match neither. Three
    // bytes and an empty answer cannot hold the bit length.
    const Case cases[] = {
        {concat({be32(256), Bytes(64, 1)}), COSAPI_RET_OK, 1, 64},
        {concat({be32(2048), Bytes(260, 1)}), COSAPI_RET_OK, 0, 260},
        {concat({be32(256), Bytes(96, 1)}), COSAPI_RET_RECEIVE_DATA_INVALID, 9, 0},
        {Bytes{0x00, 0x01, 0x00}, COSAPI_RET_RECEIVE_DATA_INVALID, 9, 0},
        {Bytes{}, COSAPI_RET_RECEIVE_DATA_INVALID, 9, 0},
    };
    for (const Case &c : cases) {
        k.model.override(0x88, keysim::answer(c.answer));
        // Sentinels: kind 9 and bits 0xDEAD show whether a refused call wrote to them.
        uint8_t kind = 9;
        uint32_t bits = 0xDEAD;
        Bytes out(300);
        uint64_t len = out.size();
        EXPECT_EQ(COSAPI_SKF_ExportPublicKey(k.handle, nullptr, ac.app, ac.con, 1, &kind, &bits, out.data(), &len),
                  c.rc)
            << c.answer.size();
        EXPECT_EQ(kind, c.kind);
        // The bit length is read only from bytes that arrived.
        if (c.answer.size() < 4) {
            EXPECT_EQ(bits, 0xDEADu);
        }
        if (c.rc == COSAPI_RET_OK) {
            EXPECT_EQ(len, c.len);
        }
    }
    // P1 01 comes from the key-selection argument 1; the length of 4 covers app and con, and 0000
    // is the extended Le.
    EXPECT_EQ(k.sent().back(), "80880100000004" + keysim::hex(concat({be16(ac.app), be16(ac.con)})) + "0000");
}

TEST_F(SkfEcc, CertificatesRoundTrip)
{
    const Bytes cert = skfsim::randomBytes(900);
    // 900 random bytes stand as a certificate of type 1; the key stores them without parsing.
    ASSERT_EQ(COSAPI_SKF_ImportCertificate(k.handle, nullptr, ac.app, ac.con, 1, cert.data(), cert.size()),
              COSAPI_RET_OK);
    // After the 7-byte header: app, con, the type byte 1 and the length 900 as four bytes, 9 bytes
    // or 18 hex characters in all.
    EXPECT_EQ(k.sent().back().substr(14, 18), keysim::hex(concat({be16(ac.app), be16(ac.con), {1}, be32(900)})));
    uint64_t len = 0;
    // A null buffer asks only for the stored certificate's length.
    ASSERT_EQ(COSAPI_SKF_ExportCertificate(k.handle, nullptr, ac.app, ac.con, 1, nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 900u);
    Bytes back(len);
    ASSERT_EQ(COSAPI_SKF_ExportCertificate(k.handle, nullptr, ac.app, ac.con, 1, back.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(back, cert);
    // P1 carries the certificate type, 01 here.
    EXPECT_EQ(k.sent().back().substr(0, 8), "804E0100");
    // No type-0 certificate was imported, so the key reports the data as missing.
    EXPECT_EQ(COSAPI_SKF_ExportCertificate(k.handle, nullptr, ac.app, ac.con, 0, back.data(), &len),
              COSAPI_RET_DEV_DATA_NOT_FOUND);
    // A zero-length certificate is refused as a bad argument.
    EXPECT_EQ(COSAPI_SKF_ImportCertificate(k.handle, nullptr, ac.app, ac.con, 1, cert.data(), 0),
              COSAPI_RET_ARGUMENTBAD);

    // A certificate length beyond the answer is refused.
    k.model.override(0x4E, keysim::answer(concat({be32(901), cert})));
    // len is set back to the buffer's 900 bytes, so only the answer's declared 901 can cause the
    // refusal.
    len = back.size();
    EXPECT_EQ(COSAPI_SKF_ExportCertificate(k.handle, nullptr, ac.app, ac.con, 1, back.data(), &len),
              COSAPI_RET_RECEIVE_DATA_INVALID);
    // Two bytes cannot hold the four-byte certificate length.
    k.model.override(0x4E, keysim::answer(Bytes{0, 0}));
    EXPECT_EQ(COSAPI_SKF_ExportCertificate(k.handle, nullptr, ac.app, ac.con, 1, back.data(), &len),
              COSAPI_RET_RECEIVE_DATA_INVALID);
}

// Answers whose own fields are consistent but that are not the value asked
// for: an SM2 value of another size than 256 bits (or the caller's size), a
// ciphertext without C1 or C2 or with a C2 of another length than the
// plaintext, a digest of another length than its algorithm's. Each is
// refused and the caller's output stays as it was.
TEST_F(SkfEcc, DegenerateAnswersAreRefused)
{
    const Bytes plain(16, 0x70), c1(64, 0xC1), c3(32, 0xC3), e(32, 0x11), id = bytesOf("ALICE123@YAHOO.COM");
    // Builds a cipher answer: bit length, C1, a fixed 32-byte C3, C2's length, then that many 0xC2
    // bytes.
    const auto cipher = [&](uint32_t bits, const Bytes &c1Bytes, uint32_t c2Len) {
        return concat({be32(bits), c1Bytes, c3, be32(c2Len), Bytes(c2Len, 0xC2)});
    };
    // Each case gets a fresh Out: 300 bytes of 0xEE and len 300, checked unchanged after the
    // refused call.
    struct Out {
        Bytes bytes = Bytes(300, 0xEE);
        uint64_t len = 300;
        uint32_t bits = 0;
        uint16_t kh = 0;
        uint8_t kind = 0;
        uint32_t word = 0;
    };
    using Call = std::function<uint32_t(Out &)>;
    const Call sign = [&](Out &o) {
        return COSAPI_SKF_ECCSignData(k.handle, nullptr, ac.app, ac.con, 2, nullptr, 0, e.data(), e.size(), &o.bits,
                                      o.bytes.data(), &o.len);
    };
    const Call exportKey = [&](Out &o) {
        return COSAPI_SKF_ExportPublicKey(k.handle, nullptr, ac.app, ac.con, 1, &o.kind, &o.bits, o.bytes.data(),
                                          &o.len);
    };
    const Call encrypt = [&](Out &o) {
        return COSAPI_SKF_ExtECCEncrypt(k.handle, nullptr, 256, pub.data(), pub.size(), plain.data(), plain.size(),
                                        &o.bits, o.bytes.data(), &o.len);
    };
    const Call exportSession = [&](Out &o) {
        return COSAPI_SKF_ECCExportSessionKey(k.handle, nullptr, ac.app, ac.con, SGD_SM4_ECB, pub.data(), pub.size(),
                                              256, &o.bits, o.bytes.data(), &o.len, &o.kh);
    };
    const Call exportSessionEx = [&](Out &o) {
        return COSAPI_SKF_ECCExportSessionKeyEx(k.handle, nullptr, ac.app, ac.con, 1, 256, pub.data(), pub.size(),
                                                &o.bits, o.bytes.data(), &o.len);
    };
    // alg is captured by value so each built Call keeps its own algorithm; e and k are captured by
    // reference and outlive the loop.
    const auto digest = [&](uint32_t alg) {
        return Call([&, alg](Out &o) {
            return COSAPI_SKF_Digest(k.handle, nullptr, alg, e.data(), e.size(), o.bytes.data(), &o.len);
        });
    };
    const auto digestFinal = [&](uint32_t alg) {
        return Call([&, alg](Out &o) {
            return COSAPI_SKF_DigestFinal(k.handle, nullptr, alg, nullptr, 0, o.bytes.data(), &o.len);
        });
    };
    const Call agreement = [&](Out &o) {
        return COSAPI_SKF_generateAgreementDataWithECC(k.handle, nullptr, ac.app, ac.con, SGD_SM4_ECB, id.data(),
                                                       id.size(), &o.bits, o.bytes.data(), &o.len, &o.word);
    };
    // A key pair asked for with 0 bits; the empty answer must be refused, not taken as a key.
    const Call keyPairOfNoBits = [&](Out &o) {
        return COSAPI_SKF_GenECCKeyPair(k.handle, nullptr, ac.app, ac.con, 0, o.bytes.data(), &o.len);
    };
    // 0 bits again, this time for an external signature whose 64-byte answer is otherwise
    // complete.
    const Call extSignOfNoBits = [&](Out &o) {
        return COSAPI_SKF_ExtECCSign(k.handle, nullptr, 0, e.data(), e.size(), e.data(), e.size(), o.bytes.data(),
                                     &o.len);
    };
    struct Case {
        const char *name;
        uint8_t ins;
        Bytes answer;
        Call call;
    };
    const Case cases[] = {
        {"signature of 0 bits", 0x74, be32(0), sign},
        {"signature of 8 bits", 0x74, concat({be32(8), {1, 2}}), sign},
        {"signature of 512 bits", 0x74, concat({be32(512), Bytes(128, 1)}), sign},
        {"public key of 0 bits", 0x88, be32(0), exportKey},
        {"SM2 public key of 512 bits", 0x88, concat({be32(512), Bytes(128, 1)}), exportKey},
        {"ciphertext without C1", 0x7A, cipher(0, {}, 16), encrypt},
        {"ciphertext without C2", 0x7A, cipher(256, c1, 0), encrypt},
        {"C2 shorter than the plaintext", 0x7A, cipher(256, c1, 15), encrypt},
        {"C2 longer than the plaintext", 0x7A, cipher(256, c1, 17), encrypt},
        {"ciphertext of 512 bits", 0x7A, cipher(512, Bytes(128, 0xC1), 16), encrypt},
        {"session key without C2", 0x78, concat({cipher(256, c1, 0), {0, 7}}), exportSession},
        {"session key without C1", 0x78, concat({cipher(0, {}, 16), {0, 7}}), exportSession},
        {"existing session key without C2", 0x80, cipher(256, c1, 0), exportSessionEx},
        {"SM3 digest of 5 bytes", 0xB6, Bytes(5, 1), digest(SGD_SM3)},
        {"SHA-1 digest of 32 bytes", 0xB6, Bytes(32, 1), digest(SGD_SHA1)},
        {"SHA-256 final digest of 20 bytes", 0xBA, Bytes(20, 1), digestFinal(SGD_SHA256)},
        {"empty SM3 final digest", 0xBA, Bytes(), digestFinal(SGD_SM3)},
        {"temporary key of 0 bits", 0x82, concat({be32(0), be32(0x100)}), agreement},
        {"key pair asked with 0 bits", 0x70, Bytes(), keyPairOfNoBits},
        {"signature asked with 0 bits", 0x7E, Bytes(64, 1), extSignOfNoBits},
    };
    // For each case, the named INS gets the canned answer and the call must fail with
    // RECEIVE_DATA_INVALID, without touching the output.
    for (const Case &c : cases) {
        // The case name is printed with any failure inside this loop pass.
        SCOPED_TRACE(c.name);
        k.model.override(c.ins, keysim::answer(c.answer));
        Out o;
        EXPECT_EQ(c.call(o), COSAPI_RET_RECEIVE_DATA_INVALID);
        EXPECT_EQ(o.bytes, Bytes(300, 0xEE));
        EXPECT_EQ(o.len, 300u);
    }
}

}  // namespace
}  // namespace skftest
