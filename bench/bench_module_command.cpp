// Host-side cost of one module command round trip over the USB key sender:
// frame, SM4-CBC encryption, CRC, 64-byte reports out, reports in,
// reassembly, CRC check, decryption, response set and status mapping.
//
// The device behind the function list answers from memory: every command
// gets the same precomputed encrypted answer (its reports and the trailing
// report), so the time per iteration is the library's own. The counter
// "minflt/cmd" shows the page faults per command: the 102400-byte buffers of
// the senders and the response sets must not fault on every command;
// "bigalloc/cmd" counts the blocks of 64 KiB or more allocated per command.
// BM_ModuleCommand_SM4_MappedBigBlocks runs the command with every such
// block a mapping of its own, handed back when freed (as by an allocator that
// trims its heap), which shows what each of them can cost.
//
// Two more run the real transports: BM_ModuleCommand_HidTransport the HID
// transport under libusb against the HID module model (only under
// umockdev-wrapper, whose emulated ioctls are part of its cost), and
// BM_SerialModuleCommand the serial transport on a pseudo-terminal against
// the serial module model, its time per command beside the two 5 ms pauses
// that the exchange prescribes.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "senders/BaseAPIEx_SerialFPModule.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "CallDeadline.h"
#include "CommUtil.h"
#include "DeviceIo.h"
#include "DeviceRecord.h"
#include "UsbCommon.h"
#include "protocol/RecvParser_SModule.h"
#include "module/ModuleFrameCodec.h"
#include "module/ModuleModel.h"
#include "module/ModulePtyAdapter.h"
#include "module/ModuleUsbAdapters.h"
#include "module/TqrnReportCodec.h"
#include "serial/PtyDevice.h"
#include "usb/UsbSim.h"

// Array allocations of the program and the library: counted when large, and
// while g_mapBigBlocks is set each large one is a mapping of its own that is
// handed back when freed (as by an allocator that trims its heap), so that
// its pages are fresh at every use. A header before each block says how it
// was made.
std::atomic<long> g_bigBlocks{0};
std::atomic<bool> g_mapBigBlocks{false};
constexpr std::size_t kBigBlock = 64 * 1024;
constexpr std::size_t kHeader = 16;  // keeps the block aligned as operator new[] must

void *countedAllocation(std::size_t n)
{
    const bool big = n >= kBigBlock;
    if (big)
        g_bigBlocks.fetch_add(1, std::memory_order_relaxed);
    const std::size_t total = n + kHeader;
    unsigned char *block;
    if (big && g_mapBigBlocks.load(std::memory_order_relaxed)) {
        void *m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return nullptr;
        block = static_cast<unsigned char *>(m);
        block[0] = 1;
    } else {
        block = static_cast<unsigned char *>(std::malloc(total));
        if (block == nullptr)
            return nullptr;
        block[0] = 0;
    }
    std::memcpy(block + 8, &total, sizeof total);
    return block + kHeader;
}

void countedRelease(void *p)
{
    if (p == nullptr)
        return;
    unsigned char *block = static_cast<unsigned char *>(p) - kHeader;
    if (block[0] == 1) {
        std::size_t total = 0;
        std::memcpy(&total, block + 8, sizeof total);
        munmap(block, total);
    } else {
        std::free(block);
    }
}

void *operator new[](std::size_t n)
{
    void *p = countedAllocation(n);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void *operator new[](std::size_t n, const std::nothrow_t &) noexcept
{
    return countedAllocation(n);
}

void operator delete[](void *p) noexcept
{
    countedRelease(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    countedRelease(p);
}

void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    countedRelease(p);
}

namespace {

std::vector<modsim::Report> g_answer;  // answer reports, trailing report last
size_t g_next = 0;

int32_t benchEnum(void *, char *, uint64_t *, uint64_t *count)
{
    if (count)
        *count = 0;
    return DEVIO_RET_OK;
}

int32_t benchConnect(const char *, _deviceContext *, void **handle)
{
    static int token;
    *handle = &token;
    return DEVIO_RET_OK;
}

int32_t benchDisconnect(void *, _deviceContext *)
{
    return DEVIO_RET_OK;
}

int32_t benchReset(void *, void *, void *, void *)
{
    return DEVIO_RET_OK;
}

int32_t benchSend(void *, _deviceContext *ctx, const uint8_t *, uint64_t, uint8_t *answer, uint64_t *answerLength)
{
    if (ctx->direction == DEVCTX_SEND_ONLY)
        return DEVIO_RET_OK;
    const modsim::Report &r = g_answer[g_next];
    g_next = (g_next + 1) % g_answer.size();
    std::memcpy(answer, r.data(), r.size());
    *answerLength = r.size();
    return DEVIO_RET_OK;
}

struct Channel {
    modsim::ChannelKey device;
    CmdCryptParam crypt;
    Channel()
    {
        for (int i = 0; i < 16; i++) {
            device.key[i] = (uint8_t)(0x11 * i);
            device.iv[i] = (uint8_t)(0x80 + i);
        }
        crypt.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, device.key.data(), 16, device.iv.data(), 16);
    }
};

void *openDevice(size_t answerData, const modsim::ChannelKey *key)
{
    static const _DEV_FUNC_LIST list = {benchEnum, benchConnect, benchDisconnect, benchSend, benchReset};
    static void *handle = nullptr;
    modsim::Bytes payload(1 + answerData);
    payload[0] = 0x00;
    for (size_t i = 1; i < payload.size(); i++)
        payload[i] = (uint8_t)i;
    g_answer = modsim::splitIntoReports(modsim::buildFrame(payload, key), 0xC0);
    modsim::Report trailing{};
    std::memcpy(trailing.data(), "TQRN", 4);
    g_answer.push_back(trailing);
    g_next = 0;
    if (handle == nullptr) {
        const _DEV_DEVTYPE type = 0x7F61;
        DeviceIo_AddUserDeviceType(type, &list);
        _DEV_ENUM_ELEMENT element;
        std::memset(&element, 0, sizeof element);
        element.devType = type;
        std::strcpy(element.path, "bench0");
        DeviceIo_Connect_Ex(&element, nullptr, &handle);
    }
    return handle;
}

long minorFaults()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// One command as an API object sends it: request and response sets made for
// the operation, the response given its receive buffer, the status mapped.
void roundTrip(benchmark::State &state, bool encrypted, bool freshResponse)
{
    Channel channel;
    const size_t dataLen = (size_t)state.range(0);
    void *handle = openDevice(dataLen, encrypted ? &channel.device : nullptr);
    if (handle == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    BaseAPIEx_USBKey sender;
    std::vector<uint8_t> data(dataLen, 0x3C);
    CmdSet_SModule reused;
    const long faultsBefore = minorFaults();
    const long blocksBefore = g_bigBlocks.load();
    for (auto _ : state) {
        CmdSet_SModule request;
        request.compose(0x33, data.empty() ? nullptr : data.data(), data.size());
        CmdSet_SModule fresh;
        CmdSet_SModule &response = freshResponse ? fresh : reused;
        response.resetInData();
        ProtocalParam_USBKey param;
        uint32_t rv = sender.sendCommand(handle, nullptr, encrypted ? &channel.crypt : nullptr, nullptr, &param,
                                         &request, &response);
        if (rv == 0)
            rv = RecvParser_SModule::answer2COSRet(request.cmd, response.status);
        if (rv != 0 || response.inLen != dataLen) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(response.inData);
    }
    state.counters["minflt/cmd"] =
        benchmark::Counter((double)(minorFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
    state.counters["bigalloc/cmd"] =
        benchmark::Counter((double)(g_bigBlocks.load() - blocksBefore), benchmark::Counter::kAvgIterations);
}

void BM_ModuleCommand_SM4(benchmark::State &state)
{
    roundTrip(state, true, true);
}

void BM_ModuleCommand_SM4_ReusedResponse(benchmark::State &state)
{
    roundTrip(state, true, false);
}

void BM_ModuleCommand_Plain(benchmark::State &state)
{
    roundTrip(state, false, true);
}

void BM_ModuleCommand_SM4_MappedBigBlocks(benchmark::State &state)
{
    g_mapBigBlocks = true;
    roundTrip(state, true, false);
    g_mapBigBlocks = false;
}

// The frame alone: wrap with encryption and CRC, unwrap with CRC check and
// decryption, no transport.
void BM_ModuleFrame_WrapUnwrap_SM4(benchmark::State &state)
{
    Channel channel;
    CmdProtocal_USBKey framer;
    std::vector<uint8_t> data((size_t)state.range(0), 0x3C);
    std::vector<uint8_t> frame(CMDSET_BUFFER_SIZE);
    CmdSet_SModule response;
    response.resetInData();
    for (auto _ : state) {
        CmdSet_SModule request;
        request.compose(0x33, data.empty() ? nullptr : data.data(), data.size());
        uint64_t len = frame.size();
        framer.wrapCmd(&channel.crypt, nullptr, &request, frame.data(), &len);
        response.inLen = CMDSET_BUFFER_SIZE;
        // The host's own command frame stands in for an answer here.
        if (framer.unwrapCmd(&channel.crypt, nullptr, frame.data(), len, &response) != 0) {
            state.SkipWithError("unwrap failed");
            break;
        }
    }
}

// Thread CPU time in nanoseconds: read around whole batches, so that other
// work on the machine does not enter a ratio.
double threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

// The channel cipher of one command and its answer: the request payload
// encrypted, the answer payload decrypted, as the framer runs them with the
// contexts it keeps (only the IV set again per frame). After the timed loop
// the same work runs as many times through the one-call cipher, which makes
// both key schedules afresh for every frame, and the counters give both
// costs per command and their ratio.
void BM_ChannelCipher_KeptContexts(benchmark::State &state)
{
    Channel channel;
    const size_t len = (size_t)state.range(0);
    std::vector<uint8_t> plain(len, 0x3C);
    std::vector<uint8_t> cipher(len + 16), back(len + 16);
    auto oneCommand = [&](bool kept) {
        uint64_t cipherLen = cipher.size(), backLen = back.size();
        uint32_t rv = kept ? channel.crypt.channelSm4Cbc(1, plain.data(), len, cipher.data(), &cipherLen)
                           : CommUtil_sm4_cbc(channel.crypt.key, channel.crypt.iv, plain.data(), len, cipher.data(),
                                              &cipherLen, 1, 1);
        if (rv == 0)
            rv = kept ? channel.crypt.channelSm4Cbc(0, cipher.data(), cipherLen, back.data(), &backLen)
                      : CommUtil_sm4_cbc(channel.crypt.key, channel.crypt.iv, cipher.data(), cipherLen, back.data(),
                                         &backLen, 1, 0);
        benchmark::DoNotOptimize(back.data());
        return rv == 0 && backLen == len;
    };
    bool ok = true;
    const double keptStart = threadCpuNs();
    for (auto _ : state)
        ok = oneCommand(true) && ok;
    const double keptNs = threadCpuNs() - keptStart;
    const uint64_t n = state.iterations();
    const double rebuiltStart = threadCpuNs();
    for (uint64_t i = 0; i < n; i++)
        ok = oneCommand(false) && ok;
    const double rebuiltNs = threadCpuNs() - rebuiltStart;
    if (!ok)
        state.SkipWithError("a cipher call failed");
    else if (n > 0 && keptNs > 0) {
        state.counters["kept_ns/cmd"] = keptNs / (double)n;
        state.counters["rebuilt_ns/cmd"] = rebuiltNs / (double)n;
        state.counters["rebuilt_per_kept"] = rebuiltNs / keptNs;
    }
}

// What a device record adds to one exchange: its hold taken for a
// connection (which reads whether another connection's operation runs on
// the device) and let go, with the sender's part found under it, as every
// command does. After the
// timed loop as many rounds take and let go a plain std::mutex (the lock a
// sender held before the record), and the counters give both costs per
// exchange and their ratio. Arg 1 runs both under an open call bound.
struct HoldBenchPart : DeviceRecord::Part {
    uint64_t exchanges = 0;
    bool owes(int64_t) const override { return false; }
};

void BM_DeviceRecordHold(benchmark::State &state)
{
    std::shared_ptr<DeviceRecord> record = DeviceRecord::of("bench:record-hold");
    if (!record) {
        state.SkipWithError("no record");
        return;
    }
    const uint64_t bound = state.range(0) != 0 ? CallDeadline::begin(3600 * 1000) : 0;
    bool ok = true;
    const double holdStart = threadCpuNs();
    const int connection = 0;
    for (auto _ : state) {
        DeviceRecord::Hold hold(*record, &connection);
        ok = hold.held() && ok;
        benchmark::DoNotOptimize(++record->part<HoldBenchPart>().exchanges);
    }
    const double holdNs = threadCpuNs() - holdStart;
    const uint64_t n = state.iterations();
    std::mutex plain;
    uint64_t exchanges = 0;
    const double plainStart = threadCpuNs();
    for (uint64_t i = 0; i < n; i++) {
        std::lock_guard<std::mutex> guard(plain);
        benchmark::DoNotOptimize(++exchanges);
    }
    const double plainNs = threadCpuNs() - plainStart;
    if (bound != 0)
        CallDeadline::end(bound);
    if (!ok)
        state.SkipWithError("the hold was not had");
    else if (n > 0 && plainNs > 0) {
        state.counters["hold_ns/exchange"] = holdNs / (double)n;
        state.counters["plain_mutex_ns/exchange"] = plainNs / (double)n;
        state.counters["hold_per_plain_mutex"] = holdNs / plainNs;
    }
}

double elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

// The slot table of the HID module model, a plain command of one report each
// way, over the library's HID transport and the real libusb; umockdev serves
// the device.
void BM_ModuleCommand_HidTransport(benchmark::State &state)
{
    const char *preload = getenv("LD_PRELOAD");
    if (preload == nullptr || strstr(preload, "umockdev") == nullptr) {
        state.SkipWithError("runs under umockdev-wrapper only");
        return;
    }
    UsbCommon_SetPauseHook(noPause);
    usbsim::UsbSimTestbed bed;
    modsim::ModuleModel model;
    bed.AddDevice(1, 5, modsim::usbHidModuleSpec(), modsim::makeUsbHidModule(model).adapter);
    _DEV_ENUM_ELEMENT element;
    std::memset(&element, 0, sizeof element);
    element.devType = DEVTYPE_HID_FPMODULE;
    std::strcpy(element.path, "0001:0005:00");
    void *handle = nullptr;
    if (DeviceIo_Connect_Ex(&element, nullptr, &handle) != DEVIO_RET_OK) {
        state.SkipWithError("no device");
        UsbCommon_SetPauseHook(nullptr);
        return;
    }
    BaseAPIEx_USBKey sender;
    CmdSet_SModule response;
    for (auto _ : state) {
        CmdSet_SModule request;
        request.compose(modsim::cmd::IndexTable, nullptr, 0);
        response.resetInData();
        ProtocalParam_USBKey param;
        uint32_t rv = sender.sendCommand(handle, nullptr, nullptr, nullptr, &param, &request, &response);
        if (rv != 0 || response.status != modsim::code::Ok) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    DeviceIo_DisConnect_Ex(handle, nullptr);
    UsbCommon_SetPauseHook(nullptr);
}

// The slot table of the serial module model over the serial transport on a
// pseudo-terminal: the command's time against its two prescribed 5 ms
// pauses, timed alone afterwards the same way.
void BM_SerialModuleCommand(benchmark::State &state)
{
    modsim::ModuleConfig config;
    config.link = modsim::ModuleLink::Serial;
    modsim::ModuleModel model(config);
    cosapi_sim::PtyDevice pty(std::make_shared<modsim::PtyModule>(model));
    _deviceContext line;
    std::memset(&line, 0, sizeof line);
    line.baudRate = 57600;
    line.dataBits = 3;
    _DEV_ENUM_ELEMENT element;
    std::memset(&element, 0, sizeof element);
    element.devType = DEVTYPE_SERIAL_COMM;
    std::strncpy(element.path, pty.path().c_str(), sizeof element.path - 1);
    void *handle = nullptr;
    if (!pty.ok() || DeviceIo_Connect_Ex(&element, &line, &handle) != DEVIO_RET_OK) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    BaseAPIEx_SerialFPModule sender;
    CmdSet_SModule response;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        CmdSet_SModule request;
        request.compose(modsim::cmd::IndexTable, nullptr, 0);
        response.resetInData();
        ProtocalParam_SerialFPModule param;
        uint32_t rv = sender.sendCommand(handle, &line, nullptr, nullptr, &param, &request, &response);
        if (rv != 0 || response.status != modsim::code::Ok) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    const double commandMs = elapsedMs(start) / (double)state.iterations();
    DeviceIo_DisConnect_Ex(handle, nullptr);
    const int pauses = 20;
    const auto pausesStart = std::chrono::steady_clock::now();
    for (int i = 0; i < pauses; i++) {
        CommUtil_Sleep(5);
        CommUtil_Sleep(5);
    }
    const double pausesMs = elapsedMs(pausesStart) / pauses;
    state.counters["ms/cmd"] = commandMs;
    state.counters["pauses_ms/cmd"] = pausesMs;
    state.counters["beyond_pauses_ms/cmd"] = commandMs - pausesMs;
    state.counters["cmd_per_pauses"] = commandMs / pausesMs;
}

}  // namespace

BENCHMARK(BM_ChannelCipher_KeptContexts)->Arg(32)->Arg(512);
BENCHMARK(BM_ModuleCommand_SM4)->Arg(0)->Arg(32)->Arg(512);
BENCHMARK(BM_ModuleCommand_SM4_ReusedResponse)->Arg(32);
BENCHMARK(BM_ModuleCommand_Plain)->Arg(32);
BENCHMARK(BM_ModuleFrame_WrapUnwrap_SM4)->Arg(32);
BENCHMARK(BM_ModuleCommand_HidTransport)->UseRealTime();
BENCHMARK(BM_SerialModuleCommand)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleCommand_SM4_MappedBigBlocks)->Arg(32);
BENCHMARK(BM_DeviceRecordHold)->Arg(0)->Arg(1);
