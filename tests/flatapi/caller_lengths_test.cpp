/*
 * A length the caller states is compared with what the command can carry
 * before any byte of the caller's buffer is read. Every function that
 * builds a command from a caller's buffer is called, through the flat
 * interface against the simulators, with 64 bytes that end at a guard page
 * and a stated length that no command carries (70000, or near UINT64_MAX):
 * a builder that copied first would fault on the guard page even without
 * the sanitizer. One table per command builder: the APDU data builder, the
 * disks' PIN payload and the raw command.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../bankkey/BankKeyRig.h"
#include "../disk/DiskRig.h"
#include "../skf/SkfRig.h"
#include "proto/HidMessage.h"

namespace {

using Bytes = std::vector<uint8_t>;

/* 64 readable bytes directly before a page that cannot be read. */
class GuardedBuffer {
public:
    static constexpr size_t kSize = 64;
    GuardedBuffer()
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        base_ = static_cast<uint8_t *>(p);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0)
            return;
        data_ = base_ + page_ - kSize;
        std::memset(data_, 0x5A, kSize);
    }
    ~GuardedBuffer()
    {
        if (base_ != nullptr)
            munmap(base_, 2 * page_);
    }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    const uint8_t *data() const { return data_; }

private:
    size_t page_ = 0;
    uint8_t *base_ = nullptr;
    uint8_t *data_ = nullptr;
};

/* The fixture itself: the first byte after the buffer cannot be read. */
TEST(CallerLengthsDeathTest, TheGuardPageFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GuardedBuffer guard;
    ASSERT_NE(guard.data(), nullptr);
    EXPECT_EQ(guard.data()[GuardedBuffer::kSize - 1], 0x5A);
    EXPECT_DEATH(
        {
            volatile uint8_t past = guard.data()[GuardedBuffer::kSize];
            (void)past;
        },
        "");
}

/* A connected simulated device and the number of commands it received. */
struct Target {
    virtual ~Target() = default;
    virtual size_t sent() const = 0;
    void *handle = nullptr;
};

struct SkfTarget : Target {
    SkfTarget() { handle = key.handle; }
    size_t sent() const override { return key.sentCount(); }
    skftest::SkfKey key;
};

struct TfCardTarget : Target {
    TfCardTarget() { handle = card.handle; }
    size_t sent() const override { return card.sentCount(); }
    banktest::TfCard card;
};

struct DiskTarget : Target {
    explicit DiskTarget(disksim::DiskKind kind) : rig(kind)
    {
        handle = rig.handle;
        rig.clearLog();
    }
    size_t sent() const override { return rig.exchanges(); }
    disktest::DiskRig rig;
};

/* A device of whole messages in HID reports that answers every message. */
struct HidTarget : Target {
    HidTarget(_COSAPI_COSTYPE cosType, bool trailing)
        : dev([](const Bytes &) {
              return std::optional<Bytes>(Bytes{0x90, 0x00});
          }),
          reg(dev)
    {
        dev.pipe().setTrailingReport(trailing);
        EXPECT_EQ(sim::connectLikeCOSAPI(reg, cosType, &handle), COSAPI_RET_OK);
    }
    ~HidTarget() override { COSAPI_DisConnect(handle, nullptr); }
    size_t sent() const override { return const_cast<HidTarget *>(this)->dev.pipe().messages(); }
    protosim::HidMessageDevice dev;
    sim::FuncListRegistration reg;
};

/* A device of one bare exchange per command that answers every command. */
class CountingExchange : public sim::FuncListDevice {
public:
    CountingExchange() : sim::FuncListDevice({"simraw-count0"}) {}
    int32_t transfer(const _deviceContext *, const uint8_t *, uint64_t, uint64_t, Bytes &answer) override
    {
        ++count;
        answer = {0x90, 0x00};
        return DEVIO_RET_OK;
    }
    size_t count = 0;
};

struct ExchangeTarget : Target {
    explicit ExchangeTarget(_COSAPI_COSTYPE cosType) : reg(dev)
    {
        EXPECT_EQ(sim::connectLikeCOSAPI(reg, cosType, &handle), COSAPI_RET_OK);
    }
    ~ExchangeTarget() override { COSAPI_DisConnect(handle, nullptr); }
    size_t sent() const override { return dev.count; }
    CountingExchange dev;
    sim::FuncListRegistration reg;
};

/* One function that builds its command from the caller's buffer p of the
 * stated length n. */
struct Row {
    const char *name;
    std::function<std::unique_ptr<Target>()> open;
    std::function<uint32_t(void *h, const uint8_t *p, uint64_t n)> call;
};

/* What the builder answers a length it cannot carry. */
struct Builder {
    const char *name;
    uint32_t refusal;
    std::vector<Row> rows;
};

std::unique_ptr<Target> skfKey()
{
    return std::make_unique<SkfTarget>();
}

std::unique_ptr<Target> tfCard()
{
    return std::make_unique<TfCardTarget>();
}

std::function<std::unique_ptr<Target>()> disk(disksim::DiskKind kind)
{
    return [kind] { return std::unique_ptr<Target>(new DiskTarget(kind)); };
}

std::function<std::unique_ptr<Target>()> hid(_COSAPI_COSTYPE cosType, bool trailing)
{
    return [cosType, trailing] { return std::unique_ptr<Target>(new HidTarget(cosType, trailing)); };
}

std::function<std::unique_ptr<Target>()> exchange(_COSAPI_COSTYPE cosType)
{
    return [cosType] { return std::unique_ptr<Target>(new ExchangeTarget(cosType)); };
}

/* Output room of the functions that answer with data. */
struct Out {
    uint8_t bytes[512];
    uint64_t len = sizeof bytes;
    uint32_t bits = 0;
    uint16_t kh = 0;
};

const uint8_t kKey64[64] = {4};
const uint8_t kRsaKey[260] = {1};
const uint8_t kHeader[13] = {1, 1};

Builder apduData()
{
    return {
        "ApduData",
        COSAPI_RET_ARGUMENTBAD,
        {
            {"SKF_DevAuth", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) { return COSAPI_SKF_DevAuth(h, nullptr, 0x401, p, n); }},
            {"SKF_DeleteApplication", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) { return COSAPI_SKF_DeleteApplication(h, nullptr, p, n); }},
            {"SKF_OpenApplication", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) {
                 _COSAPI_SKF_AppOpenInfo info;
                 return COSAPI_SKF_OpenApplication(h, nullptr, p, n, &info);
             }},
            {"SKF_DeleteFile", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) { return COSAPI_SKF_DeleteFile(h, nullptr, 1, p, n); }},
            {"SKF_GetFileInfo", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) {
                 _COSAPI_SKF_FileInfo info;
                 return COSAPI_SKF_GetFileInfo(h, nullptr, 1, p, n, &info);
             }},
            {"SKF_ImportCertificate", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) {
                 return COSAPI_SKF_ImportCertificate(h, nullptr, 1, 1, 1, p, n);
             }},
            {"SKF_ECCSignData", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) {
                 Out o;
                 return COSAPI_SKF_ECCSignData(h, nullptr, 1, 1, 2, nullptr, 0, p, n, &o.bits, o.bytes, &o.len);
             }},
            {"SKF_ECCVerify", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) {
                 return COSAPI_SKF_ECCVerify(h, nullptr, 256, kKey64, 64, p, n, kKey64, 64);
             }},
            {"SKF_ExtECCEncrypt", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) {
                 Out o;
                 return COSAPI_SKF_ExtECCEncrypt(h, nullptr, 256, kKey64, 64, p, n, &o.bits, o.bytes, &o.len);
             }},
            {"SKF_ImportSymmKey", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) {
                 Out o;
                 return COSAPI_SKF_ImportSymmKey(h, nullptr, 1, 1, 0x401, p, n, &o.kh);
             }},
            {"SKF_Encrypt", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) {
                 Out o;
                 return COSAPI_SKF_Encrypt(h, nullptr, 1, 1, 1, p, n, o.bytes, &o.len);
             }},
            {"SKF_DecryptUpdate", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) {
                 Out o;
                 return COSAPI_SKF_DecryptUpdate(h, nullptr, 1, 1, 1, p, n, o.bytes, &o.len);
             }},
            {"SKF_MACUpdate", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) { return COSAPI_SKF_MACUpdate(h, nullptr, 1, 1, 1, p, n); }},
            {"SKF_DigestUpdate", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) { return COSAPI_SKF_DigestUpdate(h, nullptr, p, n); }},
            {"SKF_Digest", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) {
                 Out o;
                 return COSAPI_SKF_Digest(h, nullptr, 1, p, n, o.bytes, &o.len);
             }},
            {"SKF_RSASignData", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) {
                 Out o;
                 return COSAPI_SKF_RSASignData(h, nullptr, 1, 1, 0, 1, p, n, o.bytes, &o.len);
             }},
            {"SKF_ExtRSAPubKeyOperation", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) {
                 Out o;
                 return COSAPI_SKF_ExtRSAPubKeyOperation(h, nullptr, 2048, kRsaKey, sizeof kRsaKey, p, n, o.bytes,
                                                         &o.len);
             }},
            {"RTVB_ImportMainKey", tfCard,
             [](void *h, const uint8_t *p, uint64_t n) {
                 return COSAPI_RTVB_ImportMainKey(h, nullptr, kHeader, p, static_cast<uint32_t>(n), 16, 1);
             }},
        },
    };
}

Builder diskPin()
{
    std::vector<Row> rows;
    const struct {
        const char *name;
        disksim::DiskKind kind;
    } disks[] = {
        {"Sage13", disksim::DiskKind::Sage},    {"QLMN17", disksim::DiskKind::QLMN},
        {"Type1_22", disksim::DiskKind::Type1}, {"Type2_29", disksim::DiskKind::Type2},
        {"Type3_30", disksim::DiskKind::Type3},
    };
    static const uint8_t pin[4] = {'1', '2', '3', '4'};
    for (const auto &d : disks) {
        static std::vector<std::string> names;
        names.push_back(std::string("VerifyPIN_") + d.name);
        rows.push_back({names.back().c_str(), disk(d.kind), [](void *h, const uint8_t *p, uint64_t n) {
                            return COSAPI_VerifyPIN(h, nullptr, PIN_TYPE_USER, p, n);
                        }});
        names.push_back(std::string("ChangePIN_old_") + d.name);
        rows.push_back({names.back().c_str(), disk(d.kind), [](void *h, const uint8_t *p, uint64_t n) {
                            return COSAPI_ChangePIN(h, nullptr, PIN_TYPE_USER, p, n, pin, sizeof pin);
                        }});
        names.push_back(std::string("ChangePIN_new_") + d.name);
        rows.push_back({names.back().c_str(), disk(d.kind), [](void *h, const uint8_t *p, uint64_t n) {
                            return COSAPI_ChangePIN(h, nullptr, PIN_TYPE_USER, pin, sizeof pin, p, n);
                        }});
    }
    return {"DiskPinPayload", COSAPI_RET_DATA_LEN_ERROR, rows};
}

uint32_t sendCommand(void *h, const uint8_t *p, uint64_t n)
{
    Out o;
    return COSAPI_SendCommand(h, nullptr, p, n, o.bytes, &o.len);
}

Builder rawCommand()
{
    return {
        "RawCommand",
        COSAPI_RET_ARGUMENTBAD,
        {
            {"SKF_SendCmd", skfKey,
             [](void *h, const uint8_t *p, uint64_t n) {
                 Out o;
                 return COSAPI_SKF_SendCmd(h, nullptr, p, n, o.bytes, &o.len);
             }},
            {"SendCommand_SkfKey9", skfKey, sendCommand},
            {"SendCommand_ProdCtrlV380_28", exchange(COSTYPE_CCID_PRODCTRL_V380), sendCommand},
            {"SendCommand_EWalletLoader31", hid(COSTYPE_HID_EWALLET_LOADER, true), sendCommand},
            {"SendCommand_WbfLoader38", hid(COSTYPE_HID_WBF_LOADER, true), sendCommand},
            {"SendCommand_UsbKeyboard41", hid(COSTYPE_HID_USB_KEYBOARD, false), sendCommand},
            {"SendCommand_TfCard43", tfCard, sendCommand},
            {"SendCommand_ProdCtrlCommon49", exchange(COSTYPE_CCID_PRODCTRL_COMMON), sendCommand},
        },
    };
}

/* One row of one builder. */
struct Case {
    std::string name;
    uint32_t refusal;
    Row row;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const Builder &b : {apduData(), diskPin(), rawCommand()})
        for (const Row &r : b.rows)
            all.push_back({std::string(b.name) + "_" + r.name, b.refusal, r});
    return all;
}

class CallerLengths : public ::testing::TestWithParam<Case> {};

/* Refused with the builder's code and nothing sent, for lengths no command
 * carries; the same call with the buffer's own length reaches the device,
 * so the refusal is the builder's and not an earlier check's. */
TEST_P(CallerLengths, AreComparedBeforeTheCallersBytesAreRead)
{
    const Case &c = GetParam();
    GuardedBuffer guard;
    ASSERT_NE(guard.data(), nullptr);
    std::unique_ptr<Target> target = c.row.open();
    ASSERT_NE(target->handle, nullptr);
    const size_t before = target->sent();
    for (const uint64_t stated : {uint64_t(70000), UINT64_MAX, UINT64_MAX - 15}) {
        EXPECT_EQ(c.row.call(target->handle, guard.data(), stated), c.refusal) << stated;
        EXPECT_EQ(target->sent(), before) << stated;
    }
    c.row.call(target->handle, guard.data(), GuardedBuffer::kSize);
    EXPECT_GT(target->sent(), before) << "the call with a length that fits was not sent";
}

INSTANTIATE_TEST_SUITE_P(Builders, CallerLengths, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

}  // namespace
