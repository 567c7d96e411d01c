/*
 * A length the caller states is compared with what the command can carry
 * before any byte of the caller's buffer is read. Every function that
 * builds a command from a caller's buffer is called, through the flat
 * interface against the simulators, with 64 bytes that end at a guard page
 * and a stated length that no command carries (70000, or near UINT64_MAX):
 * a builder that copied first would fault on the guard page even without
 * the sanitizer. One table per command builder: the APDU data builder, the
 * disks' PIN payload, the raw command and the WBF key's pair of records.
 *
 * Then every capacity exactly: the builder's room, each frame builder's
 * and raw cap's limit on its own, and each carrier through the flat
 * interface, with a buffer of exactly the capacity at the guard page:
 * capacity + 1 is refused unread and unsent, the capacity goes out whole.
 * (caller_lengths_table_test.cpp drives every table row with a length.)
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../bankkey/BankKeyRig.h"
#include "../disk/DiskRig.h"
#include "../skf/SkfRig.h"
#include "CallerLengthStations.h"
#include "GuardedBytes.h"
#include "api/shared/ApduData.h"
#include "api/shared/CommandData.h"
#include "api/shared/KeyApdu.h"
#include "protocol/CmdProtocal_SerialFPModule.h"
#include "protocol/CmdProtocal_SerialQWD.h"
#include "protocol/CmdProtocal_USBKey.h"
#include "proto/HidMessage.h"
#include "protocol/CmdSet.h"
#include "senders/BaseAPIEx_USBKey.h"

namespace {

using Bytes = std::vector<uint8_t>;

/* 64 readable bytes directly before a page that cannot be read. */
class GuardedBuffer : public cosapitest::GuardedBytes {
public:
    static constexpr size_t kSize = 64;
    GuardedBuffer() : cosapitest::GuardedBytes(kSize, 0x5A) {}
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

/* A connection to one of the stations of every family. */
struct StationTarget : Target {
    StationTarget(const char *name, _COSAPI_COSTYPE cosType, const callerlengths::Station::Make &make)
        : station(name, cosType, make)
    {
        handle = station.handle;
    }
    size_t sent() const override { return station.transfers(); }
    callerlengths::Station station;
};

std::unique_ptr<Target> wbfKeyStation()
{
    return std::make_unique<StationTarget>("WbfKey25", COSTYPE_USBWBF_KEY,
                                           callerlengths::modelDevice<keysim::KeyScript, keysim::WbfKeyDevice>());
}

/* A data record over n caller bytes at p, and an index record. */
_COSAPI_FPRecord dataRecord(const uint8_t *p, uint64_t n)
{
    _COSAPI_FPRecord r;
    COSAPI_InitFPRecord(&r);
    r.type = FP_RECORD_DATA;
    r.value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    r.length = n;
    return r;
}

_COSAPI_FPRecord indexRecord(uint64_t slot)
{
    _COSAPI_FPRecord r;
    COSAPI_InitFPRecord(&r);
    COSAPI_InitFPRecord_Index(&r, slot);
    return r;
}

/* The WBF key's record comparison of a and b, the caller's bytes as b. */
uint32_t compareAfter(void *h, const _COSAPI_FPRecord &a, const uint8_t *p, uint64_t n)
{
    const _COSAPI_FPRecord b = dataRecord(p, n);
    return COSAPI_IsFPRecordsEqual(h, nullptr, &a, &b);
}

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

/* The WBF key compares two records that are no slot of its own by their
   user IDs, one after the other in one command: the caller's record first,
   after a record of 16 bytes (whose length a sum with a stated length near
   UINT64_MAX would wrap to a small number), and after an index record,
   whose ID the key is not asked for before the refusal. */
Builder recordPair()
{
    static const uint8_t id16[16] = {0x16};
    return {
        "RecordPair",
        COSAPI_RET_DATA_LEN_ERROR,
        {
            {"IsFPRecordsEqual_First_WbfKey25", wbfKeyStation,
             [](void *h, const uint8_t *p, uint64_t n) {
                 const _COSAPI_FPRecord a = dataRecord(p, n), b = dataRecord(id16, sizeof id16);
                 return COSAPI_IsFPRecordsEqual(h, nullptr, &a, &b);
             }},
            {"IsFPRecordsEqual_AfterData_WbfKey25", wbfKeyStation,
             [](void *h, const uint8_t *p, uint64_t n) {
                 return compareAfter(h, dataRecord(id16, sizeof id16), p, n);
             }},
            {"IsFPRecordsEqual_AfterIndex_WbfKey25", wbfKeyStation,
             [](void *h, const uint8_t *p, uint64_t n) { return compareAfter(h, indexRecord(1), p, n); }},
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
    for (const Builder &b : {apduData(), diskPin(), rawCommand(), recordPair()})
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

/* ---- Each capacity, exactly ------------------------------------------------ */

/* The builder itself: a field that fills the room left is taken, one byte
   more is refused whole and marks the data too long, from any start. */
TEST(CommandDataRoom, TakesExactlyTheRoomLeftAndNotOneByteMore)
{
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const uint64_t used : {uint64_t(0), uint64_t(1), uint64_t(5)}) {
        CommandData fits(8);
        fits.zeros(used).put(bytes, 8 - used);
        EXPECT_FALSE(fits.bad()) << used;
        EXPECT_EQ(fits.size(), 8u) << used;

        CommandData over(8);
        over.zeros(used).put(bytes, 8 - used + 1);
        EXPECT_TRUE(over.tooLong()) << used;
        EXPECT_EQ(over.size(), used) << used << ": nothing of the field is taken";
        over.u8(9);
        EXPECT_EQ(over.size(), used) << used << ": nothing after a fault is taken";
    }
    /* A caller's buffer cut into pieces: the whole is compared first. */
    CommandData whole(12);
    whole.u16(1).whole(4, 6).put(bytes, 3).u32(3).put(bytes + 3, 3);
    EXPECT_FALSE(whole.bad());
    EXPECT_EQ(whole.size(), 12u);
    CommandData cut(12);
    cut.u16(1).whole(4, 7).put(bytes, 3);
    EXPECT_TRUE(cut.tooLong());
    EXPECT_EQ(cut.size(), 2u) << "no piece is taken when the whole does not fit";
    /* Lengths whose sum with what is there would wrap. */
    for (const uint64_t n : {UINT64_MAX, UINT64_MAX - 1, UINT64_MAX - 7}) {
        CommandData wrap(8);
        wrap.u8(0).put(bytes, n);
        EXPECT_TRUE(wrap.tooLong()) << n;
        CommandData wrapWhole(8);
        wrapWhole.u8(0).whole(n, 1).whole(1, n);
        EXPECT_TRUE(wrapWhole.tooLong()) << n;
    }
}

/* Each check on its own, below the flat interface, where a later one would
   otherwise stand in for it: the frame builders and the raw cap. The
   caller's buffer holds capacity bytes at the guard page; capacity + 1 is
   refused before a byte is read and nothing is produced; capacity gives
   the frame (or the request handed to the sender) with the caller's bytes
   in it. */
struct Limit {
    const char *name;
    uint64_t capacity;
    uint32_t refusal;
    /* One call with the caller's buffer; what it produced in *made. */
    std::function<uint32_t(const uint8_t *p, uint64_t n, Bytes *made)> call;
    std::function<Bytes(const Bytes &caller)> asMade = nullptr;
    std::function<Bytes(uint64_t n)> content = nullptr;
};

/* Records the request a raw command hands over; answers with no bytes. */
struct RecordingSender {
    Bytes request;
    size_t calls = 0;
    uint32_t sendCommand(void *, _deviceContext *, CmdCryptParam *, CmdControlParam *, ProtocalParam *, CmdSet *set,
                         CmdSet *response)
    {
        ++calls;
        const auto *fields = dynamic_cast<const CmdSet_DataFields *>(set);
        if (fields != nullptr && fields->dataLen > 0)
            request.assign(fields->data, fields->data + fields->dataLen);
        response->inLen = 0;
        return COSAPI_RET_OK;
    }
};

template <class Set>
uint32_t rawCap(const uint8_t *p, uint64_t n, Bytes *made)
{
    RecordingSender sender;
    uint8_t out[4];
    uint64_t outLen = sizeof out;
    const uint32_t rc = KeyRaw_SendCommand<ProtocalParam_USBKey, Set>(&sender, nullptr, nullptr, p, n, out, &outLen);
    *made = sender.request;
    return rc;
}

/* A framer's wrap into a buffer of the send buffer's size. */
template <class Set, class... Compose>
uint32_t frame(CmdProtocal &framer, CmdCryptParam *crypt, Bytes *made, Compose... compose)
{
    Set request;
    uint32_t rc = request.compose(compose...);
    if (rc != COSAPI_RET_OK)
        return rc;
    Bytes out(CMDSET_BUFFER_SIZE);
    uint64_t len = out.size();
    rc = framer.wrapCmd(crypt, nullptr, &request, out.data(), &len);
    if (rc == COSAPI_RET_OK)
        made->assign(out.begin(), out.begin() + static_cast<long>(len));
    return rc;
}

/* The module frame's payload as the module reads it back. */
Bytes decrypted(const Bytes &frame, CmdCryptParam &crypt)
{
    if (frame.size() < 10)
        return {};
    Bytes plain(frame.size());
    uint64_t len = plain.size();
    if (crypt.channelSm4Cbc(0, frame.data() + 8, frame.size() - 10, plain.data(), &len) != 0)
        return {};
    plain.resize(len);
    return plain;
}

Bytes pattern(uint64_t n);
Bytes moduleFrame(uint64_t n);
Bytes upperHex(const Bytes &bytes);

/* The caller's buffer of a row: the row's own content, or the pattern. */
Bytes callerBytes(const std::function<Bytes(uint64_t)> &content, uint64_t n)
{
    return content ? content(n) : pattern(n);
}

/* Whether the caller's bytes, as the row expects them shown, stand whole in
   what was produced or seen. */
::testing::AssertionResult holdsCallerBytes(const Bytes &produced, const Bytes &caller,
                                            const std::function<Bytes(const Bytes &)> &shown)
{
    const Bytes expected = shown ? shown(caller) : caller;
    if (std::search(produced.begin(), produced.end(), expected.begin(), expected.end()) != produced.end())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the caller's " << caller.size() << " bytes are not in the "
                                         << produced.size() << " produced";
}

std::vector<Limit> limits()
{
    static CmdProtocal_SerialFPModule moduleFramer;
    static CmdProtocal_SerialQWD lineFramer;
    static CmdProtocal_USBKey keyFramer;
    const auto channel = [] {
        static const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        auto crypt = std::make_shared<CmdCryptParam>();
        crypt->setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, key, sizeof key, key, sizeof key);
        return crypt;
    };
    return {
        /* The data of an APDU with Le in the HID key message: the message
           less header, 00, Lc and the two bytes of Le; what it builds, framed
           in the message's room, is the APDU the sender sends. */
        {"ApduDataWithLe_HidKeyMessage", BaseAPIEx_USBKey::kMessageMax - 9, COSAPI_RET_ARGUMENTBAD,
         [](const uint8_t *p, uint64_t n, Bytes *made) {
             ApduData data(BaseAPIEx_USBKey::kMessageMax, 0x10);
             data.put(p, n);
             CmdSet_UKeyEx request;
             uint32_t rc = data.compose(request, 0x80, 0xBE, 0x00, 0x00);
             if (rc != COSAPI_RET_OK)
                 return rc;
             Bytes out(BaseAPIEx_USBKey::kMessageMax);
             uint64_t len = out.size();
             rc = keyFramer.wrapCmd(nullptr, nullptr, &request, out.data(), &len);
             if (rc == COSAPI_RET_OK)
                 made->assign(out.begin(), out.begin() + static_cast<long>(len));
             return rc;
         }},
        {"RawCap_ExtendedApdu", 4 + 3 + 0xFFFF + 2, COSAPI_RET_ARGUMENTBAD, rawCap<CmdSet_BinStream>},
        {"RawCap_ModuleFrame", 8 + 0xFFFF, COSAPI_RET_ARGUMENTBAD, rawCap<CmdSet_SModuleBin>, nullptr, moduleFrame},
        {"ModuleFrame_Plain", 0xFFFF - 1, COSAPI_RET_ARGUMENTBAD,
         [](const uint8_t *p, uint64_t n, Bytes *made) {
             return frame<CmdSet_SModule>(moduleFramer, nullptr, made, uint8_t(0xB0), p, n);
         }},
        {"ModuleFrame_Channel", 0xFFEF - 1, COSAPI_RET_ARGUMENTBAD,
         [channel](const uint8_t *p, uint64_t n, Bytes *made) {
             const std::shared_ptr<CmdCryptParam> crypt = channel();
             Bytes wire;
             const uint32_t rc = frame<CmdSet_SModule>(moduleFramer, crypt.get(), &wire, uint8_t(0xB4), p, n);
             *made = decrypted(wire, *crypt);
             return rc;
         }},
        {"ModuleFrame_CallerBuilt", 8 + 0xFFFF, COSAPI_RET_ARGUMENTBAD,
         [](const uint8_t *p, uint64_t n, Bytes *made) {
             return frame<CmdSet_SModuleBin>(moduleFramer, nullptr, made, p, n);
         },
         nullptr, moduleFrame},
        {"LoaderLine_Binary", (CMDSET_BUFFER_SIZE - 2) / 2, COSAPI_RET_ARGUMENTBAD,
         [](const uint8_t *p, uint64_t n, Bytes *made) {
             return frame<CmdSet_QWDBinCmd>(lineFramer, nullptr, made, p, n);
         },
         upperHex},
        {"LoaderLine_Text", CMDSET_BUFFER_SIZE - 2, COSAPI_RET_ARGUMENTBAD,
         [](const uint8_t *p, uint64_t n, Bytes *made) {
             return frame<CmdSet_QWDTextCmd>(lineFramer, nullptr, made, p, n);
         }},
    };
}

class OwnLimit : public ::testing::TestWithParam<Limit> {};

TEST_P(OwnLimit, OneByteMoreIsRefusedUnreadAndTheLimitIsTakenWhole)
{
    const Limit &l = GetParam();
    const Bytes caller = callerBytes(l.content, l.capacity);
    cosapitest::GuardedBytes buffer(caller);
    ASSERT_NE(buffer.data(), nullptr);
    Bytes made;
    EXPECT_EQ(l.call(buffer.data(), l.capacity + 1, &made), l.refusal);
    EXPECT_TRUE(made.empty()) << "capacity + 1 produced " << made.size() << " bytes";
    for (const uint64_t far : {uint64_t(CMDSET_BUFFER_SIZE) + 1, UINT64_MAX - 1, UINT64_MAX}) {
        EXPECT_EQ(l.call(buffer.data(), far, &made), l.refusal) << far;
    }
    made.clear();
    ASSERT_EQ(l.call(buffer.data(), l.capacity, &made), COSAPI_RET_OK);
    EXPECT_TRUE(holdsCallerBytes(made, caller, l.asMade));
}

INSTANTIATE_TEST_SUITE_P(Limits, OwnLimit, ::testing::ValuesIn(limits()),
                         [](const ::testing::TestParamInfo<Limit> &info) { return std::string(info.param.name); });

/* What a command (or a carrier) takes at most, through the flat interface:
   the caller's buffer holds capacity bytes that end at the guard page.
   Stated as capacity + 1, the call is refused with the row's code, nothing
   reaches the transport and the byte past the buffer is not read (a check
   that let it through to a later refusal would read it and fault); stated
   as capacity, the command goes out and the device sees the bytes. */
struct Capacity {
    const char *name;
    _COSAPI_COSTYPE cosType;
    std::function<callerlengths::Observed()> device;
    uint64_t capacity;
    uint32_t refusal;
    std::function<uint32_t(void *h, const uint8_t *p, uint64_t n)> call;
    /* The caller's bytes as the device is to see them (the line protocol
       sends them as digits), and the caller's buffer (a module frame must
       start as one); both optional. */
    std::function<Bytes(const Bytes &caller)> asSeen = nullptr;
    std::function<Bytes(uint64_t n)> content = nullptr;
    std::function<uint32_t(void *h)> prepare = nullptr;
};

Bytes pattern(uint64_t n)
{
    Bytes b(n);
    for (uint64_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 3 + (i >> 8));
    return b;
}

/* A module frame of n bytes before its CRC: header, the payload length of
   its 16-bit field, command 0x01, pattern data. */
Bytes moduleFrame(uint64_t n)
{
    Bytes f = pattern(n);
    const uint64_t payload = n - 8;
    const uint8_t head[8] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, uint8_t(payload >> 8), uint8_t(payload)};
    std::copy(head, head + 8, f.begin());
    f[8] = 0x01;
    return f;
}

Bytes upperHex(const Bytes &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    Bytes text;
    for (const uint8_t b : bytes) {
        text.push_back(static_cast<uint8_t>(digits[b >> 4]));
        text.push_back(static_cast<uint8_t>(digits[b & 0x0F]));
    }
    return text;
}

uint32_t sendRaw(void *h, const uint8_t *p, uint64_t n)
{
    Out o;
    return COSAPI_SendCommand(h, nullptr, p, n, o.bytes, &o.len);
}

uint32_t importKey(void *h, const uint8_t *p, uint64_t n)
{
    return COSAPI_ImportCommCryptKey(h, nullptr, p, n);
}

std::vector<Capacity> capacities()
{
    using callerlengths::bareLog;
    using callerlengths::hidLog;
    using callerlengths::moduleLog;
    using callerlengths::Observed;
    using moduledev::Link;
    const auto hid = [](bool trailing) { return [trailing] { return hidLog(trailing); }; };
    const auto bare = [] { return bareLog(); };
    const uint64_t hidMessage = BaseAPIEx_USBKey::kMessageMax;
    const uint64_t extendedApdu = 4 + 3 + 0xFFFF + 2;
    const uint64_t moduleFrameBeforeCrc = 8 + 0xFFFF;
    const auto sage = [] {
        auto disk = std::make_shared<disksim::DiskDevice>(disksim::DiskKind::Sage);
        return Observed{[disk](callerlengths::Station &s) { s.device = disk; },
                        [disk]() -> std::optional<Bytes> {
                            if (disk->framed.empty())
                                return std::nullopt;
                            return disk->framed.back().data;
                        }};
    };
    const auto wbfKey = [] {
        return callerlengths::modelLog<keysim::KeyScript, keysim::WbfKeyDevice>(callerlengths::lastMessage);
    };
    const auto serialLoader = [] {
        return callerlengths::modelLog<loadersim::SerialApduLoader, loadersim::StreamLoaderDevice>(
            [](const loadersim::SerialApduLoader &loader) { return callerlengths::lastOf(loader.otherFrames()); });
    };
    const auto r874 = [] {
        return callerlengths::modelLog<loadersim::R874Loader, loadersim::StreamLoaderDevice>(
            [](const loadersim::R874Loader &loader) -> std::optional<Bytes> {
                const std::vector<std::string> lines = loader.lines();
                if (lines.empty())
                    return std::nullopt;
                return Bytes(lines.back().begin(), lines.back().end());
            });
    };
    const auto signInChannel = [](void *h, const uint8_t *p, uint64_t n) {
        Out o;
        return COSAPI_SignWithSM2(h, nullptr, p, n, o.bytes, &o.len);
    };
    const auto openChannel = [](void *h) {
        const Bytes key = moduledev::ModuleConnection::sessionKey();
        return COSAPI_SetCommCryptKey(h, nullptr, key.data(), key.size());
    };
    const auto skfSendCmd = [](void *h, const uint8_t *p, uint64_t n) {
        Out o;
        return COSAPI_SKF_SendCmd(h, nullptr, p, n, o.bytes, &o.len);
    };
    const uint32_t bad = COSAPI_RET_ARGUMENTBAD;
    return {
        /* The command-data builder: the extended APDU's data behind a
           13-byte header and a length byte (TF card); the data that one
           HID key message carries (SKF key); the disks' PIN payload. */
        {"Builder_ApduData_TfCard43", COSTYPE_CCORE_TFCARD, bare, 0xFFFF - 13 - 1, bad,
         [](void *h, const uint8_t *p, uint64_t n) {
             return COSAPI_RTVB_ImportMainKey(h, nullptr, kHeader, p, static_cast<uint32_t>(n), 16, 1);
         }},
        {"Builder_ApduData_SkfKey9", COSTYPE_HID_SKF_KEY, hid(true), hidMessage - 7, bad,
         [](void *h, const uint8_t *p, uint64_t n) { return COSAPI_SKF_DigestUpdate(h, nullptr, p, n); }},
        /* A command with Le carries two data bytes less in the message: the
           name alone (Le 10), and the data behind the 6-byte session
           header (Le 0). */
        {"Builder_ApduDataWithLe_SkfKey9_OpenApplication", COSTYPE_HID_SKF_KEY, hid(true), hidMessage - 7 - 2, bad,
         [](void *h, const uint8_t *p, uint64_t n) {
             _COSAPI_SKF_AppOpenInfo info;
             return COSAPI_SKF_OpenApplication(h, nullptr, p, n, &info);
         }},
        {"Builder_ApduDataWithLe_SkfKey9_Encrypt", COSTYPE_HID_SKF_KEY, hid(true), hidMessage - 7 - 2 - 6, bad,
         [](void *h, const uint8_t *p, uint64_t n) {
             Out o;
             return COSAPI_SKF_Encrypt(h, nullptr, 1, 1, 1, p, n, o.bytes, &o.len);
         }},
        {"Builder_DiskPinPayload_Sage13", COSTYPE_MASS_SAGE_3639, sage, 496, COSAPI_RET_DATA_LEN_ERROR,
         [](void *h, const uint8_t *p, uint64_t n) { return COSAPI_VerifyPIN(h, nullptr, PIN_TYPE_USER, p, n); }},
        /* The module frame: a 16-bit length with the command byte in it,
           plain on the serial line; on HID the message takes the whole
           frame; in the channel the payload is padded to whole blocks. */
        {"ModuleFrame_Serial20", COSTYPE_SERIAL_MOC_FP_MODULE, [] { return moduleLog(Link::Serial, false); }, 0xFFFE,
         bad, importKey},
        {"ModuleFrame_Hid24", COSTYPE_HID_FP_MODULE, [] { return moduleLog(Link::Hid, false); }, hidMessage - 10 - 1,
         bad, importKey},
        {"ModuleFrame_Channel_Serial20", COSTYPE_SERIAL_MOC_FP_MODULE, [] { return moduleLog(Link::Serial, false); },
         0xFFEF - 1, bad, signInChannel, nullptr, nullptr, openChannel},
        /* The raw command: one HID key message, ... */
        {"Raw_HidMessage_SkfKey9_SKF_SendCmd", COSTYPE_HID_SKF_KEY, hid(true), hidMessage, bad, skfSendCmd},
        {"Raw_HidMessage_SkfKey9", COSTYPE_HID_SKF_KEY, hid(true), hidMessage, bad, sendRaw},
        {"Raw_HidMessage_EWalletLoader31", COSTYPE_HID_EWALLET_LOADER, hid(true), hidMessage, bad, sendRaw},
        {"Raw_HidMessage_ModuleLoader35", COSTYPE_HID_HALCYQ2_LOADER, hid(true), hidMessage, bad, sendRaw},
        {"Raw_HidMessage_WbfLoader38", COSTYPE_HID_WBF_LOADER, hid(true), hidMessage, bad, sendRaw},
        {"Raw_HidMessage_HomeUKey40", COSTYPE_HID_BHHOME_UKEY, hid(true), hidMessage, bad, sendRaw},
        {"Raw_HidMessage_UsbKeyboard41", COSTYPE_HID_USB_KEYBOARD, hid(false), hidMessage, bad, sendRaw},
        /* ... one extended APDU where the carrier takes more, ... */
        {"Raw_ExtendedApdu_ProdCtrlV380_28", COSTYPE_CCID_PRODCTRL_V380, bare, extendedApdu, bad, sendRaw},
        {"Raw_ExtendedApdu_TfCard43", COSTYPE_CCORE_TFCARD, bare, extendedApdu, bad, sendRaw},
        {"Raw_ExtendedApdu_ProdCtrlCommon49", COSTYPE_CCID_PRODCTRL_COMMON, bare, extendedApdu, bad, sendRaw},
        /* ... the WBF envelope's 16-bit body, ... */
        {"Raw_WbfEnvelope_WbfKey25", COSTYPE_USBWBF_KEY, wbfKey, 0xFFFF, COSAPI_RET_DATA_LEN_ERROR, sendRaw},
        /* The WBF key's record comparison: two user IDs as the data of one
           APDU in the envelope's body (its header and Lc take 7 bytes): two
           data records that share the caller's buffer, and a data record
           after an index record, whose ID takes 32 bytes of that room. */
        {"RecordPair_WbfEnvelope_WbfKey25", COSTYPE_USBWBF_KEY, wbfKey, 0xFFFF - 7, COSAPI_RET_DATA_LEN_ERROR,
         [](void *h, const uint8_t *p, uint64_t n) {
             const _COSAPI_FPRecord a = dataRecord(p, n / 2), b = dataRecord(p + n / 2, n - n / 2);
             return COSAPI_IsFPRecordsEqual(h, nullptr, &a, &b);
         }},
        {"RecordPair_WbfEnvelope_WbfKey25_AfterIndex", COSTYPE_USBWBF_KEY, wbfKey, 0xFFFF - 7 - 32,
         COSAPI_RET_DATA_LEN_ERROR,
         [](void *h, const uint8_t *p, uint64_t n) { return compareAfter(h, indexRecord(1), p, n); }},
        /* ... a module frame, within what the carrier takes, ... */
        {"Raw_ModuleFrame_SerialPure47", COSTYPE_SERIAL_FP_MODULE_PURE, [] { return moduleLog(Link::Serial, true); },
         moduleFrameBeforeCrc, bad, sendRaw, nullptr, moduleFrame},
        {"Raw_ModuleFrame_HidPure45", COSTYPE_HID_HALCYQ2_PURE, [] { return moduleLog(Link::Hid, true); },
         hidMessage - 2, bad, sendRaw, nullptr, moduleFrame},
        {"Raw_ModuleFrame_SerialLoader32", COSTYPE_SERIAL_FP_LOADER, serialLoader, moduleFrameBeforeCrc, bad, sendRaw,
         nullptr, moduleFrame},
        /* ... and one line of the R874 loader, two digits a byte. */
        {"Raw_LoaderLine_R874Loader34", COSTYPE_SERIAL_R874_LOADER, r874, (CMDSET_BUFFER_SIZE - 2) / 2, bad, sendRaw,
         upperHex},
    };
}

class ExactCapacity : public ::testing::TestWithParam<Capacity> {};

TEST_P(ExactCapacity, OneByteMoreIsRefusedUnreadAndUnsentAndTheCapacityIsSentWhole)
{
    const Capacity &c = GetParam();
    const Bytes caller = callerBytes(c.content, c.capacity);
    cosapitest::GuardedBytes buffer(caller);
    ASSERT_NE(buffer.data(), nullptr);
    const callerlengths::Observed device = c.device();
    callerlengths::Station st(c.name, c.cosType, device.make);
    ASSERT_NE(st.handle, nullptr);
    if (c.prepare) {
        ASSERT_EQ(c.prepare(st.handle), COSAPI_RET_OK);
    }

    size_t before = st.transfers();
    EXPECT_EQ(c.call(st.handle, buffer.data(), c.capacity + 1), c.refusal);
    EXPECT_EQ(st.transfers(), before) << "capacity + 1 reached the transport";

    before = st.transfers();
    c.call(st.handle, buffer.data(), c.capacity);
    EXPECT_GT(st.transfers(), before) << "the exact capacity was not sent";
    const std::optional<Bytes> seen = device.last();
    ASSERT_TRUE(seen.has_value()) << "the device took no command";
    EXPECT_TRUE(holdsCallerBytes(*seen, caller, c.asSeen)) << "in what the device saw";
}

INSTANTIATE_TEST_SUITE_P(Capacities, ExactCapacity, ::testing::ValuesIn(capacities()),
                         [](const ::testing::TestParamInfo<Capacity> &info) { return std::string(info.param.name); });

}  // namespace
