// A simulated fingerprint module connected through the flat interface: the
// module model behind the transport function list (a user device type of its
// own), opened the way COSAPI_Connect opens a device, so that the real
// factory, core, sender, framer and device-management object run against it
// and the flat functions take the connection handle.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "COSAPI.h"
#include "flat/COSAPI_Connect.h"
#include "COSAPI_Ops.h"
#include "flat/COSInstance.h"
#include "api/device/DevAPI.h"
#include "common/COSCommon.h"
#include "api/device/FPModuleChannelKey.h"
#include "ModuleKeySetting.h"
#include "funclist/FuncListConnect.h"
#include "funclist/FuncListDevice.h"
#include "module/ModuleFuncListDevices.h"
#include "module/ModuleModel.h"

namespace moduledev {

using modsim::Bytes;

enum class Link { Hid, Wbf, Serial, Mass };

inline modsim::ModuleLink simLink(Link l)
{
    switch (l) {
    case Link::Hid:
        return modsim::ModuleLink::UsbHid;
    case Link::Wbf:
        return modsim::ModuleLink::Wbf;
    case Link::Serial:
        return modsim::ModuleLink::Serial;
    default:
        return modsim::ModuleLink::MassStorage;
    }
}

// One simulated module and, after connect(), one connection to it. The
// module's own key pair is the library's channel key for the lifetime of
// the object.
class ModuleConnection {
public:
    ModuleConnection(_COSAPI_COSTYPE cosType, Link link, modsim::ModuleConfig cfg = {})
        : cosType_(cosType), model(withLink(cfg, link)), keyEnv_(model.publicKey())
    {
        switch (link) {
        case Link::Hid:
            dev_.reset(new modsim::HidModuleDevice(model));
            break;
        case Link::Wbf:
            dev_.reset(new modsim::WbfModuleDevice(model));
            break;
        case Link::Serial:
            dev_.reset(new modsim::SerialModuleDevice(model));
            break;
        case Link::Mass:
            dev_.reset(new modsim::BHolmModuleDevice(model));
            break;
        }
        reg_.reset(new sim::FuncListRegistration(*dev_));
        EXPECT_TRUE(reg_->ok());
    }
    ~ModuleConnection()
    {
        if (handle != nullptr)
            COSAPI_DisConnect(handle, nullptr);
    }

    // Connects the way COSAPI_Connect does (the built-in transport types of
    // the modules cannot be replaced by a user list); on failure the handle
    // stays null.
    uint32_t connect() { return sim::connectLikeCOSAPI(*reg_, cosType_, &handle); }
    COSInstance *instance() const { return COSAPI_Inner_Context(handle)->instance; }

    // Commands the module received, by code.
    std::vector<uint8_t> codes() const { return model.commandCodes(); }
    modsim::ReceivedCommand last() const { return model.commands().back(); }
    int openHandles() const { return dev_->openHandles(); }

    static Bytes sessionKey()
    {
        return Bytes{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    }

private:
    static modsim::ModuleConfig withLink(modsim::ModuleConfig cfg, Link link)
    {
        cfg.link = simLink(link);
        return cfg;
    }

    _COSAPI_COSTYPE cosType_;

public:
    modsim::ModuleModel model;
    void *handle = nullptr;

private:
    ModuleKeySetting keyEnv_;
    std::unique_ptr<modsim::ModuleFuncListBase> dev_;
    std::unique_ptr<sim::FuncListRegistration> reg_;
};

}  // namespace moduledev
