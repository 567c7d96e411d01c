// Simulated devices of every family behind the transport function list,
// each connected as a COS type the way COSAPI_Connect connects it, with every
// transfer that reaches the transport counted: what the caller-length tests
// call the flat functions on.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSAPI_Ops.h"
#include "../module_dev/ModuleDevFixture.h"
#include "disk/DiskDevice.h"
#include "funclist/FuncListConnect.h"
#include "funclist/FuncListDevice.h"
#include "keys/KeySim.h"
#include "loader/DiskLoaderSim.h"
#include "loader/LoaderAdapters.h"
#include "loader/LoaderModels.h"
#include "module/ModuleFuncListDevices.h"
#include "module/ModuleModel.h"
#include "prodctrl/ProdCtrlKey.h"
#include "proto/HidMessage.h"
#include "reader/MultiCardReader.h"
#include "skf/SkfKeyModel.h"
#include "tfcard/TfCardModel.h"

namespace callerlengths {

using Bytes = std::vector<uint8_t>;

// Every operation handed on to a simulated device; each transfer (either
// direction) counted first, so "nothing sent" means nothing reached the
// transport at all.
class CountingDevice : public sim::FuncListDevice {
public:
    explicit CountingDevice(sim::FuncListDevice &inner) : sim::FuncListDevice(std::vector<std::string>{}), inner_(inner)
    {}
    int32_t enumerate(std::vector<std::string> &paths) override { return inner_.enumerate(paths); }
    int32_t connect(const std::string &path, const _deviceContext *context) override
    {
        return inner_.connect(path, context);
    }
    int32_t disconnect(const _deviceContext *context) override { return inner_.disconnect(context); }
    int32_t reset() override { return inner_.reset(); }
    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     Bytes &answer) override
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ++transfers_;
        }
        return inner_.transfer(context, data, dataLength, answerCapacity, answer);
    }
    size_t transfers() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return transfers_;
    }

private:
    sim::FuncListDevice &inner_;
    size_t transfers_ = 0;
};

// One connection of a COS type to a simulated device; the device side is
// whatever `keep` holds (models, environment settings) and `device`.
class Station {
public:
    using Make = std::function<void(Station &)>;

    Station(const std::string &name, _COSAPI_COSTYPE cosType, const Make &make) : name(name), cosType(cosType)
    {
        make(*this);
        counting.reset(new CountingDevice(*device));
        reg.reset(new sim::FuncListRegistration(*counting));
        EXPECT_TRUE(reg->ok()) << name;
        EXPECT_EQ(sim::connectLikeCOSAPI(*reg, cosType, &handle), COSAPI_RET_OK) << name;
    }
    ~Station()
    {
        if (handle != nullptr)
            COSAPI_DisConnect(handle, nullptr);
        reg.reset();
        counting.reset();
        device.reset();
    }
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    size_t transfers() const { return counting->transfers(); }

    const std::string name;
    const _COSAPI_COSTYPE cosType;
    std::vector<std::shared_ptr<void>> keep;
    std::shared_ptr<sim::FuncListDevice> device;
    void *handle = nullptr;

private:
    std::unique_ptr<CountingDevice> counting;
    std::unique_ptr<sim::FuncListRegistration> reg;
};

// Device sides, by the model they need.
template <class Model, class Device>
Station::Make modelDevice()
{
    return [](Station &s) {
        auto model = std::make_shared<Model>();
        s.device.reset(new Device(*model));
        s.keep.push_back(model);
    };
}

inline Station::Make module(moduledev::Link link, bool matchOnHost = false)
{
    return [link, matchOnHost](Station &s) {
        modsim::ModuleConfig config;
        config.link = moduledev::simLink(link);
        config.matchOnHost = matchOnHost;
        auto model = std::make_shared<modsim::ModuleModel>(config);
        /* The module's key is the library's channel key while the station
           lives; the model is kept last. */
        s.keep.push_back(std::make_shared<ModuleKeySetting>(model->publicKey()));
        s.keep.push_back(model);
        switch (link) {
        case moduledev::Link::Hid:
            s.device.reset(new modsim::HidModuleDevice(*model));
            break;
        case moduledev::Link::Wbf:
            s.device.reset(new modsim::WbfModuleDevice(*model));
            break;
        case moduledev::Link::Serial:
            s.device.reset(new modsim::SerialModuleDevice(*model));
            break;
        case moduledev::Link::Mass:
            s.device.reset(new modsim::BHolmModuleDevice(*model));
            break;
        }
    };
}

inline Station::Make disk(disksim::DiskKind kind)
{
    return [kind](Station &s) { s.device.reset(new disksim::DiskDevice(kind)); };
}

// A device of whole messages that records each and answers 90 00 (67 00
// to one that is no APDU): in HID reports (trailing: the report the family
// reads after an answer) or one bare exchange each.
inline Station::Make hidMessages(bool trailing, std::shared_ptr<keysim::KeyScript> log)
{
    return [trailing, log](Station &s) {
        auto *dev = new protosim::HidMessageDevice(keysim::messageHandlerOf(*log));
        dev->pipe().setTrailingReport(trailing);
        s.device.reset(dev);
        s.keep.push_back(log);
    };
}

inline Station::Make bareMessages(std::shared_ptr<keysim::KeyScript> log)
{
    return [log](Station &s) {
        s.device.reset(new keysim::ApduDevice(*log));
        s.keep.push_back(log);
    };
}

inline Station::Make apduKey(prodctrlsim::ProdCtrlKey::Model kind)
{
    return [kind](Station &s) {
        auto key = std::make_shared<prodctrlsim::ProdCtrlKey>(kind);
        s.device.reset(new keysim::ApduDevice(*key));
        s.keep.push_back(key);
    };
}

inline Station::Make multiCardReader()
{
    return [](Station &s) {
        auto reader = std::make_shared<readersim::MultiCardReader>(2);
        s.device.reset(new protosim::HidMessageDevice([reader](const Bytes &m) { return reader->onMessage(m); }));
        s.keep.push_back(reader);
    };
}

/* A device side and what its device took in as the last command: the
   message, frame, decoded data or line, whichever the device keeps. */
struct Observed {
    Station::Make make;
    std::function<std::optional<Bytes>()> last;
};

template <class List>
std::optional<Bytes> lastOf(const List &list)
{
    if (list.empty())
        return std::nullopt;
    return Bytes(list.back().begin(), list.back().end());
}

inline std::optional<Bytes> lastMessage(const keysim::KeyScript &log)
{
    const std::vector<keysim::Command> commands = log.commands();
    if (commands.empty())
        return std::nullopt;
    return commands.back().bytes;
}

inline Observed hidLog(bool trailing)
{
    auto log = std::make_shared<keysim::KeyScript>();
    return {hidMessages(trailing, log), [log] { return lastMessage(*log); }};
}

inline Observed bareLog()
{
    auto log = std::make_shared<keysim::KeyScript>();
    return {bareMessages(log), [log] { return lastMessage(*log); }};
}

/* The module's last command: its data (decrypted where the channel is on)
   or, for a caller-built frame, the frame as it arrived. */
inline Observed moduleLog(moduledev::Link link, bool wholeFrame)
{
    auto model = std::make_shared<std::shared_ptr<modsim::ModuleModel>>();
    Station::Make make = [link, model](Station &s) {
        module(link)(s);
        *model = std::static_pointer_cast<modsim::ModuleModel>(s.keep.back());
    };
    return {make, [model, wholeFrame]() -> std::optional<Bytes> {
                const std::vector<modsim::ReceivedCommand> commands = (*model)->commands();
                if (commands.empty())
                    return std::nullopt;
                return wholeFrame ? commands.back().frame : commands.back().data;
            }};
}

/* A device built on a model, and what the model kept of the last command. */
template <class Model, class Device>
Observed modelLog(std::function<std::optional<Bytes>(const Model &)> last)
{
    auto model = std::make_shared<Model>();
    Station::Make make = [model](Station &s) {
        s.device.reset(new Device(*model));
        s.keep.push_back(model);
    };
    return {make, [model, last] { return last(*model); }};
}

struct StationSpec {
    const char *name;
    _COSAPI_COSTYPE cosType;
    Station::Make make;
};

// One station of every device family the flat interface reaches, the
// message-level ones first: a function that is sent on one of them needs
// no exchange with the slower module and disk families to be found sent.
inline std::vector<StationSpec> everyFamily()
{
    using disksim::DiskKind;
    using moduledev::Link;
    return {
        {"SkfKey9", COSTYPE_HID_SKF_KEY, modelDevice<skfsim::SkfKeyModel, keysim::HidKeyDevice>()},
        {"TfCard43", COSTYPE_CCORE_TFCARD, modelDevice<tfsim::TfCardModel, keysim::ApduDevice>()},
        {"ProdCtrlV380_28", COSTYPE_CCID_PRODCTRL_V380, apduKey(prodctrlsim::ProdCtrlKey::Model::V380)},
        {"ProdCtrlCommon49", COSTYPE_CCID_PRODCTRL_COMMON, apduKey(prodctrlsim::ProdCtrlKey::Model::Common)},
        {"ModuleKey16", COSTYPE_HID_FPMODULE_KEY, modelDevice<keysim::KeyScript, keysim::HidKeyDevice>()},
        {"WbfKey25", COSTYPE_USBWBF_KEY, modelDevice<keysim::KeyScript, keysim::WbfKeyDevice>()},
        {"HomeUKey40", COSTYPE_HID_BHHOME_UKEY, modelDevice<keysim::KeyScript, keysim::HidKeyDevice>()},
        {"UsbKeyboard41", COSTYPE_HID_USB_KEYBOARD, hidMessages(false, std::make_shared<keysim::KeyScript>())},
        {"BluetoothKeyboard42", COSTYPE_BLUETOOTH_KEYBOARD, bareMessages(std::make_shared<keysim::KeyScript>())},
        {"MultiCardReader21", COSTYPE_HID_MULTICARD_READER, multiCardReader()},
        {"EWalletLoader31", COSTYPE_HID_EWALLET_LOADER,
         modelDevice<loadersim::HidApduLoader, loadersim::HidLoaderDevice>()},
        {"ModuleLoader35", COSTYPE_HID_HALCYQ2_LOADER,
         modelDevice<loadersim::HidApduLoader, loadersim::HidLoaderDevice>()},
        {"WbfLoader38", COSTYPE_HID_WBF_LOADER, modelDevice<loadersim::HidApduLoader, loadersim::HidLoaderDevice>()},
        {"SerialLoader32", COSTYPE_SERIAL_FP_LOADER,
         modelDevice<loadersim::SerialApduLoader, loadersim::StreamLoaderDevice>()},
        {"R874Loader34", COSTYPE_SERIAL_R874_LOADER,
         modelDevice<loadersim::R874Loader, loadersim::StreamLoaderDevice>()},
        {"DiskLoader23", COSTYPE_MASS_FPDISK_LOADER,
         modelDevice<loadersim::DiskLoaderModel, loadersim::DiskLoaderDevice>()},
        {"UsbModule24", COSTYPE_HID_FP_MODULE, module(Link::Hid)},
        {"HomeModule7", COSTYPE_HID_BHHOME, module(Link::Hid)},
        {"UsbModulePure45", COSTYPE_HID_HALCYQ2_PURE, module(Link::Hid)},
        {"WbfModule56", COSTYPE_USBWBF_MOCH_QRV_MOC, module(Link::Wbf)},
        {"WbfMohModule54", COSTYPE_USBWBF_MOH_QRV, module(Link::Wbf, true)},
        {"BHolmModule33", COSTYPE_MASS_BHOLM_R562, module(Link::Mass)},
        {"BHolmModulePure46", COSTYPE_MASS_BHOLM_R562_PURE, module(Link::Mass)},
        {"SerialModule20", COSTYPE_SERIAL_MOC_FP_MODULE, module(Link::Serial)},
        {"SerialMohModule52", COSTYPE_SERIAL_MOH_FP_MODULE, module(Link::Serial, true)},
        {"SerialModulePure47", COSTYPE_SERIAL_FP_MODULE_PURE, module(Link::Serial)},
        {"SageDisk13", COSTYPE_MASS_SAGE_3639, disk(DiskKind::Sage)},
        {"QlmnDisk17", COSTYPE_MASS_SAGEMULTIDISK, disk(DiskKind::QLMN)},
        {"Type1Disk22", COSTYPE_MASS_OBRELDISK, disk(DiskKind::Type1)},
        {"Type2Disk29", COSTYPE_MASS_OBRELDISK2, disk(DiskKind::Type2)},
        {"Type3Disk30", COSTYPE_MASS_OBRELDISK3, disk(DiskKind::Type3)},
        {"SafeDisk19", COSTYPE_MASS_BLOCKDISK, disk(DiskKind::Safe)},
    };
}

}  // namespace callerlengths
