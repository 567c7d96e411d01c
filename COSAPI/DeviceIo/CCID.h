/*
 * CCID transport: USB smart-card readers of the CCID class, driven with the
 * CCID bulk messages (power on, power off, transfer block) through libusb.
 */
#ifndef COSAPI_CCID_H
#define COSAPI_CCID_H

#include "DeviceIoTransports.h" /* every row enumerator and send operation */
#include "UsbCommon.h"

#include <bitset>
#include <memory>

#include "DeviceRecord.h"

/* The owed reply's window: how long after the cut (on the device layer's
 * clock, DeviceClock_NowMs) the reply to a cut message is still awaited, as
 * a HID device's answer and a serial module's are. A reader answers a
 * message within its card's waiting time or asks for more time meanwhile; a
 * reply that has not come by then is given up for lost, by the next exchange
 * of any connection, whatever that exchange's own limit. */
constexpr uint32_t CCID_OWED_REPLY_WAIT_MS = 5000;

/*
 * The sequence numbers of one reader's messages within the process: they go
 * on across every connection of the process to the reader and across its
 * record (which goes once nothing is owed on it), from 0 at the first
 * message. A number is taken by a message and stays out of use until a reply
 * that ends a message with that number (not a time extension) has been read,
 * by whichever exchange reads it; the number of a message that did not go
 * out is free at once. So a reply given up (its window passed, its read
 * failed) keeps its number out of use until it comes, however many messages
 * follow: no later exchange expects the number it carries. Should every
 * number await a reply (a reader that has answered none of its last 256
 * messages), they are all given up for good. Only under the reader record's
 * hold; the record of a reader has one at a time.
 */
class CcidSequenceNumbers {
public:
    /* The number of the next message: the first free one from where the
     * last one left off; it then awaits a reply. */
    uint8_t take();
    /* A reply that ends the message with this number has been read, or the
     * message did not go out. */
    void answered(uint8_t number) { awaited_.reset(number); }
    bool awaits(uint8_t number) const { return awaited_.test(number); }

private:
    uint8_t next_ = 0;
    std::bitset<256> awaited_;
};

/*
 * What the transport keeps on a reader's record ("usb:" + the path): the
 * reader's sequence numbers, and the reply owed to a message whose exchange
 * was cut (by its time-out or a call bound) after the message went out. The
 * reader answers one message at a time and echoes its sequence number: the
 * next exchange of any connection first reads the owed reply and drops it,
 * and no reply to another message carries the number that this one's check
 * expects. The reply is awaited until the end of its window
 * (CCID_OWED_REPLY_WAIT_MS from the cut): an exchange whose own limit ends
 * first answers DEV_TIMEOUT with nothing written and leaves it owed; one
 * that reaches the window's end, or begins after it, gives it up and goes
 * on, whatever its own limit, so that a reader whose reply never comes is
 * not lost to callers whose limits are shorter than the window. A reply that
 * comes later still carries its own sequence number, which stays out of use,
 * and is dropped as a late one. Only under the record's hold.
 */
struct CcidReaderState : DeviceRecord::Part {
    std::shared_ptr<CcidSequenceNumbers> numbers; /* the reader's, kept beyond this record */
    bool owed = false;                            /* the reply to message owedSequence has not been read */
    uint8_t owedSequence = 0;
    int64_t owedUntilMs = 0; /* the end of the owed reply's window (DeviceClock_NowMs) */
    bool owes(int64_t nowMs) const override { return owed && owedUntilMs - nowMs > 0; }
};

struct _ccidHandle {
    UsbLinkHandle link;
    std::shared_ptr<DeviceRecord> record; /* the reader's record: "usb:" + path */
    CcidReaderState *state;               /* its part of the record */
};

constexpr size_t CCID_HEADER_SIZE = 10;

/*
 * Checks one reply of the reader to the message with the given sequence
 * number. OK: the reply stands and *dataLength holds its data length, which
 * fits into the bytes received. DEV_BUSY: not the answer yet (a time
 * extension, or a late reply to an earlier message): read again.
 * RECEIVE_DATA_INVALID: shorter than the header or a length field that runs
 * past the bytes received. CCID_ERROR: the reader reports a failed command
 * (a non-zero error code, or the failed command status with error code 0).
 */
int32_t CCID_Inner_CheckReply(const uint8_t *reply, uint64_t replyLength, uint8_t sequence, uint32_t *dataLength);

extern "C" {

int32_t CCID_Connect_Ex(const char *path, _deviceContext *context, void **handleOut);
int32_t CCID_DisConnect_Ex(void *handle, _deviceContext *context);
int32_t CCID_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                        uint8_t *answer, uint64_t *answerLength);
int32_t CCID_Reset_Ex(void *handle, void *arg1, void *arg2, void *arg3);

int32_t CCID_Inner_IsTargetDevice(const libusb_device_descriptor *descriptor, const uint16_t *vendorIds,
                                  const uint16_t *productIds, uint64_t pairCount);
int32_t CCID_Inner_MakePath(libusb_device *device, uint8_t interfaceNumber, char *buffer, uint64_t *bufferLength);
int32_t CCID_Inner_ComparePath(libusb_device *device, const char *path, uint16_t *vendorId, uint16_t *productId,
                               uint8_t *interfaceNumber, uint8_t *inEndpoint, uint8_t *outEndpoint);
int32_t CCID_Inner_claim_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber,
                                   uint8_t *detachedInterface);
int32_t CCID_Inner_release_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber,
                                     uint8_t *detachedInterface);
int32_t CCID_Inner_Ret_Libusb2DeviceIo(int libusbResult);
int32_t CCID_Inner_EnumDevice_Ex(const uint16_t *vendorIds, const uint16_t *productIds, const _DEV_DEVTYPE *devTypes,
                                 uint64_t pairCount, void *reserved, char *buffer, uint64_t *bufferLength,
                                 uint64_t *count);
int32_t CCID_Inner_sendcmd_out(_ccidHandle *handle, const _deviceContext *context, const uint8_t *data,
                               uint64_t length);
int32_t CCID_Inner_sendcmd_in(_ccidHandle *handle, const _deviceContext *context, uint8_t *destination,
                              uint64_t *received, uint64_t length);
int32_t CCID_Inner_Ret_CCID2DeviceIo_Status(const uint8_t *reply, uint64_t replyLength);
int32_t CCID_Inner_PowerOn(_ccidHandle *handle, const _deviceContext *context, uint8_t *atr, uint64_t *atrLength);
int32_t CCID_Inner_PowerOff(_ccidHandle *handle, const _deviceContext *context);
int32_t CCID_Inner_Transfer(_ccidHandle *handle, const _deviceContext *context, const uint8_t *data,
                            uint64_t dataLength, uint8_t *answer, uint64_t *answerLength);
}

#endif
