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
 * Scripted faults apply to the next command(s): stalled CBW writes, stalled
 * status reads, a CSW with another tag, a bad signature or a short length.
 */
#ifndef COSAPI_SIM_USB_BULK_ONLY_H
#define COSAPI_SIM_USB_BULK_ONLY_H

#include <deque>
#include <functional>

#include "usb/UsbSim.h"

namespace usbsim {

class ScsiTarget {
public:
    static constexpr int kHold = -1;
    virtual ~ScsiTarget() = default;
    virtual int OnCommand(uint8_t lun, const std::vector<uint8_t> &cdb, const std::vector<uint8_t> &dataOut,
                          uint32_t dataInLength, std::vector<uint8_t> &dataIn) = 0;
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
    explicit BulkOnlyAdapter(std::shared_ptr<ScsiTarget> target, uint8_t inEndpoint = 0x81, uint8_t outEndpoint = 0x02,
                             size_t maxPacket = 512);

    std::vector<CbwRecord> Commands() const;
    int ClearHaltCount() const;

    void StallNextCbw(int times);
    void StallNextStatus(int times);
    void WrongTagOnNextStatus();
    void BadSignatureOnNextStatus();
    void ShortNextStatus(size_t length);
    /* Sends the data phase and status of a held command (status as given). */
    void ReleaseHeld(const std::vector<uint8_t> &dataIn, uint8_t status);

    Outcome OnOut(uint8_t endpoint, const std::vector<uint8_t> &data) override;
    Outcome OnIn(uint8_t endpoint, size_t maxLength, std::vector<uint8_t> &out) override;
    void OnClearHalt(uint8_t endpoint) override;

private:
    void ExecuteLocked();
    void QueueStatusLocked(uint8_t status);

    std::shared_ptr<ScsiTarget> target_;
    uint8_t in_, out_;
    size_t maxPacket_;
    mutable std::recursive_mutex mutex_;
    std::vector<CbwRecord> commands_;
    bool collecting_ = false; /* data-out phase in progress */
    bool held_ = false;
    struct Segment {
        std::vector<uint8_t> bytes;
        bool status;
    };
    std::deque<Segment> segments_;
    int stallCbw_ = 0, stallStatus_ = 0, clearHalts_ = 0;
    bool wrongTag_ = false, badSignature_ = false;
    size_t shortStatus_ = 0;
};

}  // namespace usbsim

#endif
