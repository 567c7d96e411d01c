/*
 * What this process keeps of one device beyond any one connection to it: the lock over its
 * exchanges and whatever a command cut short left owed on it, found by the device's identity.
 */
#ifndef COSAPI_DEVICERECORD_H
#define COSAPI_DEVICERECORD_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "BoundedRecursiveMutex.h"
#include "DeviceOperation.h"

/* One connection to a device, as what it leaves on the device's record sees
 * it: a connection opened after the one that left a debt was closed may take
 * the debt on for a shorter time than one that was open already. */
struct DeviceConnection {
    /* Its opening's place among the transport's openings (from 1). */
    uint64_t opening = 0;
    /* 0 while it is open; from its close, the place of the last opening
     * made before it closed. */
    std::atomic<uint64_t> closedAfter{0};
    /* This connection was opened after `other` was closed. */
    bool openedAfterTheCloseOf(const DeviceConnection &other) const
    {
        const uint64_t closed = other.closedAfter.load();
        return closed != 0 && opening > closed;
    }
};

/*
 * A command cut short (by its time-out or by a call bound) leaves a debt on
 * the device, not on the connection that wrote it: an answer still to come,
 * the rest of a message the device holds the first part of, a reset to make,
 * an answer the device keeps until it is read. Every connection of the
 * process to the device meets it, so the debt lives here, in one record per
 * device, and whichever connection next takes the device settles it first
 * (within its own bound or the time-out of its transfer; what it cannot
 * settle in that time stays for the next). A connection that closes leaves
 * its debt here; nothing is dropped with it.
 *
 * The identity names the device, not a path to it: the USB path of its
 * interface with the making of its usbfs node (a device plugged in at the
 * address of one that left is another device), or the identity of a serial
 * or SCSI device node (a node made anew at the same path is another device).
 * A device that left takes its debts with it: the record of a USB device
 * goes once another device is found at its place (arrivedAt).
 *
 * Every debt has an end: a part owes only until the window of its debt has
 * passed (on the device layer's clock, DeviceClock_NowMs), so that the
 * record of a device that is gone, or that never settles, goes too.
 *
 * Each transport layer keeps its share of the record as a Part of its own
 * type, made on first use. The record's lock guards the parts and is held
 * over a whole exchange (the settlement of a debt, the command, its answer),
 * so that two connections of one device never interleave their exchanges
 * and neither reads the other's answer. It is the record's own recursive
 * mutex (the transports take their own per-transfer locks inside it, never
 * the other way round): taken at once when it is free, and a wait for
 * another connection's exchange ends under a call bound as the transports'
 * locks do (CallDeadline::lockDevice). A part is found by a slot its type
 * is given once in the process, not by a search.
 *
 * A record is kept while a connection holds it, one of its parts owes
 * something or an operation runs on the device; the others go at the next
 * look-up.
 *
 * The record also keeps the operation that one connection runs on the
 * device across calls (operation, DeviceOperation): an exchange of another
 * connection is refused under the Hold that names the connection.
 */
class alignas(64) DeviceRecord {
public:
    /* One transport layer's share of a record. */
    class Part {
    public:
        virtual ~Part() = default;
        /* Something is still owed on the device at nowMs (on the device
         * layer's clock, DeviceClock_NowMs): the record outlives its last
         * connection while a part owes. */
        virtual bool owes(int64_t nowMs) const = 0;
    };

    /* The record of the device with this identity, made on first use; null
     * only when it cannot be made. */
    static std::shared_ptr<DeviceRecord> of(const std::string &identity);
    /* The device with this identity is found at place (the beginning of
     * every identity of a device there): the records of the other devices
     * that were there go from the process's records, with what they owe (a
     * connection that still holds one keeps it, to a device that is gone). */
    static void arrivedAt(const std::string &place, const std::string &identity);
    /* Records in the process (for tests). */
    static size_t count();

    ~DeviceRecord();
    DeviceRecord(const DeviceRecord &) = delete;
    DeviceRecord &operator=(const DeviceRecord &) = delete;

    const std::string &identity() const { return identity_; }

    /* Takes the record's lock for one exchange and lets it go at the end of
     * its scope. code() is DEVIO_RET_OK when it is held; DEVIO_RET_DEV_TIMEOUT
     * when a call bound passed while another connection's exchange held it.
     * Given the connection (its transport handle) that exchanges, it is not
     * held either while another connection's operation runs on the device:
     * code() is then DEVIO_RET_DEV_OTHER_OPERATION (DeviceOperation::admit). */
    class Hold {
    public:
        /* A free lock is taken here, in the caller's own code; only a wait
         * for another connection's exchange goes out of line. */
        explicit Hold(DeviceRecord &record)
            : record_(record), code_(record.lock_.try_lock() ? 0 : waitForLock(record.lock_))
        {}
        Hold(DeviceRecord &record, const void *connection);
        ~Hold()
        {
            if (code_ == 0)
                record_.lock_.unlock();
        }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        int32_t code() const { return code_; }
        bool held() const { return code_ == 0; }

    private:
        /* The lock is another thread's: waits for it as CallDeadline::lockDevice does. */
        static int32_t waitForLock(BoundedRecursiveMutex &lock);

        DeviceRecord &record_;
        int32_t code_; /* DEVIO_RET_OK (0) while held */
    };

    /* The part of type P (a Part with a default constructor), made on first
     * use. Only under a Hold. */
    template <class P>
    P &part()
    {
        static const size_t index = newPartSlot();
        std::unique_ptr<Part> &slot = index < kKeptParts ? parts_[index] : furtherSlot(index);
        if (!slot)
            slot.reset(new P());
        return static_cast<P &>(*slot);
    }

    /* The operation a connection runs on the device across calls: under a
     * Hold, but for its running(). */
    DeviceOperation operation;

    /* Writes of the host that went out to the device: each transfer that
     * carried bytes to it (a report, a command block, what a serial write
     * moved, a SCSI command), counted by the transports as it goes, but for
     * those of a debt's settlement (Settling). A caller that holds the
     * record over an exchange learns from it whether anything of the
     * exchange's own message reached the device: an abort that did not
     * leaves the operation it was to end running. Read under a Hold; a
     * transport that writes without one (a program's raw use of a port)
     * still counts. */
    std::atomic<uint64_t> writes{0};
    /* One more write went out. */
    void wrote() { writes.fetch_add(1, std::memory_order_relaxed); }

    /* Over the settlement of what an earlier command left owed (the rest of
     * a cut message, the read of its answer): what it writes is none of the
     * settling exchange's own writes. Under a Hold. */
    class Settling {
    public:
        explicit Settling(DeviceRecord &record) : record_(record), writes_(record.writes.load()) {}
        ~Settling() { record_.writes.store(writes_); }
        Settling(const Settling &) = delete;
        Settling &operator=(const Settling &) = delete;

    private:
        DeviceRecord &record_;
        const uint64_t writes_;
    };

private:
    explicit DeviceRecord(std::string identity);
    /* The slot of another Part type in every record. */
    static size_t newPartSlot();
    /* The slot of a part type beyond those kept in parts_. */
    std::unique_ptr<Part> &furtherSlot(size_t index);
    /* A part owes something; false when the lock is taken (held by a
     * connection, so the record is in use anyway). */
    bool owesNow(int64_t nowMs);

    /* The lock and the parts that every exchange meets lie together, on
     * the record's first lines. */
    BoundedRecursiveMutex lock_;
    /* Parts by the slot of their type, the first kKeptParts types here and
     * the others in furtherParts_; a slot is empty in a record that has not
     * made that part. */
    static constexpr size_t kKeptParts = 8;
    std::unique_ptr<Part> parts_[kKeptParts];
    std::vector<std::unique_ptr<Part>> furtherParts_;
    const std::string identity_;
};

#endif
