// The loader models behind the library's seams:
//
//   StreamLoaderDevice  a serial loader behind the transport function list
//                       (receive-only reads deliver exactly the bytes asked
//                       for, or the line's time-out at once)
//   StreamLoaderPty     a serial loader on the master side of a pseudo-
//                       terminal (cosapi_sim::PtyDevice); the library opens
//                       the slave path as a serial port
//   HidLoaderDevice     a HID loader behind the transport function list
//   makeUsbHidLoader    a HID loader behind the umockdev USB harness, with
//                       hidLoaderSpec(product) for its descriptors
//
//   loadersim::R874Loader loader;
//   cosapi_sim::PtyDevice pty(std::make_shared<loadersim::StreamLoaderPty>(loader));
//   ... connect COS type 34 to pty.path(), update, then loader.frameImage() ...
//
// A vanished loader fails every function-list transfer and hangs up the
// pseudo-terminal; a silent one answers nothing.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "funclist/FuncListDevice.h"
#include "loader/LoaderModels.h"
#include "proto/HidMessage.h"
#include "serial/PtyDevice.h"

namespace loadersim {

// USB identities of the HID loaders (vendor 0x3A7C).
constexpr uint16_t kLoaderVendorId = 0x3A7C;
constexpr uint16_t kEWalletLoaderProductId = 0x0101;  // listed as COS type 31 (beside the e-wallet, COS 1)
constexpr uint16_t kModuleLoaderProductId = 0x0F03;   // COS type 35
constexpr uint16_t kWbfLoaderProductId = 0x0202;      // COS type 38

class StreamLoaderDevice : public sim::FuncListDevice {
public:
    explicit StreamLoaderDevice(StreamLoader &loader, std::vector<std::string> paths = {"/dev/ttySIMLDR0"});
    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     Bytes &answer) override;
    // Every byte the host wrote, in order.
    Bytes hostBytes() const;

private:
    StreamLoader &loader_;
    std::deque<uint8_t> out_;
    Bytes written_;
};

class StreamLoaderPty : public cosapi_sim::ByteStreamModel {
public:
    explicit StreamLoaderPty(StreamLoader &loader) : loader_(loader) {}
    void onInput(const cosapi_sim::Bytes &input, cosapi_sim::SerialScript &reply) override;

private:
    StreamLoader &loader_;
};

class HidLoaderDevice : public protosim::HidMessageDevice {
public:
    explicit HidLoaderDevice(HidApduLoader &loader, std::vector<std::string> paths = {"simldr-hid0"});
};

protosim::UsbHidMessageDevice makeUsbHidLoader(HidApduLoader &loader);
usbsim::DeviceSpec hidLoaderSpec(uint16_t productId);

}  // namespace loadersim
