// The four roads to a match-on-chip fingerprint module, each with a simulated
// module at its end, for tests that drive the library only through the flat
// interface:
//
//   UsbHid       real libusb HID transport under umockdev, 3a7c:0f01, COS type 24
//   Serial       real serial transport on a pseudo-terminal, COS type 20
//   Wbf          real libusb vendor-bulk transport under umockdev, 3a7c:0f09,
//                listed as COS type 55 and connected as its sibling 56
//   MassStorage  real libusb bulk-only transport under umockdev, 3a7c:0f02,
//                COS type 33
//
// The USB roads need umockdev's preload (tests marked UMOCKDEV); the serial
// road runs anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "COSAPI.h"
#include "ModuleKeySetting.h"
#include "module/ModuleModel.h"

namespace usbsim {
class UsbSimTestbed;
class UsbSimDevice;
class UsbDeviceModel;
struct DeviceSpec;
}  // namespace usbsim
namespace cosapi_sim {
class PtyDevice;
}
namespace modsim {
class UsbMassStorageModuleTarget;
}

namespace moduleroad {

using modsim::Fault;
using modsim::FaultKind;
namespace cmd = modsim::cmd;
namespace code = modsim::code;

// The session key the road tests hand the module.
constexpr uint8_t kSessionKey[16] = {0x5E, 0x55, 0x10, 0x4E, 0x2B, 0x7D, 0x91, 0xC3,
                                     0x08, 0xA6, 0x3F, 0xE4, 0x1C, 0x62, 0xD9, 0x07};

// One family as a caller meets it.
struct RoadCase {
    const char *name;
    modsim::ModuleLink link;    // the road, named by the transport the module sits on
    _COSAPI_COSTYPE listedAs;   // COS type enumeration reports (the pty is not enumerated)
    _COSAPI_COSTYPE connectAs;  // COS type the caller connects with
    // A "send again" answer to a state poll is repeated inside the library
    // (serial and mass-storage members); the others hand it to the caller.
    bool pollRepeatsResend;
};

std::ostream &operator<<(std::ostream &os, const RoadCase &c);

extern const RoadCase kHidRoad;
extern const RoadCase kSerialRoad;
extern const RoadCase kWbfRoad;
extern const RoadCase kMassStorageRoad;

// A simulated module reachable over one road. The model outlives the
// transport side that calls into it.
class SimulatedModule {
public:
    explicit SimulatedModule(const RoadCase &road);
    ~SimulatedModule();
    SimulatedModule(const SimulatedModule &) = delete;
    SimulatedModule &operator=(const SimulatedModule &) = delete;

    modsim::ModuleModel &model() { return *model_; }
    // The connection element: found by COSAPI_EnumDevice on the USB roads
    // (its COS type checked and then set to the one to connect with), filled
    // in with the pty path on the serial road.
    ::testing::AssertionResult element(_COSAPI_ENUM_ELEMENT &out) const;
    // The caller's transfer block: line settings on the serial road, null
    // (all defaults) on the USB roads.
    _deviceContext *context() { return road_.link == modsim::ModuleLink::Serial ? &line_ : nullptr; }
    // Serial road: the module puts these bytes on the line unasked (a late
    // answer, noise) and they wait there, unread by the host, when this
    // returns true. The USB roads have no such line: false.
    bool sendUnasked(const modsim::Bytes &bytes);
    // Serial road: waits (up to timeoutMs) until the module has sent every
    // answer it owes, a late one included, and some of it waits unread on
    // the host's side of the line. False on the USB roads.
    bool waitAnswersOnLine(int timeoutMs);
    // Serial road: every answer from now on reaches the line in pieces cut
    // at these byte offsets, each piece only once the host has read the one
    // before it and pauseMs have passed (modsim::PtyModule::splitAnswers).
    // False on the USB roads.
    bool splitAnswers(std::vector<size_t> offsets, int pauseMs);
    // Bulk-only road: the module refuses the next command block that hands
    // it a command (status 1, the command not taken). False on the others.
    bool refuseNextWrite();
    // Bulk-only road: hook runs once, as the module hands out the next
    // answer that a read block fetches. False on the others.
    bool onNextAnswerFetched(std::function<void()> hook);
    // Pulls the device out: a USB device leaves the bus at once; the serial
    // adapter is pulled out as the host next writes to it (the line hangs
    // up instead of answering).
    void unplug();

private:
    void putOnBus(int address, const usbsim::DeviceSpec &spec, std::shared_ptr<usbsim::UsbDeviceModel> device);

    RoadCase road_;
    std::string path_;
    _deviceContext line_{};
    std::unique_ptr<modsim::ModuleModel> model_;
    std::unique_ptr<usbsim::UsbSimTestbed> bed_;
    usbsim::UsbSimDevice *usbDevice_ = nullptr;
    std::shared_ptr<modsim::UsbMassStorageModuleTarget> massTarget_;
    class UnpluggablePtyModule;
    std::shared_ptr<UnpluggablePtyModule> ptyModule_;
    std::unique_ptr<cosapi_sim::PtyDevice> pty_;
};

// Leaves the USB transports' connect pauses out while it lives.
class NoUsbPauses {
public:
    NoUsbPauses();
    ~NoUsbPauses();
};

// ---- The flat road, in steps a caller takes -------------------------------

// Codes of successive enrollment polls, up to and including the first code
// that ends the enrollment (0 or a failure that is not a progress code), at
// most maxPolls of them. newFP receives what the last poll reported.
std::vector<uint32_t> pollEnrollment(void *connection, _deviceContext *ctx, _COSAPI_FPRecord *newFP, int maxPolls = 64);

// Codes of successive verification polls up to and including the first code
// other than "waiting" and the finger-placement codes, at most maxPolls.
std::vector<uint32_t> pollVerification(void *connection, _deviceContext *ctx, _COSAPI_VerifyFPResult *result,
                                       uint64_t *count, int maxPolls = 64);

// COSAPI_EnrollFP into a slot with that many presses.
uint32_t startEnrollment(void *connection, _deviceContext *ctx, uint64_t slot, uint64_t presses);

// COSAPI_VerifyFP against count slots from first on.
uint32_t startVerificationByRange(void *connection, _deviceContext *ctx, uint64_t first, uint64_t count);

// A connection to the module (COSAPI_Connect on its element, with its
// transfer block); null, reported through gtest, when it fails.
void *connectTo(SimulatedModule &module);

// The slot that an enrollment reports once polled to its end (the polls as
// pollEnrollment makes them); the codes of the polls in *codes.
uint64_t enrolledSlot(void *connection, _deviceContext *ctx, std::vector<uint32_t> *codes);

// The enrolled slots as COSAPI_GetFPList reports them (count query, then the
// list); a failure is reported through gtest and gives an empty list.
std::vector<uint64_t> listSlots(void *connection, _deviceContext *ctx);

}  // namespace moduleroad
