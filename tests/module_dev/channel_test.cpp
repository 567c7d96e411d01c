// Device management of every fingerprint-module family against the simulated
// module: connection set-up, device information, the encrypted channel,
// signature, format, the loader switch and key import.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModuleDevFixture.h"
#include "module/ModuleSm2.h"

namespace {

using modsim::Bytes;
using moduledev::Link;
using moduledev::ModuleConnection;
namespace cmd = modsim::cmd;

// Runs the library's device-management calls against a simulated fingerprint module for every
// module family and checks them by the commands the model recorded: their codes, their data and
// whether each arrived encrypted. FamilyTest builds a fresh ModuleConnection per test from a
// kFamilies entry and familyConfig; the ChannelSetUp tests build their own connections to exercise
// failure paths. A test calls connect() first, then usually clearCommands() so the recorded list
// holds only the call under test. A fault is set with queueCommandReply before the call it should
// affect, and each queued reply answers the next command of that code.
struct Family {
    const char *name;
    _COSAPI_COSTYPE cosType;
    Link link;
    bool matchOnHost;
    uint32_t mask;
};

// Seven families across four links. matchOnHost is copied into the module config, and mask is the
// device-info bit set the info test requests; WbfMatchOnHost is the only entry whose mask differs
// from the others (0x61818 against 0x21818).
const Family kFamilies[] = {
    {"UsbHid", COSTYPE_HID_FP_MODULE, Link::Hid, false, 0x21818},
    {"UsbHidBHHome", COSTYPE_HID_BHHOME, Link::Hid, false, 0x21818},
    {"WbfMatchOnChip", COSTYPE_USBWBF_MOCH_QRV_MOC, Link::Wbf, false, 0x21818},
    {"WbfMatchOnHost", COSTYPE_USBWBF_MOH_QRV, Link::Wbf, true, 0x61818},
    {"SerialMatchOnChip", COSTYPE_SERIAL_MOC_FP_MODULE, Link::Serial, false, 0x21818},
    {"SerialMatchOnHost", COSTYPE_SERIAL_MOH_FP_MODULE, Link::Serial, true, 0x21818},
    {"MassStorage", COSTYPE_MASS_BHOLM_R562, Link::Mass, false, 0x21818},
};

// The configured values are the ones DeviceInfoFillsEveryServedField reads back: infoBlock bytes
// 0x12 and 0x34 come out as infoWord 0x1234, and index limit 80, base 1 and enroll count 5 come
// out unchanged.
modsim::ModuleConfig familyConfig(const Family &f)
{
    modsim::ModuleConfig cfg;
    cfg.matchOnHost = f.matchOnHost;
    cfg.version = {0x02, 0x07, 0x00, 0x09};
    cfg.fpIndexLimit = 80;
    cfg.fpIndexBase = 1;
    cfg.maxEnrollCount = 5;
    cfg.infoBlock[0] = 0x12;
    cfg.infoBlock[1] = 0x34;
    return cfg;
}

class FamilyTest : public ::testing::TestWithParam<Family> {
protected:
    // GetParam() is read in the member initialiser, so every test gets a new module and
    // connection; the connection's destructor disconnects whatever handle is still set.
    FamilyTest() : conn(GetParam().cosType, GetParam().link, familyConfig(GetParam())) {}
    bool serial() const { return GetParam().link == Link::Serial; }
    ModuleConnection conn;
};

TEST_P(FamilyTest, ConnectReadsIdentityAndIvOverAPlainChannel)
{
    // Serial links first send a calibration burst, every link but mass storage reads the system
    // parameters, and all end by fetching the IV; a serial family expects {LineCalibration,
    // SysParam, GetIv} and mass storage only {GetIv}.
    ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
    std::vector<uint8_t> expected;
    if (serial())
        expected.push_back(cmd::LineCalibration);
    if (GetParam().link != Link::Mass)
        expected.push_back(cmd::SysParam);
    expected.push_back(cmd::GetIv);
    EXPECT_EQ(conn.codes(), expected);
    for (const auto &c : conn.model.commands())
        EXPECT_FALSE(c.encrypted);
    if (serial()) {
        // The calibration burst is 200 bytes alternating 0x55 and 0xAA, starting with 0x55 at
        // index 0.
        const Bytes burst = conn.model.commands().front().data;
        ASSERT_EQ(burst.size(), 200u);
        for (size_t i = 0; i < burst.size(); ++i)
            EXPECT_EQ(burst[i], i % 2 == 0 ? 0x55 : 0xAA) << i;
    }
    EXPECT_EQ(COSAPI_DisConnect(conn.handle, nullptr), COSAPI_RET_OK);
    // Clearing the handle keeps the destructor from disconnecting a second time.
    conn.handle = nullptr;
    EXPECT_EQ(conn.openHandles(), 0) << "disconnect closes the channel";
}

TEST_P(FamilyTest, DeviceInfoFillsEveryServedField)
{
    ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
    // Clearing after connect leaves only the info exchanges in the recorded commands, so the
    // counts below cover this one call.
    conn.model.clearCommands();
    _COSAPI_DevInfo info;
    ASSERT_EQ(COSAPI_GetDeviceInfo(conn.handle, nullptr, GetParam().mask, &info), COSAPI_RET_OK);
    const modsim::ModuleConfig cfg = conn.model.config();
    // The reported version starts with 0x03 while the configuration holds 0x02, so the version is
    // not a straight copy of the module's bytes.
    EXPECT_EQ(Bytes(info.cosVersion, info.cosVersion + 4), (Bytes{0x03, 0x07, 0x00, 0x09}));
    EXPECT_EQ(Bytes(info.serialNumber, info.serialNumber + 16),
              Bytes(cfg.serialNumber.begin(), cfg.serialNumber.end()));
    EXPECT_EQ(Bytes(info.serialNumber + 16, info.serialNumber + 32),
              Bytes(cfg.identification.begin(), cfg.identification.end()));
    EXPECT_EQ(info.fpIndexLimit, 80);
    EXPECT_EQ(info.fpIndexBase, 1);
    // Match-on-host families report 17 whatever the configured count, and they never send
    // MaxEnroll, as the count check below shows.
    EXPECT_EQ(info.maxEnrollCount, GetParam().matchOnHost ? 17 : 5);
    EXPECT_EQ(info.infoWord, (GetParam().mask & DEVINFO_INFO_WORD) ? 0x1234u : 0u);
    EXPECT_EQ(conn.model.count(cmd::SysParam), 1u) << "one exchange for the whole group";
    EXPECT_EQ(conn.model.count(cmd::MaxEnroll), GetParam().matchOnHost ? 0u : 1u);

    // Bits the family does not serve are refused before any exchange.
    conn.model.clearCommands();
    // The last candidate is the info-word bit when the family's mask lacks it; for a family that
    // serves it the expression is 0 and the skip below drops it.
    for (uint32_t extra : {0x4u, 0x20u, 0x400u, 0x80000u, (~GetParam().mask) & DEVINFO_INFO_WORD}) {
        if (extra == 0)
            continue;
        EXPECT_EQ(COSAPI_GetDeviceInfo(conn.handle, nullptr, DEVINFO_COS_VERSION | extra, &info),
                  COSAPI_RET_NOT_SUPPORTED)
            << std::hex << extra;
    }
    // An empty mask succeeds and sends nothing, so it is a no-op rather than an error.
    EXPECT_EQ(COSAPI_GetDeviceInfo(conn.handle, nullptr, 0, &info), COSAPI_RET_OK);
    EXPECT_TRUE(conn.codes().empty());
}

TEST_P(FamilyTest, SessionKeyTravelsSm2EncryptedAndThenEncryptsTheChannel)
{
    ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
    const Bytes key = ModuleConnection::sessionKey();
    // The 16-byte session key goes out plain under the SM2 channel public key; the model decrypts
    // it and pairs it with the IV it handed out during connect.
    ASSERT_EQ(COSAPI_SetCommCryptKey(conn.handle, nullptr, key.data(), key.size()), COSAPI_RET_OK);
    const modsim::ReceivedCommand sent = conn.last();
    EXPECT_EQ(sent.code, cmd::SessionKey);
    EXPECT_FALSE(sent.encrypted);
    EXPECT_EQ(sent.data.size(), 96u + 16u) << "C1 | C3 | C2";
    const std::optional<modsim::ChannelKey> channel = conn.model.sessionChannel();
    ASSERT_TRUE(channel.has_value());
    EXPECT_EQ(Bytes(channel->key.begin(), channel->key.end()), key);
    const modsim::ModuleConfig cfg = conn.model.config();
    EXPECT_EQ(channel->iv, cfg.iv) << "the IV handed out at connection";

    _COSAPI_DevInfo info;
    // Once the module holds the key, ordinary commands travel encrypted, and reading 0x03 shows
    // the host decrypted the reply.
    ASSERT_EQ(COSAPI_GetDeviceInfo(conn.handle, nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_OK);
    EXPECT_TRUE(conn.last().encrypted);
    EXPECT_EQ(info.cosVersion[0], 0x03) << "the encrypted answer was read";

    // A null key of length 0 switches the channel back to plain.
    ASSERT_EQ(COSAPI_SetCommCryptKey(conn.handle, nullptr, nullptr, 0), COSAPI_RET_OK);
    ASSERT_EQ(COSAPI_GetDeviceInfo(conn.handle, nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_OK);
    EXPECT_FALSE(conn.last().encrypted) << "an empty key makes the channel plain again";
}

TEST_P(FamilyTest, SignatureFollowsTheOutputRule)
{
    ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
    const Bytes digest(32, 0x3C);
    uint64_t len = 0;
    // A null signature buffer is a size query: the call succeeds and sets len to 64.
    ASSERT_EQ(COSAPI_SignWithSM2(conn.handle, nullptr, digest.data(), digest.size(), nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 64u);
    Bytes sig(64, 0);
    // With len 63 the call fails as too small and leaves len at 63 instead of writing the required
    // 64.
    len = 63;
    EXPECT_EQ(COSAPI_SignWithSM2(conn.handle, nullptr, digest.data(), digest.size(), sig.data(), &len),
              COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 63u);
    len = sig.size();
    ASSERT_EQ(COSAPI_SignWithSM2(conn.handle, nullptr, digest.data(), digest.size(), sig.data(), &len), COSAPI_RET_OK);
    EXPECT_TRUE(modsim::Sm2KeyPair::verifyDigest(conn.model.signingPublicKey(), digest.data(), sig));
    EXPECT_EQ(conn.last().data, digest);
    // A null length pointer is refused as a bad argument even when the buffer is large enough.
    EXPECT_EQ(COSAPI_SignWithSM2(conn.handle, nullptr, digest.data(), digest.size(), sig.data(), nullptr),
              COSAPI_RET_ARGUMENTBAD);
}

TEST_P(FamilyTest, FormatSendsNoDataAndIsAbsentOnMatchOnHost)
{
    ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
    conn.model.clearCommands();
    const uint8_t param[] = {1, 2, 3};
    // The format code 7 and three parameter bytes are not passed on: a served format sends the
    // Format command with empty data.
    const uint32_t rc = COSAPI_FormatDevice(conn.handle, nullptr, 7, param, sizeof(param));
    if (GetParam().matchOnHost) {
        EXPECT_EQ(rc, COSAPI_RET_NOT_SUPPORTED);
        EXPECT_TRUE(conn.codes().empty());
    } else {
        EXPECT_EQ(rc, COSAPI_RET_OK);
        ASSERT_EQ(conn.codes(), std::vector<uint8_t>{cmd::Format});
        EXPECT_TRUE(conn.last().data.empty());
    }
}

TEST_P(FamilyTest, UpdateSwitchesToTheLoaderOnly)
{
    ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
    // The 300-byte image is not sent; the call only switches the module to its loader with a
    // 4-byte switch code and still returns OK.
    const Bytes image(300, 0xEE);
    ASSERT_EQ(COSAPI_FPModule_UpdateCOS(conn.handle, nullptr, image.data(), image.size(), nullptr, nullptr),
              COSAPI_RET_OK);
    EXPECT_TRUE(conn.model.inLoader());
    EXPECT_EQ(conn.last().code, cmd::ToLoader);
    EXPECT_EQ(conn.last().data.size(), 4u) << "the switch code, not the image";
}

// On an encrypted channel the serial families write the switch through the
// channel; the others send it plain.
TEST_P(FamilyTest, LoaderSwitchTravelsInTheChannelOnlyOnTheSerialLine)
{
    ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
    const Bytes key = ModuleConnection::sessionKey();
    ASSERT_EQ(COSAPI_SetCommCryptKey(conn.handle, nullptr, key.data(), key.size()), COSAPI_RET_OK);
    // A null image of length 0 is enough to trigger the switch.
    ASSERT_EQ(COSAPI_FPModule_UpdateCOS(conn.handle, nullptr, nullptr, 0, nullptr, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(conn.last().code, cmd::ToLoader);
    EXPECT_EQ(conn.last().encrypted, GetParam().link == Link::Serial);
}

TEST_P(FamilyTest, RefusedLoaderSwitchIsReportedOnlyWhereTheAnswerIsRead)
{
    ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
    // The queued error answers only the switch; whether it surfaces depends on whether the link
    // reads a reply to it.
    conn.model.queueCommandReply(cmd::ToLoader, {modsim::code::Error});
    const uint32_t rc = COSAPI_FPModule_UpdateCOS(conn.handle, nullptr, nullptr, 0, nullptr, nullptr);
    // HID and WBF read the switch's answer, so the refusal comes back as an error.
    const bool answered = GetParam().link == Link::Hid || GetParam().link == Link::Wbf;
    if (answered)
        EXPECT_NE(rc, COSAPI_RET_OK);
    else
        EXPECT_EQ(rc, COSAPI_RET_OK) << "the serial and mass-storage switch is only written";
}

TEST_P(FamilyTest, ImportedKeyGoesAsIsAndLeavesTheHostChannel)
{
    ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
    conn.model.clearCommands();
    const Bytes key(16, 0x77);
    const uint32_t rc = COSAPI_ImportCommCryptKey(conn.handle, nullptr, key.data(), key.size());
    // The serial match-on-host family refuses key import before sending anything.
    if (GetParam().cosType == COSTYPE_SERIAL_MOH_FP_MODULE) {
        EXPECT_EQ(rc, COSAPI_RET_NOT_SUPPORTED);
        EXPECT_TRUE(conn.codes().empty());
        return;
    }
    ASSERT_EQ(rc, COSAPI_RET_OK);
    // The module receives the 16 key bytes unchanged.
    EXPECT_EQ(conn.model.importedKey(), key);
    _COSAPI_DevInfo info;
    ASSERT_EQ(COSAPI_GetDeviceInfo(conn.handle, nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_OK);
    // Importing a key does not turn on the host's encrypted channel; the next command still goes
    // out plain.
    EXPECT_FALSE(conn.last().encrypted);
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyTest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family> &i) { return std::string(i.param.name); });

// ---- Channel set-up faults ---------------------------------------------------

struct ConnectFault {
    const char *name;
    uint8_t command;
    Bytes reply;
    uint32_t expected;
};

TEST(ChannelSetUp, BadIdentityOrIvAnswersFailTheConnection)
{
    // Each reply is one status byte followed by payload: IV payloads of 15, 17 and 0 bytes are
    // refused, so only 16 is accepted, and a 37-byte system-parameter payload is refused; an
    // expected value of 0 means any non-OK code passes.
    const std::vector<ConnectFault> cases = {
        {"IvShort", cmd::GetIv, Bytes(1 + 15, 0), COSAPI_RET_RECEIVE_DATA_INVALID},
        {"IvLong", cmd::GetIv, Bytes(1 + 17, 0), COSAPI_RET_RECEIVE_DATA_INVALID},
        {"IvEmpty", cmd::GetIv, Bytes{0x00}, COSAPI_RET_RECEIVE_DATA_INVALID},
        {"IvRefused", cmd::GetIv, Bytes{modsim::code::CommandInvalid}, 0},
        {"SysParamShort", cmd::SysParam, Bytes(1 + 37, 0), COSAPI_RET_RECEIVE_DATA_INVALID},
    };
    for (const Link link : {Link::Hid, Link::Serial}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (link == Link::Hid ? " hid" : " serial"));
            // A new connection per case lets each queued reply affect only that case's connect.
            ModuleConnection conn(link == Link::Hid ? COSTYPE_HID_FP_MODULE : COSTYPE_SERIAL_MOC_FP_MODULE, link);
            conn.model.queueCommandReply(c.command, c.reply);
            const uint32_t rc = conn.connect();
            if (c.expected != 0)
                EXPECT_EQ(rc, c.expected);
            else
                EXPECT_NE(rc, COSAPI_RET_OK);
            // A failed connect leaves the handle null and closes the device channel it had opened.
            EXPECT_EQ(conn.handle, nullptr) << "the connection is not reported as up";
            EXPECT_EQ(conn.openHandles(), 0);
        }
    }
}

TEST(ChannelSetUp, ShortDeviceInfoAnswersStopTheRequest)
{
    {
        ModuleConnection conn(COSTYPE_HID_FP_MODULE, Link::Hid);
        ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
        // The MaxEnroll reply is a status byte with no payload, too short to hold a count.
        conn.model.queueCommandReply(cmd::MaxEnroll, {0x00});
        _COSAPI_DevInfo info = {};
        EXPECT_EQ(COSAPI_GetDeviceInfo(conn.handle, nullptr, DEVINFO_COS_VERSION | DEVINFO_MAX_ENROLL_COUNT, &info),
                  COSAPI_RET_RECEIVE_DATA_INVALID);
        // Groups are read in turn and the request stops at the first bad answer, so the version
        // read before MaxEnroll is kept while the zero-initialised enroll count stays 0.
        EXPECT_EQ(info.cosVersion[0], 0x01) << "fields of the earlier group stay written";
        EXPECT_EQ(info.maxEnrollCount, 0);
    }
    {
        modsim::ModuleConfig cfg;
        cfg.matchOnHost = true;
        ModuleConnection conn(COSTYPE_USBWBF_MOH_QRV, Link::Wbf, cfg);
        ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
        // A status byte plus 63 data bytes is one byte short of a full info block, so the info
        // word is rejected and left at 0.
        Bytes shortBlock(1 + 63, 0xAB);
        shortBlock[0] = modsim::code::Ok;
        conn.model.queueCommandReply(cmd::InfoWord, shortBlock);
        _COSAPI_DevInfo info = {};
        EXPECT_EQ(COSAPI_GetDeviceInfo(conn.handle, nullptr, DEVINFO_INFO_WORD, &info),
                  COSAPI_RET_RECEIVE_DATA_INVALID);
        EXPECT_EQ(info.infoWord, 0u);
    }
}

// A key that is refused leaves the channel exactly as it was.
TEST(ChannelSetUp, RefusedKeysLeaveTheChannelAsItWas)
{
    for (const Link link : {Link::Hid, Link::Serial, Link::Mass}) {
        SCOPED_TRACE(static_cast<int>(link));
        const _COSAPI_COSTYPE type = link == Link::Hid      ? COSTYPE_HID_FP_MODULE
                                     : link == Link::Serial ? COSTYPE_SERIAL_MOC_FP_MODULE
                                                            : COSTYPE_MASS_BHOLM_R562;
        ModuleConnection conn(type, link);
        ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
        _COSAPI_DevInfo info;

        // Plain channel: wrong lengths are refused before anything is sent.
        conn.model.clearCommands();
        // Only a 16-byte key is accepted; lengths 1, 15, 17 and 32 are refused without any command
        // reaching the module.
        for (size_t n : {1u, 15u, 17u, 32u}) {
            const Bytes bad(n, 0x11);
            EXPECT_EQ(COSAPI_SetCommCryptKey(conn.handle, nullptr, bad.data(), bad.size()), COSAPI_RET_ARGUMENTBAD)
                << n;
        }
        EXPECT_TRUE(conn.codes().empty());

        // The module refuses the key: the error comes back, the channel stays plain.
        const Bytes key = ModuleConnection::sessionKey();
        // The refused key must not switch the host to encryption, or the next plain reply could
        // not be read.
        conn.model.queueCommandReply(cmd::SessionKey, {modsim::code::Error});
        EXPECT_NE(COSAPI_SetCommCryptKey(conn.handle, nullptr, key.data(), key.size()), COSAPI_RET_OK);
        ASSERT_EQ(COSAPI_GetDeviceInfo(conn.handle, nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_OK);
        EXPECT_FALSE(conn.last().encrypted);

        // Encrypted channel: a wrong-length key keeps it encrypted.
        ASSERT_EQ(COSAPI_SetCommCryptKey(conn.handle, nullptr, key.data(), key.size()), COSAPI_RET_OK);
        const Bytes bad(17, 0x22);
        EXPECT_EQ(COSAPI_SetCommCryptKey(conn.handle, nullptr, bad.data(), bad.size()), COSAPI_RET_ARGUMENTBAD);
        ASSERT_EQ(COSAPI_GetDeviceInfo(conn.handle, nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_OK);
        EXPECT_TRUE(conn.last().encrypted);

        // Encrypted channel: a second key that the module refuses leaves the
        // host on the first key, which the module still speaks.
        Bytes second = key;
        // Flipping the first byte makes a second key that differs from the one the module holds.
        second[0] ^= 0xFF;
        conn.model.queueCommandReply(cmd::SessionKey, {modsim::code::Error});
        EXPECT_NE(COSAPI_SetCommCryptKey(conn.handle, nullptr, second.data(), second.size()), COSAPI_RET_OK);
        ASSERT_EQ(COSAPI_GetDeviceInfo(conn.handle, nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_OK);
        EXPECT_TRUE(conn.last().encrypted);
    }
}

TEST(ChannelSetUp, PublicKeySettingIsUsedOrRefusedNeverReplaced)
{
    ModuleConnection conn(COSTYPE_HID_FP_MODULE, Link::Hid);
    ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
    const Bytes key = ModuleConnection::sessionKey();
    // The well-formed setting is 128 hex characters; the malformed ones are empty, 126 characters,
    // 130 characters, 128 with a non-hex character, and 127 followed by a space.
    const std::string good = ModuleKeySetting::hexOf(conn.model.publicKey());
    std::string nonHex = good;
    nonHex[10] = 'g';
    const std::vector<std::string> malformed = {"", good.substr(0, 126), good + "00", nonHex,
                                                good.substr(0, 127) + " "};
    for (const auto &value : malformed) {
        SCOPED_TRACE(value);
        // Each setting applies while env is in scope, and every malformed value is refused as a
        // bad argument before any command is sent.
        ModuleKeySetting env(value);
        conn.model.clearCommands();
        EXPECT_EQ(COSAPI_SetCommCryptKey(conn.handle, nullptr, key.data(), key.size()), COSAPI_RET_ARGUMENTBAD);
        EXPECT_TRUE(conn.codes().empty());
    }
    {
        // A well-formed key the module does not hold: the module cannot read the
        // session key and refuses it.
        modsim::Sm2KeyPair other;
        // A valid point that is not the module's key encrypts fine on the host; the module cannot
        // decrypt it, so no session channel is set on its side.
        ModuleKeySetting env(other.publicKey());
        EXPECT_NE(COSAPI_SetCommCryptKey(conn.handle, nullptr, key.data(), key.size()), COSAPI_RET_OK);
        EXPECT_FALSE(conn.model.sessionChannel().has_value());
    }
    {
        // Upper-case digits are as good as lower-case ones.
        std::string upper = good;
        for (char &ch : upper)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        ModuleKeySetting env(upper);
        EXPECT_EQ(COSAPI_SetCommCryptKey(conn.handle, nullptr, key.data(), key.size()), COSAPI_RET_OK);
    }
}

TEST(ChannelSetUp, BuiltInKeyIsTheDefaultSetting)
{
    // Without a setting the built-in key is used; it must be non-zero, and encrypting a 16-byte
    // session key with it gives 112 bytes, the same 96 plus 16 seen on the wire.
    ModuleKeySetting env(std::nullopt);
    uint8_t key[FPMODULE_PUBKEY_LEN] = {};
    ASSERT_EQ(FPModule_GetChannelPublicKey(key), COSAPI_RET_OK);
    EXPECT_NE(Bytes(key, key + sizeof(key)), Bytes(sizeof(key), 0));
    uint8_t cipher[200];
    uint64_t cipherLen = sizeof(cipher);
    const Bytes session = ModuleConnection::sessionKey();
    EXPECT_EQ(FPModule_EncryptSessionKey(session.data(), session.size(), cipher, &cipherLen), COSAPI_RET_OK)
        << "the built-in key is a point of the curve";
    EXPECT_EQ(cipherLen, 112u);
}

// Without the channel feature the USB module keeps a plain channel, while the
// serial module switches the host side without sending the key.
TEST(ChannelSetUp, ModuleWithoutChannelFeature)
{
    modsim::ModuleConfig cfg;
    cfg.version = {0x00, 0x00, 0x00, 0x01};  // family 1, level 1: no channel
    const Bytes key = ModuleConnection::sessionKey();
    _COSAPI_DevInfo info;
    {
        // The USB module neither receives the key nor changes the host side, so the next command
        // is still plain.
        ModuleConnection conn(COSTYPE_HID_FP_MODULE, Link::Hid, cfg);
        ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
        conn.model.clearCommands();
        ASSERT_EQ(COSAPI_SetCommCryptKey(conn.handle, nullptr, key.data(), key.size()), COSAPI_RET_OK);
        EXPECT_TRUE(conn.codes().empty());
        ASSERT_EQ(COSAPI_GetDeviceInfo(conn.handle, nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_OK);
        EXPECT_FALSE(conn.last().encrypted);
    }
    {
        ModuleConnection conn(COSTYPE_SERIAL_MOC_FP_MODULE, Link::Serial, cfg);
        ASSERT_EQ(conn.connect(), COSAPI_RET_OK);
        conn.model.clearCommands();
        // The serial host switches to encryption without sending the key, so the next frame goes
        // out encrypted under a key the module does not have.
        ASSERT_EQ(COSAPI_SetCommCryptKey(conn.handle, nullptr, key.data(), key.size()), COSAPI_RET_OK);
        EXPECT_TRUE(conn.codes().empty());
        // The result is ignored because the module rejects the frame and cannot answer; the
        // rejected frame is checked instead, with bit 0 of its byte 5 set for an encrypted frame.
        COSAPI_GetDeviceInfo(conn.handle, nullptr, DEVINFO_COS_VERSION, &info);
        const std::vector<Bytes> rejected = conn.model.rejectedFrames();
        ASSERT_FALSE(rejected.empty()) << "the module cannot read a frame under a key it was never sent";
        EXPECT_EQ(rejected.front()[5] & 0x01, 0x01) << "the frame went out encrypted";
    }
}

}  // namespace
