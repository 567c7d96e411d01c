/* A connection over a built-in transport with a step of the test between two of its exchanges, and
 * another connection's call made in that step: the rows of exchanges that depend on each other. */
#ifndef COSAPI_TESTS_STEPPEDTRANSPORT_H
#define COSAPI_TESTS_STEPPEDTRANSPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "DeviceIo.h"
#include "OwnThreadCall.h"
#include "common/COSCommon.h"
#include "flat/COSAPI_Connect.h"

namespace stepped {

/* The user device type the stepped transport is registered as. */
constexpr _DEV_DEVTYPE kSteppedType = 0x3E;

/*
 * The built-in transport of one device type, registered again as a user
 * type whose send operation is the built-in one with a step of the test
 * between two exchanges: once an exchange whose sent bytes the test names
 * has been made, the step runs before the next transfer that writes
 * (another command, not the read of the named one's answer), or it runs
 * before the transfer that the test names; once, on the thread that makes
 * the exchanges. What held the device over the named
 * exchange (its write and the read of its answer) has let go by then;
 * whatever the library holds over the exchanges of one call still holds.
 * The device's record is the device's, not the transport list's, so a
 * connection made over this transport and one made with COSAPI_Connect
 * share it.
 *
 * One at a time in a process.
 */
class SteppedTransport {
public:
    using Match = std::function<bool(const uint8_t *data, uint64_t length)>;

    explicit SteppedTransport(const _DEV_FUNC_LIST &builtIn) : list_(builtIn), original_(builtIn.sendCmd)
    {
        list_.enumDevice = nullptr;
        list_.sendCmd = &SteppedTransport::sendCmd;
        active() = this;
        ok_ = DeviceIo_AddUserDeviceType(kSteppedType, &list_) == DEVIO_RET_OK;
    }
    ~SteppedTransport()
    {
        DeviceIo_DeleteUserDeviceType(kSteppedType);
        active() = nullptr;
    }
    SteppedTransport(const SteppedTransport &) = delete;
    SteppedTransport &operator=(const SteppedTransport &) = delete;

    bool ok() const { return ok_; }

    /* Connects to the device at path as cosType, as COSAPI_Connect does
     * (the family's initialisation included), over this transport; context
     * is the caller's transfer block (line settings on a serial line). */
    uint32_t connect(_COSAPI_COSTYPE cosType, const std::string &path, void **handle, _deviceContext *context = nullptr)
    {
        _DEV_ENUM_ELEMENT element;
        std::memset(&element, 0, sizeof element);
        element.devType = kSteppedType;
        std::strncpy(element.path, path.c_str(), sizeof element.path - 1);
        void *devHandle = nullptr;
        const int32_t io = DeviceIo_Connect_Ex(&element, context, &devHandle);
        if (io != DEVIO_RET_OK)
            return COSCommon_DeviceIoRetConvert(io);
        return COSAPI_Inner_ConnectDevice(devHandle, context, cosType, handle);
    }

    /* Once an exchange whose sent bytes `match` accepts has been made,
     * `step` runs before the next transfer that writes. */
    void after(Match match, std::function<void()> step) { arm(std::move(match), std::move(step), false); }
    /* `step` runs before the next transfer whose bytes `match` accepts. */
    void before(Match match, std::function<void()> step) { arm(std::move(match), std::move(step), true); }
    /* The step has run. */
    bool stepped() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return stepped_;
    }

private:
    static SteppedTransport *&active()
    {
        static SteppedTransport *transport = nullptr;
        return transport;
    }

    void arm(Match match, std::function<void()> step, bool beforeTheMatch)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        match_ = std::move(match);
        step_ = std::move(step);
        beforeTheMatch_ = beforeTheMatch;
        matched_ = stepped_ = false;
    }

    /* The step, when it is due before this transfer; empty otherwise. */
    std::function<void()> stepBefore(const _deviceContext *context, const uint8_t *data, uint64_t length)
    {
        const bool writes = context == nullptr || context->direction != DEVCTX_RECEIVE_ONLY;
        std::lock_guard<std::mutex> guard(mutex_);
        if (!step_ || stepped_)
            return nullptr;
        const bool due = beforeTheMatch_ ? data != nullptr && match_(data, length) : matched_ && writes;
        if (!due)
            return nullptr;
        stepped_ = true;
        return std::move(step_);
    }
    void look(const uint8_t *data, uint64_t length)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (step_ && !beforeTheMatch_ && !matched_ && data != nullptr && match_(data, length))
            matched_ = true;
    }

    static int32_t sendCmd(void *handle, _deviceContext *context, const uint8_t *data, uint64_t length, uint8_t *answer,
                           uint64_t *answerLength)
    {
        SteppedTransport *self = active();
        if (std::function<void()> step = self->stepBefore(context, data, length))
            step();
        self->look(data, length);
        return self->original_(handle, context, data, length, answer, answerLength);
    }

    _DEV_FUNC_LIST list_;
    DEV_SENDCMD_FUNC original_;
    bool ok_ = false;
    mutable std::mutex mutex_;
    Match match_;
    std::function<void()> step_;
    bool beforeTheMatch_ = false;
    bool matched_ = false;
    bool stepped_ = false;
};

/* The bound of the call another connection makes in the step. It decides
 * nothing but how long that call waits for a transaction that holds the
 * device: a call that meets none goes ahead at once. */
constexpr uint64_t kMeanwhileBoundMs = 300;

/* How long a test waits for a call on a thread of its own to answer: one
 * that waits for a transaction answers at its bound, one that meets none
 * within milliseconds, so no loaded machine reaches it. A call still
 * waiting then waits without its bound. */
constexpr uint64_t kAnswerLimitMs = 20000;

/* Another connection's call, made while the step runs: on a thread of its
 * own under a call bound of kMeanwhileBoundMs, waited for; its code. While
 * the connection of the step holds the device over its exchanges, the call
 * waits for it until the bound passes (COSAPI_RET_DEV_TIMEOUT, nothing
 * sent); otherwise it reaches the device between that connection's
 * exchanges. A call still waiting after kAnswerLimitMs waits without its
 * bound for what the step's own thread holds, which only that thread's
 * leaving the step lets go: the test names it and ends the program, as
 * nothing can join that call any more. */
inline uint32_t callMeanwhile(const std::function<uint32_t()> &call)
{
    ownthread::Call other(kMeanwhileBoundMs, call);
    if (!other.answeredWithin(kAnswerLimitMs)) {
        ADD_FAILURE() << "another connection's call under a bound of " << ownthread::inSeconds(kMeanwhileBoundMs)
                      << " was still waiting after " << ownthread::inSeconds(kAnswerLimitMs)
                      << " behind the transaction of the step's connection";
        std::abort();  // the call waits for this thread: it cannot be joined
    }
    return other.code();
}

/* Matches an SCSI envelope (command block length, command block, data)
 * whose command block begins with `head`. */
inline SteppedTransport::Match commandBlock(const std::vector<uint8_t> &head)
{
    const std::string want(head.begin(), head.end());
    return [want](const uint8_t *data, uint64_t length) {
        return length > want.size() && data[0] >= want.size() && std::memcmp(data + 1, want.data(), want.size()) == 0;
    };
}

/* Matches the bytes of an exchange that hold these anywhere (an APDU's
 * header inside a transport's message). */
inline SteppedTransport::Match containing(const std::vector<uint8_t> &bytes)
{
    return [bytes](const uint8_t *data, uint64_t length) {
        return length >= bytes.size() && std::search(data, data + length, bytes.begin(), bytes.end()) != data + length;
    };
}

}  // namespace stepped

#endif
