// Host cost of moving 512-byte sectors through the flat interface to a
// simulated disk, per sector, with and without the disks' AES-256-ECB
// channel, as a ratio to one raw AES-256-ECB pass over the same bytes.
//
// Without the channel: the secure disk's sector reads and writes (in clear),
// 1 to 200 sectors a call. With the channel: the disk's keyed 512-byte
// blocks (partition table read, deciphered by the host; lock-state query),
// one block a call. The disk model's own time inside the transport call is
// measured and taken out, so "host_ns/sector" is the library's share (flat
// function, API object, sender, framer, cipher, buffers); "x_aes" divides it
// by the time of a bare EVP AES-256-ECB pass over 512 bytes.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "COSAPI.h"
#include "COSAPI_Ops.h"
#include "disk/DiskDevice.h"
#include "funclist/FuncListConnect.h"

namespace {

using Clock = std::chrono::steady_clock;

// The disk model, with the time spent inside it added up.
class TimedDisk : public disksim::DiskDevice {
public:
    using DiskDevice::DiskDevice;
    int32_t transfer(const _deviceContext *ctx, const uint8_t *data, uint64_t len, uint64_t capacity,
                     sim::Bytes &answer) override
    {
        auto start = Clock::now();
        int32_t rc = DiskDevice::transfer(ctx, data, len, capacity, answer);
        inside += Clock::now() - start;
        // Keep the logs from growing over millions of calls.
        raw.clear();
        framed.clear();
        blocks.clear();
        return rc;
    }
    Clock::duration inside{};
};

// ns of one EVP AES-256-ECB pass over 512 bytes (median of a few batches).
double aesNsPer512()
{
    static double ns = [] {
        unsigned char key[32] = {1}, in[512] = {2}, out[512 + 16];
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
        std::vector<double> batches;
        for (int b = 0; b < 7; ++b) {
            const int n = 20000;
            auto start = Clock::now();
            for (int i = 0; i < n; ++i) {
                int l1 = 0, l2 = 0;
                EVP_EncryptInit_ex(c, EVP_aes_256_ecb(), nullptr, key, nullptr);
                EVP_CIPHER_CTX_set_padding(c, 0);
                EVP_EncryptUpdate(c, out, &l1, in, sizeof in);
                EVP_EncryptFinal_ex(c, out + l1, &l2);
                benchmark::DoNotOptimize(out[0]);
            }
            batches.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / n);
        }
        EVP_CIPHER_CTX_free(c);
        std::sort(batches.begin(), batches.end());
        return batches[batches.size() / 2];
    }();
    return ns;
}

struct Connection {
    explicit Connection(disksim::DiskKind kind, _COSAPI_COSTYPE cos) : disk(kind), reg(disk)
    {
        if (sim::connectLikeCOSAPI(reg, cos, &handle) != COSAPI_RET_OK)
            handle = nullptr;
    }
    ~Connection()
    {
        if (handle)
            COSAPI_DisConnect(handle, nullptr);
    }
    TimedDisk disk;
    sim::FuncListRegistration reg;
    void *handle = nullptr;
};

void report(benchmark::State &state, Connection &c, Clock::duration total, double sectors)
{
    const double host = std::chrono::duration<double, std::nano>(total - c.disk.inside).count() / sectors;
    state.counters["host_ns/sector"] = host;
    state.counters["x_aes"] = host / aesNsPer512();
}

void BM_SectorsInClear(benchmark::State &state, bool write)
{
    Connection c(disksim::DiskKind::Safe, COSTYPE_MASS_BLOCKDISK);
    const uint64_t n = uint64_t(state.range(0));
    std::vector<uint8_t> buffer(n * 512, 0x5A);
    if (!c.handle || COSAPI_Disk_WriteBlockData(c.handle, nullptr, 0, buffer.data(), n > 199 ? 199 : n) != 0) {
        state.SkipWithError("no simulated disk");
        return;
    }
    c.disk.inside = {};
    auto start = Clock::now();
    for (auto _ : state) {
        uint32_t rc = write ? COSAPI_Disk_WriteBlockData(c.handle, nullptr, 0, buffer.data(), n)
                            : COSAPI_Disk_ReadBlockData(c.handle, nullptr, 0, buffer.data(), n);
        if (rc != COSAPI_RET_OK)
            state.SkipWithError("transfer failed");
    }
    report(state, c, Clock::now() - start, double(state.iterations()) * double(n));
}

void BM_ReadSectorsInClear(benchmark::State &state)
{
    BM_SectorsInClear(state, false);
}
void BM_WriteSectorsInClear(benchmark::State &state)
{
    BM_SectorsInClear(state, true);
}

void BM_KeyedBlockRead(benchmark::State &state)
{
    Connection c(disksim::DiskKind::Type2, COSTYPE_MASS_OBRELDISK2);
    if (!c.handle) {
        state.SkipWithError("no simulated disk");
        return;
    }
    c.disk.luns.resize(4);
    _COSAPI_LunInfo luns[8];
    c.disk.inside = {};
    auto start = Clock::now();
    for (auto _ : state) {
        uint64_t count = 8;
        if (COSAPI_GetLunInfo(c.handle, nullptr, luns, &count) != COSAPI_RET_OK)
            state.SkipWithError("transfer failed");
    }
    report(state, c, Clock::now() - start, double(state.iterations()));
}

void BM_RawAes512(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(aesNsPer512());
    state.counters["aes_ns/512B"] = aesNsPer512();
}

}  // namespace

BENCHMARK(BM_RawAes512)->Iterations(1);
BENCHMARK(BM_ReadSectorsInClear)->Arg(1)->Arg(8)->Arg(64)->Arg(200);
BENCHMARK(BM_WriteSectorsInClear)->Arg(1)->Arg(8)->Arg(64)->Arg(199);
BENCHMARK(BM_KeyedBlockRead);
