// SKF key device operations through the flat functions: device information,
// label, random numbers, device authentication and the change of its key,
// and the PIN life of an application (verify, retry counter, lock-out,
// unlock, change), with a tampered command MAC refused by the key.
#include <gtest/gtest.h>

#include "SkfRig.h"

namespace skftest {
namespace {

TEST(SkfDevice, DeviceInformationIsTheKeysRecordByteForByte)
{
    SkfKey k;
    const std::string label = "treasury";
    ASSERT_EQ(COSAPI_SKF_SetLabel(k.handle, nullptr, reinterpret_cast<const uint8_t *>(label.data()), label.size()),
              COSAPI_RET_OK);
    _COSAPI_SKF_DevInfo info;
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(COSAPI_SKF_GetDevInfo(k.handle, nullptr, &info), COSAPI_RET_OK);
    EXPECT_EQ(std::string(info.label), label);
    EXPECT_EQ(std::string(info.manufacturer), "Tessarine Simulated Keys");
    EXPECT_EQ(info.version, 0x0101);  // little-endian on the wire, as the host reads it
    EXPECT_EQ(info.algSymCap, 0x41Fu);
    EXPECT_EQ(info.devAuthAlgId, 0x401u);
    EXPECT_EQ(info.devWord4, 6);
    EXPECT_EQ(k.sent().back(), "80040000000000");

    // A record one byte short cannot fill the 234 bytes: refused, untouched.
    k.model.override(0x04, keysim::answer(Bytes(233, 0x11)));
    _COSAPI_SKF_DevInfo untouched;
    std::memset(&untouched, 0xEE, sizeof untouched);
    EXPECT_EQ(COSAPI_SKF_GetDevInfo(k.handle, nullptr, &untouched), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(untouched.version, 0xEEEE);
    EXPECT_EQ(COSAPI_SKF_GetDevInfo(k.handle, nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
}

TEST(SkfDevice, LabelLengthsAndRandomNumbers)
{
    SkfKey k;
    const Bytes label32(32, 'L'), label33(33, 'L');
    EXPECT_EQ(COSAPI_SKF_SetLabel(k.handle, nullptr, label32.data(), label32.size()), COSAPI_RET_OK);
    const size_t before = k.sentCount();
    EXPECT_EQ(COSAPI_SKF_SetLabel(k.handle, nullptr, label33.data(), label33.size()), COSAPI_RET_DATA_LEN_ERROR);
    EXPECT_EQ(k.sentCount(), before);
    EXPECT_EQ(COSAPI_SKF_SetLabel(k.handle, nullptr, label32.data(), 0), COSAPI_RET_OK);
    EXPECT_EQ(k.sent().back(), "80020000000000");

    Bytes random(24);
    EXPECT_EQ(COSAPI_SKF_GenRandom(k.handle, nullptr, random.data(), random.size()), COSAPI_RET_OK);
    EXPECT_EQ(k.sent().back(), "80500000000018");
    EXPECT_NE(random, Bytes(24, 0));

    // Fewer bytes than asked for: refused, the caller's buffer untouched.
    k.model.override(0x50, keysim::answer(Bytes(6, 0x77)));
    Bytes out(8, 0xAB);
    EXPECT_EQ(COSAPI_SKF_GenRandom(k.handle, nullptr, out.data(), out.size()), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(out, Bytes(8, 0xAB));
}

TEST(SkfDevice, DeviceAuthenticationProvesTheDeviceKey)
{
    SkfKey k;
    EXPECT_EQ(authenticate(k, Bytes(16, 0x5A)), COSAPI_RET_DEV_PIN_VERIFY_FAIL);
    EXPECT_FALSE(k.model.deviceAuthenticated());
    ASSERT_EQ(authenticate(k, k.model.devAuthKey()), COSAPI_RET_OK);
    EXPECT_TRUE(k.model.deviceAuthenticated());
    const std::vector<std::string> sent = k.sent();
    EXPECT_EQ(sent[sent.size() - 2], "80500000000008");
    EXPECT_EQ(sent.back().substr(0, 14), "80100000000010");
}

// P2 from the algorithm family, SM1 tested first; an identifier of no
// family is refused before anything is sent.
TEST(SkfDevice, AuthenticationP2FollowsTheAlgorithmFamily)
{
    struct Case {
        uint32_t algId;
        const char *header;
    };
    const Case cases[] = {
        {0x401, "80100000"}, {0x402, "80100000"}, {0x101, "80100002"}, {0x201, "80100001"}, {0x501, "80100002"}};
    SkfKey k;
    const Bytes data(16, 0x33);
    for (const Case &c : cases) {
        k.model.override(0x10, keysim::status(0x9000));
        EXPECT_EQ(COSAPI_SKF_DevAuth(k.handle, nullptr, c.algId, data.data(), data.size()), COSAPI_RET_OK);
        EXPECT_EQ(k.sent().back().substr(0, 8), c.header) << std::hex << c.algId;
    }
    const size_t before = k.sentCount();
    EXPECT_EQ(COSAPI_SKF_DevAuth(k.handle, nullptr, 0x800, data.data(), data.size()), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_DevAuth(k.handle, nullptr, 0x401, nullptr, 16), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.sentCount(), before);
}

TEST(SkfDevice, AuthenticationKeyChangesUnderItsMac)
{
    SkfKey k;
    const Bytes oldKey = k.model.devAuthKey();
    const Bytes newKey = bytesOf("fresh-auth-key16");
    ASSERT_EQ(authenticate(k, oldKey), COSAPI_RET_OK);
    k.model.clearCommands();
    ASSERT_EQ(COSAPI_SKF_ChangeDevAuthKey(k.handle, nullptr, SGD_SM4_ECB, oldKey.data(), oldKey.size(), newKey.data(),
                                          newKey.size()),
              COSAPI_RET_OK);
    // The challenge, then the key encrypted under the old one with the MAC.
    ASSERT_EQ(k.sent().size(), 2u);
    EXPECT_EQ(k.sent()[0], "80500000000008");
    EXPECT_EQ(k.sent()[1].substr(0, 14), "84120000000014");
    EXPECT_EQ(k.model.devAuthKey(), newKey);
    EXPECT_EQ(authenticate(k, newKey), COSAPI_RET_OK);

    // Without an IV only ECB can build the block: nothing is sent.
    k.model.clearCommands();
    EXPECT_EQ(COSAPI_SKF_ChangeDevAuthKey(k.handle, nullptr, SGD_SM4_CBC, newKey.data(), newKey.size(), oldKey.data(),
                                          oldKey.size()),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_ChangeDevAuthKey(k.handle, nullptr, 0x101, newKey.data(), newKey.size(), oldKey.data(),
                                          oldKey.size()),
              COSAPI_RET_NOT_SUPPORTED);
    EXPECT_TRUE(k.sent().empty());
    EXPECT_EQ(k.model.devAuthKey(), newKey);
}

// The authentication key is a 16-byte SM4 key: a shorter current key would
// be read past its end, a new key of another length would leave the device
// with a key no host can use. Both are refused before anything is sent.
TEST(SkfDevice, AuthenticationKeysMustBeSixteenBytes)
{
    SkfKey k;
    const Bytes key16 = k.model.devAuthKey();
    const Bytes short8(8, 0x21), long32(32, 0x22), new15(15, 0x23);
    EXPECT_EQ(COSAPI_SKF_ChangeDevAuthKey(k.handle, nullptr, SGD_SM4_ECB, short8.data(), short8.size(), key16.data(),
                                          key16.size()),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_ChangeDevAuthKey(k.handle, nullptr, SGD_SM4_ECB, key16.data(), key16.size(), long32.data(),
                                          long32.size()),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_ChangeDevAuthKey_Plain(k.handle, nullptr, new15.data(), new15.size()), COSAPI_RET_ARGUMENTBAD);
    EXPECT_TRUE(k.sent().empty());

    ASSERT_EQ(authenticate(k, key16), COSAPI_RET_OK);
    const Bytes plainKey = bytesOf("plain-new-key-16");
    EXPECT_EQ(COSAPI_SKF_ChangeDevAuthKey_Plain(k.handle, nullptr, plainKey.data(), plainKey.size()), COSAPI_RET_OK);
    EXPECT_EQ(k.sent().back(), "80120000000010" + keysim::hex(plainKey));
    EXPECT_EQ(k.model.devAuthKey(), plainKey);
}

class SkfPin : public ::testing::Test {
protected:
    SkfKey k;
    uint16_t app = 0;
    void SetUp() override { app = makeApp(k, "wallet", "admin-8642", "user-1357", 3); }
    _COSAPI_SKF_PinInfo info(uint8_t type)
    {
        _COSAPI_SKF_PinInfo i{};
        EXPECT_EQ(COSAPI_SKF_GetPinInfo(k.handle, nullptr, type, app, &i), COSAPI_RET_OK);
        return i;
    }
};

TEST_F(SkfPin, VerifyTakesAChallengeAndSendsTheBlock)
{
    k.model.clearCommands();
    ASSERT_EQ(verifyPin(k, PIN_TYPE_USER, app, "user-1357"), COSAPI_RET_OK);
    const std::vector<std::string> sent = k.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "80500000000008");
    EXPECT_EQ(sent[1].substr(0, 18), "80180001000012" + keysim::hex(be16(app)));
    EXPECT_EQ(sent[1].size(), (7u + 18u) * 2);
    EXPECT_EQ(info(PIN_TYPE_USER).pinInfoByte3, 1);  // logged in

    // A PIN type of neither kind, or a PIN longer than its 16-byte buffer,
    // is refused before the challenge is asked for.
    k.model.clearCommands();
    EXPECT_EQ(verifyPin(k, 2, app, "user-1357"), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(verifyPin(k, PIN_TYPE_USER, app, std::string(17, '7')), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_SKF_VerifyPin(k.handle, nullptr, PIN_TYPE_USER, app, nullptr, 4), COSAPI_RET_ARGUMENTBAD);
    EXPECT_TRUE(k.sent().empty());
}

// A 6-byte PIN and the same PIN padded with zero bytes to 16 make one PIN
// key, so the key accepts both.
TEST_F(SkfPin, ZeroPaddedPinGivesTheSameKey)
{
    const std::string pin = "user-1357";
    std::string padded = pin;
    padded.resize(16, '\0');
    EXPECT_EQ(verifyPin(k, PIN_TYPE_USER, app, pin), COSAPI_RET_OK);
    EXPECT_EQ(verifyPin(k, PIN_TYPE_USER, app, padded), COSAPI_RET_OK);
}

TEST_F(SkfPin, WrongPinCountsDownToLockOutAndTheAdministratorUnlocks)
{
    EXPECT_EQ(info(PIN_TYPE_USER).pinInfoByte2, 3);
    EXPECT_EQ(verifyPin(k, PIN_TYPE_USER, app, "user-0000"), COSAPI_RET_DEV_PIN_VERIFY_FAIL);
    EXPECT_EQ(info(PIN_TYPE_USER).pinInfoByte2, 2);
    EXPECT_EQ(verifyPin(k, PIN_TYPE_USER, app, "user-0001"), COSAPI_RET_DEV_PIN_VERIFY_FAIL);
    EXPECT_EQ(verifyPin(k, PIN_TYPE_USER, app, "user-0002"), COSAPI_RET_DEV_PIN_LOCKED);
    EXPECT_EQ(info(PIN_TYPE_USER).pinInfoByte2, 0);
    // Locked: even the right PIN is refused.
    EXPECT_EQ(verifyPin(k, PIN_TYPE_USER, app, "user-1357"), COSAPI_RET_DEV_PIN_LOCKED);

    // A wrong administrator PIN does not unlock and costs an administrator try.
    const std::string fresh = "user-2468";
    EXPECT_EQ(COSAPI_SKF_UnlockPin(k.handle, nullptr, app, reinterpret_cast<const uint8_t *>("admin-0000"), 10,
                                   reinterpret_cast<const uint8_t *>(fresh.data()), fresh.size()),
              COSAPI_RET_DEV_PIN_VERIFY_FAIL);
    EXPECT_EQ(info(PIN_TYPE_ADMIN).pinInfoByte2, 2);

    k.model.clearCommands();
    ASSERT_EQ(COSAPI_SKF_UnlockPin(k.handle, nullptr, app, reinterpret_cast<const uint8_t *>("admin-8642"), 10,
                                   reinterpret_cast<const uint8_t *>(fresh.data()), fresh.size()),
              COSAPI_RET_OK);
    ASSERT_EQ(k.sent().size(), 2u);
    EXPECT_EQ(k.sent()[1].substr(0, 14), "841A0000000026");
    EXPECT_EQ(info(PIN_TYPE_USER).pinInfoByte2, 3);
    EXPECT_EQ(info(PIN_TYPE_ADMIN).pinInfoByte2, 3);
    EXPECT_EQ(verifyPin(k, PIN_TYPE_USER, app, fresh), COSAPI_RET_OK);
}

TEST_F(SkfPin, ChangeTakesTheOldPinAndCarriesAMac)
{
    const std::string next = "user-9999";
    k.model.clearCommands();
    ASSERT_EQ(COSAPI_SKF_ChangePin(k.handle, nullptr, PIN_TYPE_USER, app,
                                   reinterpret_cast<const uint8_t *>("user-1357"), 9,
                                   reinterpret_cast<const uint8_t *>(next.data()), next.size()),
              COSAPI_RET_OK);
    ASSERT_EQ(k.sent().size(), 2u);
    EXPECT_EQ(k.sent()[1].substr(0, 14), "84160001000026");
    EXPECT_EQ(k.sent()[1].size(), (7u + 38u) * 2);
    EXPECT_TRUE(k.model.pinMatches("wallet", PIN_TYPE_USER, next));
    EXPECT_EQ(verifyPin(k, PIN_TYPE_USER, app, next), COSAPI_RET_OK);

    EXPECT_EQ(COSAPI_SKF_ChangePin(k.handle, nullptr, PIN_TYPE_USER, app,
                                   reinterpret_cast<const uint8_t *>("user-1357"), 9,
                                   reinterpret_cast<const uint8_t *>("x"), 1),
              COSAPI_RET_DEV_PIN_VERIFY_FAIL);
    EXPECT_TRUE(k.model.pinMatches("wallet", PIN_TYPE_USER, next));
    EXPECT_EQ(COSAPI_SKF_ChangePin(k.handle, nullptr, 3, app, reinterpret_cast<const uint8_t *>("a"), 1,
                                   reinterpret_cast<const uint8_t *>("b"), 1),
              COSAPI_RET_ARGUMENTBAD);
}

// The command MAC computed here with OpenSSL from the description (header
// with the final length, the data, 80, zeros; SM4-CBC under the PIN key
// with the challenge as IV; the first 4 bytes of the last block) is what the
// key accepts; the same command with one MAC bit flipped is refused and
// changes nothing, not even the retry counter.
TEST_F(SkfPin, TamperedMacIsRefused)
{
    auto pinKey = [](const std::string &pin) {
        Bytes padded(16, 0);
        std::copy(pin.begin(), pin.end(), padded.begin());
        Bytes key = skfsim::sha1(padded);
        key.resize(16);
        return key;
    };
    auto changePinCommand = [&](const std::string &oldPin, const std::string &newPin, bool tamper) {
        Bytes challenge(8);
        EXPECT_EQ(COSAPI_SKF_GenRandom(k.handle, nullptr, challenge.data(), 8), COSAPI_RET_OK);
        const Bytes key = pinKey(oldPin);
        Bytes block{16, 0};
        Bytes newPin16(16, 0);
        std::copy(newPin.begin(), newPin.end(), newPin16.begin());
        block.insert(block.end(), newPin16.begin(), newPin16.end());
        block.push_back(0x80);
        block.resize(32, 0);
        const Bytes data = concat({be16(app), skfsim::sm4(skfsim::Sm4Mode::Ecb, key, {}, block, false, true)});
        Bytes macInput = concat({{0x84, 0x16, 0x00, 0x01, 0x00, 0x00, 0x26}, data, {0x80}});
        macInput.resize(48, 0);
        Bytes iv = challenge;
        iv.resize(16, 0);
        Bytes mac = skfsim::sm4CbcMac(key, iv, macInput, false);
        mac.resize(4);
        if (tamper)
            mac[3] ^= 0x01;
        return concat({{0x84, 0x16, 0x00, 0x01, 0x00, 0x00, 0x26}, data, mac});
    };
    auto send = [&](const Bytes &cmd) {
        Bytes out(16);
        uint64_t len = out.size();
        EXPECT_EQ(COSAPI_SKF_SendCmd(k.handle, nullptr, cmd.data(), cmd.size(), out.data(), &len), COSAPI_RET_OK);
        return Bytes(out.begin(), out.begin() + len);
    };

    EXPECT_EQ(send(changePinCommand("user-1357", "user-7777", true)), (Bytes{0x69, 0x88}));
    EXPECT_TRUE(k.model.pinMatches("wallet", PIN_TYPE_USER, "user-1357"));
    EXPECT_EQ(info(PIN_TYPE_USER).pinInfoByte2, 3);

    EXPECT_EQ(send(changePinCommand("user-1357", "user-7777", false)), (Bytes{0x90, 0x00}));
    EXPECT_TRUE(k.model.pinMatches("wallet", PIN_TYPE_USER, "user-7777"));
}

TEST_F(SkfPin, InfoAnswerMustBeThreeBytesAndClearingLogsOut)
{
    k.model.override(0x14, keysim::answer(Bytes{1, 2, 3, 4}));
    _COSAPI_SKF_PinInfo i{};
    EXPECT_EQ(COSAPI_SKF_GetPinInfo(k.handle, nullptr, PIN_TYPE_USER, app, &i), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(k.sent().back(), "80140001000002" + keysim::hex(be16(app)) + "0003");

    ASSERT_EQ(verifyPin(k, PIN_TYPE_USER, app, "user-1357"), COSAPI_RET_OK);
    EXPECT_EQ(info(PIN_TYPE_USER).pinInfoByte3, 1);
    ASSERT_EQ(COSAPI_SKF_ClearSecureState(k.handle, nullptr, app), COSAPI_RET_OK);
    EXPECT_EQ(info(PIN_TYPE_USER).pinInfoByte3, 0);
}

}  // namespace
}  // namespace skftest
