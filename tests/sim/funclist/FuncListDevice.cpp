/*
 * Implements a scripted simulated device and the plumbing that exposes it to DeviceIo as a user
 * device type. FuncListDevice keeps a step queue, a transfer log and connect bookkeeping under one
 * mutex, and its virtual operations are reached only through trampolines. The enumerate and
 * connect function pointers take no user argument, so a registration claims one of 32 global
 * slots, and the Enum and Connect trampolines built for that slot index find the device there.
 * Connect then hands out a heap SimHandle holding the device pointer, which the disconnect, send
 * and reset trampolines read. Destroying the registration deletes the type and frees the slot, so
 * it must go before its device.
 */
#include "funclist/FuncListDevice.h"

#include <cstring>
#include <utility>

namespace sim {

/* ---- Device ---------------------------------------------------------------- */

FuncListDevice::FuncListDevice(std::vector<std::string> paths) : paths_(std::move(paths)) {}

void FuncListDevice::answer(Bytes bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Answer steps carry DEVIO_RET_OK, and scriptedTransfer tells answers from failures only by
    // this code, so a send-only transfer never consumes an answer step.
    script_.push_back({DEVIO_RET_OK, std::move(bytes)});
}

void FuncListDevice::fail(int32_t devIoCode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // fail(DEVIO_RET_OK) queues the same step as answer({}), and a receive then returns an empty
    // answer.
    script_.push_back({devIoCode, {}});
}

void FuncListDevice::setPaths(std::vector<std::string> paths)
{
    std::lock_guard<std::mutex> lock(mutex_);
    paths_ = std::move(paths);
}

void FuncListDevice::setEnumResult(int32_t devIoCode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    enumResult_ = devIoCode;
}

void FuncListDevice::setConnectResult(int32_t devIoCode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    connectResult_ = devIoCode;
}

size_t FuncListDevice::pendingSteps() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return script_.size();
}

std::vector<Transfer> FuncListDevice::transfers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return transfers_;
}

void FuncListDevice::clearTransfers()
{
    std::lock_guard<std::mutex> lock(mutex_);
    transfers_.clear();
}

int FuncListDevice::openHandles() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return openHandles_;
}

std::string FuncListDevice::lastConnectPath() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastPath_;
}

bool FuncListDevice::lastConnectHadContext() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastHadContext_;
}

_deviceContext FuncListDevice::lastConnectContext() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastContext_;
}

int32_t FuncListDevice::enumerate(std::vector<std::string> &paths)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A set failure code is returned before paths is touched, so the caller's vector keeps its old
    // contents.
    if (enumResult_ != DEVIO_RET_OK)
        return enumResult_;
    paths = paths_;
    return DEVIO_RET_OK;
}

int32_t FuncListDevice::connect(const std::string &path, const _deviceContext *context)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A failing connect records no path or context and does not count a handle.
    if (connectResult_ != DEVIO_RET_OK)
        return connectResult_;
    lastPath_ = path;
    lastHadContext_ = context != nullptr;
    // With no context the stored copy is value-initialised, which is what lastConnectContext()
    // reports.
    lastContext_ = context ? *context : _deviceContext{};
    ++openHandles_;
    return DEVIO_RET_OK;
}

int32_t FuncListDevice::disconnect(const _deviceContext *)
{
    std::lock_guard<std::mutex> lock(mutex_);
    --openHandles_;
    return DEVIO_RET_OK;
}

int32_t FuncListDevice::scriptedTransfer(uint32_t direction, const uint8_t *data, uint64_t dataLength, Bytes &answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Transfer t{direction, {}};
    // A receive-only transfer, or one with null data, is logged with an empty sent vector. The
    // entry is logged even when the step that follows fails.
    if (direction != DEVCTX_RECEIVE_ONLY && data != nullptr)
        t.sent.assign(data, data + dataLength);
    transfers_.push_back(std::move(t));

    // A send-only transfer consumes only a leading failure step. A queued answer stays in place
    // for the receive that follows.
    if (direction == DEVCTX_SEND_ONLY) {
        if (!script_.empty() && script_.front().code != DEVIO_RET_OK) {
            int32_t code = script_.front().code;
            script_.pop_front();
            return code;
        }
        return DEVIO_RET_OK;
    }
    // Sending and receiving transfers arrive here only after the send part has been logged.
    if (script_.empty())
        return DEVIO_RET_COMMUNICATE_FAIL;
    Step step = std::move(script_.front());
    script_.pop_front();
    if (step.code != DEVIO_RET_OK)
        return step.code;
    answer = std::move(step.bytes);
    return DEVIO_RET_OK;
}

int32_t FuncListDevice::transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t,
                                 Bytes &answer)
{
    // A null context counts as a combined send and receive.
    uint32_t direction = context ? context->direction : DEVCTX_SEND_RECEIVE;
    return scriptedTransfer(direction, data, dataLength, answer);
}

int32_t FuncListDevice::reset()
{
    return DEVIO_RET_OK;
}

/* ---- Trampolines ------------------------------------------------------------- */

namespace {

// This caps how many registrations can exist at once. A 33rd finds no free slot.
constexpr int kSlots = 32;
std::mutex g_slotMutex;
FuncListDevice *g_slots[kSlots];

struct SimHandle {
    FuncListDevice *device;
};

// The pointer is used after the lock is released, so the registration and its device must outlive
// any call that is in flight.
FuncListDevice *slotDevice(int slot)
{
    std::lock_guard<std::mutex> lock(g_slotMutex);
    return g_slots[slot];
}

template <int Slot>
int32_t EnumTrampoline(void *, char *buffer, uint64_t *bufferLength, uint64_t *count)
{
    FuncListDevice *dev = slotDevice(Slot);
    if (dev == nullptr || bufferLength == nullptr || count == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    std::vector<std::string> paths;
    int32_t rc = dev->enumerate(paths);
    if (rc != DEVIO_RET_OK)
        return rc;
    // Each path takes its length plus a terminating NUL. For example, "sim0" and "sim1" need 5 + 5
    // = 10 bytes.
    uint64_t needed = 0;
    for (const auto &p : paths)
        needed += p.size() + 1;
    // A null buffer is a size query and returns OK. A buffer that is too short returns
    // BUFFER_TOO_SMALL. Both report the needed length and the path count.
    if (buffer == nullptr || *bufferLength < needed) {
        *bufferLength = needed;
        *count = paths.size();
        return buffer == nullptr ? DEVIO_RET_OK : DEVIO_RET_BUFFER_TOO_SMALL;
    }
    uint64_t off = 0;
    for (const auto &p : paths) {
        std::memcpy(buffer + off, p.c_str(), p.size() + 1);
        off += p.size() + 1;
    }
    *bufferLength = off;
    *count = paths.size();
    return DEVIO_RET_OK;
}

template <int Slot>
int32_t ConnectTrampoline(const char *path, _deviceContext *context, void **handleOut)
{
    FuncListDevice *dev = slotDevice(Slot);
    if (dev == nullptr || path == nullptr || handleOut == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    // Only after the device accepts the connect is a SimHandle allocated that binds the handle to
    // this slot's device.
    int32_t rc = dev->connect(path, context);
    if (rc != DEVIO_RET_OK)
        return rc;
    *handleOut = new SimHandle{dev};
    return DEVIO_RET_OK;
}

int32_t DisConnectTrampoline(void *handle, _deviceContext *context)
{
    if (handle == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    auto *h = static_cast<SimHandle *>(handle);
    int32_t rc = h->device->disconnect(context);
    // The handle is freed only when the device's disconnect succeeds. After a failure it stays
    // valid for another call.
    if (rc == DEVIO_RET_OK)
        delete h;
    return rc;
}

int32_t SendTrampoline(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint8_t *answer,
                       uint64_t *answerLength)
{
    if (handle == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    auto *h = static_cast<SimHandle *>(handle);
    // A null answerLength gives the device a capacity of 0.
    uint64_t capacity = answerLength ? *answerLength : 0;
    Bytes out;
    int32_t rc = h->device->transfer(context, data, dataLength, capacity, out);
    if (rc != DEVIO_RET_OK)
        return rc;
    // With no length pointer, only an empty answer can be reported as success.
    if (answerLength == nullptr)
        return out.empty() ? DEVIO_RET_OK : DEVIO_RET_ARGUMENTBAD;
    // The step has already been consumed, so the larger answer is lost. With capacity 2 and 4
    // answer bytes, *answerLength becomes 4 and BUFFER_TOO_SMALL is returned.
    if (out.size() > capacity || (!out.empty() && answer == nullptr)) {
        *answerLength = out.size();
        return DEVIO_RET_BUFFER_TOO_SMALL;
    }
    if (!out.empty())
        std::memcpy(answer, out.data(), out.size());
    *answerLength = out.size();
    return DEVIO_RET_OK;
}

int32_t ResetTrampoline(void *handle, void *, void *, void *)
{
    if (handle == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    return static_cast<SimHandle *>(handle)->device->reset();
}

// The pack expansion makes enums[i] and connects[i] the trampolines that call slotDevice(i). This
// is how a plain function pointer ends up bound to one slot.
template <int... I>
struct SlotTable {
    static constexpr DEV_ENUMDEVICE_FUNC enums[] = {EnumTrampoline<I>...};
    static constexpr DEV_CONNECT_FUNC connects[] = {ConnectTrampoline<I>...};
};
// These out-of-class definitions give the static constexpr arrays storage, because they are
// indexed at run time.
template <int... I>
constexpr DEV_ENUMDEVICE_FUNC SlotTable<I...>::enums[];
template <int... I>
constexpr DEV_CONNECT_FUNC SlotTable<I...>::connects[];

using Slots = SlotTable<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                        26, 27, 28, 29, 30, 31>;
// This keeps the trampoline table and kSlots the same length, so the slot_ index in the
// constructor stays inside both arrays.
static_assert(sizeof(Slots::enums) / sizeof(Slots::enums[0]) == kSlots, "one trampoline per slot");

}  // namespace

/* ---- Registration ---------------------------------------------------------- */

FuncListRegistration::FuncListRegistration(FuncListDevice &device, _DEV_DEVTYPE devType) : device_(device)
{
    {
        // The first free slot is claimed under the slot lock, so concurrent registrations never
        // share a slot.
        std::lock_guard<std::mutex> lock(g_slotMutex);
        for (int i = 0; i < kSlots; ++i) {
            if (g_slots[i] == nullptr) {
                g_slots[i] = &device;
                slot_ = i;
                break;
            }
        }
    }
    // When all slots are taken, no type is added. result_ stays a failure and the destructor does
    // nothing.
    if (slot_ < 0) {
        result_ = DEVIO_RET_DEVTYPE_INVALID;
        return;
    }
    // This probes 0x1000 to 0x1FFF for a code that GetUserDevFuncList reports as invalid. If none
    // qualifies, devType stays 0 and is passed on as it is.
    if (devType == 0) {
        // A code that no row bears yet.
        for (_DEV_DEVTYPE candidate = 0x1000; candidate < 0x2000; ++candidate) {
            if (DeviceIo_GetUserDevFuncList(candidate, nullptr) == DEVIO_RET_DEVTYPE_INVALID) {
                devType = candidate;
                break;
            }
        }
    }
    // The list is kept in a member, so the pointer handed to DeviceIo stays valid while the
    // registration lives.
    list_ = {Slots::enums[slot_], Slots::connects[slot_], DisConnectTrampoline, SendTrampoline, ResetTrampoline};
    result_ = DeviceIo_AddUserDeviceType(devType, &list_);
    // devType_ is set only on success, so a failed registration's element() carries type 0.
    if (result_ == DEVIO_RET_OK)
        devType_ = devType;
}

FuncListRegistration::~FuncListRegistration()
{
    // The type is deleted before the slot is cleared. The trampolines are therefore unregistered
    // while slotDevice can still find the device.
    if (result_ == DEVIO_RET_OK)
        DeviceIo_DeleteUserDeviceType(devType_);
    if (slot_ >= 0) {
        std::lock_guard<std::mutex> lock(g_slotMutex);
        g_slots[slot_] = nullptr;
    }
}

_DEV_ENUM_ELEMENT FuncListRegistration::element(size_t index) const
{
    _DEV_ENUM_ELEMENT el{};
    el.devType = devType_;
    std::vector<std::string> paths;
    // A failing enumerate or an index past the paths leaves the path empty. strncpy stops one byte
    // short, so the zeroed last byte keeps the path terminated.
    if (device_.enumerate(paths) == DEVIO_RET_OK && index < paths.size())
        std::strncpy(el.path, paths[index].c_str(), sizeof(el.path) - 1);
    return el;
}

}  // namespace sim
