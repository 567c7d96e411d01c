#include "MassStorage.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "CallDeadline.h"
#include "CommUtil.h"
#include "DeviceIoTransports.h"

namespace {

constexpr uint32_t kCommandTimeoutMs = 60000;
constexpr int kStallAttempts = 5;
constexpr uint8_t kFlagsDataOut = 0x00;
constexpr uint8_t kFlagsDataIn = 0x80;

/* The class-specific Bulk-Only Mass Storage Reset: to the interface, no data. */
constexpr uint8_t kResetRequestType = LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE | LIBUSB_ENDPOINT_OUT;
constexpr uint8_t kResetRequest = 0xFF;
/* A device answers a control request without data within a few seconds or
 * not at all: the reset waits at most this long (or the transport's own
 * limit where that is shorter). */
constexpr uint32_t kResetTimeoutMs = 5000;

std::atomic<uint32_t> g_timeoutMs{kCommandTimeoutMs};

constexpr UsbTransportTraits kMassTraits = {
    0x08, 0x01, 0x06, 0x50, UsbEndpointKind::Bulk, DEVIO_RET_UNKOWN, 100, "MassStorage_Lock_",
};

int32_t Map(int libusbResult)
{
    return UsbCommon_MapLibusb(libusbResult, DEVIO_RET_UNKOWN);
}

/* An I/O error that the system reported as EBUSY means the interface is held elsewhere. */
int32_t MapBusy(int libusbResult, int savedErrno)
{
    if (libusbResult == LIBUSB_ERROR_IO && savedErrno == EBUSY)
        return DEVIO_RET_DEV_BUSY;
    return Map(libusbResult);
}

/* One bulk transfer; a stalled endpoint has its halt cleared and the transfer is tried again, five tries in all. */
int BulkWithStallRule(libusb_device_handle *device, uint8_t endpoint, uint8_t *data, int length, int *moved,
                      int *savedErrno)
{
    int r = LIBUSB_ERROR_PIPE;
    for (int attempt = 0; attempt < kStallAttempts; ++attempt) {
        *moved = 0;
        errno = 0;
        /* The command's own limit, or what the caller's call bound has left. */
        r = libusb_bulk_transfer(device, endpoint, data, length, moved,
                                 static_cast<unsigned int>(CallDeadline::capMs(g_timeoutMs.load())));
        *savedErrno = errno;
        if (r != LIBUSB_ERROR_PIPE)
            break;
        libusb_clear_halt(device, endpoint);
    }
    return r;
}

uint8_t ChooseLun(const _massStorageLibusbHandle *handle, const _deviceContext *context)
{
    if (context && context->lunValid)
        return static_cast<uint8_t>(context->lun & 0xFF);
    return handle->defaultLun;
}

/* A command block write that failed this way reached nothing of the device:
 * the kernel refused it (the interface is held) or it was never made. */
bool CbwNeverWentOut(int32_t ret)
{
    return ret == DEVIO_RET_DEV_BUSY || ret == DEVIO_RET_ARGUMENTBAD;
}

/* Sends the command block; one that fails to communicate claims the interface
 * and goes once more. *wentOut tells whether any of the writes may have
 * reached the device. */
int32_t SendCbwWithClaim(_massStorageLibusbHandle *handle, uint8_t lun, const uint8_t *cdb, uint8_t cdbLength,
                         uint8_t flags, uint32_t dataLength, uint32_t tag, bool *wentOut)
{
    UsbLinkHandle &link = handle->link;
    int32_t ret = MassStorage_Inner_SendCommand_Libusb(link.usbDevice, link.outEndpoint, lun, cdb, cdbLength, flags,
                                                       dataLength, tag);
    *wentOut = !CbwNeverWentOut(ret);
    if (ret == DEVIO_RET_COMMUNICATE_FAIL || ret == DEVIO_RET_DEV_BUSY) {
        MassStorage_Inner_claim_interface(link.usbDevice, link.interfaceNumber, &link.detachedInterface);
        ret = MassStorage_Inner_SendCommand_Libusb(link.usbDevice, link.outEndpoint, lun, cdb, cdbLength, flags,
                                                   dataLength, tag);
        *wentOut = *wentOut || !CbwNeverWentOut(ret);
    }
    return ret;
}

/* The status block ended the command: the device passed or failed it and
 * holds nothing more of it. Any other verdict (no status, a short one,
 * another command's, a phase error) leaves the device where the next
 * command must not meet it. */
bool StatusEndedCommand(int32_t verdict)
{
    return verdict == DEVIO_RET_OK || verdict == DEVIO_RET_COMMAND_INVALID;
}

/* A failed step of the reset recovery: a time-out is one, anything else a
 * failure to communicate. */
int32_t RecoveryFailure(int libusbResult)
{
    return libusbResult == LIBUSB_ERROR_TIMEOUT ? DEVIO_RET_DEV_TIMEOUT : DEVIO_RET_COMMUNICATE_FAIL;
}

/* What the device owes, on its record; only under the record's hold. */
MassStorageDebt &DebtOf(_massStorageLibusbHandle *handle)
{
    return handle->record->part<MassStorageDebt>();
}

/*
 * The reset recovery: the class's reset request to the interface, waiting at
 * most kResetTimeoutMs (or the transport's limit, or what the call bound
 * leaves), then the halts of both bulk endpoints cleared. Returns libusb's
 * result of the step that failed, LIBUSB_ERROR_TIMEOUT when the bound had
 * passed and nothing was sent, or LIBUSB_SUCCESS, which clears the record's
 * recoveryDue. Under the record's hold.
 */
int ResetRecovery(_massStorageLibusbHandle *handle)
{
    /* Nothing is sent to the device once the bound has passed. */
    if (CallDeadline::passed())
        return LIBUSB_ERROR_TIMEOUT;
    UsbLinkHandle &link = handle->link;
    const uint32_t limit = std::min(kResetTimeoutMs, g_timeoutMs.load());
    int r = libusb_control_transfer(link.usbDevice, kResetRequestType, kResetRequest, 0, link.interfaceNumber, nullptr,
                                    0, static_cast<unsigned int>(CallDeadline::capMs(limit)));
    if (r < 0)
        return r;
    /* The halts clear (and the host's data toggles start again) whether or
     * not the device had halted its endpoints. */
    for (uint8_t endpoint : {link.inEndpoint, link.outEndpoint}) {
        r = libusb_clear_halt(link.usbDevice, endpoint);
        if (r != LIBUSB_SUCCESS)
            return r;
    }
    DebtOf(handle).recoveryDue = false;
    return LIBUSB_SUCCESS;
}

/*
 * The start of every command, under the record's hold: a device whose last
 * command (on whichever connection of this process) did not end with a
 * valid status is recovered first, and a command goes out only once that
 * has succeeded. Under a call bound the recovery takes what the bound
 * leaves; one that fails or does not finish in time stays due on the
 * record, and this command is not sent.
 */
int32_t ReadyForCommand(_massStorageLibusbHandle *handle)
{
    if (!DebtOf(handle).recoveryDue)
        return DEVIO_RET_OK;
    int32_t ret = MassStorage_Inner_ResetRecovery_Libusb(handle);
    if (ret != DEVIO_RET_OK)
        return ret;
    /* No command is written once the bound has passed, also where the
     * recovery itself ended only after it (the device took the reset late). */
    return CallDeadline::passed() ? DEVIO_RET_DEV_TIMEOUT : DEVIO_RET_OK;
}

/* A command block that may have reached the device leaves it owing a status
 * until one is read; the senders count the blocks that went out. */
void CommandBlockSent(_massStorageLibusbHandle *handle, bool wentOut)
{
    MassStorageDebt &debt = DebtOf(handle);
    debt.recoveryDue = wentOut;
    if (wentOut) {
        ++debt.commandsOut;
        handle->record->wrote();
    }
}

uint32_t ReadLe32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void WriteLe32(uint8_t *p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void MassStorage_Inner_SetTimeoutForTest(uint32_t milliseconds)
{
    g_timeoutMs.store(milliseconds ? milliseconds : kCommandTimeoutMs);
}

int32_t MassStorage_Inner_CheckCsw(const uint8_t *csw, uint64_t length, uint32_t tag)
{
    if (!csw || length < MASS_CSW_SIZE)
        return DEVIO_RET_RECEIVE_DATA_INVALID;
    if (ReadLe32(csw + 4) != tag)
        return DEVIO_RET_RECEIVE_DATA_INVALID;
    switch (csw[12]) {
    case 0:
        return DEVIO_RET_OK;
    case 1:
        return DEVIO_RET_COMMAND_INVALID;
    default:
        return DEVIO_RET_COMMUNICATE_FAIL;
    }
}

void MassStorage_Inner_BuildCbw(uint8_t cbw[MASS_CBW_SIZE], uint32_t tag, uint32_t dataLength, uint8_t flags,
                                uint8_t lun, const uint8_t *cdb, uint8_t cdbLength)
{
    memset(cbw, 0, MASS_CBW_SIZE);
    memcpy(cbw, "USBC", 4);
    WriteLe32(cbw + 4, tag);
    WriteLe32(cbw + 8, dataLength);
    cbw[12] = flags;
    cbw[13] = lun;
    cbw[14] = cdbLength;
    memcpy(cbw + 15, cdb, cdbLength);
}

extern "C" {

int32_t MassStorage_Inner_Ret_Libusb2DeviceIo(int libusbResult)
{
    return Map(libusbResult);
}

#define MASS_VALIDATOR(validator, ...)                                                                                 \
    int32_t validator(const libusb_device_descriptor *descriptor)                                                      \
    {                                                                                                                  \
        static const uint16_t pairs[][2] = {__VA_ARGS__};                                                              \
        if (!descriptor)                                                                                               \
            return DEVIO_RET_ARGUMENTBAD;                                                                              \
        for (const auto &pair : pairs)                                                                                 \
            if (descriptor->idVendor == pair[0] && descriptor->idProduct == pair[1])                                   \
                return DEVIO_RET_OK;                                                                                   \
        return DEVIO_RET_UNKOWN;                                                                                       \
    }
/* USB identities of the disks that SCSI rows open (no row finds them through this transport). */
MASS_VALIDATOR(MassStorage_Inner_IsValidDevice_Libusb, {0x3A7C, 0x0A05})
MASS_VALIDATOR(MassStorage_Inner_IsValidDevice_3639_Libusb, {0x13FD, 0x3639})
MASS_VALIDATOR(MassStorage_Inner_IsValidDevice_3861_Libusb, {0x13FD, 0x3861})
MASS_VALIDATOR(MassStorage_Inner_IsValidDevice_261_Libusb, {0x0015, 0x0029})
MASS_VALIDATOR(MassStorage_Inner_IsValidDevice_QLMNDisk_Libusb, {0x3A7C, 0x0D01}, {0x706B, 0x807A})
MASS_VALIDATOR(MassStorage_Inner_IsValidDevice_ObrelDisk1_Libusb, {0x3A7C, 0x0D03})
MASS_VALIDATOR(MassStorage_Inner_IsValidDevice_ObrelDisk2_Libusb, {0x3A7C, 0x0D04})
MASS_VALIDATOR(MassStorage_Inner_IsValidDevice_ObrelDisk3_Libusb, {0x3A7C, 0x0D05})
MASS_VALIDATOR(MassStorage_Inner_IsValidDevice_FPDiskTestCOS_Libusb, {0x3A7C, 0x000B})
MASS_VALIDATOR(MassStorage_Inner_IsValidDevice_TFCard_Libusb, {0x3A7C, 0x0801})

int32_t MassStorage_Inner_EnumDevice_Ex_Libusb(MassStorageValidator validator, void *reserved, char *buffer,
                                               uint64_t *bufferLength, uint64_t *count)
{
    if (!bufferLength || !count || !validator)
        return DEVIO_RET_ARGUMENTBAD;
    return UsbCommon_EnumDevice(kMassTraits, validator, buffer, bufferLength, count);
}

#define MASS_ENUM(name, validator)                                                                                     \
    int32_t name(void *reserved, char *buffer, uint64_t *bufferLength, uint64_t *count)                                \
    {                                                                                                                  \
        return MassStorage_Inner_EnumDevice_Ex_Libusb(validator, reserved, buffer, bufferLength, count);               \
    }
/* Enumerators of the disks that SCSI rows open, found as USB devices. */
MASS_ENUM(MassStorage_EnumDevice_Ex_Libusb, MassStorage_Inner_IsValidDevice_Libusb)
MASS_ENUM(MassStorage_EnumDevice_3639_Ex_Libusb, MassStorage_Inner_IsValidDevice_3639_Libusb)
MASS_ENUM(MassStorage_EnumDevice_3861_Ex_Libusb, MassStorage_Inner_IsValidDevice_3861_Libusb)
MASS_ENUM(MassStorage_EnumDevice_261_Ex_Libusb, MassStorage_Inner_IsValidDevice_261_Libusb)
MASS_ENUM(MassStorage_EnumDevice_QLMNDisk_Ex_Libusb, MassStorage_Inner_IsValidDevice_QLMNDisk_Libusb)
MASS_ENUM(MassStorage_EnumDevice_ObrelDisk1_Ex_Libusb, MassStorage_Inner_IsValidDevice_ObrelDisk1_Libusb)
MASS_ENUM(MassStorage_EnumDevice_ObrelDisk2_Ex_Libusb, MassStorage_Inner_IsValidDevice_ObrelDisk2_Libusb)
MASS_ENUM(MassStorage_EnumDevice_ObrelDisk3_Ex_Libusb, MassStorage_Inner_IsValidDevice_ObrelDisk3_Libusb)
MASS_ENUM(MassStorage_EnumDevice_FPDisk_TestCOS_Ex_Libusb, MassStorage_Inner_IsValidDevice_FPDiskTestCOS_Libusb)
MASS_ENUM(MassStorage_EnumDevice_TFCard_Ex_Libusb, MassStorage_Inner_IsValidDevice_TFCard_Libusb)

/* The USB mass-storage rows: each row's validator of its USB identity and its enumerator. */
#define MASS_ROW(enumerator, validator, vendorId, productId)                                                           \
    MASS_VALIDATOR(MassStorage_Inner_IsValidDevice_##validator##_Libusb, {vendorId, productId})                        \
    MASS_ENUM(enumerator, MassStorage_Inner_IsValidDevice_##validator##_Libusb)
#define DEVICE_TYPE_USB_MASS(name, code, match, enumerator, sender, disk) DEVIO_APPLY(MASS_ROW, enumerator, match)
#include "DeviceTable.inc"
#undef MASS_ROW
#undef MASS_VALIDATOR
#undef MASS_ENUM

int32_t MassStorage_Inner_MakePath_Libusb(libusb_device *device, uint8_t interfaceNumber, char *buffer,
                                          uint64_t *bufferLength)
{
    return UsbCommon_MakePath(device, interfaceNumber, buffer, bufferLength);
}

int32_t MassStorage_Inner_ComparePath_Libusb(libusb_device *device, const char *path, uint16_t *vendorIdOut,
                                             uint16_t *productIdOut, uint8_t *interfaceOut, uint8_t *inEndpointOut,
                                             uint8_t *outEndpointOut)
{
    return UsbCommon_ComparePathFields(device, path, kMassTraits, vendorIdOut, productIdOut, interfaceOut,
                                       inEndpointOut, outEndpointOut);
}

int32_t MassStorage_Inner_claim_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber,
                                          uint8_t *detachedInterface)
{
    return UsbCommon_ClaimInterface(usbDevice, interfaceNumber, detachedInterface, DEVIO_RET_UNKOWN);
}

int32_t MassStorage_Inner_release_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber,
                                            uint8_t *detachedInterface)
{
    return UsbCommon_ReleaseInterface(usbDevice, interfaceNumber, detachedInterface, DEVIO_RET_UNKOWN);
}

int32_t MassStorage_Inner_SendCommand_Libusb(libusb_device_handle *usbDevice, uint8_t outEndpoint, uint8_t lun,
                                             const uint8_t *cdb, uint8_t cdbLength, uint8_t flags, uint32_t dataLength,
                                             uint32_t tag)
{
    if (!usbDevice || !cdb || (outEndpoint & 0x80) || cdbLength == 0 || cdbLength > 16)
        return DEVIO_RET_ARGUMENTBAD;
    uint8_t cbw[MASS_CBW_SIZE];
    MassStorage_Inner_BuildCbw(cbw, tag, dataLength, flags, lun, cdb, cdbLength);
    int moved = 0, savedErrno = 0;
    int r = BulkWithStallRule(usbDevice, outEndpoint, cbw, sizeof cbw, &moved, &savedErrno);
    return r == LIBUSB_SUCCESS ? DEVIO_RET_OK : MapBusy(r, savedErrno);
}

int32_t MassStorage_Inner_GetStatus_Libusb(libusb_device_handle *usbDevice, uint8_t inEndpoint, uint32_t tag)
{
    if (!usbDevice)
        return DEVIO_RET_ARGUMENTBAD;
    uint8_t csw[MASS_CSW_SIZE] = {};
    int moved = 0, savedErrno = 0;
    int r = BulkWithStallRule(usbDevice, inEndpoint, csw, sizeof csw, &moved, &savedErrno);
    if (r != LIBUSB_SUCCESS) {
        if (r == LIBUSB_ERROR_IO && savedErrno == EBUSY)
            return DEVIO_RET_DEV_BUSY;
        /* A status that did not come within the limit (or the call bound)
         * ends the command as a time-out, as a wait in any other phase does. */
        if (r == LIBUSB_ERROR_TIMEOUT)
            return DEVIO_RET_DEV_TIMEOUT;
        return DEVIO_RET_COMMUNICATE_FAIL;
    }
    return MassStorage_Inner_CheckCsw(csw, static_cast<uint64_t>(moved), tag);
}

int32_t MassStorage_Inner_WriteOutputReport_Libusb(_massStorageLibusbHandle *handle, _deviceContext *context,
                                                   const uint8_t *data, uint64_t dataLength)
{
    if (!handle || !data || dataLength < 1 || dataLength < 1u + data[0])
        return DEVIO_RET_ARGUMENTBAD;
    uint64_t payloadLength = dataLength - 1 - data[0];
    /* The wrapper's length field is 32 bits wide and one transfer moves at most INT_MAX bytes. */
    if (payloadLength > 0x7FFFFFFF)
        return DEVIO_RET_ARGUMENTBAD;
    int32_t ret = ReadyForCommand(handle);
    if (ret != DEVIO_RET_OK)
        return ret;
    UsbLinkHandle &link = handle->link;
    uint32_t tag = handle->nextTag++;
    std::unique_ptr<uint8_t[]> envelope(new (std::nothrow) uint8_t[dataLength]);
    if (!envelope)
        return DEVIO_RET_HOST_MEMORY;
    memcpy(envelope.get(), data, dataLength);
    uint8_t lun = ChooseLun(handle, context);

    bool wentOut = false;
    ret = SendCbwWithClaim(handle, lun, envelope.get() + 1, envelope[0], kFlagsDataOut,
                           static_cast<uint32_t>(payloadLength), tag, &wentOut);
    /* From here on the device may hold part of this command until its status has been read. */
    CommandBlockSent(handle, wentOut);
    if (ret != DEVIO_RET_OK)
        return ret;
    if (payloadLength > 0) {
        int moved = 0, savedErrno = 0;
        int r = BulkWithStallRule(link.usbDevice, link.outEndpoint, envelope.get() + 1 + envelope[0],
                                  static_cast<int>(payloadLength), &moved, &savedErrno);
        if (r != LIBUSB_SUCCESS)
            return MapBusy(r, savedErrno);
    }
    ret = MassStorage_Inner_GetStatus_Libusb(link.usbDevice, link.inEndpoint, tag);
    DebtOf(handle).recoveryDue = !StatusEndedCommand(ret);
    return ret;
}

int32_t MassStorage_Inner_ReadInputReport_Libusb(_massStorageLibusbHandle *handle, _deviceContext *context,
                                                 const uint8_t *data, uint64_t dataLength, uint8_t *answer,
                                                 uint64_t *answerLength, uint64_t requestedLength)
{
    if (!handle || !data || dataLength < 1 || dataLength != 1u + data[0] || !answerLength)
        return DEVIO_RET_ARGUMENTBAD;
    /* The requested length travels in the 32-bit length field and, with the status, in one transfer. */
    if (requestedLength > 0x7FFFFFFF - MASS_CSW_SIZE)
        return DEVIO_RET_ARGUMENTBAD;
    int32_t ret = ReadyForCommand(handle);
    if (ret != DEVIO_RET_OK)
        return ret;
    UsbLinkHandle &link = handle->link;
    uint32_t tag = handle->nextTag++;
    uint8_t lun = ChooseLun(handle, context);
    bool wentOut = false;
    ret = SendCbwWithClaim(handle, lun, data + 1, data[0], kFlagsDataIn, static_cast<uint32_t>(requestedLength), tag,
                           &wentOut);
    /* From here on the device may hold part of this command until its status has been read. */
    CommandBlockSent(handle, wentOut);
    if (ret != DEVIO_RET_OK)
        return ret;

    uint64_t total = requestedLength + MASS_CSW_SIZE;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[total]);
    if (!block)
        return DEVIO_RET_HOST_MEMORY;
    int64_t start = CommUtil_GetTickCount();
    uint64_t received = 0;
    while (received < total) {
        int moved = 0, savedErrno = 0;
        int r = BulkWithStallRule(link.usbDevice, link.inEndpoint, block.get() + received,
                                  static_cast<int>(total - received), &moved, &savedErrno);
        if (r != LIBUSB_SUCCESS)
            return MapBusy(r, savedErrno);
        received += static_cast<uint64_t>(moved);
        if (received < total && CommUtil_GetTickCount() - start > static_cast<int64_t>(g_timeoutMs.load()))
            return DEVIO_RET_DEV_TIMEOUT;
    }
    /* The status stands right after the n data bytes asked for: a data
     * phase that ran longer puts data where the status should be, and its
     * tag does not match. */
    ret = MassStorage_Inner_CheckCsw(block.get() + requestedLength, MASS_CSW_SIZE, tag);
    DebtOf(handle).recoveryDue = !StatusEndedCommand(ret);
    if (ret != DEVIO_RET_OK)
        return ret;
    if (!answer && requestedLength > 0)
        return DEVIO_RET_ARGUMENTBAD;
    if (requestedLength > 0)
        memcpy(answer, block.get(), requestedLength);
    *answerLength = requestedLength;
    return DEVIO_RET_OK;
}

int32_t MassStorage_Connect_Ex_Libusb(const char *path, _deviceContext *context, void **handleOut)
{
    if (!path || path[0] == '\0' || !handleOut)
        return DEVIO_RET_ARGUMENTBAD;
    _massStorageLibusbHandle *handle = new (std::nothrow) _massStorageLibusbHandle{};
    if (!handle)
        return DEVIO_RET_HOST_MEMORY;
    UsbInterfaceMatch match{};
    int32_t ret = UsbCommon_Connect(path, kMassTraits, &handle->link, &match);
    if (ret != DEVIO_RET_OK) {
        delete handle;
        return ret;
    }
    strncpy(handle->path, path, sizeof handle->path - 1);
    handle->vendorId = match.vendorId;
    handle->productId = match.productId;
    handle->defaultLun = 0;
    handle->nextTag = 1;
    handle->record = UsbCommon_DeviceRecord(handle->path, handle->link.usbDevice);
    if (!handle->record) {
        UsbCommon_Close(&handle->link, DEVIO_RET_UNKOWN);
        delete handle;
        return DEVIO_RET_MUTEX_ERROR;
    }
    *handleOut = handle;
    return DEVIO_RET_OK;
}

int32_t MassStorage_DisConnect_Ex_Libusb(void *handle, _deviceContext *context)
{
    if (!handle)
        return DEVIO_RET_ARGUMENTBAD;
    auto *mass = static_cast<_massStorageLibusbHandle *>(handle);
    /*
     * A connection closed while the device may still hold part of its last
     * command recovers the device first, bounded as the recovery before a
     * command is (and the wait for another connection's command on the
     * device with it), so that whoever speaks to the device next does not
     * meet that command's data or status. One that cannot be made now stays
     * due on the device's record for the next command of this process to
     * the device, on whichever connection, unless the device is gone; the
     * disconnect goes on either way.
     */
    {
        DeviceRecord::Hold hold(*mass->record);
        if (hold.held() && DebtOf(mass).recoveryDue && ResetRecovery(mass) == LIBUSB_ERROR_NO_DEVICE)
            DebtOf(mass).recoveryDue = false;
    }
    UsbCommon_Close(&mass->link, DEVIO_RET_UNKOWN);
    delete mass;
    return DEVIO_RET_OK;
}

int32_t MassStorage_SendCmd_Ex_Libusb(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                      uint8_t *answer, uint64_t *answerLength)
{
    if (!handle || !data || !answer || !answerLength)
        return DEVIO_RET_ARGUMENTBAD;
    auto *mass = static_cast<_massStorageLibusbHandle *>(handle);
    /* The device's record first (what it owes, and no other connection's
     * command between this one's recovery and its status; nothing is sent
     * while another connection's operation runs), then the transport's lock
     * of the transfer. */
    DeviceRecord::Hold device(*mass->record, handle);
    if (!device.held())
        return device.code();
    int32_t ret = CallDeadline::lockDevice(mass->link.lock);
    if (ret != DEVIO_RET_OK)
        return ret;
    UsbLockHold hold(mass->link.lock);
    if (!context)
        return DEVIO_RET_NOT_SUPPORTED;
    if (context->direction == DEVCTX_SEND_ONLY)
        return MassStorage_Inner_WriteOutputReport_Libusb(mass, context, data, dataLength);
    if (context->direction == DEVCTX_RECEIVE_ONLY)
        return MassStorage_Inner_ReadInputReport_Libusb(mass, context, data, dataLength, answer, answerLength,
                                                        *answerLength);
    return DEVIO_RET_NOT_SUPPORTED;
}

int32_t MassStorage_Inner_ResetRecovery_Libusb(_massStorageLibusbHandle *handle)
{
    if (!handle)
        return DEVIO_RET_ARGUMENTBAD;
    const int r = ResetRecovery(handle);
    return r == LIBUSB_SUCCESS ? DEVIO_RET_OK : RecoveryFailure(r);
}

int32_t MassStorage_Reset_Ex_Libusb(void *handle, void *arg1, void *arg2, void *arg3)
{
    return DEVIO_RET_OK;
}
}

DeviceRecord *MassStorage_RecordOf(const void *deviceHandle)
{
    const _deviceHandle *device = static_cast<const _deviceHandle *>(deviceHandle);
    if (!device || !device->funcList || device->funcList->connect != MassStorage_Connect_Ex_Libusb ||
        !device->transportHandle)
        return nullptr;
    return static_cast<const _massStorageLibusbHandle *>(device->transportHandle)->record.get();
}
