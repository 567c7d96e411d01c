// The simulated fingerprint module behind the umockdev USB harness, so that
// the real libusb and the library's HID and vendor-bulk transports run
// against it (tests marked UMOCKDEV).
//
//   usbsim::UsbSimTestbed bed;
//   modsim::ModuleModel model;
//   auto usb = modsim::makeUsbHidModule(model);
//   bed.AddDevice(1, 5, modsim::usbHidModuleSpec(), usb.adapter);
//   ... the library enumerates "0001:0005:00" and talks 64-byte reports ...
//
// The HID match-on-host module (COS type 37) speaks the WBF envelope over its
// HID endpoints: makeUsbWbfModule() with usbHidModuleSpec(0x0F04).
//
// A module that vanishes fails the host's next read with a transfer error;
// for a real unplug call UsbSimDevice::Unplug().
#pragma once

#include <atomic>
#include <memory>

#include "module/ModulePipes.h"
#include "usb/BulkOnly.h"
#include "usb/PacketPipe.h"

namespace modsim {

constexpr uint16_t kModuleVendorId = 0x3A7C;
constexpr uint16_t kHidModuleProductId = 0x0F01;          // HID fingerprint module
constexpr uint16_t kWbfModuleProductId = 0x0F08;          // vendor-bulk match-on-host module
constexpr uint16_t kMassStorageModuleProductId = 0x0F02;  // module behind mass storage

// Device with one HID interface (interrupt IN 0x81, OUT 0x02).
usbsim::DeviceSpec usbHidModuleSpec(uint16_t productId = kHidModuleProductId);
// Device with one vendor-specific interface (bulk IN 0x81, OUT 0x02).
usbsim::DeviceSpec usbWbfModuleSpec(uint16_t productId = kWbfModuleProductId);

// Device with one bulk-only mass-storage interface (bulk IN 0x81, OUT 0x02).
usbsim::DeviceSpec usbMassStorageModuleSpec(uint16_t productId = kMassStorageModuleProductId);

// Turns the host's OUT transfers into pipe input and queues the pipe's
// answers for the IN endpoint.
class UsbHidModuleHandler : public usbsim::PacketHandler {
public:
    explicit UsbHidModuleHandler(ModuleModel &model) : pipe_(model) {}
    void OnPacket(const std::vector<uint8_t> &data, usbsim::PacketPipeAdapter &adapter) override;
    HidReportPipe &pipe() { return pipe_; }

private:
    HidReportPipe pipe_;
};

class UsbWbfModuleHandler : public usbsim::PacketHandler {
public:
    explicit UsbWbfModuleHandler(ModuleModel &model) : pipe_(model) {}
    void OnPacket(const std::vector<uint8_t> &data, usbsim::PacketPipeAdapter &adapter) override;
    WbfEnvelopePipe &pipe() { return pipe_; }

private:
    WbfEnvelopePipe pipe_;
};

// The vendor command blocks of the mass-storage module as SCSI commands of
// the bulk-only adapter: the write block's data-out frame goes to the model,
// the read block's data-in phase carries the answer padded to the length the
// host asked for. Nothing to answer (or a vanished module) fails the command
// (status 1, its data phase filled with zeros).
// The module can be made to refuse the next write block (status 1 without
// taking its frame): a module that rejects a command it was handed.
// A reset of the bulk-only transport drops the answers not yet fetched, or,
// set to keep them, leaves them to the next read blocks: nothing says which a
// real module does, so the host must hold with either.
class UsbMassStorageModuleTarget : public usbsim::ScsiTarget {
public:
    explicit UsbMassStorageModuleTarget(ModuleModel &model) : pipe_(model) {}
    int OnCommand(uint8_t lun, const std::vector<uint8_t> &cdb, const std::vector<uint8_t> &dataOut,
                  uint32_t dataInLength, std::vector<uint8_t> &dataIn) override;
    void OnReset() override
    {
        if (!keepAnswersAcrossReset_)
            pipe_.dropAnswers();
    }
    void keepAnswersAcrossReset(bool keep) { keepAnswersAcrossReset_ = keep; }
    void refuseNextWrite() { refuseNextWrite_ = true; }
    BHolmBlockPipe &pipe() { return pipe_; }

private:
    BHolmBlockPipe pipe_;
    std::atomic<bool> keepAnswersAcrossReset_{false};
    std::atomic<bool> refuseNextWrite_{false};
};

template <typename Handler>
struct UsbModule {
    std::shared_ptr<Handler> handler;
    std::shared_ptr<usbsim::PacketPipeAdapter> adapter;  // the device model to add to the testbed
};

UsbModule<UsbHidModuleHandler> makeUsbHidModule(ModuleModel &model);
UsbModule<UsbWbfModuleHandler> makeUsbWbfModule(ModuleModel &model);

struct UsbMassStorageModule {
    std::shared_ptr<UsbMassStorageModuleTarget> target;
    std::shared_ptr<usbsim::BulkOnlyAdapter> adapter;  // the device model to add to the testbed
};
UsbMassStorageModule makeUsbMassStorageModule(ModuleModel &model);

}  // namespace modsim
