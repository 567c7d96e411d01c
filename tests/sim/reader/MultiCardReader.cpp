// The multi-slot card reader: slot power and APDUs to the cards in its slots.
#include "reader/MultiCardReader.h"

namespace readersim {

namespace {

// Appends the status word high byte first after the data, e.g. data {3B} with 0x9000 becomes 3B 90
// 00.
Bytes withStatus(Bytes data, uint16_t sw)
{
    data.push_back(uint8_t(sw >> 8));
    data.push_back(uint8_t(sw));
    return data;
}

}  // namespace

// Each slot starts without a card and unpowered; insertCard(), removeCard() and powered() go
// through at(), so a slot index at or beyond the count throws std::out_of_range.
MultiCardReader::MultiCardReader(size_t slots) : slots_(slots) {}

void MultiCardReader::insertCard(size_t slot, std::shared_ptr<usbsim::CcidCard> card)
{
    std::lock_guard<std::mutex> lock(mu_);
    slots_.at(slot).card = std::move(card);
    // A newly inserted card starts unpowered, so its APDUs get 69 85 until a power-on command.
    slots_.at(slot).powered = false;
}

void MultiCardReader::removeCard(size_t slot)
{
    std::lock_guard<std::mutex> lock(mu_);
    slots_.at(slot) = Slot();
}

bool MultiCardReader::powered(size_t slot) const
{
    std::lock_guard<std::mutex> lock(mu_);
    return slots_.at(slot).powered;
}

std::optional<Bytes> MultiCardReader::onMessage(const Bytes &msg)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Logged before any check, so malformed commands also appear in commands().
    commands_.push_back(msg);
    return answerLocked(msg);
}

std::vector<Bytes> MultiCardReader::commands() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
}

// Runs with mu_ held by onMessage(). The checks go length, class, instruction, slot and P2, then
// Lc, and the first failure picks the status word: 80 22 05 00 00 on a four-slot reader gives 6A
// 86.
Bytes MultiCardReader::answerLocked(const Bytes &msg)
{
    if (msg.size() < 5)
        return withStatus({}, 0x6700);
    if (msg[0] != 0x80)
        return withStatus({}, 0x6E00);
    const uint8_t ins = msg[1];
    if (ins != 0x20 && ins != 0x22 && ins != 0x24)
        return withStatus({}, 0x6D00);
    if (msg[2] >= slots_.size() || msg[3] != 0x00)
        return withStatus({}, 0x6A86);
    // Lc must equal the exact data count: 80 22 00 00 03 followed by two data bytes gives 67 00.
    if (size_t(msg[4]) != msg.size() - 5)
        return withStatus({}, 0x6700);
    Slot &slot = slots_[msg[2]];
    const Bytes data(msg.begin() + 5, msg.end());
    switch (ins) {
    case 0x20:
        if (!slot.card || !data.empty())
            return withStatus({}, slot.card ? 0x6700 : 0x6A82);
        slot.powered = true;
        return withStatus(slot.card->Atr(), 0x9000);
    case 0x24:
        // Power is cleared even on an empty slot, which still reports 6A 82.
        slot.powered = false;
        return withStatus({}, slot.card ? 0x9000 : 0x6A82);
    // Only INS 22 reaches here, since other instructions were already refused.
    default:
        if (!slot.card)
            return withStatus({}, 0x6A82);
        if (!slot.powered)
            return withStatus({}, 0x6985);
        // The card's own status word stays in the data, so a successful APDU ends with two status
        // words, such as 90 00 90 00.
        return withStatus(slot.card->Transmit(data), 0x9000);
    }
}

}  // namespace readersim
