// Host cost of one COSAPI_SKF_Encrypt (SM4-ECB) and one COSAPI_SKF_Digest
// (SM3) on 4 KiB through the simulated smart key at zero wire delay, as a
// ratio to OpenSSL doing the same operation on the host.
//
// The key model sits behind HID reports on the transport function list; the
// time spent inside the model (its own SM4 or SM3 and its bookkeeping) is
// measured and taken out, so "host_ns" is the library's share of one call:
// flat function, API object, APDU build, framing into 64-byte reports and
// back, response set, status mapping, output copy. "x_openssl" divides it by
// one EVP pass of the same algorithm over the same 4 KiB. The init command
// each operation needs runs outside the measured time.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "COSAPI.h"
#include "COSAPI_Ops.h"
#include "funclist/FuncListConnect.h"
#include "keys/KeySim.h"
#include "skf/SkfKeyModel.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

const size_t kSize = 4096;

// The key model with the time spent inside it added up; its command log is
// dropped after every command so that it does not grow over the run.
class TimedKey : public keysim::ApduResponder {
public:
    keysim::Answer handle(const uint8_t *msg, size_t len) override
    {
        auto start = Clock::now();
        keysim::Answer a = model.handle(msg, len);
        model.clearCommands();
        inside += Clock::now() - start;
        return a;
    }
    skfsim::SkfKeyModel model;
    Clock::duration inside{};
};

// ns of one call of fn (median of a few batches).
template <class Fn>
double medianNs(Fn fn)
{
    std::vector<double> batches;
    for (int b = 0; b < 7; ++b) {
        const int n = 2000;
        auto start = Clock::now();
        for (int i = 0; i < n; ++i)
            fn();
        batches.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / n);
    }
    std::sort(batches.begin(), batches.end());
    return batches[batches.size() / 2];
}

double opensslSm4Ns()
{
    static double ns = [] {
        const Bytes key(16, 0x11), in(kSize, 0x22);
        Bytes out(kSize + 16);
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
        double t = medianNs([&] {
            int l1 = 0, l2 = 0;
            EVP_EncryptInit_ex(c, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
            EVP_CIPHER_CTX_set_padding(c, 0);
            EVP_EncryptUpdate(c, out.data(), &l1, in.data(), static_cast<int>(in.size()));
            EVP_EncryptFinal_ex(c, out.data() + l1, &l2);
            benchmark::DoNotOptimize(out.data());
        });
        EVP_CIPHER_CTX_free(c);
        return t;
    }();
    return ns;
}

double opensslSm3Ns()
{
    static double ns = [] {
        const Bytes in(kSize, 0x22);
        uint8_t md[32];
        return medianNs([&] {
            unsigned n = 0;
            EVP_Digest(in.data(), in.size(), md, &n, EVP_sm3(), nullptr);
            benchmark::DoNotOptimize(md);
        });
    }();
    return ns;
}

// A connected key with an application, a logged-in user, a container and
// an SM4 session key.
struct Bench {
    TimedKey key;
    keysim::HidKeyDevice dev{key};
    sim::FuncListRegistration reg{dev};
    void *h = nullptr;
    uint16_t app = 0, con = 0, kh = 0;
    Bench()
    {
        sim::connectLikeCOSAPI(reg, COSTYPE_HID_SKF_KEY, &h);
        Bytes challenge(8);
        COSAPI_SKF_GenRandom(h, nullptr, challenge.data(), 8);
        challenge.resize(16, 0);
        const Bytes auth = skfsim::sm4(skfsim::Sm4Mode::Ecb, key.model.devAuthKey(), {}, challenge, false, true);
        COSAPI_SKF_DevAuth(h, nullptr, 0x401, auth.data(), auth.size());
        Struct_cosAPPLICATIONINFO info{};
        std::memcpy(info.nameAndAdminPin, "bench", 5);
        std::memcpy(info.nameAndAdminPin + 32, "admin", 5);
        std::memcpy(info.userPin, "user", 4);
        info.adminPinRetryCount = info.userPinRetryCount = 6;
        info.createFileRights = 0xFF;
        COSAPI_SKF_CreateApplication(h, nullptr, &info);
        _COSAPI_SKF_AppOpenInfo open{};
        COSAPI_SKF_OpenApplication(h, nullptr, reinterpret_cast<const uint8_t *>("bench"), 5, &open);
        app = static_cast<uint16_t>(open.openWord);
        COSAPI_SKF_VerifyPin(h, nullptr, PIN_TYPE_USER, app, reinterpret_cast<const uint8_t *>("user"), 4);
        COSAPI_SKF_CreateContainer(h, nullptr, app, reinterpret_cast<const uint8_t *>("c"), 1, &con);
        const Bytes sessionKey(16, 0x11);
        COSAPI_SKF_ImportSymmKey(h, nullptr, app, con, 0x401, sessionKey.data(), 16, &kh);
    }
    ~Bench() { COSAPI_DisConnect(h, nullptr); }
};

// Runs prepare (not measured) and call (measured, less the model's time).
template <class Prepare, class Call>
void measure(benchmark::State &state, Bench &b, Prepare prepare, Call call, double opensslNs)
{
    double hostNs = 0;
    for (auto _ : state) {
        prepare();
        b.key.inside = Clock::duration::zero();
        auto start = Clock::now();
        if (call() != COSAPI_RET_OK) {
            state.SkipWithError("the call failed");
            break;
        }
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start - b.key.inside).count();
        hostNs += ns;
        state.SetIterationTime(ns * 1e-9);
    }
    const double perCall = hostNs / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["host_ns"] = perCall;
    state.counters["openssl_ns"] = opensslNs;
    state.counters["x_openssl"] = perCall / opensslNs;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void SkfEncrypt4K(benchmark::State &state)
{
    Bench b;
    const Bytes data(kSize, 0x5A);
    Bytes out(kSize + 16);
    measure(
        state, b, [&] { COSAPI_SKF_EncryptInit(b.h, nullptr, b.app, b.con, b.kh, 0x401, nullptr, 0, 0, 0); },
        [&] {
            uint64_t len = out.size();
            return COSAPI_SKF_Encrypt(b.h, nullptr, b.app, b.con, b.kh, data.data(), data.size(), out.data(), &len);
        },
        opensslSm4Ns());
}

void SkfDigest4K(benchmark::State &state)
{
    Bench b;
    const Bytes data(kSize, 0x5A);
    Bytes out(32);
    measure(
        state, b, [&] { COSAPI_SKF_DigestInit(b.h, nullptr, 1, 0, nullptr, 0, nullptr, 0); },
        [&] {
            uint64_t len = out.size();
            return COSAPI_SKF_Digest(b.h, nullptr, 1, data.data(), data.size(), out.data(), &len);
        },
        opensslSm3Ns());
}

BENCHMARK(SkfEncrypt4K)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SkfDigest4K)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
