// One simulated fingerprint module of a chosen family behind the function
// list, with the library's sender of that family and the fingerprint and
// self-test objects built on it directly (no factory, no device API).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/feature/COSFeature_FPModule.h"
#include "api/fingerprint/FPAPI_BHolmModule.h"
#include "api/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "api/fingerprint/FPAPI_SerialMOHFPModule.h"
#include "api/fingerprint/FPAPI_USBMOCFPModule.h"
#include "api/fingerprint/FPAPI_WBFMOCFPModule.h"
#include "api/fingerprint/FPAPI_WBFMOHFPModule.h"
#include "api/test/TestAPI_BHolmModule.h"
#include "api/test/TestAPI_SerialFPModule.h"
#include "api/test/TestAPI_USBFPModule.h"
#include "api/test/TestAPI_WBFFPModule.h"
#include "module/ModuleFuncListDevices.h"

namespace modfp {

// Each family picks, in configFor and the constructor, the model's link, the simulated device that
// carries transfers and the sender class the fingerprint and self-test objects are built on;
// SerialMoh and WbfMoh are the two match-on-host families.
enum class Family { SerialMoc, UsbMoc, WbfMoc, BHolm, SerialMoh, WbfMoh };

// Gives the names that the parameterized suites use as test names and that SCOPED_TRACE prints;
// "?" is reached only for a value outside the enum.
inline std::string familyName(Family f)
{
    switch (f) {
    case Family::SerialMoc:
        return "SerialMoc";
    case Family::UsbMoc:
        return "UsbMoc";
    case Family::WbfMoc:
        return "WbfMoc";
    case Family::BHolm:
        return "BHolm";
    case Family::SerialMoh:
        return "SerialMoh";
    case Family::WbfMoh:
        return "WbfMoh";
    }
    return "?";
}

// configFor copies this into the model's matchOnHost, and EncryptedFamily uses it to choose a
// sensor-image read over an enrollment.
inline bool isMatchOnHost(Family f)
{
    return f == Family::SerialMoh || f == Family::WbfMoh;
}

// The time-out fields of every transfer's block, as the transport saw them.
struct SeenContext {
    // False when the transfer got a null block; timeoutValid and timeoutMs are then recorded as 0
    // rather than read.
    bool hadContext;
    uint8_t timeoutValid;
    uint64_t timeoutMs;
};

// Wraps one simulated device so that each transfer first appends its block's time-out fields to
// seen_ and then goes on unchanged to Device::transfer. The mutex lets transfers from several
// threads and readers of seen() meet.
template <class Device>
class RecordingDevice : public Device {
public:
    using Device::Device;
    int32_t transfer(const _deviceContext *ctx, const uint8_t *data, uint64_t len, uint64_t cap,
                     sim::Bytes &answer) override
    {
        {
            std::lock_guard<std::mutex> g(seenMu_);
            // Recorded before the transfer runs, so a transfer that fails or runs out of time is
            // still counted; MocTimeouts relies on the count growing by at least one per step.
            seen_.push_back({ctx != nullptr, ctx ? ctx->timeoutValid : uint8_t(0), ctx ? ctx->timeoutMs : 0});
        }
        return Device::transfer(ctx, data, len, cap, answer);
    }
    std::vector<SeenContext> seen() const
    {
        std::lock_guard<std::mutex> g(seenMu_);
        return seen_;
    }
    void clearSeen()
    {
        std::lock_guard<std::mutex> g(seenMu_);
        seen_.clear();
    }

private:
    // Mutable so that the const seen() can lock it.
    mutable std::mutex seenMu_;
    std::vector<SeenContext> seen_;
};

class ModuleRig {
public:
    // model_ is declared ahead of dev_ and the senders, so it is built from configFor before any
    // device is made on it. Each case makes the device, the sender and the fp_ and test_ objects
    // that share that one sender. Registration and connection use EXPECT rather than ASSERT: a
    // failed connect leaves handle null, and the rig can still be destroyed.
    explicit ModuleRig(Family family) : family_(family), model_(configFor(family))
    {
        switch (family) {
        case Family::SerialMoc:
        case Family::SerialMoh: {
            // The raw pointer keeps the RecordingDevice type for the seen_ lambda; dev_ owns the
            // object and lives as long as the rig, so the lambda's pointer stays valid.
            auto *d = new RecordingDevice<modsim::SerialModuleDevice>(model_);
            dev_.reset(d);
            seen_ = [d] { return d->seen(); };
            auto *s = new BaseAPIEx_SerialFPModule();
            serial_.reset(s);
            // The sender keeps the address of the rig's feature member. feature is declared before
            // the senders, so it is destroyed after them.
            s->feature = &feature;
            if (family == Family::SerialMoc)
                fp_.reset(new FPAPI_SerialMOCFPModule(s));
            else
                fp_.reset(new FPAPI_SerialMOHFPModule(s));
            test_.reset(new TestAPI_SerialFPModule(s));
            break;
        }
        case Family::UsbMoc: {
            auto *d = new RecordingDevice<modsim::HidModuleDevice>(model_);
            dev_.reset(d);
            seen_ = [d] { return d->seen(); };
            auto *s = new BaseAPIEx_USBKey();
            usb_.reset(s);
            s->feature = &feature;
            fp_.reset(new FPAPI_USBMOCFPModule(s));
            test_.reset(new TestAPI_USBFPModule(s));
            break;
        }
        case Family::WbfMoc:
        case Family::WbfMoh: {
            auto *d = new RecordingDevice<modsim::WbfModuleDevice>(model_);
            dev_.reset(d);
            seen_ = [d] { return d->seen(); };
            auto *s = new BaseAPIEx_WBFKey();
            wbf_.reset(s);
            s->feature = &feature;
            if (family == Family::WbfMoc)
                fp_.reset(new FPAPI_WBFMOCFPModule(s));
            else
                fp_.reset(new FPAPI_WBFMOHFPModule(s));
            test_.reset(new TestAPI_WBFFPModule(s));
            break;
        }
        case Family::BHolm: {
            auto *d = new RecordingDevice<modsim::BHolmModuleDevice>(model_);
            dev_.reset(d);
            seen_ = [d] { return d->seen(); };
            // The mass-storage sender gets no feature, so the feature flags that tests set have no
            // bearing on this family.
            auto *s = new BaseAPIEx_BHolmModule();
            bholm_.reset(s);
            fp_.reset(new FPAPI_BHolmModule(s));
            test_.reset(new TestAPI_BHolmModule(s));
            break;
        }
        }
        // The registration puts dev_ behind the function list; the element it yields is what
        // DeviceIo_Connect_Ex opens.
        reg_.reset(new sim::FuncListRegistration(*dev_));
        EXPECT_TRUE(reg_->ok());
        _DEV_ENUM_ELEMENT el = reg_->element();
        EXPECT_EQ(DeviceIo_Connect_Ex(&el, nullptr, &handle), DEVIO_RET_OK);
    }

    // Disconnects while the registration and device still exist. It then drops the fp and test
    // objects and the registration before the senders, which the default reverse member order
    // would destroy ahead of reg_.
    ~ModuleRig()
    {
        if (handle != nullptr)
            DeviceIo_DisConnect_Ex(handle, nullptr);
        fp_.reset();
        test_.reset();
        reg_.reset();
    }

    // Sets only the link, the match-on-host flag and the index limit; every other field keeps
    // ModuleConfig's defaults.
    static modsim::ModuleConfig configFor(Family f)
    {
        modsim::ModuleConfig c;
        switch (f) {
        case Family::SerialMoc:
        case Family::SerialMoh:
            c.link = modsim::ModuleLink::Serial;
            break;
        case Family::UsbMoc:
            c.link = modsim::ModuleLink::UsbHid;
            break;
        case Family::WbfMoc:
        case Family::WbfMoh:
            c.link = modsim::ModuleLink::Wbf;
            break;
        case Family::BHolm:
            c.link = modsim::ModuleLink::MassStorage;
            break;
        }
        c.matchOnHost = isMatchOnHost(f);
        c.fpIndexLimit = 255;  // slots 0..254 take enrollments
        return c;
    }

    // Hands the module a session key SM2-encrypted under its public key
    // (plain command 0xB5) and switches the sender to SM4-CBC under that key
    // and the module's IV. 0 or the first failure.
    uint32_t openChannel()
    {
        // These same bytes are sealed for the module and then set as this side's symmetric key, so
        // both ends hold one key.
        static const uint8_t key[16] = {0x5E, 0x55, 0x10, 0x4E, 0x4B, 0x45, 0x59, 0x00,
                                        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
        const modsim::Sm2KeyPair modulePair(model_.privateKey());
        const modsim::Bytes sealed = modulePair.encrypt(key, sizeof key);
        CmdSet_SModule request, response;
        // Composed and sent before sessionCrypt is set, so this command travels unencrypted.
        request.compose(0xB5, sealed.data(), sealed.size());
        uint32_t rv = COSAPI_RET_UNKOWN;
        CmdCryptParam *channel = nullptr;
        // The constructor sets exactly one sender pointer, and the chain picks the SModuleFP_Send
        // form of that sender; their argument lists differ.
        if (serial_) {
            rv = SModuleFP_Send(serial_.get(), nullptr, handle, nullptr, nullptr, &request, &response);
            channel = &serial_->cryptParam;
            // sessionCrypt is pointed at the sender's own cryptParam, so the setSymmKey at the end
            // arms the channel this sender uses for later commands.
            serial_->sessionCrypt = channel;
        } else if (usb_) {
            rv = SModuleFP_Send(usb_.get(), 0, handle, nullptr, nullptr, &request, &response);
            channel = &usb_->cryptParam;
            usb_->sessionCrypt = channel;
        } else if (wbf_) {
            rv = SModuleFP_Send(wbf_.get(), handle, nullptr, nullptr, &request, &response);
            channel = &wbf_->cryptParam;
            wbf_->sessionCrypt = channel;
        } else {
            rv = SModuleFP_Send(bholm_.get(), handle, nullptr, nullptr, &request, &response);
            channel = &bholm_->cryptParam;
            bholm_->sessionCrypt = channel;
        }
        if (rv != COSAPI_RET_OK)
            return rv;
        // A nonzero status means the module refused the key; no symmetric key is set in that case.
        if (response.status != 0)
            return COSAPI_RET_DEV_FP_COMMON_ERROR;
        const auto iv = model_.config().iv;
        // The IV comes from the model's config, the one the simulated module uses, so both sides
        // encrypt alike; setSymmKey's code is the result.
        return channel->setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, key, sizeof key, iv.data(), iv.size());
    }

    Family family() const { return family_; }
    modsim::ModuleModel &model() { return model_; }
    FPAPI_SModuleBase &fp() { return *fp_; }
    TestAPI_SModuleBase &test() { return *test_; }
    // Goes through the stored lambda, so one accessor serves every family's device type.
    std::vector<SeenContext> seen() const { return seen_(); }

    // The module's received commands with the given code.
    std::vector<modsim::ReceivedCommand> received(uint8_t code) const
    {
        std::vector<modsim::ReceivedCommand> out;
        for (const auto &c : model_.commands())
            if (c.code == code)
                out.push_back(c);
        return out;
    }

    // Null when the connect failed; the destructor disconnects only a handle that is set.
    void *handle = nullptr;
    COSFeature_FPModule feature;  // lent to the sender (not on mass storage); flags clear

private:
    Family family_;
    modsim::ModuleModel model_;
    std::unique_ptr<sim::FuncListDevice> dev_;
    std::function<std::vector<SeenContext>()> seen_;
    std::unique_ptr<sim::FuncListRegistration> reg_;
    std::unique_ptr<BaseAPIEx_SerialFPModule> serial_;
    std::unique_ptr<BaseAPIEx_USBKey> usb_;
    std::unique_ptr<BaseAPIEx_WBFKey> wbf_;
    std::unique_ptr<BaseAPIEx_BHolmModule> bholm_;
    std::unique_ptr<FPAPI_SModuleBase> fp_;
    std::unique_ptr<TestAPI_SModuleBase> test_;
};

// A record of type index whose value is the slot; all other fields are zeroed.
inline _COSAPI_FPRecord indexRecord(uint64_t slot)
{
    _COSAPI_FPRecord r{};
    r.type = FP_RECORD_INDEX;
    r.value = slot;
    return r;
}

}  // namespace modfp
