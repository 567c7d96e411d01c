// The firmware loaders at the end of their real transports, for tests that
// drive the library only through the flat interface:
//
//   HID loaders (COS 31, 35, 38)   real libusb HID transport under umockdev
//   serial module loader (COS 32)  real serial transport on a pseudo-terminal
//   R874 loader (COS 34)           the same, text lines and module frames
//
// The USB cases need umockdev's preload (tests marked UMOCKDEV); the serial
// ones run anywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "COSAPI.h"
#include "LoaderRig.h"
#include "loader/LoaderModels.h"

namespace usbsim {
class UsbSimTestbed;
class HidReportAdapter;
}  // namespace usbsim
namespace cosapi_sim {
class PtyDevice;
}

namespace loaderroad {

using loadertest::Bytes;

// What a loader family takes and how its image is sent.
enum class Family {
    HidApduRecords,     // updateCOS, APDU-record image, HID reports
    SerialApduRecords,  // updateCOS, APDU-record image in module frames 0xEE
    R874Frames,         // updateCOS, stored-frame image, resumable
    R874Text,           // downloadCOS, text-line image
};

struct LoaderCase {
    const char *name;
    Family family;
    _COSAPI_COSTYPE listedAs;   // COS type enumeration reports (USB; the pty is not enumerated)
    _COSAPI_COSTYPE connectAs;  // COS type the caller connects with
    uint16_t productId;         // USB product identifier (HID loaders)
};
std::ostream &operator<<(std::ostream &os, const LoaderCase &c);

extern const LoaderCase kEWalletLoader;  // 3a7c:0101, listed as the e-wallet (COS 1), connected as 31
extern const LoaderCase kModuleLoader;   // 3a7c:0f03, COS 35
extern const LoaderCase kWbfLoader;      // 3a7c:0202, COS 38
extern const LoaderCase kSerialLoader;   // pty, COS 32
extern const LoaderCase kR874Update;     // pty, COS 34, stored frames
extern const LoaderCase kR874Download;   // pty, COS 34, text lines

// A well-formed image of the family, and damaged ones (name, bytes) that a
// loader must refuse before it sends anything.
Bytes goodImage(Family family);
std::vector<std::pair<std::string, Bytes>> damagedImages(Family family);

// One simulated loader reachable over its road.
class SimulatedLoader {
public:
    explicit SimulatedLoader(const LoaderCase &c);
    ~SimulatedLoader();
    SimulatedLoader(const SimulatedLoader &) = delete;
    SimulatedLoader &operator=(const SimulatedLoader &) = delete;

    // Found by COSAPI_EnumDevice on USB (COS type checked, then set to the
    // one to connect with); the pty path on the serial road.
    ::testing::AssertionResult element(_COSAPI_ENUM_ELEMENT &out) const;
    // The caller's transfer block: line settings on the serial road, null on USB.
    _deviceContext *context();
    // The family's operation through its flat function.
    uint32_t send(void *connection, const Bytes &image, loadertest::ProgressLog *log);
    // The same with the caller's pointer and stated length.
    uint32_t send(void *connection, const uint8_t *image, uint64_t len, loadertest::ProgressLog *log);
    // The image the loader holds now.
    Bytes deviceImage() const;
    // Whether anything at all reached the device from the host.
    bool heardAnything() const;
    // How much reached the device from the host so far: bytes on the serial
    // line, reports on USB.
    size_t heard() const;
    loadersim::LoaderModel &model();

    loadersim::HidApduLoader hid;
    loadersim::SerialApduLoader serial;
    loadersim::R874Loader r874;

private:
    LoaderCase case_;
    std::string path_;
    _deviceContext line_{};
    std::unique_ptr<usbsim::UsbSimTestbed> bed_;
    std::shared_ptr<usbsim::HidReportAdapter> hidAdapter_;
    std::unique_ptr<cosapi_sim::PtyDevice> pty_;
};

// Leaves the USB transports' connect pauses out while it lives.
class NoUsbPauses {
public:
    NoUsbPauses();
    ~NoUsbPauses();
};

}  // namespace loaderroad
