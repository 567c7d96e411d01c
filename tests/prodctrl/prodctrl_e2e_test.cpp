// The production-control keys end to end through the flat interface over
// the real libusb CCID transport: the general key listed and connected as
// COS 49 (counters, AES-256, a signature checked on the host, a refused
// status word), the V380 connected as COS 28 on the same reader interface.
#include <gtest/gtest.h>

#include "COSAPI_CallBound.h"
#include "CCID.h"
#include "CcidCut.h"
#include "HeldDeviceClock.h"
#include "ProdCtrlRig.h"
#include "UsbCommon.h"
#include "usb/Ccid.h"
#include "usb/ListedElement.h"
#include "usb/UsbSim.h"

namespace prodctrltest {
namespace {

int32_t noPause(uint32_t)
{
    return DEVIO_RET_OK;
}

struct UsbKey {
    explicit UsbKey(ProdCtrlKey::Model model)
        : key(std::make_shared<ProdCtrlKey>(model)), reader(std::make_shared<usbsim::CcidAdapter>(key))
    {
        UsbCommon_SetPauseHook(noPause);
        usbsim::DeviceSpec spec;
        spec.vendorId = prodctrlsim::kKeyVendorId;
        spec.productId = prodctrlsim::kKeyProductId;
        spec.interfaces.push_back(usbsim::CcidInterface(0));
        bed.AddDevice(1, 2, spec, reader);
    }
    ~UsbKey() { UsbCommon_SetPauseHook(nullptr); }
    std::shared_ptr<ProdCtrlKey> key;
    std::shared_ptr<usbsim::CcidAdapter> reader;
    usbsim::UsbSimTestbed bed;
};

TEST(ProdCtrlRoad, GeneralKeyOverCcid)
{
    UsbKey usb(ProdCtrlKey::Model::Common);
    usb.key->setCounter(1, 41);
    _COSAPI_ENUM_ELEMENT element;
    ASSERT_EQ(sim::findListedElement("0001:0002:00", COSTYPE_CCID_PRODCTRL_COMMON, element), "");
    void *h = nullptr;
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &h), COSAPI_RET_OK);

    uint64_t count = 0;
    ASSERT_EQ(COSAPI_ProdCtrl_GetUsageCount(h, nullptr, 1, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 41u);
    const Bytes in(64, 0x3C);
    Bytes out(256);
    uint64_t len = out.size();
    ASSERT_EQ(COSAPI_ProdCtrl_AES256(h, nullptr, 0, 0, in.data(), in.size(), out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), ecb(EVP_aes_256_ecb(), usb.key->aesKey(), in));

    Bytes modulus(256), sig(256);
    len = modulus.size();
    ASSERT_EQ(COSAPI_ProdCtrl_RSAGetPubKey(h, nullptr, 2, modulus.data(), &len), COSAPI_RET_OK);
    const Bytes digest = digestInfo("over the CCID reader");
    len = sig.size();
    ASSERT_EQ(COSAPI_ProdCtrl_RSAPrvSign(h, nullptr, 2, digest.data(), digest.size(), sig.data(), &len), COSAPI_RET_OK);
    osslptr::PkeyPtr pub = rsaPublicKey(modulus);
    EXPECT_TRUE(rsaVerifies(pub.get(), digest, sig));
    EXPECT_EQ(COSAPI_ProdCtrl_RSAPubVerify(h, nullptr, 2, digest.data(), digest.size(), sig.data(), sig.size()),
              COSAPI_RET_OK);
    len = out.size();
    EXPECT_EQ(COSAPI_ProdCtrl_RSAGetPubKey(h, nullptr, 9, out.data(), &len), COSAPI_RET_DEV_DATA_NOT_FOUND)
        << "no key at index 9";
    EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
}

// Connections A and B to one general key whose counters 0 and 1 hold 41 and
// 7; cutCountOnA() asks A for counter 0 under a 100 ms call bound while the
// reader holds the key's reply.
struct TwoConnections {
    UsbKey usb{ProdCtrlKey::Model::Common};
    _COSAPI_ENUM_ELEMENT element{};
    void *a = nullptr, *b = nullptr;

    void open()
    {
        usb.key->setCounter(0, 41);
        usb.key->setCounter(1, 7);
        ASSERT_EQ(sim::findListedElement("0001:0002:00", COSTYPE_CCID_PRODCTRL_COMMON, element), "");
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &a), COSAPI_RET_OK);
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &b), COSAPI_RET_OK);
    }
    // On a busy machine the bound can end before A's message is written;
    // the cut is then made again (ccidcut::CutAfterTheWrite).
    void cutCountOnA()
    {
        const bool cut = ccidcut::CutAfterTheWrite(
            *usb.reader,
            [&] {
                COSAPI_CallBoundScope bound(100);
                uint64_t count = 0;
                return COSAPI_ProdCtrl_GetUsageCount(a, nullptr, 0, &count);
            },
            COSAPI_RET_DEV_TIMEOUT);
        ASSERT_TRUE(cut) << ccidcut::kTooBusy;
    }
};

// Two connections to one key: counter 0 asked on A and cut by a 100 ms call
// bound while the reader holds the key's reply, which comes afterwards;
// counter 1 asked on B answers its own count, not A's.
TEST(ProdCtrlRoad, CountOfACutCallNeverAnswersTheOtherConnection)
{
    TwoConnections two;
    ASSERT_NO_FATAL_FAILURE(two.open());
    UsbKey &usb = two.usb;
    void *a = two.a, *b = two.b;
    ASSERT_NO_FATAL_FAILURE(two.cutCountOnA());
    usb.reader->ReleaseHeld();
    _deviceContext generous{};
    generous.timeoutValid = 1;
    generous.timeoutMs = 30000;
    uint64_t count = 0;
    EXPECT_EQ(COSAPI_ProdCtrl_GetUsageCount(b, &generous, 1, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 7u) << "answered with the count of A's cut call";
    count = 0;
    EXPECT_EQ(COSAPI_ProdCtrl_GetUsageCount(a, &generous, 0, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 41u);
    EXPECT_EQ(COSAPI_DisConnect(a, &generous), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_DisConnect(b, &generous), COSAPI_RET_OK);
}

// The next call after a count asked on A was cut by a 100 ms call bound and
// the key's reply never came: under a 1 s time-out or a 1 s call bound, on
// A, on B (open before the cut), or the connect of a new connection.
struct OwedWindowRow {
    const char *name;
    bool callBound;  // else a time-out in the transfer block
    enum Caller { A, B, NewConnection } caller;
};

void PrintTo(const OwedWindowRow &row, std::ostream *os)
{
    *os << row.name;
}

class ProdCtrlOwedWindow : public ::testing::TestWithParam<OwedWindowRow> {};

// On the device layer's clock held still: 1001 ms before the end of the
// reply's window (CCID_OWED_REPLY_WAIT_MS after the cut) the call's own
// limit ends first, and it answers DEV_TIMEOUT with nothing written to the
// reader; at the window's end the reply is given up and the call works, with
// its own count.
TEST_P(ProdCtrlOwedWindow, ACallUnderALimitShorterThanTheWindowWorksOnceTheWindowHasPassed)
{
    const OwedWindowRow &row = GetParam();
    constexpr uint64_t kLimitMs = 1000;
    HeldDeviceClock clock;
    TwoConnections two;
    ASSERT_NO_FATAL_FAILURE(two.open());
    UsbKey &usb = two.usb;
    void *a = two.a, *b = two.b, *fresh = nullptr;
    _COSAPI_ENUM_ELEMENT &element = two.element;
    ASSERT_NO_FATAL_FAILURE(two.cutCountOnA());
    const int64_t windowEnd = HeldDeviceClock::nowMs() + CCID_OWED_REPLY_WAIT_MS;
    const size_t written = usb.reader->Messages().size();

    auto next = [&](uint64_t *got) -> uint32_t {
        _deviceContext block{};
        block.timeoutValid = row.callBound ? 0 : 1;
        block.timeoutMs = kLimitMs;
        std::unique_ptr<COSAPI_CallBoundScope> bound;
        if (row.callBound)
            bound.reset(new COSAPI_CallBoundScope(kLimitMs));
        switch (row.caller) {
        case OwedWindowRow::A:
            return COSAPI_ProdCtrl_GetUsageCount(a, &block, 0, got);
        case OwedWindowRow::B:
            return COSAPI_ProdCtrl_GetUsageCount(b, &block, 1, got);
        case OwedWindowRow::NewConnection:
            break;
        }
        const uint32_t rc = COSAPI_Connect(&element, &block, &fresh);
        return rc != COSAPI_RET_OK ? rc : COSAPI_ProdCtrl_GetUsageCount(fresh, nullptr, 1, got);
    };
    uint64_t count = 0;
    HeldDeviceClock::setTo(windowEnd - int64_t(kLimitMs) - 1);
    EXPECT_EQ(next(&count), COSAPI_RET_DEV_TIMEOUT);
    EXPECT_EQ(usb.reader->Messages().size(), written) << "a message went out while the reply was owed";

    HeldDeviceClock::setTo(windowEnd);
    count = 0;
    EXPECT_EQ(next(&count), COSAPI_RET_OK) << "the reply was not given up at the window's end";
    EXPECT_EQ(count, row.caller == OwedWindowRow::A ? 41u : 7u);
    count = 0;
    EXPECT_EQ(COSAPI_ProdCtrl_GetUsageCount(a, nullptr, 0, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 41u);
    for (void *h : {a, b, fresh}) {
        if (h) {
            EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
        }
    }
}

const OwedWindowRow kOwedWindowRows[] = {
    {"TimeOutOnA", false, OwedWindowRow::A},
    {"CallBoundOnA", true, OwedWindowRow::A},
    {"TimeOutOnB", false, OwedWindowRow::B},
    {"CallBoundOnB", true, OwedWindowRow::B},
    {"CallBoundNewConnection", true, OwedWindowRow::NewConnection},
};

INSTANTIATE_TEST_SUITE_P(CutByACallBound, ProdCtrlOwedWindow, ::testing::ValuesIn(kOwedWindowRows),
                         [](const ::testing::TestParamInfo<OwedWindowRow> &info) {
                             return std::string(info.param.name);
                         });

TEST(ProdCtrlRoad, V380OverCcid)
{
    UsbKey usb(ProdCtrlKey::Model::V380);
    _COSAPI_ENUM_ELEMENT element;
    ASSERT_EQ(sim::findListedElement("0001:0002:00", COSTYPE_CCID_PRODCTRL_COMMON, element), "");
    element.cosType = COSTYPE_CCID_PRODCTRL_V380;
    void *h = nullptr;
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &h), COSAPI_RET_OK);
    uint64_t count = 1;
    ASSERT_EQ(COSAPI_ProdCtrl_GetUsageCount(h, nullptr, 0, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 0u);
    Bytes out(256);
    uint64_t len = out.size();
    EXPECT_EQ(COSAPI_ProdCtrl_RSAGetPubKey(h, nullptr, 1, out.data(), &len), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
}

}  // namespace
}  // namespace prodctrltest
