#include "Hid.h"

#include <new>

#include "DeviceIoTransports.h"

namespace {

constexpr uint16_t kMakerVendorId = 0x3A7C;

constexpr UsbTransportTraits kHidTraits = {
    0x03, -1, -1, -1, UsbEndpointKind::Interrupt, DEVIO_RET_COMMUNICATE_FAIL, 128, "Hid_Lock_",
};

constexpr UsbLinkTransferRule kHidRule = {
    /*interrupt=*/true,        /*honourTimeout=*/true,     /*readWholeBlock=*/false,
    /*retryReceiveOnly=*/true, DEVIO_RET_COMMUNICATE_FAIL,
};

int32_t EnumOne(uint16_t productId, _DEV_DEVTYPE devType, void *reserved, char *buffer, uint64_t *bufferLength,
                uint64_t *count)
{
    const uint16_t vendorIds[] = {kMakerVendorId};
    const uint16_t productIds[] = {productId};
    const _DEV_DEVTYPE devTypes[] = {devType};
    return Hid_Inner_EnumDevice_Ex(vendorIds, productIds, devTypes, 1, reserved, buffer, bufferLength, count);
}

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
    _hidHandle *handle = new (std::nothrow) _hidHandle{};
    if (!handle)
        return DEVIO_RET_HOST_MEMORY;
    int32_t ret = UsbCommon_ConnectWithBuffer(path, kHidTraits, handle);
    if (ret != DEVIO_RET_OK) {
        delete handle;
        return ret;
    }
    *handleOut = handle;
    return DEVIO_RET_OK;
}

int32_t Hid_DisConnect_Ex(void *handle, _deviceContext *context)
{
    if (!handle)
        return DEVIO_RET_ARGUMENTBAD;
    _hidHandle *hid = static_cast<_hidHandle *>(handle);
    UsbCommon_Close(hid, DEVIO_RET_COMMUNICATE_FAIL);
    delete hid;
    return DEVIO_RET_OK;
}

int32_t Hid_Reset_Ex(void *handle, void *arg1, void *arg2, void *arg3)
{
    return DEVIO_RET_OK;
}

int32_t Hid_Inner_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                             uint8_t *answer, uint64_t *answerLength)
{
    return UsbCommon_LinkSendCmd(static_cast<_hidHandle *>(handle), kHidRule, context, data, dataLength, answer,
                                 answerLength);
}

#define HID_ENUM_DEF(name, productId, devType)                                                                         \
    int32_t name(void *reserved, char *buffer, uint64_t *bufferLength, uint64_t *count)                                \
    {                                                                                                                  \
        return EnumOne(productId, devType, reserved, buffer, bufferLength, count);                                     \
    }
HID_ENUM_DEF(Hid_EnumDevice_EWallet_Enterprise_Ex, 0x0102, DEVTYPE_HID_EWALLET_ENTERPRISE)
HID_ENUM_DEF(Hid_EnumDevice_EWallet_Solo_Ex, 0x0101, DEVTYPE_HID_EWALLET_SOLO)
HID_ENUM_DEF(Hid_EnumDevice_EWallet_Admin_Ex, 0x0006, DEVTYPE_HID_EWALLET_ADMIN)
HID_ENUM_DEF(Hid_EnumDevice_EWallet_Bio_Ex, 0x0401, DEVTYPE_HID_EWALLET_BIO)
HID_ENUM_DEF(Hid_EnumDevice_CommonKey_Ex, 0x0701, DEVTYPE_HID_COMMONKEY)
HID_ENUM_DEF(Hid_EnumDevice_FPKey_Ex, 0x0901, DEVTYPE_HID_FPKEY)
HID_ENUM_DEF(Hid_EnumDevice_BHHome_Ex, 0x0B01, DEVTYPE_HID_BHHOME)
HID_ENUM_DEF(Hid_EnumDevice_Y4_Ex, 0x00E6, DEVTYPE_HID_Y4)
HID_ENUM_DEF(Hid_EnumDevice_SKFKey_Ex, 0x0009, DEVTYPE_HID_SKFKEY)
HID_ENUM_DEF(Hid_EnumDevice_FPModuleKey_Ex, 0x0C01, DEVTYPE_HID_FPMODULEKEY)
HID_ENUM_DEF(Hid_EnumDevice_EWallet_Brisa_Ex, 0x0103, DEVTYPE_HID_EWALLET_BRISA)
HID_ENUM_DEF(Hid_EnumDevice_MultiCard_Reader_Ex, 0x00E6, DEVTYPE_HID_MULTICARD_READER)
HID_ENUM_DEF(Hid_EnumDevice_FPModule_Ex, 0x0F01, DEVTYPE_HID_FPMODULE)
HID_ENUM_DEF(Hid_EnumDevice_HalcyQ2_Ex, 0x0F04, DEVTYPE_HID_HALCYQ2)
HID_ENUM_DEF(Hid_EnumDevice_HalcyQ2Loader_Ex, 0x0F03, DEVTYPE_HID_HALCYQ2_LOADER)
HID_ENUM_DEF(Hid_EnumDevice_WBFLoader_Ex, 0x0202, DEVTYPE_HID_WBF_LOADER)
HID_ENUM_DEF(Hid_EnumDevice_HalcyQ2_QRV_Ex, 0x0F05, DEVTYPE_HID_HALCYQ2_QRV)
HID_ENUM_DEF(Hid_EnumDevice_HalcyQ2_MERLAN_Ex, 0x0F06, DEVTYPE_HID_HALCYQ2_MERLAN)
HID_ENUM_DEF(Hid_EnumDevice_Legacy_GMKey_Ex, 0x0803, DEVTYPE_HID_LEGACY_GMKEY)
HID_ENUM_DEF(Hid_EnumDevice_Davlok_Ex, 0x0F0A, DEVTYPE_HID_DAVLOK)
HID_ENUM_DEF(Hid_EnumDevice_MOCH_QRV_Ex, 0x0F09, DEVTYPE_HID_MOCH_QRV)
#undef HID_ENUM_DEF

/* The send operations of the rows behave alike: each is one raw transfer. */
#define HID_SEND_DEF(name)                                                                                             \
    int32_t name(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint8_t *answer,     \
                 uint64_t *answerLength)                                                                               \
    {                                                                                                                  \
        return Hid_Inner_SendCmd_Ex(handle, context, data, dataLength, answer, answerLength);                          \
    }
HID_SEND_DEF(Hid_SendCmd_Ex)
HID_SEND_DEF(Hid_SendCmd_BHHome_Ex)
HID_SEND_DEF(Hid_SendCmd_SKF_Ex)
HID_SEND_DEF(Hid_SendCmd_FPModuleKey_Ex)
HID_SEND_DEF(Hid_SendCmd_FPModule_Ex)
HID_SEND_DEF(Hid_SendCmd_HalcyQ2_Ex)
HID_SEND_DEF(Hid_SendCmd_HalcyQ2Loader_Ex)
HID_SEND_DEF(Hid_SendCmd_WBFLoader_Ex)
HID_SEND_DEF(Hid_SendCmd_HalcyQ2_QRV_Ex)
HID_SEND_DEF(Hid_SendCmd_HalcyQ2_MERLAN_Ex)
HID_SEND_DEF(Hid_SendCmd_Legacy_GMKey_Ex)
HID_SEND_DEF(Hid_SendCmd_Davlok_Ex)
HID_SEND_DEF(Hid_SendCmd_MOCH_QRV_Ex)
#undef HID_SEND_DEF

#define HID_ROW(row, enumerator, sender)                                                                               \
    const _DEV_FUNC_LIST row = {enumerator, Hid_Connect_Ex, Hid_DisConnect_Ex, sender, Hid_Reset_Ex}
HID_ROW(g_DevFuncList_HID_EWALLET_ENTERPRISE, Hid_EnumDevice_EWallet_Enterprise_Ex, Hid_SendCmd_Ex);
HID_ROW(g_DevFuncList_HID_EWALLET_SOLO, Hid_EnumDevice_EWallet_Solo_Ex, Hid_SendCmd_Ex);
HID_ROW(g_DevFuncList_HID_EWALLET_ADMIN, Hid_EnumDevice_EWallet_Admin_Ex, Hid_SendCmd_Ex);
HID_ROW(g_DevFuncList_HID_EWALLET_BIO, Hid_EnumDevice_EWallet_Bio_Ex, Hid_SendCmd_Ex);
HID_ROW(g_DevFuncList_HID_COMMONKEY, Hid_EnumDevice_CommonKey_Ex, Hid_SendCmd_Ex);
HID_ROW(g_DevFuncList_HID_FPKEY, Hid_EnumDevice_FPKey_Ex, Hid_SendCmd_Ex);
HID_ROW(g_DevFuncList_HID_BHHOME, Hid_EnumDevice_BHHome_Ex, Hid_SendCmd_BHHome_Ex);
HID_ROW(g_DevFuncList_HID_Y4, Hid_EnumDevice_Y4_Ex, Hid_SendCmd_Ex);
HID_ROW(g_DevFuncList_HID_SKFKEY, Hid_EnumDevice_SKFKey_Ex, Hid_SendCmd_SKF_Ex);
HID_ROW(g_DevFuncList_HID_FPMODULEKEY, Hid_EnumDevice_FPModuleKey_Ex, Hid_SendCmd_FPModuleKey_Ex);
HID_ROW(g_DevFuncList_HID_EWALLET_BRISA, Hid_EnumDevice_EWallet_Brisa_Ex, Hid_SendCmd_Ex);
HID_ROW(g_DevFuncList_HID_MULTICARD_READER, Hid_EnumDevice_MultiCard_Reader_Ex, Hid_SendCmd_Ex);
HID_ROW(g_DevFuncList_HID_FPMODULE, Hid_EnumDevice_FPModule_Ex, Hid_SendCmd_FPModule_Ex);
HID_ROW(g_DevFuncList_HID_HALCYQ2, Hid_EnumDevice_HalcyQ2_Ex, Hid_SendCmd_HalcyQ2_Ex);
HID_ROW(g_DevFuncList_HID_HALCYQ2_LOADER, Hid_EnumDevice_HalcyQ2Loader_Ex, Hid_SendCmd_HalcyQ2Loader_Ex);
HID_ROW(g_DevFuncList_HID_WBF_LOADER, Hid_EnumDevice_WBFLoader_Ex, Hid_SendCmd_WBFLoader_Ex);
HID_ROW(g_DevFuncList_HID_HALCYQ2_QRV, Hid_EnumDevice_HalcyQ2_QRV_Ex, Hid_SendCmd_HalcyQ2_QRV_Ex);
HID_ROW(g_DevFuncList_HID_HALCYQ2_MERLAN, Hid_EnumDevice_HalcyQ2_MERLAN_Ex, Hid_SendCmd_HalcyQ2_MERLAN_Ex);
HID_ROW(g_DevFuncList_HID_LEGACY_GMKEY, Hid_EnumDevice_Legacy_GMKey_Ex, Hid_SendCmd_Legacy_GMKey_Ex);
HID_ROW(g_DevFuncList_HID_DAVLOK, Hid_EnumDevice_Davlok_Ex, Hid_SendCmd_Davlok_Ex);
HID_ROW(g_DevFuncList_HID_MOCH_QRV, Hid_EnumDevice_MOCH_QRV_Ex, Hid_SendCmd_MOCH_QRV_Ex);
#undef HID_ROW
}
