// The SKF key checks a PIN block or a command MAC against the challenge it
// handed out last: the challenge and the command keyed with it are one
// transaction on the key. Two connections of one process to the key on two
// threads, on the real libusb HID transport under umockdev: one sends keyed
// commands while the other asks for randoms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "OneCpu.h"
#include "SkfRig.h"
#include "SkfUsbRoad.h"
#include "usb/ListedElement.h"

namespace skftest {
namespace {

const char kAdminPin[] = "admin-8642";

// The user PIN before round `round` of a row that changes it each round.
std::string pinOfRound(int round)
{
    return round % 2 == 0 ? "user-1357" : "user-2468";
}

// A call of connection A whose command is keyed with the challenge it reads
// first, made again each round (app: the application A opened; devKey: the
// key's device authentication key, which a round may change).
struct KeyedCommand {
    const char *name;
    std::function<uint32_t(void *a, uint16_t app, Bytes &devKey, int round)> call;
};

void PrintTo(const KeyedCommand &row, std::ostream *os)
{
    *os << row.name;
}

class SkfTransaction : public ::testing::TestWithParam<KeyedCommand> {};

// A's keyed command, 60 rounds, while B asks for randoms without pause on a
// thread of its own (both threads on one processor): every one of A's
// commands is taken (a random of B between A's challenge and A's command
// would have the key refuse it, and count a wrong try against the PIN), and
// every random of B is served.
TEST_P(SkfTransaction, AnotherConnectionsRandomsNeverComeBetweenTheChallengeAndTheCommand)
{
    skfsim::SkfKeyModel key;
    SkfKeyOnUsb usb(key);
    const std::string path = SkfKeyOnUsb::path();
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(sim::connectListedElement(path, COSTYPE_HID_SKF_KEY, &a), "");
    ASSERT_EQ(sim::connectListedElement(path, COSTYPE_HID_SKF_KEY, &b), "");

    // Device authentication, an application with its PINs, opened on A.
    Bytes devKey = key.devAuthKey();
    Bytes challenge(8);
    ASSERT_RC(COSAPI_RET_OK, COSAPI_SKF_GenRandom(a, nullptr, challenge.data(), challenge.size()));
    const Bytes auth = authCryptogram(devKey, challenge);
    ASSERT_RC(COSAPI_RET_OK, COSAPI_SKF_DevAuth(a, nullptr, SGD_SM4_ECB, auth.data(), auth.size()));
    const Struct_cosAPPLICATIONINFO info = appInfo("both", kAdminPin, pinOfRound(0), 5);
    ASSERT_RC(COSAPI_RET_OK, COSAPI_SKF_CreateApplication(a, nullptr, &info));
    _COSAPI_SKF_AppOpenInfo open;
    ASSERT_RC(COSAPI_RET_OK, COSAPI_SKF_OpenApplication(a, nullptr, u8("both"), 4, &open));
    const uint16_t app = static_cast<uint16_t>(open.openWord);

    constexpr int kRounds = 60;
    uint32_t firstRefusal = COSAPI_RET_OK;
    Bytes random(8);
    const Contention contention = contendOnOneCpu(
        kRounds,
        [&](int round) {
            const uint32_t rc = GetParam().call(a, app, devKey, round);
            if (rc != COSAPI_RET_OK && firstRefusal == COSAPI_RET_OK)
                firstRefusal = rc;
            return rc == COSAPI_RET_OK;
        },
        [&](int) { return COSAPI_SKF_GenRandom(b, nullptr, random.data(), random.size()) == COSAPI_RET_OK; });
    EXPECT_EQ(contention.failedOfA, 0) << "of " << kRounds << " of A's commands refused, the first with 0x" << std::hex
                                       << firstRefusal;
    EXPECT_EQ(contention.failedOfB, 0) << "of B's randoms refused";

    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(a, nullptr));
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(b, nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Key, SkfTransaction,
    ::testing::Values(KeyedCommand{"VerifyPin",
                                   [](void *a, uint16_t app, Bytes &, int) {
                                       const std::string pin = pinOfRound(0);
                                       return COSAPI_SKF_VerifyPin(a, nullptr, PIN_TYPE_USER, app, u8(pin), pin.size());
                                   }},
                      KeyedCommand{"ChangePin",
                                   [](void *a, uint16_t app, Bytes &, int round) {
                                       const std::string from = pinOfRound(round), to = pinOfRound(round + 1);
                                       return COSAPI_SKF_ChangePin(a, nullptr, PIN_TYPE_USER, app, u8(from),
                                                                   from.size(), u8(to), to.size());
                                   }},
                      KeyedCommand{"UnlockPin",
                                   [](void *a, uint16_t app, Bytes &, int round) {
                                       const std::string to = pinOfRound(round + 1);
                                       return COSAPI_SKF_UnlockPin(a, nullptr, app, u8(kAdminPin),
                                                                   std::strlen(kAdminPin), u8(to), to.size());
                                   }},
                      KeyedCommand{"ChangeDevAuthKey",
                                   [](void *a, uint16_t, Bytes &devKey, int round) {
                                       Bytes fresh = bytesOf("auth-key-round00");
                                       fresh[14] = static_cast<uint8_t>('0' + round / 10),
                                       fresh[15] = static_cast<uint8_t>('0' + round % 10);
                                       const uint32_t rc =
                                           COSAPI_SKF_ChangeDevAuthKey(a, nullptr, SGD_SM4_ECB, devKey.data(),
                                                                       devKey.size(), fresh.data(), fresh.size());
                                       if (rc == COSAPI_RET_OK)
                                           devKey = fresh;
                                       return rc;
                                   }}),
    [](const ::testing::TestParamInfo<KeyedCommand> &info) { return info.param.name; });

}  // namespace
}  // namespace skftest
