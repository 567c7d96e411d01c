/*
 * The IN endpoint of a USB link kept busy while the connection is open: IN
 * transfers stay submitted between the transport's calls, so that what the
 * device sends between two requests is already on the host when the next
 * request goes out, and is dropped there instead of being read as its answer.
 */
#ifndef COSAPI_USBINQUEUE_H
#define COSAPI_USBINQUEUE_H

#include <libusb-1.0/libusb.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <vector>

/*
 * Blocks arrive in the order the transfers were submitted (one endpoint's
 * transfers complete in order). The queue is driven only under the locks of
 * its device (the record's and the link's), by the calls of its link and by
 * Withdraw: libusb events of the link's own context are handled there and
 * nowhere else, one thread at a time.
 *
 * Several connections of the process to one device each have a queue, but
 * only one queue's transfers stand on the device at a time: a connection
 * that takes the device takes the standing transfers of the other back
 * (Withdraw, which handles the other context's events while the locks keep
 * that connection's calls out) and gets what they brought (Adopt). A
 * connection that closes leaves what its transfers brought for the next.
 *
 * A read of a new length first takes back the transfers of the old length
 * (a block that arrived before that is still delivered), so that the device
 * sees transfers of the length the caller asked for. After a read of a
 * length succeeded or timed out, so many transfers of it are kept submitted
 * that an answer of several reports fits them (kRingBytes, at most
 * kMaxSlots, at least one). A read that fails submits nothing more within
 * its call; the next call submits them again.
 */
class UsbInQueue {
public:
    UsbInQueue(libusb_context *context, libusb_device_handle *device, uint8_t endpoint, bool interrupt,
               int32_t notFoundCode);
    /* Takes back what is still submitted and waits until libusb let go of it. */
    ~UsbInQueue();
    UsbInQueue(const UsbInQueue &) = delete;
    UsbInQueue &operator=(const UsbInQueue &) = delete;

    /* Drops every block that has arrived, without waiting for more, and asks
     * again for as many. Returns the number of blocks dropped. */
    size_t DropArrived();

    /* The next block in arrival order: at most `length` bytes asked of the
     * device (limited to USB_RX_BUFFER_SIZE), copied to destination (room for
     * USB_RX_BUFFER_SIZE bytes), its size in *received. Waits at most
     * timeoutMs (0: no limit); on DEVIO_RET_DEV_TIMEOUT the transfer stays
     * submitted and a late block is delivered by the next read. A device I/O
     * code. */
    int32_t Read(uint64_t length, uint32_t timeoutMs, uint8_t *destination, uint64_t *received);

    /* Takes back every transfer still submitted (waiting until libusb let
     * go of it) and appends the blocks that had arrived, in arrival order, to
     * arrived, those handed over by Adopt first. The next read submits anew. */
    void Withdraw(std::deque<std::vector<uint8_t>> &arrived);
    /* Blocks that arrived in another queue of the device: they come before
     * any of this queue's own (delivered by the next reads, or dropped by
     * DropArrived). Takes them out of arrived. */
    void Adopt(std::deque<std::vector<uint8_t>> &arrived);

    static constexpr uint64_t kRingBytes = 4096;
    static constexpr size_t kMaxSlots = 16;
    /* Rounds of DropArrived (each takes what arrived and asks again): a device
     * that never stops sending cannot hold a write up for ever. */
    static constexpr unsigned kMaxDropRounds = 64;

private:
    struct Slot;
    static void LIBUSB_CALL Finished(libusb_transfer *transfer);

    size_t SlotsFor(uint64_t length) const;
    Slot *IdleSlot();
    int Submit(Slot *slot, uint64_t length);
    void TopUp();
    int Pump(uint32_t timeoutMs, int *completed);
    void CancelSubmitted();

    libusb_context *context_;
    libusb_device_handle *device_;
    uint8_t endpoint_;
    bool interrupt_;
    int32_t notFoundCode_;
    uint64_t length_ = 0; /* length of the transfers kept submitted; 0 before the first read */
    bool armed_ = false;  /* a read of length_ succeeded or timed out: the ring is kept full */
    std::vector<std::unique_ptr<Slot>> slots_;
    std::deque<Slot *> order_;                 /* submitted transfers, oldest first */
    std::deque<std::vector<uint8_t>> adopted_; /* blocks handed over by Adopt, before order_ */
};

#endif
