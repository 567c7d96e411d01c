// The simulated TF-card key found and connected through the flat functions
// alone: the card model behind the bare-APDU transport registered as the
// user device type of the TF-card key (CCORE_TFCARD), which has no built-in
// transport; COSAPI_EnumDevice lists it as COS type 43 and COSAPI_Connect
// opens it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "flat/COSAPI_Connect.h"
#include "COSAPI_Ops.h"
#include "flat/COSInstance.h"
#include "funclist/FuncListDevice.h"
#include "keys/KeySim.h"
#include "skf/SkfCrypto.h"
#include "tfcard/TfCardModel.h"
#include "ReturnCodeAssert.h"

namespace banktest {

using skfsim::Bytes;

inline Bytes bytesOf(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

class TfCard {
public:
    TfCard() : dev_(model, {"tfcard-sim0"})
    {
        reg_ = std::make_unique<sim::FuncListRegistration>(dev_, DEVTYPE_CCORE_TFCARD);
        EXPECT_TRUE(reg_->ok());
        uint64_t count = 0;
        EXPECT_RC(COSAPI_RET_OK, COSAPI_EnumDevice(nullptr, nullptr, &count));
        std::vector<_COSAPI_ENUM_ELEMENT> listed(count);
        EXPECT_RC(COSAPI_RET_OK, COSAPI_EnumDevice(nullptr, listed.data(), &count));
        for (uint64_t i = 0; i < count; ++i)
            if (listed[i].cosType == COSTYPE_CCORE_TFCARD && std::string(listed[i].path) == "tfcard-sim0")
                element_ = listed[i];
        EXPECT_EQ(element_.cosType, COSTYPE_CCORE_TFCARD) << "the card was not listed";
        EXPECT_RC(COSAPI_RET_OK, COSAPI_Connect(&element_, nullptr, &handle));
    }
    ~TfCard()
    {
        if (handle != nullptr)
            COSAPI_DisConnect(handle, nullptr);
        reg_.reset();
    }
    TfCard(const TfCard &) = delete;
    TfCard &operator=(const TfCard &) = delete;

    std::vector<std::string> sent() const { return model.hexCommands(); }
    size_t sentCount() const { return model.commands().size(); }
    COSInstance *instance() const { return COSAPI_Inner_Context(handle)->instance; }

    // Initialises the PIN and logs in with it.
    void login(const std::string &pin = "1234-tf-5678")
    {
        EXPECT_RC(COSAPI_RET_OK, COSAPI_InitPIN(handle, nullptr, PIN_TYPE_USER,
                                                reinterpret_cast<const uint8_t *>(pin.data()), pin.size()));
        EXPECT_RC(COSAPI_RET_OK, COSAPI_VerifyPIN(handle, nullptr, PIN_TYPE_USER,
                                                  reinterpret_cast<const uint8_t *>(pin.data()), pin.size()));
    }

    tfsim::TfCardModel model;
    void *handle = nullptr;

private:
    keysim::ApduDevice dev_;
    std::unique_ptr<sim::FuncListRegistration> reg_;
    _COSAPI_ENUM_ELEMENT element_{};
};

}  // namespace banktest
