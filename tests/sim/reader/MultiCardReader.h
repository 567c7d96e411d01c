// Device side of the multi-slot card reader (COS 21, USB 3a7c:00e6), written
// from its command: 80 INS P1 P2 Lc data, P1 the slot, P2 00, answered with
// data and the reader's status word:
//
//   20 power on   answer: the card's ATR
//   22 APDU       data: the command APDU; answer: the card's answer (its own
//                 status word included) as data
//   24 power off  no data
//
// The reader's status words: 90 00 done; 6E 00 a class other than 80; 6D 00
// an unknown instruction; 6A 86 a slot the reader lacks or P2 not 00; 67 00
// an Lc that does not match the data; 6A 82 no card in the slot; 69 85 an
// APDU to a slot that is not powered.
//
// Cards are usbsim::CcidCard models (ATR and one answer per APDU). The
// reader is a message model: protosim::HidMessageDevice puts it behind the
// transport function list, protosim::makeUsbHidMessageDevice behind umockdev.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "usb/Ccid.h"

namespace readersim {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kReaderVendorId = 0x3A7C;
constexpr uint16_t kReaderProductId = 0x00E6;

class MultiCardReader {
public:
    explicit MultiCardReader(size_t slots = 4);

    void insertCard(size_t slot, std::shared_ptr<usbsim::CcidCard> card);
    void removeCard(size_t slot);
    bool powered(size_t slot) const;

    // The answer message to one reader command.
    std::optional<Bytes> onMessage(const Bytes &msg);
    // Every command as received.
    std::vector<Bytes> commands() const;

private:
    struct Slot {
        std::shared_ptr<usbsim::CcidCard> card;
        bool powered = false;
    };
    Bytes answerLocked(const Bytes &msg);

    mutable std::mutex mu_;
    std::vector<Slot> slots_;
    std::vector<Bytes> commands_;
};

}  // namespace readersim
