/*
 * Device-side adapter for USB mass storage, bulk-only transport: command
 * block wrappers (CBW) on the bulk OUT endpoint, the data phase, and the
 * command status wrapper (CSW) on the bulk IN endpoint.
 *
 * A ScsiTarget executes each command: it receives the LUN, the CDB and the
 * data-out payload, fills the data-in bytes (what it fills is what the
 * device sends, shorter or longer than asked) and returns the CSW status
 * (0 passed, 1 failed, 2 phase error). A target may return kHold to keep the
 * data phase and the status back until ReleaseHeld() is called.
 *
 * The device answers in order, as one that works through its commands one
 * after the other: what it still owes of a command (data, status) goes out
 * before anything of a later one, also when the host has given up waiting
 * for it. Only the class's reset request (Bulk-Only Mass Storage Reset)
 * drops what it owes, together with a half-received command and what the
 * target owes (ScsiTarget::OnReset); the halts of its endpoints clear on
 * the host's CLEAR_FEATURE(ENDPOINT_HALT), as any endpoint's do.
 *
 * Scripted faults apply to the next command(s): stalled CBW writes, stalled
 * status reads, a CSW with another tag, a bad signature or a short length,
 * a data-in phase or a status kept back until a point in time (or for ever),
 * a command block or a data-out phase not taken until a point in time (or
 * for ever), a data-in phase that stops with the IN endpoint halted, and a
 * device that stalls or ignores the reset request. A test can also run a
 * step of its own at a scripted moment (the status of a data-out command
 * going out, the reset being accepted), such as moving its clock on.
 */
#ifndef COSAPI_SIM_USB_BULK_ONLY_H
#define COSAPI_SIM_USB_BULK_ONLY_H

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "usb/UsbSim.h"

namespace usbsim {

class ScsiTarget {
public:
    static constexpr int kHold = -1;
    virtual ~ScsiTarget() = default;
    virtual int OnCommand(uint8_t lun, const std::vector<uint8_t> &cdb, const std::vector<uint8_t> &dataOut,
                          uint32_t dataInLength, std::vector<uint8_t> &dataIn) = 0;
    /* The host reset the device: what the target still owed it is dropped. */
    virtual void OnReset() {}
};

/* A target made of a function. */
class FunctionTarget : public ScsiTarget {
public:
    using Fn = std::function<int(uint8_t, const std::vector<uint8_t> &, const std::vector<uint8_t> &, uint32_t,
                                 std::vector<uint8_t> &)>;
    explicit FunctionTarget(Fn fn) : fn_(std::move(fn)) {}
    int OnCommand(uint8_t lun, const std::vector<uint8_t> &cdb, const std::vector<uint8_t> &dataOut,
                  uint32_t dataInLength, std::vector<uint8_t> &dataIn) override
    {
        return fn_(lun, cdb, dataOut, dataInLength, dataIn);
    }

private:
    Fn fn_;
};

struct CbwRecord {
    std::vector<uint8_t> raw; /* the 31 bytes as received */
    uint32_t tag = 0;
    uint32_t dataLength = 0;
    uint8_t flags = 0;
    uint8_t lun = 0;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> dataOut;
};

class BulkOnlyAdapter : public UsbDeviceModel {
public:
    using Clock = std::chrono::steady_clock;
    /* A test's step run at a scripted moment, on the device's side, under its lock: it must not call the adapter. */
    using Moment = std::function<void()>;
    /* A phase held with this release time is held until ReleaseHeldPhases() or a reset. */
    static constexpr Clock::time_point kNever = Clock::time_point::max();

    /* How the device meets the reset request. */
    enum class ResetAnswer {
        Accept, /* drops what it owes and completes the request */
        Stall,  /* stalls the request and keeps what it owes */
        Ignore, /* leaves the request unanswered (the host's time-out ends it) */
    };

    explicit BulkOnlyAdapter(std::shared_ptr<ScsiTarget> target, uint8_t inEndpoint = 0x81, uint8_t outEndpoint = 0x02,
                             size_t maxPacket = 512, uint8_t interfaceNumber = 0);

    std::vector<CbwRecord> Commands() const;
    int ClearHaltCount() const;
    /* What the host did to the device, in order: "cbw <tag>", "reset",
     * "clear-halt <endpoint in hex>" (a reset is listed whether or not the
     * device accepted it). */
    std::vector<std::string> Events() const;
    /* The setup packets of the reset requests, as they arrived. */
    std::vector<std::vector<uint8_t>> ResetRequests() const;

    void StallNextCbw(int times);
    void StallNextStatus(int times);
    void WrongTagOnNextStatus();
    void BadSignatureOnNextStatus();
    void ShortNextStatus(size_t length);
    /* Sends the data phase and status of a command its target held (status as given). */
    void ReleaseHeld(const std::vector<uint8_t> &dataIn, uint8_t status);

    /* The next command with a data-in phase keeps its data and its status
     * back until `release` (kNever: until ReleaseHeldPhases()). */
    void HoldNextDataIn(Clock::time_point release = kNever);
    /* The next command with a data-out phase takes its data and keeps its
     * status back until `release`. */
    void HoldNextDataOutStatus(Clock::time_point release = kNever);
    /* The OUT endpoint takes nothing from the next command block on (the
     * host's write waits, as on a device that does not take packets) until
     * `release` (kNever: until ReleaseHeldPhases() or a reset); then it
     * takes what comes next. */
    void HoldNextCommandBlock(Clock::time_point release = kNever);
    /* The next command with a data-out phase has its command block taken,
     * and then the OUT endpoint takes nothing until `release` (kNever: until
     * ReleaseHeldPhases() or a reset). */
    void HoldNextDataOut(Clock::time_point release = kNever);
    /* Every phase held until a point in time goes out now, and the OUT
     * endpoint takes packets again. */
    void ReleaseHeldPhases();
    /* The next data-in phase stops after `bytes` bytes with the IN endpoint
     * halted; the rest of it is dropped, and once the host has cleared the
     * halt the status follows (how a device ends a data-in phase early). */
    void StallNextDataInAfter(size_t bytes);
    /* A hold or a stall scripted for the next command (HoldNext...,
     * StallNextDataInAfter) waits for it: no command has met it yet. */
    bool NextCommandScriptWaiting() const;
    /* The holds and the stall that no command has met yet are taken back. */
    void CallOffNextCommandScript();
    void SetResetAnswer(ResetAnswer answer);
    /* `step` runs once, as the status of the next command with a data-out
     * phase has gone out to the host. */
    void AtNextDataOutStatus(Moment step);
    /* `step` runs once, as the device accepts the next reset request (before
     * the host sees the request completed). */
    void AtNextResetAccepted(Moment step);

    Outcome OnOut(uint8_t endpoint, const std::vector<uint8_t> &data) override;
    Outcome OnIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t> &out) override;
    void OnClearHalt(uint8_t endpoint) override;
    Outcome OnControl(const std::vector<uint8_t> &setup, const std::vector<uint8_t> &dataOut,
                      std::vector<uint8_t> &dataIn) override;

private:
    /* Bytes the device owes the host, in the order it sends them. */
    struct Segment {
        std::vector<uint8_t> bytes;
        bool status = false;
        uint32_t tag = 0;
        bool awaitingTarget = false;                          /* the target held the command: ReleaseHeld() fills it */
        Clock::time_point release = Clock::time_point::min(); /* held until then */
        bool haltAfter = false;                               /* the IN endpoint halts once these bytes are out */
        Moment whenSent;                                      /* runs once these bytes are out */
    };

    void ExecuteLocked(const CbwRecord &cbw);
    Segment StatusLocked(uint32_t tag, uint8_t status, Clock::time_point release);
    bool DeliverableLocked(const Segment &segment) const;
    void EventLocked(std::string event);

    std::shared_ptr<ScsiTarget> target_;
    uint8_t in_, out_;
    size_t maxPacket_;
    uint8_t interface_;
    mutable std::recursive_mutex mutex_;
    std::vector<CbwRecord> commands_;
    bool collecting_ = false; /* data-out phase in progress */
    std::deque<Segment> segments_;
    int stallCbw_ = 0, stallStatus_ = 0, clearHalts_ = 0;
    bool wrongTag_ = false, badSignature_ = false;
    size_t shortStatus_ = 0;
    std::optional<Clock::time_point> holdDataIn_, holdDataOutStatus_, holdCbw_, holdDataOut_;
    Clock::time_point outClosedUntil_ = Clock::time_point::min(); /* the OUT endpoint takes nothing until then */
    std::optional<size_t> stallDataInAfter_;
    ResetAnswer resetAnswer_ = ResetAnswer::Accept;
    Moment atDataOutStatus_, atResetAccepted_;
    std::vector<std::string> events_;
    std::vector<std::vector<uint8_t>> resets_;
};

}  // namespace usbsim

#endif
