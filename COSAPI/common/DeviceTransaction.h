/*
 * Exchanges that depend on each other (a challenge and the block keyed with it, the halves of one
 * answer, a query and the write it decides) held together on the record of their device.
 */
#ifndef COSAPI_DEVICETRANSACTION_H
#define COSAPI_DEVICETRANSACTION_H

#include <stdint.h>

#include <optional>

#include "COSAPI.h"
#include "DeviceRecord.h"

/*
 * Each exchange holds the device's record on its own (DeviceRecord::Hold),
 * so that no other connection's exchange comes between a command and its
 * answer. A sequence of exchanges whose later ones are keyed with, or rely
 * on, what an earlier one left in the device needs more: another
 * connection's exchange between them (its own challenge, its own first
 * half) changes that state, and the later exchange then meets the other
 * connection's. Such a sequence runs as one transaction: the record is held
 * from its first exchange to its last, naming the connection, and the
 * exchanges' own holds nest inside it (the record's lock is recursive).
 *
 * The hold is had as an exchange's is: at once when the device is free,
 * else after the other connection's exchange or transaction, under a call
 * bound no longer than the bound (COSAPI_RET_DEV_TIMEOUT); while another
 * connection's operation runs on the device it is refused
 * (COSAPI_RET_DEV_OTHER_OPERATION). Either way nothing of the sequence is
 * sent. On a transport that keeps no record of its devices (a program's own)
 * there is nothing to hold and the sequence runs as it is.
 *
 * Held by the thread that makes the exchanges; a transaction ends with its
 * scope.
 */
class DeviceTransaction {
public:
    /* The device behind deviceHandle (a _deviceHandle), for the connection
     * it names. */
    explicit DeviceTransaction(void *deviceHandle);
    DeviceTransaction(const DeviceTransaction &) = delete;
    DeviceTransaction &operator=(const DeviceTransaction &) = delete;

    /* COSAPI_RET_OK while the record is held or there is none; else why it
     * was not had, and the sequence must not begin. */
    uint32_t code() const { return code_; }
    bool held() const { return code_ == COSAPI_RET_OK; }

    /* The record a transaction holds for the device behind deviceHandle:
     * DeviceIo_Inner_RecordOf's, or on a card reader (CCID) the reader's;
     * null on a transport that keeps none. */
    static DeviceRecord *recordOf(const void *deviceHandle);

private:
    std::optional<DeviceRecord::Hold> hold_;
    uint32_t code_ = COSAPI_RET_OK;
};

#endif
