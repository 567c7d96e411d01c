// A scripted fingerprint key connected the way COSAPI_Connect connects a
// device: the key behind the transport function list (a user device type of
// its own), the real factory, core, sender, framer and API objects above it,
// and the flat functions driven with the connection handle.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "flat/COSAPI_Connect.h"
#include "COSAPI_Ops.h"
#include "common/COSCommon.h"
#include "flat/COSInstance.h"
#include "api/device/DevAPI.h"
#include "funclist/FuncListConnect.h"
#include "funclist/FPRecordArrays.h"
#include "funclist/FuncListDevice.h"
#include "keys/KeySim.h"
#include "ReturnCodeAssert.h"

namespace keytest {

using keysim::Bytes;

enum class Carrier { Hid, Wbf };

class KeyConnection {
public:
    KeyConnection(_COSAPI_COSTYPE cosType, Carrier carrier) : cosType_(cosType)
    {
        if (carrier == Carrier::Hid)
            dev_.reset(new keysim::HidKeyDevice(script));
        else
            dev_.reset(new keysim::WbfKeyDevice(script));
        reg_.reset(new sim::FuncListRegistration(*dev_));
        EXPECT_TRUE(reg_->ok());
        EXPECT_RC(COSAPI_RET_OK, connect());
    }
    // A connection of the COS type to another simulated device (which must
    // outlive the connection).
    KeyConnection(_COSAPI_COSTYPE cosType, sim::FuncListDevice &device) : cosType_(cosType)
    {
        reg_.reset(new sim::FuncListRegistration(device));
        EXPECT_TRUE(reg_->ok());
        EXPECT_RC(COSAPI_RET_OK, connect());
    }
    ~KeyConnection()
    {
        if (handle != nullptr)
            COSAPI_DisConnect(handle, nullptr);
        reg_.reset();
    }
    KeyConnection(const KeyConnection &) = delete;
    KeyConnection &operator=(const KeyConnection &) = delete;

    COSInstance *instance() const { return COSAPI_Inner_Context(handle)->instance; }
    std::vector<std::string> sent() const { return script.hexCommands(); }
    keysim::WbfKeyDevice &wbf() { return static_cast<keysim::WbfKeyDevice &>(*dev_); }
    keysim::HidKeyDevice &hid() { return static_cast<keysim::HidKeyDevice &>(*dev_); }

    keysim::KeyScript script;
    void *handle = nullptr;

private:
    uint32_t connect() { return sim::connectLikeCOSAPI(*reg_, cosType_, &handle); }

    _COSAPI_COSTYPE cosType_;
    std::unique_ptr<sim::FuncListDevice> dev_;
    std::unique_ptr<sim::FuncListRegistration> reg_;
};

// A 32-byte identifier whose bytes are all `fill`.
inline Bytes id32(uint8_t fill)
{
    return Bytes(32, fill);
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes recordBytes(const _COSAPI_FPRecord &r)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(r.value));
    return Bytes(p, p + r.length);
}

using sim::Records;
using sim::Results;

}  // namespace keytest
