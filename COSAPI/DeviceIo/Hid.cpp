/*
 * Opens and drives the USB HID devices as raw reports, mostly by handing the HID traits, the HID
 * transfer rule and this transport's failure code to the shared USB helpers. Hid_Connect_Ex opens
 * the interface and attaches the device's shared record; each send then goes through
 * UsbCommon_LinkSendCmd under kHidRule, and Hid_DisConnect_Ex closes the link and frees the
 * handle. Hid_Inner_DeviceRecord lets other layers reach that record from a device I/O handle. The
 * device table below expands into one enumerator per HID row and a send function for rows that
 * have their own.
 */
#include "Hid.h"

#include <new>
#include <string>

#include "DeviceIoTransports.h"
#include "DeviceRecord.h"

namespace {

// Enumeration, path comparison and connection all take these same traits, so a path that
// enumeration made for an interface with interrupt endpoints is matched and opened with the same
// rules.
constexpr UsbTransportTraits kHidTraits = {
    0x03, -1, -1, -1, UsbEndpointKind::Interrupt, DEVIO_RET_COMMUNICATE_FAIL, 128, "Hid_Lock_",
};

/* IN transfers stay submitted while the connection is open: a report that
   the device sends between two requests (an answer sent twice, a late answer
   to a request that timed out) is on the host before the next request goes
   out and is dropped then, instead of answering it. */
constexpr UsbLinkTransferRule kHidRule = {
    /*interrupt=*/true,        /*honourTimeout=*/true,     /*readWholeBlock=*/false,
    /*retryReceiveOnly=*/true, DEVIO_RET_COMMUNICATE_FAIL, /*keepInPending=*/true,
};

}  // namespace

extern "C" {

int32_t Hid_Inner_Ret_Libusb2DeviceIo(int libusbResult)
{
    return UsbCommon_MapLibusb(libusbResult, DEVIO_RET_COMMUNICATE_FAIL);
}

int32_t Hid_Inner_CheckPidVid(const libusb_device_descriptor *descriptor, const uint16_t *vendorIds,
                              const uint16_t *productIds, uint64_t pairCount)
{
    return UsbCommon_CheckPidVid(descriptor, vendorIds, productIds, pairCount);
}

int32_t Hid_Inner_MakePath(libusb_device *device, uint8_t interfaceNumber, char *buffer, uint64_t *bufferLength)
{
    return UsbCommon_MakePath(device, interfaceNumber, buffer, bufferLength);
}

int32_t Hid_Inner_ComparePath(libusb_device *device, const char *path, uint16_t *vendorId, uint16_t *productId,
                              uint8_t *interfaceNumber, uint8_t *inEndpoint, uint8_t *outEndpoint)
{
    return UsbCommon_ComparePathFields(device, path, kHidTraits, vendorId, productId, interfaceNumber, inEndpoint,
                                       outEndpoint);
}

int32_t Hid_Inner_claim_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber, uint8_t *detachedInterface)
{
    return UsbCommon_ClaimInterface(usbDevice, interfaceNumber, detachedInterface, DEVIO_RET_COMMUNICATE_FAIL);
}

int32_t Hid_Inner_release_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber,
                                    uint8_t *detachedInterface)
{
    return UsbCommon_ReleaseInterface(usbDevice, interfaceNumber, detachedInterface, DEVIO_RET_COMMUNICATE_FAIL);
}

int32_t Hid_Inner_sendcmd_out(_hidHandle *handle, const uint8_t *data, uint64_t length, uint32_t timeoutMs)
{
    // A zero length with non-null data passes this check and is handed on to UsbCommon_Write.
    if (!handle || !handle->usbDevice || !data)
        return DEVIO_RET_ARGUMENTBAD;
    return UsbCommon_Write(handle->usbDevice, handle->outEndpoint, true, data, length, timeoutMs,
                           DEVIO_RET_COMMUNICATE_FAIL);
}

int32_t Hid_Inner_sendcmd_in(_hidHandle *handle, uint8_t *destination, uint64_t *received, uint64_t length,
                             uint32_t timeoutMs)
{
    if (!handle || !handle->usbDevice)
        return DEVIO_RET_ARGUMENTBAD;
    return UsbCommon_Read(handle->usbDevice, handle->inEndpoint, true, destination, received, length, timeoutMs,
                          DEVIO_RET_COMMUNICATE_FAIL);
}

int32_t Hid_Inner_EnumDevice_Ex(const uint16_t *vendorIds, const uint16_t *productIds, const _DEV_DEVTYPE *devTypes,
                                uint64_t pairCount, void *reserved, char *buffer, uint64_t *bufferLength,
                                uint64_t *count)
{
    // The output buffer is not checked here and is handed on as given. The lambda checks each
    // candidate descriptor against the caller's vendor and product lists through
    // Hid_Inner_CheckPidVid.
    if (!bufferLength || !count || !vendorIds || !productIds)
        return DEVIO_RET_ARGUMENTBAD;
    return UsbCommon_EnumDevice(
        kHidTraits,
        [&](const libusb_device_descriptor *d) { return Hid_Inner_CheckPidVid(d, vendorIds, productIds, pairCount); },
        buffer, bufferLength, count);
}

int32_t Hid_Connect_Ex(const char *path, _deviceContext *context, void **handleOut)
{
    if (!path || path[0] == '\0' || !handleOut)
        return DEVIO_RET_ARGUMENTBAD;
    // The nothrow form turns a failed allocation into DEVIO_RET_HOST_MEMORY instead of an
    // exception crossing the C interface.
    _hidHandle *handle = new (std::nothrow) _hidHandle{};
    if (!handle)
        return DEVIO_RET_HOST_MEMORY;
    // On failure the handle is deleted and nothing is written to handleOut, so the caller never
    // holds a half-opened handle.
    int32_t ret = UsbCommon_ConnectWithBuffer(path, kHidTraits, handle);
    if (ret != DEVIO_RET_OK) {
        delete handle;
        return ret;
    }
    /* The device's record: what a cut message left owed on it, and which
     * connection's IN transfers stand on it. */
    handle->record = UsbCommon_DeviceRecord(path, handle->usbDevice);
    // The link is already open at this point, so it is closed before the handle is freed. A
    // missing record is reported as a memory failure.
    if (!handle->record) {
        UsbCommon_Close(handle, DEVIO_RET_COMMUNICATE_FAIL);
        delete handle;
        return DEVIO_RET_HOST_MEMORY;
    }
    *handleOut = handle;
    return DEVIO_RET_OK;
}

int32_t Hid_DisConnect_Ex(void *handle, _deviceContext *context)
{
    if (!handle)
        return DEVIO_RET_ARGUMENTBAD;
    _hidHandle *hid = static_cast<_hidHandle *>(handle);
    // The link is closed before the handle is deleted. Deleting the handle drops its share of the
    // record, which other connections or owed debts may still keep alive.
    UsbCommon_Close(hid, DEVIO_RET_COMMUNICATE_FAIL);
    delete hid;
    return DEVIO_RET_OK;
}

int32_t Hid_Reset_Ex(void *handle, void *arg1, void *arg2, void *arg3)
{
    // It returns success without any transfer to the device.
    return DEVIO_RET_OK;
}

int32_t Hid_Inner_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                             uint8_t *answer, uint64_t *answerLength)
{
    // The HID rule keeps IN transfers submitted between requests, so a stray report is dropped
    // before this request goes out rather than taken as its answer.
    return UsbCommon_LinkSendCmd(static_cast<_hidHandle *>(handle), kHidRule, context, data, dataLength, answer,
                                 answerLength);
}
}

DeviceRecord *Hid_Inner_DeviceRecord(void *deviceHandle)
{
    const auto *handle = static_cast<const _deviceHandle *>(deviceHandle);
    // A handle counts as HID only when its function list connects with Hid_Connect_Ex, so a handle
    // of any other transport gets null here. The returned pointer is valid only while the handle
    // stays open, because the handle owns the shared record.
    if (handle == nullptr || handle->funcList == nullptr || handle->funcList->connect != Hid_Connect_Ex ||
        handle->transportHandle == nullptr)
        return nullptr;
    return static_cast<const _hidHandle *>(handle->transportHandle)->record.get();
}

extern "C" {

/* The send operations of the rows behave alike: each is one raw transfer. */
#define HID_SEND_DEF(name)                                                                                             \
    int32_t name(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint8_t *answer,     \
                 uint64_t *answerLength)                                                                               \
    {                                                                                                                  \
        return Hid_Inner_SendCmd_Ex(handle, context, data, dataLength, answer, answerLength);                          \
    }
// Every DEVICE_TYPE_HID row in the table below emits an enumerator built on
// Hid_Inner_EnumDevice_Ex. A row marked OWN also gets a send function like this one, and a SHARED
// row emits nothing more.
HID_SEND_DEF(Hid_SendCmd_Ex)

/* Each HID row: its enumerator, and its send operation when it has one of its own. */
#define HID_SENDER_SHARED(f)
#define HID_SENDER_OWN(f) HID_SEND_DEF(f)
#define DEVICE_TYPE_HID(name, code, match, enumerator, sender, disk)                                                   \
    DEVIO_USB_ENUMERATOR(Hid_Inner_EnumDevice_Ex, name, match, enumerator)                                             \
    HID_SENDER_##sender
#include "DeviceTable.inc"
#undef HID_SENDER_SHARED
#undef HID_SENDER_OWN
#undef HID_SEND_DEF
}
