// The WBF fingerprint key model: slots with user IDs, scripted enrollment
// and verification, and its carriage behind the WBF envelope under umockdev.
#include "keys/WbfFingerKey.h"

#include <algorithm>
#include <random>

#include "proto/ProtoCodecs.h"

namespace keysim {

namespace {

constexpr uint8_t kWaiting = 0xE0, kGoodFinger = 0xE4, kEnrolled = 0xE1, kVerifyWaiting = 0xD0, kMatched = 0xD1,
                  kNoMatch = 0x09, kNothingRunning = 0x03;
// Negative so they can never equal a slot number in verifyScript_.
constexpr int kFirstEnrolled = -1, kNoMatchStep = -2;

// Ends an enrollment: success, failure, cancellation or storage error.
bool endsEnrollment(uint8_t state)
{
    // Every state listed here returns the key to Idle, but only E1 and F1 store a new slot.
    return state == kEnrolled || state == 0xF1 || state == 0xE2 || state == 0xE3 || state == 0xE9 || state == 0x09;
}

}  // namespace

WbfFingerKey::WbfFingerKey(Config config) : cfg_(config) {}

Bytes WbfFingerKey::freshUserId()
{
    // Seeded once per thread, so user IDs differ from run to run and cannot be predicted by tests.
    static thread_local std::mt19937 gen{std::random_device{}()};
    Bytes id(32);
    for (uint8_t &b : id)
        b = static_cast<uint8_t>(gen());
    return id;
}

void WbfFingerKey::setEnrolled(unsigned slot, Bytes userId)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Overwrites any ID the slot already holds, and may use slots beyond cfg_.capacity.
    store_[slot] = userId.empty() ? freshUserId() : std::move(userId);
}

std::vector<unsigned> WbfFingerKey::enrolledSlots() const
{
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<unsigned> slots;
    for (const auto &s : store_)
        slots.push_back(s.first);
    return slots;
}

Bytes WbfFingerKey::userIdOf(unsigned slot) const
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = store_.find(slot);
    return it == store_.end() ? Bytes() : it->second;
}

void WbfFingerKey::queueGoodPresses(unsigned n)
{
    std::lock_guard<std::mutex> lock(mu_);
    // For example, n = 2 queues E4, E0, E4, E0, E1, which is five polls ending in completion.
    for (unsigned i = 0; i < n; ++i) {
        enrollScript_.push_back(kGoodFinger);
        enrollScript_.push_back(kWaiting);
    }
    enrollScript_.push_back(kEnrolled);
}

void WbfFingerKey::queueUserId(Bytes userId)
{
    std::lock_guard<std::mutex> lock(mu_);
    userIds_.push_back(std::move(userId));
}

void WbfFingerKey::queueEnrollStates(const std::vector<uint8_t> &states)
{
    std::lock_guard<std::mutex> lock(mu_);
    enrollScript_.insert(enrollScript_.end(), states.begin(), states.end());
}

void WbfFingerKey::queueVerifyMatch(int slot)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Every negative slot collapses to "first enrolled", so queueVerifyMatch(-2) does not mean "no
    // match".
    verifyScript_.push_back(slot < 0 ? kFirstEnrolled : slot);
}

void WbfFingerKey::queueVerifyNoMatch()
{
    std::lock_guard<std::mutex> lock(mu_);
    verifyScript_.push_back(kNoMatchStep);
}

WbfFingerKey::Activity WbfFingerKey::activity() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return activity_;
}

size_t WbfFingerKey::count(uint8_t ins) const
{
    size_t n = 0;
    for (const Command &c : commands())
        n += c.valid && c.apdu.ins == ins ? 1 : 0;
    return n;
}

Answer WbfFingerKey::enrollPoll()
{
    // With an empty script and autoFingerPolls < 0, the answer stays "waiting" forever.
    uint8_t state = kWaiting;
    if (!enrollScript_.empty()) {
        state = enrollScript_.front();
        enrollScript_.pop_front();
    } else if (cfg_.autoFingerPolls >= 0) {
        // Presses alternate with "waiting" until enough were accepted.
        if (pressesDone_ >= cfg_.autoPresses)
            state = kEnrolled;
        else if (idlePolls_++ % 2 == 0)
            state = kGoodFinger;
    }
    // Scripted presses count too, so an automatic run that follows a script continues from their
    // count.
    if (state == kGoodFinger)
        ++pressesDone_;
    if (endsEnrollment(state)) {
        activity_ = Activity::Idle;
        if (state == kEnrolled || state == 0xF1) {
            unsigned slot = 0;
            // store_ is ordered, so this finds the lowest free slot: with slots {0, 1, 3} it picks
            // 2.
            while (store_.count(slot))
                ++slot;
            // The key is already Idle here and no queued user ID is used up. For example, with
            // capacity 10 and slots 0–9 filled, slot 10 gives E9.
            if (slot >= cfg_.capacity)
                return answer({0xE9});
            if (userIds_.empty()) {
                store_[slot] = freshUserId();
            } else {
                store_[slot] = std::move(userIds_.front());
                userIds_.pop_front();
            }
        }
    }
    return answer({state});
}

Answer WbfFingerKey::verifyPoll()
{
    int step;
    if (!verifyScript_.empty()) {
        step = verifyScript_.front();
        verifyScript_.pop_front();
    } else if (cfg_.autoFingerPolls >= 0 && idlePolls_++ >= static_cast<unsigned>(cfg_.autoFingerPolls)) {
        step = kFirstEnrolled;
    } else {
        return answer({kVerifyWaiting});
    }
    // Any step, whether match or no match, ends the verification.
    activity_ = Activity::Idle;
    if (step == kFirstEnrolled)
        step = store_.empty() ? kNoMatchStep : static_cast<int>(store_.begin()->first);
    if (step == kNoMatchStep)
        return answer({kNoMatch});
    // Only a match overwrites matched_, so after a no-match FE 81 still returns the previous
    // match.
    matched_ = {static_cast<uint8_t>(step)};
    return answer({kMatched});
}

Answer WbfFingerKey::poll()
{
    switch (activity_) {
    case Activity::Enrolling:
        return enrollPoll();
    case Activity::Verifying:
        return verifyPoll();
    default:
        return answer({kNothingRunning});
    }
}

Answer WbfFingerKey::respond(const protosim::Apdu &a)
{
    if (a.cla != 0xFE)
        return status(0x6E00);
    switch (a.ins) {
    case 0x51: {
        // 4 version bytes, one 00, and 16 serial bytes, which makes 21 bytes.
        Bytes info(cfg_.version.begin(), cfg_.version.end());
        info.push_back(0x00);
        info.insert(info.end(), cfg_.serialNumber.begin(), cfg_.serialNumber.end());
        return answer(info);
    }
    case 0x71:
    case 0x80:
        // Scripts are kept, but the automatic counters restart for each operation.
        if (activity_ != Activity::Idle)
            return status(0x6985);
        activity_ = a.ins == 0x71 ? Activity::Enrolling : Activity::Verifying;
        idlePolls_ = 0;
        pressesDone_ = 0;
        return status(0x9000);
    case 0x74:
        // Succeeds even when nothing is running.
        activity_ = Activity::Idle;
        return status(0x9000);
    case 0x75:
        return poll();
    case 0x81:
        return answer(matched_);
    case 0x76: {
        // Any P1 other than 0x80 returns the count.
        if (a.p1 != 0x80)
            return answer({static_cast<uint8_t>(store_.size())});
        Bytes slots;
        for (const auto &s : store_)
            slots.push_back(static_cast<uint8_t>(s.first));
        return answer(slots);
    }
    case 0x7B: {
        // Concatenated in ascending slot order, with no separators or slot numbers.
        if (a.p1 == 0) {
            Bytes all;
            for (const auto &s : store_)
                all.insert(all.end(), s.second.begin(), s.second.end());
            return answer(all);
        }
        // P1 is the slot plus one, so P1 = 1 reads slot 0.
        auto it = store_.find(static_cast<unsigned>(a.p1 - 1));
        return it == store_.end() ? status(0x6A88) : answer(it->second);
    }
    case 0x73:
        if (a.p1 == 0) {
            store_.clear();
            return status(0x9000);
        }
        // erase returns the number of removed entries, so a missing slot gives 6A88.
        return store_.erase(static_cast<unsigned>(a.p1 - 1)) ? status(0x9000) : status(0x6A88);
    case 0x77:
        return status(0x9000);
    case 0x82: {
        // The data must be two equal halves: 8 bytes "AB CD AB CD" pass, 7 bytes always fail, and
        // empty data passes.
        const size_t half = a.data.size() / 2;
        const bool same = a.data.size() % 2 == 0 &&
                          std::equal(a.data.begin(), a.data.begin() + half, a.data.begin() + half, a.data.end());
        return status(same ? 0x9000 : 0x6A80);
    }
    default:
        return status(0x6D00);
    }
}

void UsbWbfKeyHandler::OnPacket(const std::vector<uint8_t> &data, usbsim::PacketPipeAdapter &adapter)
{
    Bytes body;
    const Answer a =
        protosim::wbfUnwrap(data.data(), data.size(), body) ? key_.handle(body.data(), body.size()) : status(0x6700);
    // A silent answer sends nothing back on the IN endpoint.
    if (!a.silent)
        adapter.QueueAnswer(protosim::wbfWrap(answerBytes(a)), true);
}

UsbWbfKey makeUsbWbfKey(ApduResponder &key)
{
    UsbWbfKey k;
    k.handler = std::make_shared<UsbWbfKeyHandler>(key);
    k.adapter = std::make_shared<usbsim::PacketPipeAdapter>(0x81, 0x02, 0, k.handler);
    return k;
}

}  // namespace keysim
