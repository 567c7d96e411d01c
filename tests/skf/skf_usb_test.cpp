// A program using only the flat interface finds the simulated SKF key on
// the USB bus (the real libusb and HID transport under umockdev), connects
// and runs the key's life: device information and authentication, an
// application with PINs, a file, a container with an SM2 key pair whose
// signature verifies with OpenSSL, a session key, SM4 and a digest equal to
// OpenSSL's, the key's fingerprints, and disconnects.
#include <gtest/gtest.h>

#include <cstring>

#include "SkfOpenSsl.h"
#include "SkfRig.h"
#include "SkfUsbRoad.h"

namespace skftest {
namespace {

// SetUp puts the model on the simulated USB bus. TearDown disconnects h if a test left it
// connected, for example after a failed ASSERT, and only then removes the device.
class SkfUsb : public ::testing::Test {
protected:
    skfsim::SkfKeyModel key;
    std::unique_ptr<SkfKeyOnUsb> usb;
    // A null h means no connection is open. The test sets it back to null after its own
    // disconnect, so TearDown does not disconnect twice.
    void *h = nullptr;

    void SetUp() override { usb = std::make_unique<SkfKeyOnUsb>(key); }
    void TearDown() override
    {
        if (h != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
        }
        usb.reset();
    }
    // The key as COSAPI_EnumDevice lists it.
    ::testing::AssertionResult find(_COSAPI_ENUM_ELEMENT &out)
    {
        uint64_t count = 0;
        // A first call with no array returns the count. The second call fills an array of that
        // size and may lower the count.
        if (COSAPI_EnumDevice(nullptr, nullptr, &count) != COSAPI_RET_OK)
            return ::testing::AssertionFailure() << "count query failed";
        std::vector<_COSAPI_ENUM_ELEMENT> listed(count);
        if (COSAPI_EnumDevice(nullptr, listed.data(), &count) != COSAPI_RET_OK)
            return ::testing::AssertionFailure() << "listing failed";
        for (uint64_t i = 0; i < count; ++i) {
            // Other devices may be listed too, so both the type and the path must match.
            if (listed[i].cosType == COSTYPE_HID_SKF_KEY && std::string(listed[i].path) == SkfKeyOnUsb::path()) {
                out = listed[i];
                return ::testing::AssertionSuccess();
            }
        }
        return ::testing::AssertionFailure() << "the key was not listed among " << count << " devices";
    }
};

TEST_F(SkfUsb, WholeLifeThroughTheFlatInterface)
{
    _COSAPI_ENUM_ELEMENT element;
    ASSERT_TRUE(find(element));
    ASSERT_EQ(COSAPI_Connect(&element, nullptr, &h), COSAPI_RET_OK);

    // Device information and authentication.
    _COSAPI_SKF_DevInfo info;
    ASSERT_EQ(COSAPI_SKF_GetDevInfo(h, nullptr, &info), COSAPI_RET_OK);
    EXPECT_EQ(std::string(info.serialNumber), "SKFSIM-0001");
    Bytes challenge(8);
    ASSERT_EQ(COSAPI_SKF_GenRandom(h, nullptr, challenge.data(), 8), COSAPI_RET_OK);
    // The cryptogram is built from the model's device key and the challenge just read. DevAuth
    // must come right after GenRandom, because the key checks it against the last challenge it
    // handed out.
    const Bytes auth = authCryptogram(key.devAuthKey(), challenge);
    ASSERT_EQ(COSAPI_SKF_DevAuth(h, nullptr, SGD_SM4_ECB, auth.data(), auth.size()), COSAPI_RET_OK);

    // An application, its PINs and a file.
    const Struct_cosAPPLICATIONINFO appInfoRec = appInfo("usb-app", "admin-8642", "user-1357", 5);
    ASSERT_EQ(COSAPI_SKF_CreateApplication(h, nullptr, &appInfoRec), COSAPI_RET_OK);
    _COSAPI_SKF_AppOpenInfo open;
    ASSERT_EQ(COSAPI_SKF_OpenApplication(h, nullptr, u8("usb-app"), 7, &open), COSAPI_RET_OK);
    const uint16_t app = static_cast<uint16_t>(open.openWord);
    // The wrong PIN is refused with a verify failure before the PIN is changed.
    EXPECT_EQ(COSAPI_SKF_VerifyPin(h, nullptr, PIN_TYPE_USER, app, u8("user-0000"), 9), COSAPI_RET_DEV_PIN_VERIFY_FAIL);
    ASSERT_EQ(COSAPI_SKF_ChangePin(h, nullptr, PIN_TYPE_USER, app, u8("user-1357"), 9, u8("user-2468"), 9),
              COSAPI_RET_OK);
    ASSERT_EQ(COSAPI_SKF_VerifyPin(h, nullptr, PIN_TYPE_USER, app, u8("user-2468"), 9), COSAPI_RET_OK);
    _COSAPI_SKF_PinInfo pinInfo{};
    ASSERT_EQ(COSAPI_SKF_GetPinInfo(h, nullptr, PIN_TYPE_USER, app, &pinInfo), COSAPI_RET_OK);
    // 5 equals the retry count given to appInfo.
    EXPECT_EQ(pinInfo.pinInfoByte2, 5);

    _COSAPI_SKF_FileAttr attr;
    std::memset(&attr, 0, sizeof attr);
    std::strcpy(attr.fileName, "record");
    attr.fileSize = 2000;
    attr.readRights = attr.writeRights = 0x10;
    ASSERT_EQ(COSAPI_SKF_CreateFile(h, nullptr, app, &attr), COSAPI_RET_OK);
    // 1500 bytes cannot fit in one HID report, so both the write and the read are carried over
    // several reports.
    const Bytes content = skfsim::randomBytes(1500);  // many reports each way
    ASSERT_EQ(COSAPI_SKF_WriteFile(h, nullptr, app, 0, u8("record"), 6, content.data(), content.size()), COSAPI_RET_OK);
    Bytes back(1500);
    uint64_t len = back.size();
    ASSERT_EQ(COSAPI_SKF_ReadFile(h, nullptr, app, 0, 1500, u8("record"), 6, back.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(back, content);

    // A container, its SM2 pair, a signature that OpenSSL verifies.
    uint16_t con = 0;
    ASSERT_EQ(COSAPI_SKF_CreateContainer(h, nullptr, app, u8("sm2"), 3, &con), COSAPI_RET_OK);
    Bytes pub(64);
    len = pub.size();
    // len goes in as the buffer size, 64, and comes back as the length of the public key written.
    ASSERT_EQ(COSAPI_SKF_GenECCKeyPair(h, nullptr, app, con, 256, pub.data(), &len), COSAPI_RET_OK);
    const Bytes id = bytesOf("1234567812345678"), msg = bytesOf("signed over USB");
    uint32_t sigBits = 0;
    Bytes sig(64);
    len = sig.size();
    ASSERT_EQ(COSAPI_SKF_ECCSignData(h, nullptr, app, con, 1, id.data(), id.size(), msg.data(), msg.size(), &sigBits,
                                     sig.data(), &len),
              COSAPI_RET_OK);
    // OpenSSL recomputes Z from the same ID and the returned public key to check the key's
    // signature.
    EXPECT_TRUE(opensslVerifyWithId(pub, id, msg, sig));

    // A session key, SM4-CBC and SM3 as OpenSSL computes them.
    const Bytes sessionKey = skfsim::randomBytes(16), iv = skfsim::randomBytes(16);
    uint16_t kh = 0;
    ASSERT_EQ(COSAPI_SKF_ImportSymmKey(h, nullptr, app, con, SGD_SM4_CBC, sessionKey.data(), 16, &kh), COSAPI_RET_OK);
    ASSERT_EQ(COSAPI_SKF_EncryptInit(h, nullptr, app, con, kh, SGD_SM4_CBC, iv.data(), 16, 1, 0), COSAPI_RET_OK);
    Bytes cipher(content.size() + 16);
    len = cipher.size();
    ASSERT_EQ(COSAPI_SKF_Encrypt(h, nullptr, app, con, kh, content.data(), content.size(), cipher.data(), &len),
              COSAPI_RET_OK);
    cipher.resize(len);
    // With padding on, the 1500 bytes grow to whole blocks, which the 16 spare bytes of the buffer
    // leave room for.
    EXPECT_EQ(cipher, skfsim::sm4(skfsim::Sm4Mode::Cbc, sessionKey, iv, content, true, true));
    ASSERT_EQ(COSAPI_SKF_DigestInit(h, nullptr, SGD_SM3, 0, nullptr, 0, nullptr, 0), COSAPI_RET_OK);
    Bytes digest(32);
    len = digest.size();
    ASSERT_EQ(COSAPI_SKF_Digest(h, nullptr, SGD_SM3, content.data(), content.size(), digest.data(), &len),
              COSAPI_RET_OK);
    EXPECT_EQ(digest, skfsim::digest(skfsim::Hash::Sm3, content));
    ASSERT_EQ(COSAPI_SKF_DestroySessionKey(h, nullptr, app, con, kh), COSAPI_RET_OK);

    // The key's fingerprints.
    key.fingerprints().enrolled = {3, 8};
    uint64_t count = 0;
    ASSERT_EQ(COSAPI_GetFPList(h, nullptr, nullptr, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(COSAPI_SKF_VerifyFP(h, nullptr, 8), COSAPI_RET_OK);

    // The secure state is cleared and the application closed before disconnecting. h is then set
    // to null, so TearDown skips its own disconnect.
    ASSERT_EQ(COSAPI_SKF_ClearSecureState(h, nullptr, app), COSAPI_RET_OK);
    ASSERT_EQ(COSAPI_SKF_CloseApplication(h, nullptr, app), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_DisConnect(h, nullptr), COSAPI_RET_OK);
    h = nullptr;
}

}  // namespace
}  // namespace skftest
