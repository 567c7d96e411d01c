#include "CCID.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "CallDeadline.h"
#include "DeviceClock.h"
#include "DeviceIoTransports.h"
#include "DeviceRecord.h"

namespace {

constexpr uint8_t kPowerOn = 0x62;
constexpr uint8_t kPowerOff = 0x63;
constexpr uint8_t kXfrBlock = 0x6F;
constexpr uint8_t kCommandStatusMask = 0xC0;
constexpr uint8_t kCommandStatusFailed = 0x40;        /* bits 7-6 = 01 */
constexpr uint8_t kCommandStatusTimeExtension = 0x80; /* bits 7-6 = 10 */
/* Late replies dropped in one exchange before the reader counts as confused. */
constexpr int kMaxStaleReplies = 16;
/*
 * Time extensions that one exchange accepts when no time-out bounds it. A
 * reader asks for more time while the card works (about once a second for
 * a card's waiting time); this lets a long card operation finish but ends
 * the call, and frees the device lock, when a reader never answers.
 */
constexpr int kMaxTimeExtensions = 1000;

/* The device layer's clock, on which the call bounds and the owed reply's window are measured too. */
int64_t Now()
{
    return DeviceClock_NowMs();
}

/*
 * How long one call may take. With a time-out in the context the call's
 * writes and reads, time extensions and late replies included, all end by
 * one deadline; without one every transfer waits as long as the reader
 * takes, and the number of time extensions is capped instead.
 */
struct ExchangeLimit {
    bool bounded = false;
    int64_t deadline = 0;

    static ExchangeLimit Of(const _deviceContext *context)
    {
        ExchangeLimit limit;
        /* A time-out of 0 is libusb's "no limit". */
        uint64_t ms = UINT64_MAX;
        if (context && context->timeoutValid && context->timeoutMs > 0)
            ms = context->timeoutMs;
        /* Under the calling thread's call bound the exchange ends by it too:
         * also the power exchanges of connect and disconnect, which no
         * dispatcher transfer bounds, and nothing is written once it has
         * passed. */
        if (CallDeadline::active())
            ms = std::min(ms, CallDeadline::leftMs());
        if (ms != UINT64_MAX) {
            limit.bounded = true;
            limit.deadline = Now() + static_cast<int64_t>(std::min<uint64_t>(ms, INT32_MAX));
        }
        return limit;
    }
    /* This limit ends before `end` (a point on the device layer's clock). */
    bool EndsBefore(int64_t end) const { return bounded && deadline - end < 0; }
    /* The same limit, ending no later than `end`. */
    ExchangeLimit EndingBy(int64_t end) const
    {
        ExchangeLimit limit = *this;
        if (!EndsBefore(end)) {
            limit.bounded = true;
            limit.deadline = end;
        }
        return limit;
    }
    /* The time-out of the next transfer (0: no limit); false when the deadline has passed (at once for a
     * deadline of now). */
    bool NextWait(uint32_t *waitMs) const
    {
        *waitMs = 0;
        if (!bounded)
            return true;
        int64_t left = deadline - Now();
        if (left <= 0)
            return false;
        *waitMs = static_cast<uint32_t>(left);
        return true;
    }
};

constexpr UsbTransportTraits kCcidTraits = {
    0x0B, -1, -1, -1, UsbEndpointKind::NotInterrupt, DEVIO_RET_UNKOWN, 100, "USBCCID_Lock_",
};

uint32_t TimeoutOf(const _deviceContext *context)
{
    if (!context || !context->timeoutValid)
        return 0;
    return context->timeoutMs > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(context->timeoutMs);
}

uint32_t Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

/*
 * The sequence numbers of the reader with this record identity, made at its
 * first connection in the process. A reader found at a place ("usb:" + the
 * path) ends the numbers of the readers that were there before it, as their
 * records go; null only when they cannot be made.
 */
std::shared_ptr<CcidSequenceNumbers> SequenceNumbersOf(const std::string &identity)
{
    static std::mutex mutex; /* guards readers */
    static std::map<std::string, std::shared_ptr<CcidSequenceNumbers>> readers;
    const size_t at = identity.find('@');
    const std::string place = at == std::string::npos ? identity : identity.substr(0, at + 1);
    std::lock_guard<std::mutex> guard(mutex);
    for (auto it = readers.lower_bound(place); it != readers.end() && it->first.compare(0, place.size(), place) == 0;)
        it = it->first != identity ? readers.erase(it) : std::next(it);
    std::shared_ptr<CcidSequenceNumbers> &numbers = readers[identity];
    if (!numbers)
        numbers.reset(new (std::nothrow) CcidSequenceNumbers());
    return numbers;
}

/* A reply read from the reader ends the message whose number it carries,
 * unless it asks for more time: that number is free again. */
void NoteReply(_ccidHandle *handle, uint64_t received)
{
    const uint8_t *reply = handle->link.rxBuffer;
    if (received >= CCID_HEADER_SIZE && (reply[7] & kCommandStatusMask) != kCommandStatusTimeExtension)
        handle->state->numbers->answered(reply[6]);
}

/* Writes the message header; the sequence number is the reader's next one. */
void BuildHeader(_ccidHandle *handle, uint8_t type, uint32_t dataLength, uint8_t *header)
{
    header[0] = type;
    for (int i = 0; i < 4; ++i)
        header[1 + i] = static_cast<uint8_t>(dataLength >> (8 * i));
    header[5] = 0;
    header[6] = handle->state->numbers->take();
    header[7] = 0;
    header[8] = 0;
    header[9] = 0;
}

/*
 * Sends one message and reads until the reader's answer to it arrives, all
 * within the limit. *dataLength receives the length of the reply's data in
 * rxBuffer.
 */
int32_t Exchange(_ccidHandle *handle, const ExchangeLimit &limit, const uint8_t *message, uint64_t length,
                 uint32_t *dataLength)
{
    UsbLinkHandle &link = handle->link;
    const uint8_t sequence = message[6];
    uint32_t waitMs = 0;
    if (!limit.NextWait(&waitMs)) {
        handle->state->numbers->answered(sequence); /* nothing went out */
        return DEVIO_RET_DEV_TIMEOUT;
    }
    int32_t ret = UsbCommon_Write(link.usbDevice, link.outEndpoint, false, message, length, waitMs, DEVIO_RET_UNKOWN);
    if (ret == DEVIO_RET_COMMUNICATE_FAIL) {
        CCID_Inner_claim_interface(link.usbDevice, link.interfaceNumber, &link.detachedInterface);
        if (!limit.NextWait(&waitMs))
            return DEVIO_RET_DEV_TIMEOUT;
        ret = UsbCommon_Write(link.usbDevice, link.outEndpoint, false, message, length, waitMs, DEVIO_RET_UNKOWN);
    }
    if (ret != DEVIO_RET_OK)
        return ret;
    int stale = 0, extensions = 0;
    bool looked = false;
    for (;;) {
        link.rxLength = USB_RX_BUFFER_SIZE;
        uint64_t received = 0;
        /* Past the deadline the reader is still looked at once: the limit
         * ends the waiting for a reply, not the taking of one that came in
         * time. */
        bool read = limit.NextWait(&waitMs);
        if (!read && !looked) {
            waitMs = CallDeadline::kLookMs;
            looked = read = true;
        }
        ret = read ? UsbCommon_Read(link.usbDevice, link.inEndpoint, false, link.rxBuffer, &received,
                                    USB_RX_BUFFER_SIZE, waitMs, DEVIO_RET_UNKOWN)
                   : DEVIO_RET_DEV_TIMEOUT;
        /* Cut while the reader works on the message: its reply is still to
         * come, and is owed to the next exchange with the reader until the
         * end of its window, counted from now. */
        if (ret == DEVIO_RET_DEV_TIMEOUT) {
            handle->state->owed = true;
            handle->state->owedSequence = sequence;
            handle->state->owedUntilMs = Now() + CCID_OWED_REPLY_WAIT_MS;
        }
        if (ret != DEVIO_RET_OK)
            return ret;
        link.rxLength = received;
        NoteReply(handle, received);
        ret = CCID_Inner_CheckReply(link.rxBuffer, received, sequence, dataLength);
        if (ret != DEVIO_RET_DEV_BUSY)
            return ret;
        if (link.rxBuffer[6] != sequence) {
            if (++stale > kMaxStaleReplies)
                return DEVIO_RET_RECEIVE_DATA_INVALID;
        } else if (!limit.bounded && ++extensions > kMaxTimeExtensions) {
            return DEVIO_RET_DEV_TIMEOUT;
        }
    }
}

/*
 * Reads the reply owed to a cut exchange and drops it, before this exchange
 * writes: within the limit and the reply's window. DEVIO_RET_OK when nothing
 * is owed (any more); DEVIO_RET_DEV_TIMEOUT when the limit ended before the
 * window, and the reply stays owed. A window that has passed, or that ends
 * while the reply is awaited, ends the debt whatever the limit; so does a
 * read that fails.
 */
int32_t SettleOwedReply(_ccidHandle *handle, const ExchangeLimit &limit)
{
    CcidReaderState &state = *handle->state;
    UsbLinkHandle &link = handle->link;
    if (state.owed && state.owedUntilMs - Now() <= 0)
        state.owed = false;
    /* Which of the two ends the wait is decided once, by the points in time
     * themselves, so that a wait ended by the window never counts as the
     * limit's however late the clock is read after it. */
    const bool limitEndsFirst = limit.EndsBefore(state.owedUntilMs);
    const ExchangeLimit wait = limit.EndingBy(state.owedUntilMs);
    int replies = 0;
    while (state.owed) {
        uint32_t waitMs = 0;
        uint64_t received = 0;
        int32_t ret = wait.NextWait(&waitMs) ? UsbCommon_Read(link.usbDevice, link.inEndpoint, false, link.rxBuffer,
                                                              &received, USB_RX_BUFFER_SIZE, waitMs, DEVIO_RET_UNKOWN)
                                             : DEVIO_RET_DEV_TIMEOUT;
        if (ret == DEVIO_RET_DEV_TIMEOUT && limitEndsFirst)
            return ret;
        /* The owed reply, or one to an earlier message still: the reply that
         * ends the owed message's exchange (not a time extension) ends the
         * debt, and so does a reader that has not answered by the window's
         * end or cannot be read. */
        if (ret == DEVIO_RET_OK)
            NoteReply(handle, received);
        const bool ends = ret != DEVIO_RET_OK || !state.numbers->awaits(state.owedSequence);
        if (ends || ++replies > kMaxStaleReplies + kMaxTimeExtensions)
            state.owed = false;
    }
    return DEVIO_RET_OK;
}

int32_t CopyOut(const uint8_t *data, uint32_t length, uint8_t *out, uint64_t *outLength)
{
    int32_t ret = DEVIO_RET_OK;
    if (out) {
        if (*outLength < length)
            ret = DEVIO_RET_BUFFER_TOO_SMALL;
        else if (length > 0)
            memcpy(out, data, length);
    }
    *outLength = length;
    return ret;
}

}  // namespace

uint8_t CcidSequenceNumbers::take()
{
    for (int tried = 0; tried < 256; ++tried) {
        const uint8_t number = next_++;
        if (!awaited_.test(number)) {
            awaited_.set(number);
            return number;
        }
    }
    awaited_.reset();
    awaited_.set(next_);
    return next_++;
}

int32_t CCID_Inner_CheckReply(const uint8_t *reply, uint64_t replyLength, uint8_t sequence, uint32_t *dataLength)
{
    if (!reply)
        return DEVIO_RET_ARGUMENTBAD;
    if (replyLength < CCID_HEADER_SIZE)
        return DEVIO_RET_RECEIVE_DATA_INVALID;
    /* A reply to another message (one that came too late for its own exchange) is not this one's answer. */
    if (reply[6] != sequence)
        return DEVIO_RET_DEV_BUSY;
    /* The reader asks for more time: the answer follows in a later reply. */
    if ((reply[7] & kCommandStatusMask) == kCommandStatusTimeExtension)
        return DEVIO_RET_DEV_BUSY;
    int32_t ret = CCID_Inner_Ret_CCID2DeviceIo_Status(reply, replyLength);
    if (ret != DEVIO_RET_OK)
        return ret;
    /* A failed command with error code 0 is one the reader does not support: still a failure. */
    if ((reply[7] & kCommandStatusMask) == kCommandStatusFailed)
        return DEVIO_RET_CCID_ERROR;
    uint32_t length = Le32(reply + 1);
    if (length > replyLength - CCID_HEADER_SIZE)
        return DEVIO_RET_RECEIVE_DATA_INVALID;
    if (dataLength)
        *dataLength = length;
    return DEVIO_RET_OK;
}

extern "C" {

int32_t CCID_Inner_Ret_Libusb2DeviceIo(int libusbResult)
{
    return UsbCommon_MapLibusb(libusbResult, DEVIO_RET_UNKOWN);
}

int32_t CCID_Inner_IsTargetDevice(const libusb_device_descriptor *descriptor, const uint16_t *vendorIds,
                                  const uint16_t *productIds, uint64_t pairCount)
{
    return UsbCommon_CheckPidVid(descriptor, vendorIds, productIds, pairCount);
}

int32_t CCID_Inner_MakePath(libusb_device *device, uint8_t interfaceNumber, char *buffer, uint64_t *bufferLength)
{
    return UsbCommon_MakePath(device, interfaceNumber, buffer, bufferLength);
}

int32_t CCID_Inner_ComparePath(libusb_device *device, const char *path, uint16_t *vendorId, uint16_t *productId,
                               uint8_t *interfaceNumber, uint8_t *inEndpoint, uint8_t *outEndpoint)
{
    return UsbCommon_ComparePathFields(device, path, kCcidTraits, vendorId, productId, interfaceNumber, inEndpoint,
                                       outEndpoint);
}

int32_t CCID_Inner_claim_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber, uint8_t *detachedInterface)
{
    return UsbCommon_ClaimInterface(usbDevice, interfaceNumber, detachedInterface, DEVIO_RET_UNKOWN);
}

int32_t CCID_Inner_release_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber,
                                     uint8_t *detachedInterface)
{
    return UsbCommon_ReleaseInterface(usbDevice, interfaceNumber, detachedInterface, DEVIO_RET_UNKOWN);
}

int32_t CCID_Inner_EnumDevice_Ex(const uint16_t *vendorIds, const uint16_t *productIds, const _DEV_DEVTYPE *devTypes,
                                 uint64_t pairCount, void *reserved, char *buffer, uint64_t *bufferLength,
                                 uint64_t *count)
{
    if (!bufferLength || !count || !vendorIds || !productIds)
        return DEVIO_RET_ARGUMENTBAD;
    return UsbCommon_EnumDevice(
        kCcidTraits,
        [&](const libusb_device_descriptor *d) {
            return CCID_Inner_IsTargetDevice(d, vendorIds, productIds, pairCount);
        },
        buffer, bufferLength, count);
}

int32_t CCID_Inner_sendcmd_out(_ccidHandle *handle, const _deviceContext *context, const uint8_t *data, uint64_t length)
{
    if (!handle || !handle->link.usbDevice || !data)
        return DEVIO_RET_ARGUMENTBAD;
    return UsbCommon_Write(handle->link.usbDevice, handle->link.outEndpoint, false, data, length, TimeoutOf(context),
                           DEVIO_RET_UNKOWN);
}

int32_t CCID_Inner_sendcmd_in(_ccidHandle *handle, const _deviceContext *context, uint8_t *destination,
                              uint64_t *received, uint64_t length)
{
    if (!handle || !handle->link.usbDevice)
        return DEVIO_RET_ARGUMENTBAD;
    return UsbCommon_Read(handle->link.usbDevice, handle->link.inEndpoint, false, destination, received, length,
                          TimeoutOf(context), DEVIO_RET_UNKOWN);
}

int32_t CCID_Inner_Ret_CCID2DeviceIo_Status(const uint8_t *reply, uint64_t replyLength)
{
    if (!reply)
        return DEVIO_RET_ARGUMENTBAD;
    if (replyLength <= 9)
        return DEVIO_RET_RECEIVE_DATA_INVALID;
    if (reply[8] != 0)
        return DEVIO_RET_CCID_ERROR;
    return DEVIO_RET_OK;
}

int32_t CCID_Inner_PowerOn(_ccidHandle *handle, const _deviceContext *context, uint8_t *atr, uint64_t *atrLength)
{
    if (!handle || !handle->link.usbDevice || !handle->state || !atrLength)
        return DEVIO_RET_ARGUMENTBAD;
    uint8_t message[CCID_HEADER_SIZE];
    BuildHeader(handle, kPowerOn, 0, message);
    uint32_t length = 0;
    int32_t ret = Exchange(handle, ExchangeLimit::Of(context), message, sizeof message, &length);
    if (ret != DEVIO_RET_OK)
        return ret;
    return CopyOut(handle->link.rxBuffer + CCID_HEADER_SIZE, length, atr, atrLength);
}

int32_t CCID_Inner_PowerOff(_ccidHandle *handle, const _deviceContext *context)
{
    if (!handle || !handle->link.usbDevice || !handle->state)
        return DEVIO_RET_ARGUMENTBAD;
    uint8_t message[CCID_HEADER_SIZE];
    BuildHeader(handle, kPowerOff, 0, message);
    uint32_t length = 0;
    return Exchange(handle, ExchangeLimit::Of(context), message, sizeof message, &length);
}

}  // extern "C"

namespace {

int32_t Transfer(_ccidHandle *handle, const ExchangeLimit &limit, const uint8_t *data, uint64_t dataLength,
                 uint8_t *answer, uint64_t *answerLength)
{
    if (!handle || !handle->link.usbDevice || !handle->state || !answerLength || (!data && dataLength > 0))
        return DEVIO_RET_ARGUMENTBAD;
    /* The message's length field is 32 bits wide. */
    if (dataLength > UINT32_MAX - CCID_HEADER_SIZE)
        return DEVIO_RET_ARGUMENTBAD;
    std::unique_ptr<uint8_t[]> message(new (std::nothrow) uint8_t[dataLength + CCID_HEADER_SIZE]);
    if (!message)
        return DEVIO_RET_HOST_MEMORY;
    BuildHeader(handle, kXfrBlock, static_cast<uint32_t>(dataLength), message.get());
    if (dataLength > 0)
        memcpy(message.get() + CCID_HEADER_SIZE, data, dataLength);
    uint32_t length = 0;
    int32_t ret = Exchange(handle, limit, message.get(), dataLength + CCID_HEADER_SIZE, &length);
    if (ret != DEVIO_RET_OK)
        return ret;
    return CopyOut(handle->link.rxBuffer + CCID_HEADER_SIZE, length, answer, answerLength);
}

}  // namespace

extern "C" {

int32_t CCID_Inner_Transfer(_ccidHandle *handle, const _deviceContext *context, const uint8_t *data,
                            uint64_t dataLength, uint8_t *answer, uint64_t *answerLength)
{
    return Transfer(handle, ExchangeLimit::Of(context), data, dataLength, answer, answerLength);
}

int32_t CCID_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                        uint8_t *answer, uint64_t *answerLength)
{
    if (!handle)
        return DEVIO_RET_ARGUMENTBAD;
    auto *ccid = static_cast<_ccidHandle *>(handle);
    /* The reader's record first (its sequence number and what a cut exchange
     * left owed), then the connection's lock; under a call bound the wait for
     * another connection's exchange ends with the bound, and the exchange's
     * own limit is taken after it. */
    DeviceRecord::Hold reader(*ccid->record);
    if (!reader.held())
        return reader.code();
    int32_t ret = CallDeadline::lockDevice(ccid->link.lock);
    if (ret != DEVIO_RET_OK)
        return ret;
    UsbLockHold hold(ccid->link.lock);
    if (!data || !answer || !answerLength)
        return DEVIO_RET_ARGUMENTBAD;

    /* One limit for the owed reply, the APDU and its GET RESPONSE: the whole call ends within the context's
     * time-out. */
    const ExchangeLimit limit = ExchangeLimit::Of(context);
    ret = SettleOwedReply(ccid, limit);
    if (ret != DEVIO_RET_OK)
        return ret;
    uint64_t capacity = *answerLength;
    ret = Transfer(ccid, limit, data, dataLength, answer, answerLength);
    if (ret != DEVIO_RET_OK)
        return ret;
    if (*answerLength >= 2 && answer[*answerLength - 2] == 0x61) {
        uint8_t sw2 = answer[*answerLength - 1];
        uint8_t shortForm[] = {0x00, 0xC0, 0x00, 0x00, sw2};
        uint8_t extendedForm[] = {0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, sw2};
        bool extended = context && context->ccidExtendedGetResponse;
        *answerLength = capacity;
        ret = extended ? Transfer(ccid, limit, extendedForm, sizeof extendedForm, answer, answerLength)
                       : Transfer(ccid, limit, shortForm, sizeof shortForm, answer, answerLength);
    }
    return ret;
}

}  // extern "C"

namespace {

/* The power exchanges of a connect, under the reader's record: a fresh
 * power-on after a power-off, after what another connection left owed. The
 * sequence numbers go on from the reader's last message in the process. */
int32_t PowerCycle(_ccidHandle *handle, _deviceContext *context)
{
    DeviceRecord::Hold reader(*handle->record);
    if (!reader.held())
        return reader.code();
    handle->state = &handle->record->part<CcidReaderState>();
    CcidReaderState &state = *handle->state;
    if (!state.numbers)
        state.numbers = SequenceNumbersOf(handle->record->identity());
    if (!state.numbers)
        return DEVIO_RET_HOST_MEMORY;
    int32_t ret = SettleOwedReply(handle, ExchangeLimit::Of(context));
    if (ret == DEVIO_RET_OK)
        ret = CCID_Inner_PowerOff(handle, context);
    if (ret == DEVIO_RET_OK) {
        uint64_t atrLength = 0;
        ret = CCID_Inner_PowerOn(handle, context, nullptr, &atrLength);
    }
    return ret;
}

}  // namespace

extern "C" {

#define DEVICE_TYPE_CCID(name, code, match, enumerator, sender, disk)                                                  \
    DEVIO_USB_ENUMERATOR(CCID_Inner_EnumDevice_Ex, name, match, enumerator)
#include "DeviceTable.inc"

int32_t CCID_Connect_Ex(const char *path, _deviceContext *context, void **handleOut)
{
    if (!path || path[0] == '\0' || !handleOut)
        return DEVIO_RET_ARGUMENTBAD;
    _ccidHandle *handle = new (std::nothrow) _ccidHandle{};
    if (!handle)
        return DEVIO_RET_HOST_MEMORY;
    int32_t ret = UsbCommon_ConnectWithBuffer(path, kCcidTraits, &handle->link);
    if (ret != DEVIO_RET_OK) {
        delete handle;
        return ret;
    }
    handle->record = UsbCommon_DeviceRecord(path, handle->link.usbDevice);
    ret = handle->record ? PowerCycle(handle, context) : DEVIO_RET_MUTEX_ERROR;
    if (ret != DEVIO_RET_OK) {
        UsbCommon_Close(&handle->link, DEVIO_RET_UNKOWN);
        delete handle;
        return ret;
    }
    *handleOut = handle;
    return DEVIO_RET_OK;
}

int32_t CCID_DisConnect_Ex(void *handle, _deviceContext *context)
{
    if (!handle)
        return DEVIO_RET_ARGUMENTBAD;
    auto *ccid = static_cast<_ccidHandle *>(handle);
    {
        /* What the connection left owed stays on the reader's record when it
         * cannot be settled now; the card is powered off after it. */
        DeviceRecord::Hold reader(*ccid->record);
        if (reader.held() && SettleOwedReply(ccid, ExchangeLimit::Of(context)) == DEVIO_RET_OK)
            CCID_Inner_PowerOff(ccid, context);
    }
    UsbCommon_Close(&ccid->link, DEVIO_RET_UNKOWN);
    delete ccid;
    return DEVIO_RET_OK;
}

int32_t CCID_Reset_Ex(void *handle, void *arg1, void *arg2, void *arg3)
{
    return DEVIO_RET_OK;
}
}
