/*
 * The operation a device runs across calls (an enrollment or a verification started in one call
 * and polled in later ones), as the device's record keeps it: which connection runs it, of what
 * kind, and when its own time limit ends.
 */
#ifndef COSAPI_DEVICEOPERATION_H
#define COSAPI_DEVICEOPERATION_H

#include <stdint.h>

#include <atomic>

class DeviceRecord;

/*
 * A device that runs an enrollment or a verification answers every command
 * with that operation's progress until it ends: a command of another
 * connection would be answered with the other one's progress, and a second
 * start replaces the first one on the device. So the operation belongs to
 * the connection that started it, from the start that the device accepted
 * until its final answer, its abort, or its own time limit (on the device
 * layer's clock, DeviceClock_NowMs, counted from its start), and every
 * exchange of another connection with the device is refused before anything
 * is written (admit). An operation past its limit still runs in the device:
 * it is not ended here but by the first call of another connection, which
 * sends the operation's abort before its own command (OperationCall), so
 * that no command meets a device that still runs it.
 *
 * The operation keeps how it is ended on the device, chosen when it begins:
 * the abort of the family that started it (family(), a COS type). Whoever
 * ends it, its own connection or another one, sends that abort, and the
 * record forgets the operation only once the abort went out to the device
 * (DeviceRecord::writes); where it could not be sent, the operation stays.
 *
 * A connection is named by its transport handle (the transportHandle of its
 * _deviceHandle), which the exchanges of its transport see as well.
 *
 * Every member but running() is used under the record's Hold. running() is
 * read without it: an exchange on a device that runs nothing reads one flag
 * and neither the clock nor another lock.
 */
class DeviceOperation {
public:
    enum Kind : uint8_t { NONE = 0, ENROLLMENT = 1, VERIFICATION = 2 };

    /* DEVIO_RET_OK when `connection` may exchange with the device now: no
     * operation runs, `connection` runs it, or `connection` sends its abort
     * (Ending). DEVIO_RET_DEV_OTHER_OPERATION when another connection's
     * operation runs, past its time limit too. */
    int32_t admit(const void *connection);
    /* `connection` runs an operation of this kind from now for at most
     * limitMs, which the abort of `family` (the COS type of the connection's
     * family) ends on the device. */
    void begin(const void *connection, Kind kind, int64_t limitMs, uint32_t family);
    /* No operation runs any more. */
    void end();
    /* The operation that `connection` runs, or NONE. Past its limit it stays
     * this connection's until another connection's call ends it. */
    Kind of(const void *connection) const;
    /* The operation that runs, whoever runs it, or NONE. */
    Kind kind() const { return running() ? kind_ : NONE; }
    /* The family whose abort ends the operation that runs. */
    uint32_t family() const { return family_; }

    /* For its scope, `connection` (under the record's Hold) sends the abort
     * that ends the operation of another connection: its exchanges are let
     * through. */
    class Ending {
    public:
        Ending(DeviceOperation &operation, const void *connection) : operation_(operation)
        {
            operation_.ender_ = connection;
        }
        ~Ending() { operation_.ender_ = nullptr; }
        Ending(const Ending &) = delete;
        Ending &operator=(const Ending &) = delete;

    private:
        DeviceOperation &operation_;
    };
    /* Another connection than `connection` runs an operation whose time
     * limit has passed, or the operation's own connection has closed without
     * ending it (leftBy). */
    bool pastLimitFor(const void *connection) const;
    /* `connection` closes without ending the operation it may run: its close
     * did not get the record's lock within its bound, behind another
     * connection's exchange. Taken without the Hold. The operation is then
     * no connection's: every connection is refused it (a connection opened
     * later at the closed one's address included), and the next call of any
     * connection ends it with the device's abort, as one past its time
     * limit. */
    void leftBy(const void *connection);
    /* An operation runs and its limit has not passed at nowMs: the record
     * stays while it runs. */
    bool owes(int64_t nowMs) const;
    /* An operation has begun and not ended (its limit not looked at). */
    bool running() const { return running_.load(std::memory_order_acquire); }

    /* Time limits of the operations, from their start. */
    static constexpr int64_t kEnrollmentLimitMs = 120000;
    static constexpr int64_t kVerificationLimitMs = 60000;
    static int64_t limitOf(Kind kind) { return kind == ENROLLMENT ? kEnrollmentLimitMs : kVerificationLimitMs; }

private:
    /* The operation's connection closed without ending it (leftBy). */
    bool leftByOwner() const;

    std::atomic<bool> running_{false};
    /* A connection that closed without the Hold; it names the operation's
     * owner only while that owner is the connection that closed. */
    std::atomic<const void *> left_{nullptr};
    const void *owner_ = nullptr;
    /* The connection that sends the abort of another one's operation. */
    const void *ender_ = nullptr;
    Kind kind_ = NONE;
    uint32_t family_ = 0;
    int64_t endsAtMs_ = 0;
};

/* The record of the device behind a device handle (a _deviceHandle), on the
 * transports that keep one (SCSI generic, bulk-only mass storage, HID,
 * vendor bulk, serial); null on the others (a program's own transports). */
DeviceRecord *DeviceIo_Inner_RecordOf(const void *deviceHandle);

#endif
