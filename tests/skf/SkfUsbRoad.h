// The simulated SKF key on the USB bus: the key model behind HID reports at
// bus 1, address 9 of a umockdev testbed, found and opened by the real libusb
// HID transport (tests marked UMOCKDEV), with the USB transports' connect
// pauses left out while it lives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "UsbCommon.h"
#include "keys/KeySim.h"
#include "proto/HidMessage.h"
#include "skf/SkfKeyModel.h"
#include "usb/UsbSim.h"

namespace skftest {

class SkfKeyOnUsb {
public:
    static constexpr int kBus = 1, kAddress = 9;

    explicit SkfKeyOnUsb(skfsim::SkfKeyModel &key)
    {
        UsbCommon_SetPauseHook(noPause);
        bed = std::make_unique<usbsim::UsbSimTestbed>();
        // The smart key: vendor 3A7C, product 0009, one HID interface.
        bed->AddDevice(kBus, kAddress, protosim::hidMessageDeviceSpec(0x3A7C, 0x0009),
                       protosim::makeUsbHidMessageDevice(keysim::messageHandlerOf(key)).adapter);
    }
    ~SkfKeyOnUsb()
    {
        bed.reset();
        UsbCommon_SetPauseHook(nullptr);
    }
    SkfKeyOnUsb(const SkfKeyOnUsb &) = delete;
    SkfKeyOnUsb &operator=(const SkfKeyOnUsb &) = delete;

    // The key's path as COSAPI_EnumDevice lists it.
    static std::string path() { return usbsim::UsbPath(kBus, kAddress, 0); }

    std::unique_ptr<usbsim::UsbSimTestbed> bed;

private:
    static int32_t noPause(uint32_t) { return DEVIO_RET_OK; }
};

// A text's bytes as the flat functions take them.
inline const uint8_t *u8(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

}  // namespace skftest
