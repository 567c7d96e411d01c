/*
 * HID transport: the first HID interface of the maker's USB HID devices,
 * driven as raw reports over its interrupt IN and OUT endpoints with libusb.
 */
#ifndef COSAPI_HID_H
#define COSAPI_HID_H

#include "UsbCommon.h"

typedef UsbLinkHandle _hidHandle;

extern "C" {

#define HID_ENUM_DECL(name) int32_t name(void *reserved, char *buffer, uint64_t *bufferLength, uint64_t *count);
HID_ENUM_DECL(Hid_EnumDevice_EWallet_Enterprise_Ex)
HID_ENUM_DECL(Hid_EnumDevice_EWallet_Solo_Ex)
HID_ENUM_DECL(Hid_EnumDevice_EWallet_Admin_Ex)
HID_ENUM_DECL(Hid_EnumDevice_EWallet_Bio_Ex)
HID_ENUM_DECL(Hid_EnumDevice_CommonKey_Ex)
HID_ENUM_DECL(Hid_EnumDevice_FPKey_Ex)
HID_ENUM_DECL(Hid_EnumDevice_BHHome_Ex)
HID_ENUM_DECL(Hid_EnumDevice_Y4_Ex)
HID_ENUM_DECL(Hid_EnumDevice_SKFKey_Ex)
HID_ENUM_DECL(Hid_EnumDevice_FPModuleKey_Ex)
HID_ENUM_DECL(Hid_EnumDevice_EWallet_Brisa_Ex)
HID_ENUM_DECL(Hid_EnumDevice_MultiCard_Reader_Ex)
HID_ENUM_DECL(Hid_EnumDevice_FPModule_Ex)
HID_ENUM_DECL(Hid_EnumDevice_HalcyQ2_Ex)
HID_ENUM_DECL(Hid_EnumDevice_HalcyQ2Loader_Ex)
HID_ENUM_DECL(Hid_EnumDevice_WBFLoader_Ex)
HID_ENUM_DECL(Hid_EnumDevice_HalcyQ2_QRV_Ex)
HID_ENUM_DECL(Hid_EnumDevice_HalcyQ2_MERLAN_Ex)
HID_ENUM_DECL(Hid_EnumDevice_Legacy_GMKey_Ex)
HID_ENUM_DECL(Hid_EnumDevice_Davlok_Ex)
HID_ENUM_DECL(Hid_EnumDevice_MOCH_QRV_Ex)
#undef HID_ENUM_DECL

#define HID_SEND_DECL(name)                                                                                            \
    int32_t name(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint8_t *answer,     \
                 uint64_t *answerLength);
HID_SEND_DECL(Hid_SendCmd_Ex)
HID_SEND_DECL(Hid_SendCmd_BHHome_Ex)
HID_SEND_DECL(Hid_SendCmd_SKF_Ex)
HID_SEND_DECL(Hid_SendCmd_FPModuleKey_Ex)
HID_SEND_DECL(Hid_SendCmd_FPModule_Ex)
HID_SEND_DECL(Hid_SendCmd_HalcyQ2_Ex)
HID_SEND_DECL(Hid_SendCmd_HalcyQ2Loader_Ex)
HID_SEND_DECL(Hid_SendCmd_WBFLoader_Ex)
HID_SEND_DECL(Hid_SendCmd_HalcyQ2_QRV_Ex)
HID_SEND_DECL(Hid_SendCmd_HalcyQ2_MERLAN_Ex)
HID_SEND_DECL(Hid_SendCmd_Legacy_GMKey_Ex)
HID_SEND_DECL(Hid_SendCmd_Davlok_Ex)
HID_SEND_DECL(Hid_SendCmd_MOCH_QRV_Ex)
#undef HID_SEND_DECL

int32_t Hid_Connect_Ex(const char *path, _deviceContext *context, void **handleOut);
int32_t Hid_DisConnect_Ex(void *handle, _deviceContext *context);
int32_t Hid_Reset_Ex(void *handle, void *arg1, void *arg2, void *arg3);

int32_t Hid_Inner_CheckPidVid(const libusb_device_descriptor *descriptor, const uint16_t *vendorIds,
                              const uint16_t *productIds, uint64_t pairCount);
int32_t Hid_Inner_MakePath(libusb_device *device, uint8_t interfaceNumber, char *buffer, uint64_t *bufferLength);
int32_t Hid_Inner_ComparePath(libusb_device *device, const char *path, uint16_t *vendorId, uint16_t *productId,
                              uint8_t *interfaceNumber, uint8_t *inEndpoint, uint8_t *outEndpoint);
int32_t Hid_Inner_claim_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber, uint8_t *detachedInterface);
int32_t Hid_Inner_release_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber,
                                    uint8_t *detachedInterface);
int32_t Hid_Inner_sendcmd_out(_hidHandle *handle, const uint8_t *data, uint64_t length, uint32_t timeoutMs);
int32_t Hid_Inner_sendcmd_in(_hidHandle *handle, uint8_t *destination, uint64_t *received, uint64_t length,
                             uint32_t timeoutMs);
int32_t Hid_Inner_Ret_Libusb2DeviceIo(int libusbResult);
int32_t Hid_Inner_EnumDevice_Ex(const uint16_t *vendorIds, const uint16_t *productIds, const _DEV_DEVTYPE *devTypes,
                                uint64_t pairCount, void *reserved, char *buffer, uint64_t *bufferLength,
                                uint64_t *count);
int32_t Hid_Inner_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                             uint8_t *answer, uint64_t *answerLength);
}

#endif
