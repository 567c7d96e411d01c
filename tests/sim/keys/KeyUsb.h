// An APDU key (any keysim::ApduResponder: a script or a key model) behind
// the umockdev USB harness as a HID device, so that the real libusb and the
// library's HID transport carry its 64-byte "TQRN" reports (tests marked
// UMOCKDEV).
//
//   usbsim::UsbSimTestbed bed;
//   skfsim::SkfKeyModel key;
//   auto usb = keysim::makeUsbHidKey(key);
//   bed.AddDevice(1, 7, keysim::usbHidKeySpec(keysim::kSkfKeyProductId), usb.adapter);
//   ... COSAPI_EnumDevice lists "0001:0007:00" as COS type 9 ...
//
// Every answer goes out as its reports and one trailing report, as the
// keys send them.
#pragma once

#include <memory>

#include "keys/KeySim.h"
#include "usb/PacketPipe.h"

namespace keysim {

constexpr uint16_t kKeyVendorId = 0x3A7C;
constexpr uint16_t kSkfKeyProductId = 0x0009;  // SKF smart key

// Device with one HID interface (interrupt IN 0x81, OUT 0x02).
usbsim::DeviceSpec usbHidKeySpec(uint16_t productId);

class UsbHidKeyHandler : public usbsim::PacketHandler {
public:
    explicit UsbHidKeyHandler(ApduResponder& responder) : responder_(responder) {}
    void OnPacket(const std::vector<uint8_t>& data, usbsim::PacketPipeAdapter& adapter) override;

private:
    ApduResponder& responder_;
    modsim::ReportAssembler in_;
};

struct UsbHidKey {
    std::shared_ptr<UsbHidKeyHandler> handler;
    std::shared_ptr<usbsim::PacketPipeAdapter> adapter;  // the device model to add to the testbed
};

UsbHidKey makeUsbHidKey(ApduResponder& responder);

}  // namespace keysim
