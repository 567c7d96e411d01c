/*
 * Test rigs for USB transfers under a call bound: a device model that
 * stands in front of a simulated device and holds or fails the host's
 * transfers, and a late release that lets a held device go after a while.
 */
#ifndef COSAPI_TESTS_USB_BOUND_RIGS_H
#define COSAPI_TESTS_USB_BOUND_RIGS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "COSAPI.h"
#include "COSAPI_Ops.h"
#include "CutAfterTheWrite.h"
#include "usb/UsbSim.h"

namespace usbbound {

// A verification against a list of slots 0 to 149: a message of several
// HID reports.
inline uint32_t verifyAgainst150Slots(void *h, _deviceContext *ctx)
{
    std::vector<_COSAPI_FPRecord> slots(150);
    for (uint64_t i = 0; i < slots.size(); ++i)
        COSAPI_InitFPRecord_Index(&slots[i], i);
    _COSAPI_VerifyFPMessage verify;
    COSAPI_InitVerifyFPMessage(&verify);
    verify.type = VERIFY_BY_LIST;
    verify.records = slots.data();
    verify.recordCount = slots.size();
    return COSAPI_VerifyFP(h, ctx, &verify);
}

// Runs fn once `after` has passed, unless it is destroyed first.
class LateRelease {
public:
    LateRelease(std::chrono::milliseconds after, std::function<void()> fn)
        : thread_([this, after, fn] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (ended_.wait_for(lock, after, [this] { return cancelled_; }))
                  return;
              fired_ = true;
              lock.unlock();
              fn();
          })
    {}
    ~LateRelease()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }
    LateRelease(const LateRelease &) = delete;
    LateRelease &operator=(const LateRelease &) = delete;

    bool fired() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool cancelled_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// A USB device in front of another that can stop taking the host's OUT
// transfers (they stay pending), keep its IN answers back, run a hook as it
// takes an OUT transfer, and fail one transfer with an I/O error.
class Gate : public usbsim::UsbDeviceModel {
public:
    explicit Gate(std::shared_ptr<usbsim::UsbDeviceModel> device) : device_(std::move(device)) {}

    // Takes `n` more OUT transfers, then leaves the others pending.
    void takeThenHold(size_t n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outLeft_ = n;
        holdingOut_ = true;
    }
    void holdAnswers()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inLeft_ = 0;
        holdingIn_ = true;
    }
    // While answers are held, lets the next `n` IN transfers that bring
    // data through (the reports of one answer, the trailing one included),
    // then holds again.
    void passAnswers(size_t n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inLeft_ = n;
    }
    // The next OUT (or IN) transfer runs `hook` and fails with an I/O error
    // (a protocol error on the bus); the transfers after it are held or
    // taken as set.
    void failNextOut(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failOut_ = true;
        failHook_ = std::move(hook);
    }
    void failNextIn(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failIn_ = true;
        failHook_ = std::move(hook);
    }
    void onTaken(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onTaken_ = std::move(hook);
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdingOut_ = false;
        holdingIn_ = false;
        inLeft_ = 0;
    }
    // OUT transfers the device behind took.
    size_t taken() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return taken_;
    }
    // An OUT transfer came while the gate held them (it was left pending).
    bool heldOut() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return heldOut_;
    }

    usbsim::Outcome OnOut(uint8_t endpoint, const std::vector<uint8_t> &data) override
    {
        if (failedOnce(failOut_))
            return usbsim::Outcome::Error;
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (holdingOut_) {
                if (outLeft_ == 0) {
                    heldOut_ = true;
                    return usbsim::Outcome::Pending;
                }
                --outLeft_;
            }
            ++taken_;
            hook = onTaken_;
        }
        if (hook)
            hook();
        return device_->OnOut(endpoint, data);
    }
    usbsim::Outcome OnIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t> &out) override
    {
        if (failedOnce(failIn_))
            return usbsim::Outcome::Error;
        if (holdingIn_) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (inLeft_ == 0)
                return usbsim::Outcome::Pending;
            const usbsim::Outcome outcome = device_->OnIn(endpoint, maxLength, out);
            if (outcome != usbsim::Outcome::Pending && !out.empty())
                --inLeft_;
            return outcome;
        }
        return device_->OnIn(endpoint, maxLength, out);
    }
    void OnClearHalt(uint8_t endpoint) override { device_->OnClearHalt(endpoint); }

private:
    // The transfer is the one set to fail: runs the hook and clears the mark.
    bool failedOnce(bool &failNext)
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failNext)
                return false;
            failNext = false;
            hook.swap(failHook_);
        }
        if (hook)
            hook();
        return true;
    }

    std::shared_ptr<usbsim::UsbDeviceModel> device_;
    mutable std::mutex mutex_;
    bool holdingOut_ = false;
    size_t outLeft_ = 0;
    size_t taken_ = 0;
    std::function<void()> onTaken_;
    bool failOut_ = false;
    bool failIn_ = false;
    std::function<void()> failHook_;
    bool heldOut_ = false;
    std::atomic<bool> holdingIn_{false};
    size_t inLeft_ = 0; /* IN transfers with data let through while answers are held */
};

// Makes a cut call (under a short bound) while arm() has set the gate to
// hold what the call waits for (its answer, the rest of its message): made
// again while the device behind took nothing of the call's message, as when
// the bound passed before the first transfer went out
// (writecut::CutAfterTheWrite). True once it took some.
template <typename Arm, typename Cut>
bool cutAfterTheWrite(Gate &gate, Arm arm, Cut cut)
{
    size_t before = 0;
    return writecut::CutAfterTheWrite(
        [&gate, &before, &arm] {
            before = gate.taken();
            arm();
        },
        cut, [&gate, &before] { return gate.taken() > before; }, [] {});
}

}  // namespace usbbound

#endif
