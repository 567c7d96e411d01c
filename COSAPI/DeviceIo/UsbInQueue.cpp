/*
 * IN transfers of a USB link kept submitted between calls, and the blocks
 * they bring delivered in order or dropped before a request goes out.
 */
#include "UsbInQueue.h"

#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <new>

#include "DeviceClock.h"
#include "UsbCommon.h"

namespace {

using Clock = std::chrono::steady_clock;

/* One wait of a read without a limit: the loop goes round and waits again. */
constexpr uint32_t kUnlimitedStepMs = 1000;
/* How long libusb gets to hand back the transfers it was asked to cancel. */
constexpr std::chrono::milliseconds kCancelWait{2000};

/* The libusb result a synchronous transfer gives for a finished transfer. */
int StatusResult(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return LIBUSB_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    default: /* a failed or a cancelled transfer */
        return LIBUSB_ERROR_IO;
    }
}

}  // namespace

struct UsbInQueue::Slot {
    libusb_transfer *transfer = nullptr;
    std::unique_ptr<uint8_t[]> buffer;
    uint64_t capacity = 0;
    int done = 0;           /* set when libusb handed the transfer back */
    bool submitted = false; /* in order_, or stuck */
    bool stuck = false;     /* libusb never handed it back: neither reused nor freed */
};

UsbInQueue::UsbInQueue(libusb_context *context, libusb_device_handle *device, uint8_t endpoint, bool interrupt,
                       int32_t notFoundCode)
    : context_(context), device_(device), endpoint_(endpoint), interrupt_(interrupt), notFoundCode_(notFoundCode)
{}

UsbInQueue::~UsbInQueue()
{
    CancelSubmitted();
    for (std::unique_ptr<Slot> &slot : slots_) {
        if (slot->stuck) {
            /* libusb may still write into it: it is left to the process. */
            Slot *leaked = slot.release();
            (void)leaked;
            continue;
        }
        libusb_free_transfer(slot->transfer);
    }
}

void LIBUSB_CALL UsbInQueue::Finished(libusb_transfer *transfer)
{
    static_cast<Slot *>(transfer->user_data)->done = 1;
}

size_t UsbInQueue::SlotsFor(uint64_t length) const
{
    if (length == 0)
        return 1;
    const uint64_t fit = kRingBytes / length;
    return fit == 0 ? 1 : (fit > kMaxSlots ? kMaxSlots : static_cast<size_t>(fit));
}

UsbInQueue::Slot *UsbInQueue::IdleSlot()
{
    size_t usable = 0;
    for (std::unique_ptr<Slot> &slot : slots_) {
        if (slot->stuck)
            continue;
        if (!slot->submitted)
            return slot.get();
        ++usable;
    }
    if (usable >= kMaxSlots)
        return nullptr;
    std::unique_ptr<Slot> slot(new (std::nothrow) Slot());
    if (!slot)
        return nullptr;
    slot->transfer = libusb_alloc_transfer(0);
    if (!slot->transfer)
        return nullptr;
    slots_.push_back(std::move(slot));
    return slots_.back().get();
}

int UsbInQueue::Submit(Slot *slot, uint64_t length)
{
    if (slot->capacity < length) {
        slot->buffer.reset(new (std::nothrow) uint8_t[length]);
        slot->capacity = slot->buffer ? length : 0;
        if (!slot->buffer)
            return LIBUSB_ERROR_NO_MEM;
    }
    const int size = static_cast<int>(length);
    if (interrupt_)
        libusb_fill_interrupt_transfer(slot->transfer, device_, endpoint_, slot->buffer.get(), size, Finished, slot, 0);
    else
        libusb_fill_bulk_transfer(slot->transfer, device_, endpoint_, slot->buffer.get(), size, Finished, slot, 0);
    slot->done = 0;
    int r = libusb_submit_transfer(slot->transfer);
    if (r != LIBUSB_SUCCESS)
        return r;
    slot->submitted = true;
    order_.push_back(slot);
    return LIBUSB_SUCCESS;
}

void UsbInQueue::TopUp()
{
    const size_t wanted = SlotsFor(length_);
    while (order_.size() < wanted) {
        Slot *slot = IdleSlot();
        if (!slot || Submit(slot, length_) != LIBUSB_SUCCESS)
            return;
    }
}

int UsbInQueue::Pump(uint32_t timeoutMs, int *completed)
{
    timeval tv;
    tv.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    return libusb_handle_events_timeout_completed(context_, &tv, completed);
}

void UsbInQueue::CancelSubmitted()
{
    for (Slot *slot : order_)
        if (!slot->done)
            libusb_cancel_transfer(slot->transfer);
    const Clock::time_point deadline = Clock::now() + kCancelWait;
    for (;;) {
        Slot *open = nullptr;
        for (Slot *slot : order_) {
            if (!slot->done) {
                open = slot;
                break;
            }
        }
        if (!open || Clock::now() >= deadline)
            break;
        Pump(100, &open->done);
    }
    /* A block that arrived before the cancel is still the next one. */
    std::deque<Slot *> arrived;
    for (Slot *slot : order_) {
        if (!slot->done)
            slot->stuck = true;
        else if (slot->transfer->status == LIBUSB_TRANSFER_COMPLETED)
            arrived.push_back(slot);
        else
            slot->submitted = false;
    }
    order_.swap(arrived);
}

void UsbInQueue::Withdraw(std::deque<std::vector<uint8_t>> &arrived)
{
    CancelSubmitted();
    for (std::vector<uint8_t> &block : adopted_)
        arrived.push_back(std::move(block));
    adopted_.clear();
    /* What CancelSubmitted left in order_ arrived before the cancel. */
    for (Slot *slot : order_) {
        const int length = slot->transfer->actual_length;
        const uint8_t *bytes = slot->buffer.get();
        arrived.emplace_back(bytes, bytes + (length > 0 ? length : 0));
        slot->submitted = false;
    }
    order_.clear();
    armed_ = false;
}

void UsbInQueue::Adopt(std::deque<std::vector<uint8_t>> &arrived)
{
    for (std::vector<uint8_t> &block : arrived)
        adopted_.push_back(std::move(block));
    arrived.clear();
}

size_t UsbInQueue::DropArrived()
{
    size_t dropped = adopted_.size();
    adopted_.clear();
    for (unsigned round = 0; round < kMaxDropRounds; ++round) {
        if (armed_)
            TopUp();
        Pump(0, nullptr);
        size_t taken = 0;
        while (!order_.empty() && order_.front()->done) {
            order_.front()->submitted = false;
            order_.pop_front();
            ++taken;
        }
        dropped += taken;
        if (taken == 0)
            break;
    }
    return dropped;
}

int32_t UsbInQueue::Read(uint64_t length, uint32_t timeoutMs, uint8_t *destination, uint64_t *received)
{
    if (length > USB_RX_BUFFER_SIZE)
        length = USB_RX_BUFFER_SIZE;
    if (!adopted_.empty()) {
        /* A block is delivered as it arrived (the other queue asked for it);
         * the destination has room for any block. */
        std::vector<uint8_t> &block = adopted_.front();
        const uint64_t got = block.size() < USB_RX_BUFFER_SIZE ? block.size() : USB_RX_BUFFER_SIZE;
        if (got > 0)
            memcpy(destination, block.data(), got);
        *received = got;
        adopted_.pop_front();
        return DEVIO_RET_OK;
    }
    if (length != length_) {
        CancelSubmitted();
        length_ = length;
        armed_ = false;
    } else if (armed_) {
        TopUp();
    }
    if (order_.empty()) {
        Slot *slot = IdleSlot();
        if (!slot)
            return DEVIO_RET_HOST_MEMORY;
        int r = Submit(slot, length);
        if (r != LIBUSB_SUCCESS)
            return UsbCommon_MapLibusb(r, notFoundCode_);
    }

    Slot *head = order_.front();
    /* The clock is read only for a wait: a transfer that has come already
     * is delivered without. A moment marked for the time a wait begins is
     * taken first. */
    if (!head->done) {
        DeviceClock_WaitBegins();
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!head->done) {
            uint32_t wait = kUnlimitedStepMs;
            if (timeoutMs != 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                /* The transfer stays submitted: what comes late is the next read's,
                   or dropped before the next write, the rest of it with it. */
                if (left <= 0) {
                    armed_ = true;
                    return DEVIO_RET_DEV_TIMEOUT;
                }
                wait = left < kUnlimitedStepMs ? static_cast<uint32_t>(left) : kUnlimitedStepMs;
            }
            int r = Pump(wait, &head->done);
            if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_INTERRUPTED && !head->done)
                return UsbCommon_MapLibusb(r, notFoundCode_);
        }
    }

    order_.pop_front();
    head->submitted = false;
    const int r = StatusResult(head->transfer->status);
    if (r != LIBUSB_SUCCESS)
        return UsbCommon_MapLibusb(r, notFoundCode_);
    const uint64_t got = head->transfer->actual_length > 0 ? static_cast<uint64_t>(head->transfer->actual_length) : 0;
    if (got > 0)
        memcpy(destination, head->buffer.get(), got);
    *received = got;
    armed_ = true;
    TopUp();
    return DEVIO_RET_OK;
}
