/*
 * Cost of the algorithm wrappers against the same operation called straight
 * through OpenSSL's EVP interface on the same data. Every operation runs as
 * "<op>/wrapper/<bytes>" and "<op>/evp/<bytes>"; after the runs a summary
 * prints, per operation and size, the time per call of both and the ratio
 * wrapper / evp.
 *
 * The EVP side is what a careful direct caller writes: algorithm objects
 * fetched once, a context per call. For SM2 the EVP side keeps a key object
 * made once; the wrapper takes raw keys and keeps the key objects of the
 * private keys it saw last prepared, so its private-key operations (signing,
 * decryption) should cost what OpenSSL's own do (target: ratio <= 1.10).
 * For HMAC the EVP side reuses one context for every call (target <= 1.10);
 * PBKDF2 with the library's HMAC PRF is set against OpenSSL's PBKDF2, once
 * with the library's own PRF (handed to OpenSSL) and once with another PRF
 * (the generic loop, one PRF call per iteration).
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "CommUtil.h"

namespace {

// Fixed key shared by the cipher, HMAC and PBKDF2 runs; PBKDF2 takes only its first 16 bytes as
// the password, so both sides of each pair work on the same key bytes.
const uint8_t kKey[32] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba,
                          0x98, 0x76, 0x54, 0x32, 0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                          0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00};
// IV for the SM4-CBC runs only; the AES-256-ECB run hands EVP a null IV.
const uint8_t kIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                         0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// Deterministic input, so both sides of a pair and every repetition see the same bytes: byte i is
// the low byte of i*31+7, e.g. i=1 gives 38 and i=9 gives 286, which wraps to 30.
std::vector<uint8_t> Input(size_t n)
{
    std::vector<uint8_t> in(n);
    for (size_t i = 0; i < n; ++i)
        in[i] = static_cast<uint8_t>(i * 31 + 7);
    return in;
}

/* ---- ciphers ------------------------------------------------------------ */

void CipherWrapper(benchmark::State &state, bool sm4)
{
    // The byte count comes from Register's Arg: 16, 4096 or 65536 for the ciphers.
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> in = Input(n);
    // Room for one cipher block beyond the input.
    std::vector<uint8_t> out(n + 16);
    for (auto _ : state) {
        uint64_t outLen = 0;
        // Raw key and IV go in on every call, so whatever set-up the wrapper does per call is
        // counted in the time.
        uint32_t rc = sm4 ? CommUtil_sm4_cbc(kKey, kIv, in.data(), n, out.data(), &outLen, 0, 1)
                          : CommUtil_aes256_ecb(kKey, in.data(), n, out.data(), &outLen, 0, 1);
        // The run is then reported as an error, and RatioReporter leaves errored runs out of the
        // ratio table.
        if (rc != COMMUTIL_RET_OK)
            state.SkipWithError("wrapper failed");
        // Keeps the compiler from treating the output writes as dead and dropping the call's
        // effect.
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts input bytes only, the same figure on both sides of the pair.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void CipherEvp(benchmark::State &state, bool sm4)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> in = Input(n);
    std::vector<uint8_t> out(n + 16);
    // The algorithm is fetched once outside the loop, while a fresh context is made and freed per
    // iteration, as a direct caller would.
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, sm4 ? "SM4-CBC" : "AES-256-ECB", nullptr);
    for (auto _ : state) {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int len = 0, fin = 0;
        // Padding is off, so with every registered size a multiple of 16 the update writes all n
        // bytes and Final adds none at out+len; ECB gets a null IV.
        if (EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, sm4 ? kIv : nullptr, 1) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
            EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(n)) != 1 ||
            EVP_CipherFinal_ex(ctx, out.data() + len, &fin) != 1)
            state.SkipWithError("EVP failed");
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

/* ---- SM3 ---------------------------------------------------------------- */

/* A 32-byte result of a wrapper over an input of state.range(0) bytes:
 * call(in, n, out, &len) per iteration. */
template <class Call>
void ThirtyTwoByteWrapper(benchmark::State &state, Call call)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> in = Input(n);
    uint8_t out[32];
    for (auto _ : state) {
        // len enters each call as the room in out, 32 bytes, so whatever the previous call left in
        // it is not carried over.
        uint64_t len = sizeof(out);
        if (call(in.data(), n, out, &len) != COMMUTIL_RET_OK)
            state.SkipWithError("wrapper failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void Sm3Wrapper(benchmark::State &state)
{
    // CommUtil_sm3 already has the Call shape (in, n, out, &len), so it is passed directly.
    ThirtyTwoByteWrapper(state, CommUtil_sm3);
}

void Sm3Evp(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> in = Input(n);
    uint8_t md[32];
    // SM3 is fetched once; each iteration makes and frees its own digest context.
    EVP_MD *sm3 = EVP_MD_fetch(nullptr, "SM3", nullptr);
    for (auto _ : state) {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        unsigned int len = 0;
        if (EVP_DigestInit_ex(ctx, sm3, nullptr) != 1 || EVP_DigestUpdate(ctx, in.data(), n) != 1 ||
            EVP_DigestFinal_ex(ctx, md, &len) != 1)
            state.SkipWithError("EVP failed");
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(md);
    }
    EVP_MD_free(sm3);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

/* ---- SM2 ---------------------------------------------------------------- */

const uint8_t kSm2Private[32] = {0xf3, 0x5d, 0xc8, 0x5f, 0x5a, 0xfb, 0x86, 0x4d, 0xc8, 0x27, 0xfb,
                                 0x63, 0xb1, 0xa7, 0xc9, 0xa4, 0xb7, 0x62, 0xcf, 0x2a, 0xa0, 0xa5,
                                 0xc5, 0xe1, 0x0d, 0x6c, 0x69, 0x94, 0x9b, 0x36, 0x69, 0x86};
// Both sides pass 16 as the ID length, so the terminating NUL of the literal is never part of the
// ID.
const uint8_t kSm2Id[] = "1234567812345678";

// The wrapper's public key form is the 64 coordinate bytes without a leading 0x04; Sm2Key adds
// that prefix for OpenSSL.
std::vector<uint8_t> Sm2Public()
{
    uint8_t pub[64];
    uint64_t len = sizeof(pub);
    CommUtil_ec_private2public_ex(COMMUTIL_EC_SM2, kSm2Private, 32, pub, &len);
    return std::vector<uint8_t>(pub, pub + 64);
}

// One OpenSSL key pair from the same private key, so the EVP sides sign, verify and decrypt with
// the key the wrapper sides use.
EVP_PKEY *Sm2Key()
{
    std::vector<uint8_t> pub = Sm2Public();
    // OpenSSL takes the public key as an uncompressed point: 0x04 followed by the 64 coordinate
    // bytes, 65 in all.
    uint8_t encoded[65] = {0x04};
    std::copy(pub.begin(), pub.end(), encoded + 1);
    uint8_t native[32];
    // OSSL_PARAM_construct_BN reads the number in native byte order, so the big-endian bytes are
    // reversed: kSm2Private[31] becomes native[0].
    for (int i = 0; i < 32; ++i)
        native[i] = kSm2Private[31 - i]; /* little-endian host */
    // A size of 0 for the UTF-8 group name lets OpenSSL take the string's length itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>("SM2"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof(encoded)),
        OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, native, sizeof(native)),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY *pkey = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY_fromdata_init(ctx);
    // EVP_PKEY_KEYPAIR imports both halves, so the one key object serves signing, verification,
    // encryption and decryption.
    EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(ctx);
    return pkey;
}

// A full SM2 signature the way OpenSSL's digest-sign path makes it: SM3 over the message with the
// ID, DER output; an empty vector on any failure, which callers treat as an error.
std::vector<uint8_t> EvpSm2Sign(EVP_PKEY *pkey, const EVP_MD *sm3, const std::vector<uint8_t> &msg)
{
    EVP_MD_CTX *mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    uint8_t der[80];
    size_t derLen = sizeof(der);
    // set1_id has to follow DigestSignInit, since pctx is only filled in by that init; the &&
    // chain stops at the first failed step.
    bool ok = EVP_DigestSignInit(mctx, &pctx, sm3, nullptr, pkey) == 1 && EVP_PKEY_CTX_set1_id(pctx, kSm2Id, 16) == 1 &&
              EVP_DigestSignUpdate(mctx, msg.data(), msg.size()) == 1 && EVP_DigestSignFinal(mctx, der, &derLen) == 1;
    // pctx belongs to mctx and is freed with it, so it is not freed separately.
    EVP_MD_CTX_free(mctx);
    return ok ? std::vector<uint8_t>(der, der + derLen) : std::vector<uint8_t>();
}

void Sm2SignWrapper(benchmark::State &state)
{
    const std::vector<uint8_t> msg = Input(static_cast<size_t>(state.range(0)));
    uint8_t sig[64];
    for (auto _ : state) {
        uint64_t len = sizeof(sig);
        // The signature comes back as 64 raw bytes, not DER; len is reset each iteration as the
        // room in sig.
        if (CommUtil_sm2_signature(kSm2Private, 32, kSm2Id, 16, msg.data(), msg.size(), sig, &len) != COMMUTIL_RET_OK)
            state.SkipWithError("wrapper failed");
        benchmark::DoNotOptimize(sig);
    }
}

void Sm2SignEvp(benchmark::State &state)
{
    const std::vector<uint8_t> msg = Input(static_cast<size_t>(state.range(0)));
    EVP_PKEY *pkey = Sm2Key();
    EVP_MD *sm3 = EVP_MD_fetch(nullptr, "SM3", nullptr);
    for (auto _ : state) {
        // pkey and sm3 are made once outside the loop; EvpSm2Sign makes and frees a digest context
        // per call.
        std::vector<uint8_t> der = EvpSm2Sign(pkey, sm3, msg);
        if (der.empty())
            state.SkipWithError("EVP failed");
        benchmark::DoNotOptimize(der.data());
    }
    EVP_MD_free(sm3);
    EVP_PKEY_free(pkey);
}

void Sm2VerifyWrapper(benchmark::State &state)
{
    const std::vector<uint8_t> msg = Input(static_cast<size_t>(state.range(0)));
    const std::vector<uint8_t> pub = Sm2Public();
    uint8_t sig[64];
    uint64_t sigLen = sizeof(sig);
    // Signed once before the loop, so the timed loop only verifies one fixed signature.
    CommUtil_sm2_signature(kSm2Private, 32, kSm2Id, 16, msg.data(), msg.size(), sig, &sigLen);
    for (auto _ : state) {
        if (CommUtil_sm2_verify_signature(pub.data(), 64, kSm2Id, 16, msg.data(), msg.size(), sig, 64) !=
            COMMUTIL_RET_OK)
            state.SkipWithError("wrapper failed");
    }
}

void Sm2VerifyEvp(benchmark::State &state)
{
    const std::vector<uint8_t> msg = Input(static_cast<size_t>(state.range(0)));
    EVP_PKEY *pkey = Sm2Key();
    EVP_MD *sm3 = EVP_MD_fetch(nullptr, "SM3", nullptr);
    // The EVP side checks OpenSSL's own DER signature of the same message, made once before the
    // loop, so each side verifies the form it produces.
    const std::vector<uint8_t> der = EvpSm2Sign(pkey, sm3, msg);
    for (auto _ : state) {
        EVP_MD_CTX *mctx = EVP_MD_CTX_new();
        EVP_PKEY_CTX *pctx = nullptr;
        if (EVP_DigestVerifyInit(mctx, &pctx, sm3, nullptr, pkey) != 1 || EVP_PKEY_CTX_set1_id(pctx, kSm2Id, 16) != 1 ||
            EVP_DigestVerifyUpdate(mctx, msg.data(), msg.size()) != 1 ||
            EVP_DigestVerifyFinal(mctx, der.data(), der.size()) != 1)
            state.SkipWithError("EVP failed");
        EVP_MD_CTX_free(mctx);
    }
    EVP_MD_free(sm3);
    EVP_PKEY_free(pkey);
}

void Sm2SignCoreWrapper(benchmark::State &state)
{
    // Thirty-two arbitrary bytes stand in for a digest; no hashing or ID step is timed.
    const std::vector<uint8_t> digest = Input(32);
    uint8_t sig[64];
    for (auto _ : state) {
        uint64_t len = sizeof(sig);
        if (CommUtil_sm2_signature_core(kSm2Private, 32, digest.data(), 32, sig, &len) != COMMUTIL_RET_OK)
            state.SkipWithError("wrapper failed");
        benchmark::DoNotOptimize(sig);
    }
}

void Sm2SignCoreEvp(benchmark::State &state)
{
    const std::vector<uint8_t> digest = Input(32);
    EVP_PKEY *pkey = Sm2Key();
    uint8_t der[80];
    for (auto _ : state) {
        // EVP_PKEY_sign signs the 32 bytes as given, with no digest or ID step, the counterpart of
        // the core wrapper; a new context per call.
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
        size_t derLen = sizeof(der);
        if (EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_sign(ctx, der, &derLen, digest.data(), 32) != 1)
            state.SkipWithError("EVP failed");
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(der);
    }
    EVP_PKEY_free(pkey);
}

/* A 32-byte plaintext encrypted once, as the wrapper's raw C1|C3|C2. */
std::vector<uint8_t> Sm2RawCiphertext()
{
    const std::vector<uint8_t> pub = Sm2Public(), plain = Input(32);
    uint8_t out[128];
    uint64_t len = sizeof(out);
    // Encryption is done once outside the loop, so each decrypt iteration works on the same fixed
    // ciphertext.
    CommUtil_sm2_encrypt(pub.data(), 64, plain.data(), plain.size(), out, &len);
    return std::vector<uint8_t>(out, out + len);
}

void Sm2DecryptWrapper(benchmark::State &state)
{
    // Made once; every iteration decrypts these same bytes with the raw private key.
    const std::vector<uint8_t> cipher = Sm2RawCiphertext();
    uint8_t plain[32];
    for (auto _ : state) {
        uint64_t len = sizeof(plain);
        if (CommUtil_sm2_decrypt(kSm2Private, 32, cipher.data(), cipher.size(), plain, &len) != COMMUTIL_RET_OK)
            state.SkipWithError("wrapper failed");
        benchmark::DoNotOptimize(plain);
    }
}

void Sm2DecryptEvp(benchmark::State &state)
{
    EVP_PKEY *pkey = Sm2Key();
    /* The same plaintext in OpenSSL's DER form, made by OpenSSL. */
    const std::vector<uint8_t> plainIn = Input(32);
    uint8_t der[160];
    size_t derLen = sizeof(der);
    // This context serves the one encryption only and is freed before the timed loop.
    EVP_PKEY_CTX *enc = EVP_PKEY_CTX_new(pkey, nullptr);
    // A failure here marks the run failed before any iteration is timed.
    if (EVP_PKEY_encrypt_init(enc) != 1 || EVP_PKEY_encrypt(enc, der, &derLen, plainIn.data(), 32) != 1)
        state.SkipWithError("EVP encryption failed");
    EVP_PKEY_CTX_free(enc);
    uint8_t plain[64];
    for (auto _ : state) {
        // A fresh context per decryption, matching the per-call pattern of the other EVP sides.
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
        size_t len = sizeof(plain);
        if (EVP_PKEY_decrypt_init(ctx) != 1 || EVP_PKEY_decrypt(ctx, plain, &len, der, derLen) != 1)
            state.SkipWithError("EVP failed");
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(plain);
    }
    EVP_PKEY_free(pkey);
}

/* ---- HMAC and PBKDF2 ---------------------------------------------------- */

void HmacWrapper(benchmark::State &state)
{
    // Adapts HMAC to the Call shape by fixing the 32-byte kKey as the MAC key.
    ThirtyTwoByteWrapper(state, [](const uint8_t *in, uint64_t n, uint8_t *mac, uint64_t *len) {
        return CommUtil_hmac_sha256(kKey, 32, in, n, mac, len);
    });
}

/* One context made once and keyed again for every MAC. */
void HmacEvp(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> in = Input(n);
    EVP_MAC *hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(hmac);
    // The digest is set on the context once; each EVP_MAC_init afterwards only rekeys and resets
    // it, so the loop pays keying but not context creation.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>("SHA256"), 0),
        OSSL_PARAM_construct_end(),
    };
    EVP_MAC_CTX_set_params(ctx, params);
    uint8_t mac[32];
    for (auto _ : state) {
        size_t len = 0;
        // Passing the key to init every iteration restarts the MAC, so each pass computes a whole
        // MAC from the start.
        if (EVP_MAC_init(ctx, kKey, 32, nullptr) != 1 || EVP_MAC_update(ctx, in.data(), n) != 1 ||
            EVP_MAC_final(ctx, mac, &len, sizeof(mac)) != 1)
            state.SkipWithError("EVP failed");
        benchmark::DoNotOptimize(mac);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(hmac);
}

// Sixteen-byte salt shared by the wrapper and EVP PBKDF2 runs.
const uint8_t kSalt[16] = {0x73, 0x61, 0x6c, 0x74, 0x2d, 0x6f, 0x66, 0x2d,
                           0x31, 0x36, 0x2d, 0x62, 0x79, 0x74, 0x65, 0x73};

/* A PRF that computes the library's HMAC-SHA-256 but is not that function:
 * the derivation takes the generic loop. */
uint32_t OtherHmacSha256(const uint8_t *key, uint64_t keyLen, const uint8_t *in, uint64_t inLen, uint8_t *out,
                         uint64_t *outLen)
{
    // Same output as CommUtil_hmac_sha256, so both wrapper PBKDF2 runs derive the same key and
    // differ only in the path the derivation takes.
    return CommUtil_hmac_sha256(key, keyLen, in, inLen, out, outLen);
}

void Pbkdf2Wrapper(benchmark::State &state, CommUtilPrf prf)
{
    // The iteration count comes from Register's Arg, 1000.
    const uint32_t iterations = static_cast<uint32_t>(state.range(0));
    uint8_t key[32];
    for (auto _ : state) {
        uint64_t len = sizeof(key);
        // Password is the first 16 bytes of kKey, salt kSalt, into a 32-byte key; len is reset
        // each iteration as the room in key.
        if (CommUtil_pbkdf2(prf, 32, kKey, 16, kSalt, sizeof(kSalt), iterations, 256, key, &len) != COMMUTIL_RET_OK)
            state.SkipWithError("wrapper failed");
        benchmark::DoNotOptimize(key);
    }
}

void Pbkdf2Evp(benchmark::State &state)
{
    const int iterations = static_cast<int>(state.range(0));
    // PKCS5_PBKDF2_HMAC is OpenSSL's own PBKDF2 with HMAC over this digest: same password, salt,
    // iteration count and 32-byte output as the wrapper side.
    EVP_MD *sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    uint8_t key[32];
    for (auto _ : state) {
        if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(kKey), 16, kSalt, sizeof(kSalt), iterations, sha256,
                              sizeof(key), key) != 1)
            state.SkipWithError("EVP failed");
        benchmark::DoNotOptimize(key);
    }
    EVP_MD_free(sha256);
}

/* ---- summary ------------------------------------------------------------ */

/* Collects the time per call of every run and prints wrapper / evp. */
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // The ordinary console table still prints first; the loop below only collects times.
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            /* With --benchmark_repetitions the median of the repetitions
             * stands for the operation; a single run stands for itself. */
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Plain runs and median aggregates are kept; mean, standard deviation and other
            // aggregates are skipped, as is any run that failed.
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            for (const char *side : {"/wrapper/", "/evp/"}) {
                size_t at = name.find(side);
                if (at == std::string::npos)
                    continue;
                // The side is cut out of the name to pair the two: "sm4_cbc/wrapper/4096" gives
                // "sm4_cbc 4096", the same key as "sm4_cbc/evp/4096".
                const std::string key = name.substr(0, at) + " " + name.substr(at + std::string(side).size());
                // Converted to nanoseconds: microseconds times 1e3, milliseconds times 1e6, and
                // nanoseconds, the default unit, unchanged.
                double ns = run.GetAdjustedCPUTime() * (run.time_unit == benchmark::kMicrosecond   ? 1e3
                                                        : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                                                   : 1.0);
                // side[1] is 'w' only for "/wrapper/"; "/evp/" has 'e'.
                auto &times = side[1] == 'w' ? wrapper_ : evp_;
                // With repetitions, the single runs are reported as well, but only the median is
                // stored; with one repetition the run itself is.
                if (median || run.repetitions <= 1)
                    times[key] = ns;
            }
        }
    }

    // Called after every run has been reported, so both maps are complete here.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %14s %14s %10s %12s\n", "operation bytes", "wrapper ns", "evp ns", "ratio", "extra ns");
        // Rows come in key order and only for keys present on both sides, so a failed side drops
        // the whole row.
        for (const auto &entry : wrapper_) {
            auto evp = evp_.find(entry.first);
            if (evp == evp_.end())
                continue;
            // Ratio and extra time, e.g. wrapper 1100 ns against evp 1000 ns prints 1.100 and
            // 100.0.
            std::printf("%-22s %14.1f %14.1f %10.3f %12.1f\n", entry.first.c_str(), entry.second, evp->second,
                        entry.second / evp->second, entry.second - evp->second);
        }
    }

private:
    std::map<std::string, double> wrapper_;
    std::map<std::string, double> evp_;
};

void Register()
{
    // Sizes for the bulk operations; the SM2, HMAC and PBKDF2 runs each take one fixed argument
    // instead.
    const std::vector<int64_t> sizes = {16, 4096, 65536};
    // Adds one Arg per size, giving three runs for each registration it wraps.
    auto withSizes = [&](benchmark::internal::Benchmark *b) {
        for (int64_t n : sizes)
            b->Arg(n);
    };
    // The trailing bool reaches the sm4 parameter: true selects SM4-CBC, false AES-256-ECB.
    withSizes(benchmark::RegisterBenchmark("sm4_cbc/wrapper", CipherWrapper, true));
    withSizes(benchmark::RegisterBenchmark("sm4_cbc/evp", CipherEvp, true));
    withSizes(benchmark::RegisterBenchmark("aes256_ecb/wrapper", CipherWrapper, false));
    withSizes(benchmark::RegisterBenchmark("aes256_ecb/evp", CipherEvp, false));
    withSizes(benchmark::RegisterBenchmark("sm3/wrapper", Sm3Wrapper));
    withSizes(benchmark::RegisterBenchmark("sm3/evp", Sm3Evp));
    benchmark::RegisterBenchmark("sm2_sign/wrapper", Sm2SignWrapper)->Arg(32);
    benchmark::RegisterBenchmark("sm2_sign/evp", Sm2SignEvp)->Arg(32);
    benchmark::RegisterBenchmark("sm2_verify/wrapper", Sm2VerifyWrapper)->Arg(32);
    benchmark::RegisterBenchmark("sm2_verify/evp", Sm2VerifyEvp)->Arg(32);
    benchmark::RegisterBenchmark("sm2_sign_core/wrapper", Sm2SignCoreWrapper)->Arg(32);
    benchmark::RegisterBenchmark("sm2_sign_core/evp", Sm2SignCoreEvp)->Arg(32);
    benchmark::RegisterBenchmark("sm2_decrypt/wrapper", Sm2DecryptWrapper)->Arg(32);
    benchmark::RegisterBenchmark("sm2_decrypt/evp", Sm2DecryptEvp)->Arg(32);
    benchmark::RegisterBenchmark("hmac_sha256/wrapper", HmacWrapper)->Arg(32);
    benchmark::RegisterBenchmark("hmac_sha256/evp", HmacEvp)->Arg(32);
    // The PRF goes in as the extra argument; passing the library's own HMAC lets the derivation
    // hand off to OpenSSL.
    benchmark::RegisterBenchmark("pbkdf2_sha256/wrapper", Pbkdf2Wrapper, CommUtil_hmac_sha256)->Arg(1000);
    benchmark::RegisterBenchmark("pbkdf2_sha256/evp", Pbkdf2Evp)->Arg(1000);
    benchmark::RegisterBenchmark("pbkdf2_sha256_other_prf/wrapper", Pbkdf2Wrapper, OtherHmacSha256)->Arg(1000);
    // The same EVP run under a second name, so the generic-loop wrapper run has a partner row in
    // the summary.
    benchmark::RegisterBenchmark("pbkdf2_sha256_other_prf/evp", Pbkdf2Evp)->Arg(1000);
}

}  // namespace

int main(int argc, char **argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    // Unknown flags end the program with 1 before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    // RatioReporter is the display reporter, so the wrapper/evp table prints after the usual
    // output.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
