// The simulated SKF key connected the way COSAPI_Connect connects a device:
// the key model behind HID reports on the transport function list (a user
// device type of its own), the real factory, core, sender, framer and API
// objects above it, the flat COSAPI_SKF_* functions driven with the handle.
// Plus the steps of a key's life that many tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "flat/COSAPI_Connect.h"
#include "COSAPI_Ops.h"
#include "flat/COSInstance.h"
#include "api/skf/SKFAPI_SKFKey.h"
#include "funclist/FuncListConnect.h"
#include "funclist/FuncListDevice.h"
#include "keys/KeySim.h"
#include "skf/SkfCrypto.h"
#include "skf/SkfKeyModel.h"
#include "ReturnCodeAssert.h"

namespace skftest {

using skfsim::Bytes;

constexpr uint32_t SGD_SM4_ECB = 0x401;
constexpr uint32_t SGD_SM4_CBC = 0x402;
constexpr uint32_t SGD_SM4_CFB = 0x404;
constexpr uint32_t SGD_SM4_OFB = 0x408;
constexpr uint32_t SGD_SM4_MAC = 0x410;
constexpr uint32_t SGD_SM3 = 1, SGD_SHA1 = 2, SGD_SHA256 = 4;

inline Bytes bytesOf(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

inline Bytes be16(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

class SkfKey {
public:
    SkfKey() : dev_(model)
    {
        reg_ = std::make_unique<sim::FuncListRegistration>(dev_);
        EXPECT_TRUE(reg_->ok());
        EXPECT_RC(COSAPI_RET_OK, sim::connectLikeCOSAPI(*reg_, COSTYPE_HID_SKF_KEY, &handle));
    }
    ~SkfKey()
    {
        if (handle != nullptr)
            COSAPI_DisConnect(handle, nullptr);
        reg_.reset();
    }
    SkfKey(const SkfKey &) = delete;
    SkfKey &operator=(const SkfKey &) = delete;

    std::vector<std::string> sent() const { return model.hexCommands(); }
    size_t sentCount() const { return model.commands().size(); }
    COSInstance *instance() const { return COSAPI_Inner_Context(handle)->instance; }
    // The transport handle the API objects take first.
    void *devHandle() const { return COSAPI_Inner_Context(handle)->devHandle; }
    SKFAPI_SKFKey &api() const { return dynamic_cast<SKFAPI_SKFKey &>(*instance()->skfAPI); }
    keysim::HidKeyDevice &hid() { return dev_; }

    skfsim::SkfKeyModel model;
    void *handle = nullptr;

private:
    keysim::HidKeyDevice dev_;
    std::unique_ptr<sim::FuncListRegistration> reg_;
};

// The device authentication cryptogram of a challenge: SM4-ECB of the 8
// challenge bytes and 8 zero bytes under the device key.
inline Bytes authCryptogram(const Bytes &devKey, Bytes challenge)
{
    challenge.resize(16, 0);
    return skfsim::sm4(skfsim::Sm4Mode::Ecb, devKey, {}, challenge, false, true);
}

// Device authentication with a key: challenge, cryptogram, 80 10.
inline uint32_t authenticate(SkfKey &k, const Bytes &devKey)
{
    Bytes challenge(8);
    uint32_t rc = COSAPI_SKF_GenRandom(k.handle, nullptr, challenge.data(), challenge.size());
    if (rc != COSAPI_RET_OK)
        return rc;
    const Bytes auth = authCryptogram(devKey, challenge);
    return COSAPI_SKF_DevAuth(k.handle, nullptr, SGD_SM4_ECB, auth.data(), auth.size());
}

inline Struct_cosAPPLICATIONINFO appInfo(const std::string &name, const std::string &adminPin,
                                         const std::string &userPin, uint32_t tries = 6)
{
    Struct_cosAPPLICATIONINFO info;
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.nameAndAdminPin, name.data(), name.size());
    std::memcpy(info.nameAndAdminPin + 32, adminPin.data(), adminPin.size());
    info.adminPinRetryCount = tries;
    std::memcpy(info.userPin, userPin.data(), userPin.size());
    info.userPinRetryCount = tries;
    info.createFileRights = 0xFF;
    return info;
}

// Creates (after a device authentication) and opens an application; its
// handle.
inline uint16_t makeApp(SkfKey &k, const std::string &name, const std::string &adminPin = "admin-8642",
                        const std::string &userPin = "user-1357", uint32_t tries = 6)
{
    EXPECT_RC(COSAPI_RET_OK, authenticate(k, k.model.devAuthKey()));
    const Struct_cosAPPLICATIONINFO info = appInfo(name, adminPin, userPin, tries);
    EXPECT_RC(COSAPI_RET_OK, COSAPI_SKF_CreateApplication(k.handle, nullptr, &info));
    _COSAPI_SKF_AppOpenInfo open;
    EXPECT_RC(COSAPI_RET_OK,
              COSAPI_SKF_OpenApplication(k.handle, nullptr, reinterpret_cast<const uint8_t *>(name.data()), name.size(),
                                         &open));
    return static_cast<uint16_t>(open.openWord);
}

inline uint32_t verifyPin(SkfKey &k, uint8_t type, uint16_t app, const std::string &pin)
{
    return COSAPI_SKF_VerifyPin(k.handle, nullptr, type, app, reinterpret_cast<const uint8_t *>(pin.data()),
                                pin.size());
}

// An application with the user logged in and a container in it.
struct AppAndContainer {
    uint16_t app = 0;
    uint16_t con = 0;
};

inline AppAndContainer makeContainer(SkfKey &k, const std::string &appName = "app1",
                                     const std::string &conName = "con1")
{
    AppAndContainer ac;
    ac.app = makeApp(k, appName);
    EXPECT_RC(COSAPI_RET_OK, verifyPin(k, PIN_TYPE_USER, ac.app, "user-1357"));
    EXPECT_RC(COSAPI_RET_OK,
              COSAPI_SKF_CreateContainer(k.handle, nullptr, ac.app, reinterpret_cast<const uint8_t *>(conName.data()),
                                         conName.size(), &ac.con));
    return ac;
}

}  // namespace skftest
