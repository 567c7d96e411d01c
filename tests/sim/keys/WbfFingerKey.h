// Device side of the WBF fingerprint key (COS type 25), written from its
// class-FE APDUs: a store of slots that each carry a 32-byte user ID, an
// enrollment into a slot of the key's own choice, a verification against
// every slot, and scripted presses and matches. Commands:
//
//   FE 51 00 00          device information: version (4), one byte, serial (16)
//   FE 71 .. "u2f enroll fp"    starts an enrollment (into the lowest free slot)
//   FE 80 .. "wbf verify fp"    starts a verification
//   FE 75 00 00          state byte of the running operation (E0 waiting,
//                        E4 accepted press, E1 enrolled, D0 waiting, D1
//                        matched, 09 no match, 03 nothing running)
//   FE 81 00 00          slots the last verification matched, one byte each
//   FE 74 .. "u2f abort fp"     ends the running operation
//   FE 76 00 00 / 80 00  the number of fingerprints / the slots, one byte each
//   FE 7B (s+1) 00       the user ID of slot s; FE 7B 00 00 all, in slot order
//   FE 73 00 00 / (s+1)  deletes every fingerprint / slot s
//   FE 77 00 00          calibration
//   FE 82 .. id|id       compares two user IDs
//
// Status words: 9000; 6A88 no such slot; 6A84 store full; 6985 an operation
// runs already; 6D00 unknown instruction. Nothing depends on time: an empty
// script answers "waiting", unless the finger presses itself (autoFinger).
// The key answers on the transport function list (keysim::WbfKeyDevice) and
// under umockdev behind the WBF envelope of a vendor-bulk pipe (makeUsbWbfKey).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "keys/KeySim.h"
#include "usb/PacketPipe.h"

namespace keysim {

constexpr uint16_t kWbfKeyVendorId = 0x3A7C;
constexpr uint16_t kWbfKeyProductId = 0x0201;

class WbfFingerKey : public ModelResponder {
public:
    struct Config {
        std::array<uint8_t, 4> version{0x01, 0x00, 0x00, 0x02};
        std::array<uint8_t, 16> serialNumber{'S', 'I', 'M', 'W', 'B', 'F', 'K', 'E',
                                             'Y', '0', '0', '0', '0', '0', '0', '1'};
        unsigned capacity = 10;  // slots in the store
        // For people trying the programs by hand: with an empty script an
        // enrollment takes this many accepted presses by itself, and a
        // verification matches the first enrolled slot after this many
        // waiting polls. -1 (default): an empty script keeps answering "waiting".
        int autoFingerPolls = -1;
        unsigned autoPresses = 16;  // the presses the host expects of this key
    };
    enum class Activity { Idle, Enrolling, Verifying };

    WbfFingerKey() : WbfFingerKey(Config{}) {}
    explicit WbfFingerKey(Config config);

    // ---- Template store ---------------------------------------------------------
    // A fingerprint in `slot` with a fresh random user ID, or the one given.
    void setEnrolled(unsigned slot, Bytes userId = {});
    std::vector<unsigned> enrolledSlots() const;
    Bytes userIdOf(unsigned slot) const;  // empty for an empty slot

    // ---- Scripts ----------------------------------------------------------------------
    // n accepted presses, each followed by a "waiting" poll, then completion.
    void queueGoodPresses(unsigned n);
    // The user ID the next completed enrollment gives its slot (by default a
    // fresh random one).
    void queueUserId(Bytes userId);
    // State bytes the next enrollment polls answer, in order.
    void queueEnrollStates(const std::vector<uint8_t> &states);
    // The next verification poll matches `slot` (-1: the first enrolled slot),
    // whatever the slot holds; or it matches nothing.
    void queueVerifyMatch(int slot = -1);
    void queueVerifyNoMatch();

    Activity activity() const;
    // Commands received with this instruction byte.
    size_t count(uint8_t ins) const;

protected:
    Answer respond(const protosim::Apdu &a) override;

private:
    Answer poll();
    Answer enrollPoll();
    Answer verifyPoll();
    Bytes freshUserId();

    Config cfg_;
    std::map<unsigned, Bytes> store_;  // slot -> user ID
    Activity activity_ = Activity::Idle;
    std::deque<uint8_t> enrollScript_;
    std::deque<int> verifyScript_;  // slot to match, -1 the first enrolled, -2 no match
    std::deque<Bytes> userIds_;     // of the next enrollments
    unsigned idlePolls_ = 0;
    unsigned pressesDone_ = 0;
    Bytes matched_;
};

// The key behind a vendor-bulk pipe under umockdev: every OUT transfer is
// one WBF envelope, answered by one envelope on the IN endpoint.
class UsbWbfKeyHandler : public usbsim::PacketHandler {
public:
    explicit UsbWbfKeyHandler(ApduResponder &key) : key_(key) {}
    void OnPacket(const std::vector<uint8_t> &data, usbsim::PacketPipeAdapter &adapter) override;

private:
    ApduResponder &key_;
};

struct UsbWbfKey {
    std::shared_ptr<UsbWbfKeyHandler> handler;
    std::shared_ptr<usbsim::PacketPipeAdapter> adapter;  // the device model to add to the testbed
};
// The key's pipe; its device is modsim::usbWbfModuleSpec(kWbfKeyProductId)
// (one vendor-specific interface, bulk IN 0x81, OUT 0x02).
UsbWbfKey makeUsbWbfKey(ApduResponder &key);

}  // namespace keysim
