// A simulated USB fingerprint module behind the transport function list,
// connected as the service connects it, for unit tests of the service's
// logic that need a module without a bus or a service process.
#pragma once

#include <gtest/gtest.h>

#include "COSAPI.h"
#include "funclist/FuncListConnect.h"
#include "module/ModuleFuncListDevices.h"
#include "ReturnCodeAssert.h"

namespace svctest {

class ModuleConnection {
public:
    explicit ModuleConnection(modsim::ModuleConfig cfg = {}) : model(cfg), device(model), reg(device)
    {
        EXPECT_TRUE(reg.ok());
        EXPECT_RC(COSAPI_RET_OK, sim::connectLikeCOSAPI(reg, COSTYPE_HID_FP_MODULE, &handle));
    }
    ~ModuleConnection()
    {
        if (handle)
            COSAPI_DisConnect(handle, nullptr);
    }
    ModuleConnection(const ModuleConnection &) = delete;
    ModuleConnection &operator=(const ModuleConnection &) = delete;

    modsim::ModuleModel model;
    modsim::HidModuleDevice device;
    sim::FuncListRegistration reg;
    void *handle = nullptr;
};

}  // namespace svctest
