/*
 * Scripted devices behind the transport function list.
 *
 * A test derives from (or uses directly) sim::FuncListDevice and registers it
 * as a user device type with sim::FuncListRegistration. Everything above the
 * transport (senders, framers, API objects, the flat functions) then talks to
 * the object exactly as it would talk to a real transport: each
 * DeviceIo_SendCmd_Ex call on a handle of that type arrives in transfer()
 * with the bytes the transport would put on the wire.
 *
 *   sim::FuncListDevice dev;                     // lists one path, "sim0"
 *   sim::FuncListRegistration reg(dev);          // picks a free type code
 *   dev.answer({0x90, 0x00});                    // next receiving transfer
 *   _DEV_ENUM_ELEMENT el = reg.element();        // type + first path
 *   void *h = nullptr;
 *   DeviceIo_Connect_Ex(&el, nullptr, &h);
 *   ...                                          // DeviceIo_SendCmd_Ex(h, ...)
 *   dev.transfers();                             // what was sent, in order
 *
 * Script semantics of the default transfer():
 *   - direction DEVCTX_SEND_ONLY: the data is recorded; if the next step is a
 *     fail() step it is consumed and its code returned, otherwise DEVIO_RET_OK
 *     with answer length 0 and no step consumed;
 *   - direction DEVCTX_RECEIVE_ONLY: nothing is recorded as sent; the next
 *     step is consumed: answer() bytes are copied out, fail() returns its code;
 *   - any other direction or a null context: send, then receive as above;
 *   - a receive with an empty script returns DEVIO_RET_COMMUNICATE_FAIL;
 *   - answer bytes larger than the caller's buffer give
 *     DEVIO_RET_BUFFER_TOO_SMALL with the needed length (the step is consumed).
 * Override transfer() for a device that computes its answers.
 *
 * The device object must outlive its registration and every handle opened
 * through it. All methods are thread-safe.
 */
#ifndef COSAPI_SIM_FUNCLIST_DEVICE_H
#define COSAPI_SIM_FUNCLIST_DEVICE_H

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceIo.h"

namespace sim {

using Bytes = std::vector<uint8_t>;

/* One transfer as the device saw it. */
struct Transfer {
    uint32_t direction;  // the context's direction (DEVCTX_SEND_RECEIVE for a null context)
    Bytes sent;          // empty for receive-only transfers
};

class FuncListDevice {
public:
    explicit FuncListDevice(std::vector<std::string> paths = {"sim0"});
    virtual ~FuncListDevice() = default;
    FuncListDevice(const FuncListDevice &) = delete;
    FuncListDevice &operator=(const FuncListDevice &) = delete;

    /* ---- Scripting -------------------------------------------------------- */
    void answer(Bytes bytes);      // next receiving transfer returns these bytes
    void fail(int32_t devIoCode);  // next transfer returns this code
    void setPaths(std::vector<std::string> paths);
    void setEnumResult(int32_t devIoCode);     // enumerate() fails with this code (0: lists the paths)
    void setConnectResult(int32_t devIoCode);  // connect() fails with this code (0: succeeds)
    size_t pendingSteps() const;

    /* ---- Observation ------------------------------------------------------ */
    std::vector<Transfer> transfers() const;
    void clearTransfers();
    int openHandles() const;  // connects minus disconnects
    std::string lastConnectPath() const;
    bool lastConnectHadContext() const;
    _deviceContext lastConnectContext() const;  // zeroed when the connect had none

    /* ---- Operations (called through the function list) ------------------- */
    virtual int32_t enumerate(std::vector<std::string> &paths);
    virtual int32_t connect(const std::string &path, const _deviceContext *context);
    virtual int32_t disconnect(const _deviceContext *context);
    /* One DeviceIo_SendCmd_Ex. `answer` arrives empty; `answerCapacity` is the
       caller's buffer size. Return a DEVIO_RET_ code; on success the bytes
       left in `answer` are copied out (too many: BUFFER_TOO_SMALL). */
    virtual int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                             uint64_t answerCapacity, Bytes &answer);
    virtual int32_t reset();

protected:
    /* The default script, usable from an overriding transfer(). */
    int32_t scriptedTransfer(uint32_t direction, const uint8_t *data, uint64_t dataLength, Bytes &answer);

    mutable std::mutex mutex_;

private:
    struct Step {
        int32_t code;
        Bytes bytes;
    };
    std::vector<std::string> paths_;
    std::deque<Step> script_;
    std::vector<Transfer> transfers_;
    int32_t enumResult_ = 0;
    int32_t connectResult_ = 0;
    int openHandles_ = 0;
    std::string lastPath_;
    bool lastHadContext_ = false;
    _deviceContext lastContext_{};

    friend struct FuncListAccess;
};

/*
 * Registers a device as a user device type for the lifetime of this object.
 * With devType 0 a free code (from 0x1000 up) is picked; a test that needs a
 * particular code (e.g. one with a device family, such as 0x28) passes it.
 * The type is deleted again on destruction. ok() tells whether the
 * registration succeeded (at most 22 user types fit in the table).
 */
class FuncListRegistration {
public:
    explicit FuncListRegistration(FuncListDevice &device, _DEV_DEVTYPE devType = 0);
    ~FuncListRegistration();
    FuncListRegistration(const FuncListRegistration &) = delete;
    FuncListRegistration &operator=(const FuncListRegistration &) = delete;

    bool ok() const { return result_ == DEVIO_RET_OK; }
    int32_t result() const { return result_; }
    _DEV_DEVTYPE devType() const { return devType_; }
    /* The function list installed for this device (trampolines). */
    const _DEV_FUNC_LIST &funcList() const { return list_; }
    /* An enumeration element for this type and the device's index-th path. */
    _DEV_ENUM_ELEMENT element(size_t index = 0) const;

private:
    FuncListDevice &device_;
    _DEV_DEVTYPE devType_ = 0;
    int slot_ = -1;
    int32_t result_ = DEVIO_RET_UNKOWN;
    _DEV_FUNC_LIST list_{};
};

}  // namespace sim

#endif
