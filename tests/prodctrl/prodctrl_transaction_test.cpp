// The production-control key hands out the second half of its last RSA
// result, and gathers the three steps of one verification: the APDUs of one
// such call are one transaction on the key. Two connections of one process
// to the general key on the real libusb CCID transport under umockdev; the
// other connection's call comes between the first one's APDUs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "DeviceIoTransports.h"
#include "ProdCtrlRig.h"
#include "SteppedTransport.h"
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

constexpr int kKeyIndex = 2;
const char kPath[] = "0001:0002:00";

uint32_t signOn(void *h, Bytes &sig)
{
    const Bytes digest = digestInfo("one transaction");
    sig.assign(256, 0);
    uint64_t len = sig.size();
    return COSAPI_ProdCtrl_RSAPrvSign(h, nullptr, kKeyIndex, digest.data(), digest.size(), sig.data(), &len);
}

uint32_t publicKeyOn(void *h, Bytes &modulus)
{
    modulus.assign(256, 0);
    uint64_t len = modulus.size();
    return COSAPI_ProdCtrl_RSAGetPubKey(h, nullptr, kKeyIndex, modulus.data(), &len);
}

// A call of connection A in several APDUs (stepped after the first, whose
// header is firstApdu), B's call between them, and what A's answer must be
// (modulus: the key's public modulus, read beforehand).
struct SeveralApdus {
    const char *name;
    std::vector<uint8_t> firstApdu;
    std::function<uint32_t(void *a, const Bytes &modulus)> callOfA;
    std::function<uint32_t(void *b)> callOfB;
};

void PrintTo(const SeveralApdus &row, std::ostream *os)
{
    *os << row.name;
}

class ProdCtrlTransaction : public ::testing::TestWithParam<SeveralApdus> {};

// B's call waits for A's last APDU (under its bound it answers DEV_TIMEOUT
// with nothing sent); A's call answers with its own result; B's call made
// again works.
TEST_P(ProdCtrlTransaction, AnotherConnectionsCallWaitsForTheLastApdu)
{
    const SeveralApdus &row = GetParam();
    UsbCommon_SetPauseHook(noPause);
    {
        auto key = std::make_shared<ProdCtrlKey>(ProdCtrlKey::Model::Common);
        auto reader = std::make_shared<usbsim::CcidAdapter>(key);
        usbsim::UsbSimTestbed bed;
        usbsim::DeviceSpec spec;
        spec.vendorId = prodctrlsim::kKeyVendorId;
        spec.productId = prodctrlsim::kKeyProductId;
        spec.interfaces.push_back(usbsim::CcidInterface(0));
        bed.AddDevice(1, 2, spec, reader);
        stepped::SteppedTransport transport(g_DevFuncList_CCID);
        ASSERT_TRUE(transport.ok());

        void *a = nullptr, *b = nullptr;
        ASSERT_RC(COSAPI_RET_OK, transport.connect(COSTYPE_CCID_PRODCTRL_COMMON, kPath, &a));
        ASSERT_EQ(sim::connectListedElement(kPath, COSTYPE_CCID_PRODCTRL_COMMON, &b), "");
        Bytes modulus;
        ASSERT_RC(COSAPI_RET_OK, publicKeyOn(b, modulus));

        uint32_t meanwhile = COSAPI_RET_UNKOWN;
        transport.after(stepped::containing(row.firstApdu),
                        [&] { meanwhile = stepped::callMeanwhile([&] { return row.callOfB(b); }); });
        EXPECT_RC(COSAPI_RET_OK, row.callOfA(a, modulus)) << "A's call met what B's call left in the key";
        EXPECT_TRUE(transport.stepped()) << "A's call never sent its first APDU";
        EXPECT_RC(COSAPI_RET_DEV_TIMEOUT, meanwhile) << "B's call did not wait for A's last APDU";
        EXPECT_RC(COSAPI_RET_OK, row.callOfB(b)) << "B's call made again";

        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(a, nullptr));
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(b, nullptr));
    }
    UsbCommon_SetPauseHook(nullptr);
}

uint32_t signature(void *a, const Bytes &modulus)
{
    Bytes sig;
    const uint32_t rc = signOn(a, sig);
    if (rc == COSAPI_RET_OK) {
        EXPECT_TRUE(rsaVerifies(rsaPublicKey(modulus).get(), digestInfo("one transaction"), sig))
            << "A's signature was put together from another result's half";
    }
    return rc;
}

uint32_t publicKey(void *a, const Bytes &modulus)
{
    Bytes mine;
    const uint32_t rc = publicKeyOn(a, mine);
    if (rc == COSAPI_RET_OK) {
        EXPECT_EQ(mine, modulus) << "A's modulus was put together from another result's half";
    }
    return rc;
}

uint32_t verification(void *h, const Bytes &)
{
    Bytes sig;
    const uint32_t rc = signOn(h, sig);
    if (rc != COSAPI_RET_OK)
        return rc;
    const Bytes digest = digestInfo("one transaction");
    return COSAPI_ProdCtrl_RSAPubVerify(h, nullptr, kKeyIndex, digest.data(), digest.size(), sig.data(), sig.size());
}

uint32_t otherSignature(void *b)
{
    Bytes sig;
    return signOn(b, sig);
}

uint32_t otherPublicKey(void *b)
{
    Bytes modulus;
    return publicKeyOn(b, modulus);
}

uint32_t otherVerification(void *b)
{
    return verification(b, Bytes());
}

INSTANTIATE_TEST_SUITE_P(
    GeneralKey, ProdCtrlTransaction,
    ::testing::Values(SeveralApdus{"Signature", {0x00, 0xA2, kKeyIndex, 0x00}, signature, otherPublicKey},
                      SeveralApdus{"PublicKey", {0x00, 0xB3, kKeyIndex, 0x00}, publicKey, otherSignature},
                      SeveralApdus{"Verification", {0x00, 0xA6, kKeyIndex, 0x00}, verification, otherVerification}),
    [](const ::testing::TestParamInfo<SeveralApdus> &info) { return info.param.name; });

}  // namespace
}  // namespace prodctrltest
