/*
 * Which connection runs an operation across calls on a device, and the record of the device
 * behind a handle on each transport that keeps one.
 */
#include "DeviceOperation.h"

#include "DeviceClock.h"
#include "DeviceIo.h"
#include "DeviceRecord.h"
#include "Hid.h"
#include "ScsiGeneric.h"
#include "SerialComm.h"
#include "UsbWbf.h"

// A connection is let through when nothing runs, when it owns the operation and has not left it,
// or when it holds the Ending. An owner that left is refused like any other connection.
int32_t DeviceOperation::admit(const void *connection)
{
    /* The exchange path of a device that runs nothing: one flag. */
    if (!running_.load(std::memory_order_relaxed))
        return DEVIO_RET_OK;
    if (owner_ != nullptr && owner_ == connection && !leftByOwner())
        return DEVIO_RET_OK;
    if (ender_ != nullptr && ender_ == connection)
        return DEVIO_RET_OK;
    return DEVIO_RET_DEV_OTHER_OPERATION;
}

// running_ is stored last, with release, so a thread that reads it true sees the fields set above.
// For example, a verification begun at 1000 ms gets endsAtMs_ 61000.
void DeviceOperation::begin(const void *connection, Kind kind, int64_t limitMs, uint32_t family)
{
    owner_ = connection;
    kind_ = kind;
    family_ = family;
    endsAtMs_ = DeviceClock_NowMs() + limitMs;
    left_.store(nullptr, std::memory_order_relaxed);
    running_.store(true, std::memory_order_release);
}

// running_ is cleared first, so readers of the flag who do not hold the Hold stop trusting the
// fields before they are reset.
void DeviceOperation::end()
{
    running_.store(false, std::memory_order_release);
    owner_ = nullptr;
    kind_ = NONE;
    family_ = 0;
    left_.store(nullptr, std::memory_order_relaxed);
}

void DeviceOperation::leftBy(const void *connection)
{
    left_.store(connection, std::memory_order_release);
}

bool DeviceOperation::leftByOwner() const
{
    return owner_ != nullptr && left_.load(std::memory_order_acquire) == owner_;
}

DeviceOperation::Kind DeviceOperation::of(const void *connection) const
{
    if (!running() || owner_ == nullptr || owner_ != connection || leftByOwner())
        return NONE;
    return kind_;
}

bool DeviceOperation::owes(int64_t nowMs) const
{
    return running() && nowMs < endsAtMs_;
}

// For the owner this is true only once it has left. For any other connection it is also true once
// the clock reaches endsAtMs_, such as 61000 for an operation begun at 1000.
bool DeviceOperation::pastLimitFor(const void *connection) const
{
    return running() && (leftByOwner() || (owner_ != connection && DeviceClock_NowMs() >= endsAtMs_));
}

// Each transport's lookup is tried in turn and the first non-null record is returned. The last
// lookup's answer, null included, is the result.
DeviceRecord *DeviceIo_Inner_RecordOf(const void *deviceHandle)
{
    if (DeviceRecord *disk = MassStorage_DiskRecordOf(deviceHandle))
        return disk;
    if (DeviceRecord *port = SerialComm_LinkOf(deviceHandle).record)
        return port;
    void *handle = const_cast<void *>(deviceHandle);
    if (DeviceRecord *hid = Hid_Inner_DeviceRecord(handle))
        return hid;
    return UsbWbf_Inner_DeviceRecord(handle);
}
