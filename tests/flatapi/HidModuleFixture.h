/*
 * A simulated HID fingerprint module with three fingerprints behind the
 * transport function list, connected through the flat interface with its
 * session key set. Device is the module's function-list device (a
 * modsim::HidModuleDevice or one derived from it that changes its timing).
 */
#ifndef FLATAPI_HID_MODULE_FIXTURE_H
#define FLATAPI_HID_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include "../module_dev/ModuleDevFixture.h"

namespace flattest {

template <class Device>
class HidModuleFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(reg.ok());
        for (unsigned slot : {1u, 4u, 9u})
            model.setEnrolled(slot);
        ASSERT_EQ(sim::connectLikeCOSAPI(reg, COSTYPE_HID_FP_MODULE, &handle), COSAPI_RET_OK);
        const modsim::Bytes key = moduledev::ModuleConnection::sessionKey();
        ASSERT_EQ(COSAPI_SetCommCryptKey(handle, nullptr, key.data(), key.size()), COSAPI_RET_OK);
    }
    void TearDown() override
    {
        if (handle != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(handle, nullptr), COSAPI_RET_OK);
        }
        EXPECT_EQ(dev.openHandles(), 0);
    }

    modsim::ModuleModel model;
    ModuleKeySetting keyEnv{model.publicKey()};
    Device dev{model};
    sim::FuncListRegistration reg{dev};
    void *handle = nullptr;
};

}  // namespace flattest

#endif
