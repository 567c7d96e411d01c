/*
 * C entry points of the vendor bulk USB transport, nearly all of them thin wrappers that hand the
 * shared UsbCommon helpers this transport's traits (kWbfTraits), its transfer rule (kWbfRule) and
 * DEVIO_RET_UNKOWN as the code to map to. Connect allocates a _usbwbfHandle, opens the device
 * through UsbCommon_ConnectWithBuffer and attaches the device's record; SendCmd then runs each
 * command through UsbCommon_LinkSendCmd on that handle; DisConnect closes it and frees it.
 * UsbWbf_Inner_DeviceRecord reads that record back out of a generic device handle.
 */
#include "UsbWbf.h"

#include <new>

#include "DeviceIoTransports.h"
#include "DeviceRecord.h"

namespace {

// The same traits go to path comparison, enumeration and connection, so all three treat this
// transport's devices alike.
constexpr UsbTransportTraits kWbfTraits = {
    0xFF, -1, -1, -1, UsbEndpointKind::NotInterrupt, DEVIO_RET_UNKOWN, 100, "USBWBF_Lock_",
};

/* Every read asks for a whole receive block; a transfer waits as long as the
 * caller's block allows (no limit without one). */
constexpr UsbLinkTransferRule kWbfRule = {
    /*interrupt=*/false,        /*honourTimeout=*/true, /*readWholeBlock=*/true,
    /*retryReceiveOnly=*/false, DEVIO_RET_UNKOWN,       /*keepInPending=*/false,
};

}  // namespace

extern "C" {

int32_t USBWBF_Inner_Ret_Libusb2DeviceIo(int libusbResult)
{
    return UsbCommon_MapLibusb(libusbResult, DEVIO_RET_UNKOWN);
}

int32_t USBWBF_Inner_IsEWalletDevice(const libusb_device_descriptor *descriptor, const uint16_t *vendorIds,
                                     const uint16_t *productIds, uint64_t pairCount)
{
    return UsbCommon_CheckPidVid(descriptor, vendorIds, productIds, pairCount);
}

int32_t USBWBF_Inner_MakePath(libusb_device *device, uint8_t interfaceNumber, char *buffer, uint64_t *bufferLength)
{
    return UsbCommon_MakePath(device, interfaceNumber, buffer, bufferLength);
}

int32_t USBWBF_Inner_ComparePath(libusb_device *device, const char *path, uint16_t *vendorId, uint16_t *productId,
                                 uint8_t *interfaceNumber, uint8_t *inEndpoint, uint8_t *outEndpoint)
{
    return UsbCommon_ComparePathFields(device, path, kWbfTraits, vendorId, productId, interfaceNumber, inEndpoint,
                                       outEndpoint);
}

int32_t USBWBF_Inner_claim_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber,
                                     uint8_t *detachedInterface)
{
    return UsbCommon_ClaimInterface(usbDevice, interfaceNumber, detachedInterface, DEVIO_RET_UNKOWN);
}

int32_t USBWBF_Inner_release_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber,
                                       uint8_t *detachedInterface)
{
    return UsbCommon_ReleaseInterface(usbDevice, interfaceNumber, detachedInterface, DEVIO_RET_UNKOWN);
}

int32_t USBWBF_Inner_EnumDevice_Ex(const uint16_t *vendorIds, const uint16_t *productIds, const _DEV_DEVTYPE *devTypes,
                                   uint64_t pairCount, void *reserved, char *buffer, uint64_t *bufferLength,
                                   uint64_t *count)
{
    // Only the id arrays and the two outputs are checked; devTypes and reserved are never read
    // here, and buffer is passed on as given.
    if (!bufferLength || !count || !vendorIds || !productIds)
        return DEVIO_RET_ARGUMENTBAD;
    // The matcher captures the id arrays by reference, so it is only valid for the length of this
    // call.
    return UsbCommon_EnumDevice(
        kWbfTraits,
        [&](const libusb_device_descriptor *d) {
            return USBWBF_Inner_IsEWalletDevice(d, vendorIds, productIds, pairCount);
        },
        buffer, bufferLength, count);
}

int32_t USBWBF_Inner_sendcmd_out(_usbwbfHandle *handle, const uint8_t *data, uint64_t length)
{
    if (!handle || !handle->usbDevice || !data)
        return DEVIO_RET_ARGUMENTBAD;
    // A direct bulk write with 0 as its timeout argument; unlike SendCmd it does not go through
    // the link rule or the record's lock.
    return UsbCommon_Write(handle->usbDevice, handle->outEndpoint, false, data, length, 0, DEVIO_RET_UNKOWN);
}

int32_t USBWBF_Inner_sendcmd_in(_usbwbfHandle *handle, uint8_t *destination, uint64_t *received, uint64_t length)
{
    if (!handle || !handle->usbDevice)
        return DEVIO_RET_ARGUMENTBAD;
    // The matching direct bulk read, with the same 0 timeout argument and DEVIO_RET_UNKOWN as the
    // code to map to.
    return UsbCommon_Read(handle->usbDevice, handle->inEndpoint, false, destination, received, length, 0,
                          DEVIO_RET_UNKOWN);
}

int32_t USBWBF_Inner_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                uint8_t *answer, uint64_t *answerLength, int32_t unused)
{
    // The last argument is ignored; kWbfRule alone decides how the answer is read (a whole block,
    // honouring the caller's timeout).
    return UsbCommon_LinkSendCmd(static_cast<_usbwbfHandle *>(handle), kWbfRule, context, data, dataLength, answer,
                                 answerLength);
}

// Each vendor bulk row of the table becomes an enumerator that calls this transport's EnumDevice;
// the code, sender and disk columns are dropped here.
#define DEVICE_TYPE_VENDOR_BULK(name, code, match, enumerator, sender, disk)                                           \
    DEVIO_USB_ENUMERATOR(USBWBF_Inner_EnumDevice_Ex, name, match, enumerator)
#include "DeviceTable.inc"

int32_t USBWBF_Connect_Ex(const char *path, _deviceContext *context, void **handleOut)
{
    if (!path || path[0] == '\0' || !handleOut)
        return DEVIO_RET_ARGUMENTBAD;
    // nothrow new turns an allocation failure into a return code rather than an exception; the
    // empty braces zero every field first.
    _usbwbfHandle *handle = new (std::nothrow) _usbwbfHandle{};
    if (!handle)
        return DEVIO_RET_HOST_MEMORY;
    int32_t ret = UsbCommon_ConnectWithBuffer(path, kWbfTraits, handle);
    // A failed connect leaves nothing open, so the handle is freed without a Close.
    if (ret != DEVIO_RET_OK) {
        delete handle;
        return ret;
    }
    /* The device's record: its lock covers each transfer, and it keeps the
     * operation that one connection runs on the device across calls. */
    handle->record = UsbCommon_DeviceRecord(path, handle->usbDevice);
    if (!handle->record) {
        // The device is open by now, so Close must undo the connection before the handle is freed.
        UsbCommon_Close(handle, DEVIO_RET_UNKOWN);
        delete handle;
        return DEVIO_RET_HOST_MEMORY;
    }
    *handleOut = handle;
    return DEVIO_RET_OK;
}

int32_t USBWBF_DisConnect_Ex(void *handle, _deviceContext *context)
{
    if (!handle)
        return DEVIO_RET_ARGUMENTBAD;
    _usbwbfHandle *wbf = static_cast<_usbwbfHandle *>(handle);
    // Close must come before delete, because it works on the handle's fields.
    UsbCommon_Close(wbf, DEVIO_RET_UNKOWN);
    delete wbf;
    return DEVIO_RET_OK;
}

int32_t USBWBF_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                          uint8_t *answer, uint64_t *answerLength)
{
    return USBWBF_Inner_SendCmd_Ex(handle, context, data, dataLength, answer, answerLength, 0);
}

int32_t USBWBF_Reset_Ex(void *handle, void *arg1, void *arg2, void *arg3)
{
    // Reset does nothing and always reports success.
    return DEVIO_RET_OK;
}
}

DeviceRecord *UsbWbf_Inner_DeviceRecord(void *deviceHandle)
{
    const auto *handle = static_cast<const _deviceHandle *>(deviceHandle);
    // transportHandle may belong to any transport, so the connect function pointer is what shows
    // that the cast below is valid.
    if (handle == nullptr || handle->funcList == nullptr || handle->funcList->connect != USBWBF_Connect_Ex ||
        handle->transportHandle == nullptr)
        return nullptr;
    return static_cast<const _usbwbfHandle *>(handle->transportHandle)->record.get();
}
