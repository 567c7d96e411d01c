/* A failure leaves OpenSSL's per-thread error queue empty: nothing of a
 * refused key, a bad padding or a failed check is left behind for a later,
 * unrelated OpenSSL call to report. A success does not touch the queue. */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <openssl/err.h>

#include "CommUtil.h"
#include "CryptoTestUtil.h"

namespace {

/* An SM2 key pair and a P-256 public key (RFC 6979 A.2.5). */
const char kSm2Private[] = "f35dc85f5afb864dc827fb63b1a7c9a4b762cf2aa0a5c5e10d6c69949b366986";
// The public key that goes with kSm2Private; the ciphertext below is made under it, so decrypting
// with kSm2Private gets as far as comparing the check value.
const char kSm2Public[] = "2361bbe4f6c4c0638048f1c1f95273d0d2ed7aeeda4be8c99c787985e15aba8a"
                          "642e9deeb25f8631596cbe6fcf6e30046e3367ae881b141e36d69e19fd2e8b9c";
// The P-256 public point; read on the secp256k1 selector it does not load, which gives the
// INIT_FAIL case.
const char kP256Public[] = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
                           "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
const char kEdPublic[] = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// One refused call: a label for SCOPED_TRACE, the return code it must give, and a thunk that makes
// the call when invoked.
struct FailingCall {
    const char *what;
    uint32_t expected;
    std::function<uint32_t()> call;
};

// The inputs are statics, built once and reused on every call, so both queue tests run the same
// calls on the same data.
std::vector<FailingCall> FailingCalls()
{
    static const Bytes priv = Hex(kSm2Private), pub = Hex(kSm2Public), p256 = Hex(kP256Public), ed = Hex(kEdPublic);
    // Flipping the low bit of y puts the SM2 public point off the curve.
    static const Bytes offCurve = [] {
        Bytes b = Hex(kSm2Public);
        b[63] ^= 1;
        return b;
    }();
    static const Bytes zeroKey(32, 0), digest(32, 0x42), msg = Text("abc");
    static Bytes sig(64, 0x33);
    static Bytes cipher;
    // The ciphertext is made only on the first call; a successful encryption here leaves the queue
    // alone, which SuccessesLeaveTheQueueAlone checks.
    if (cipher.empty()) {
        // Capacity for the 3-byte message plus 96 bytes, the size this test expects the encryption
        // to add.
        uint64_t len = 96 + 3;
        cipher.resize(len);
        EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_sm2_encrypt(pub.data(), 64, msg.data(), 3, cipher.data(), &len));
        cipher[70] ^= 1; /* C3 */
    }
    static uint8_t out[256];
    static uint64_t outLen;
    // Restores the shared output capacity before each call that writes to out, so a length written
    // back by one call cannot shrink the next.
    auto reset = [] {
        outLen = sizeof(out);
        return &outLen;
    };
    static const Bytes key(32, 0x11), iv(16, 0x22);
    static Bytes block(32, 0x30); /* decrypts to a last byte that is no padding */
    return {
        {"SM2 encrypt, key off the curve", COMMUTIL_RET_CRYPTO_INIT_FAIL,
         [=] { return CommUtil_sm2_encrypt(offCurve.data(), 64, msg.data(), 3, out, reset()); }},
        {"SM2 decrypt, changed check value", COMMUTIL_RET_CRYPTO_UPDATE_FAIL,
         [=] { return CommUtil_sm2_decrypt(priv.data(), 32, cipher.data(), cipher.size(), out, reset()); }},
        {"SM2 sign, zero private key", COMMUTIL_RET_CRYPTO_INIT_FAIL,
         [=] { return CommUtil_sm2_signature(zeroKey.data(), 32, nullptr, 0, msg.data(), 3, out, reset()); }},
        {"SM2 verify, bad signature", COMMUTIL_RET_CRYPTO_FINAL_FAIL,
         [=] { return CommUtil_sm2_verify_signature(pub.data(), 64, nullptr, 0, msg.data(), 3, sig.data(), 64); }},
        {"SM2 core verify, bad signature", COMMUTIL_RET_CRYPTO_UPDATE_FAIL,
         [=] { return CommUtil_sm2_verify_signature_core(pub.data(), 64, digest.data(), 32, sig.data(), 64); }},
        {"ECDSA verify, bad signature", COMMUTIL_RET_CRYPTO_UPDATE_FAIL,
         [=] {
             return CommUtil_ec_verify_signature_ex(COMMUTIL_EC_PRIME256V1, p256.data(), 64, digest.data(), 32,
                                                    sig.data(), 64);
         }},
        {"ECDSA verify, key off the curve", COMMUTIL_RET_CRYPTO_INIT_FAIL,
         [=] {
             return CommUtil_ec_verify_signature_ex(COMMUTIL_EC_SECP256K1, p256.data(), 64, digest.data(), 32,
                                                    sig.data(), 64);
         }},
        {"point off the curve", COMMUTIL_RET_CRYPTO_UPDATE_FAIL,
         [=] { return CommUtil_ec_point2compress_ex(COMMUTIL_EC_SM2, offCurve.data(), 64, out, reset()); }},
        {"Ed25519 verify, bad signature", COMMUTIL_RET_CRYPTO_UPDATE_FAIL,
         [=] {
             return CommUtil_ec_verify_signature_ex(COMMUTIL_EC_ED25519, ed.data(), 32, digest.data(), 32, sig.data(),
                                                    64);
         }},
        {"SM4-CBC decrypt, bad padding", COMMUTIL_RET_CRYPTO_FINAL_FAIL,
         [=] {
             uint8_t plain[32];
             uint64_t len = 0;
             EXPECT_EQ(COMMUTIL_RET_OK, CommUtil_sm4_cbc(key.data(), iv.data(), block.data(), 32, plain, &len, 0, 1));
             // The first call, expected to succeed, turns block into 32 bytes; the second feeds
             // them back with the two trailing flags swapped and must fail at FINAL_FAIL, the
             // stage the case names a padding refusal.
             return CommUtil_sm4_cbc(key.data(), iv.data(), plain, 32, out, reset(), 1, 0);
         }},
        {"AES-256-ECB, partial block", COMMUTIL_RET_CRYPTO_FINAL_FAIL,
         [=] { return CommUtil_aes256_ecb(key.data(), block.data(), 17, out, reset(), 0, 1); }},
        {"Base64, character outside the alphabet", COMMUTIL_RET_CRYPTO_UPDATE_FAIL,
         [=] { return CommUtil_DecodeBase64("Zm9v!mFy", 8, out, reset()); }},
    };
}

TEST(OpensslErrorQueue, FailuresLeaveNothingBehind)
{
    for (const FailingCall &c : FailingCalls()) {
        SCOPED_TRACE(c.what);
        // Starts from an empty queue, so any error found afterwards can only have come from the
        // call.
        ERR_clear_error();
        EXPECT_EQ(c.expected, c.call());
        // ERR_peek_error returns 0 only when the queue is empty; otherwise its reason is printed
        // with the failure.
        EXPECT_EQ(0u, ERR_peek_error()) << ERR_reason_error_string(ERR_peek_error());
    }
}

TEST(OpensslErrorQueue, FailuresAfterOtherErrorsAlsoEmptyIt)
{
    for (const FailingCall &c : FailingCalls()) {
        SCOPED_TRACE(c.what);
        // Queues a foreign error first: a failing call must clear it as well, not just the errors
        // it raised.
        ERR_raise_data(ERR_LIB_USER, 42, "queued earlier");
        EXPECT_EQ(c.expected, c.call());
        EXPECT_EQ(0u, ERR_peek_error());
    }
}

// A successful call must neither clear the queue nor add to it: the single error queued beforehand
// must be the first one taken out afterwards.
TEST(OpensslErrorQueue, SuccessesLeaveTheQueueAlone)
{
    const Bytes key(32, 0x11), iv(16, 0x22), data(32, 0x30), pub = Hex(kSm2Public);
    uint8_t out[256];
    const std::function<uint32_t()> calls[] = {
        [&] {
            uint64_t len = 0;
            return CommUtil_sm4_cbc(key.data(), iv.data(), data.data(), 32, out, &len, 1, 1);
        },
        [&] {
            uint64_t len = 32;
            return CommUtil_sm3(data.data(), 32, out, &len);
        },
        [&] {
            uint64_t len = 32;
            return CommUtil_hmac_sha256(key.data(), 32, data.data(), 32, out, &len);
        },
        [&] {
            uint64_t len = sizeof(out);
            return CommUtil_sm2_encrypt(pub.data(), 64, data.data(), 32, out, &len);
        },
        [&] {
            uint64_t len = sizeof(out); /* d = 0: the point at infinity, reported as length 0 */
            const Bytes zero(32, 0);
            return CommUtil_ec_private2public_ex(COMMUTIL_EC_SECP256K1, zero.data(), 32, out, &len);
        },
    };
    for (const auto &call : calls) {
        ERR_clear_error();
        ERR_raise_data(ERR_LIB_USER, 42, "queued earlier");
        // After the clear this error is the only entry, so the last entry is also the first.
        const unsigned long queued = ERR_peek_last_error();
        EXPECT_EQ(COMMUTIL_RET_OK, call());
        EXPECT_EQ(queued, ERR_get_error());
        // A second get must find the queue empty, so the call added nothing after the queued
        // error.
        EXPECT_EQ(0u, ERR_get_error());
    }
}

}  // namespace
