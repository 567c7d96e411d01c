/*
 * Vendor bulk transport: the vendor-specific interface of the WBF fingerprint
 * keys and modules, one bulk write and one bulk read per call, without a
 * time limit.
 */
#ifndef COSAPI_USBWBF_H
#define COSAPI_USBWBF_H

#include "DeviceIoTransports.h" /* every row enumerator and send operation */
#include "UsbCommon.h"

typedef UsbLinkHandle _usbwbfHandle;

extern "C" {

int32_t USBWBF_Connect_Ex(const char *path, _deviceContext *context, void **handleOut);
int32_t USBWBF_DisConnect_Ex(void *handle, _deviceContext *context);
int32_t USBWBF_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                          uint8_t *answer, uint64_t *answerLength);
int32_t USBWBF_Reset_Ex(void *handle, void *arg1, void *arg2, void *arg3);

int32_t USBWBF_Inner_IsEWalletDevice(const libusb_device_descriptor *descriptor, const uint16_t *vendorIds,
                                     const uint16_t *productIds, uint64_t pairCount);
int32_t USBWBF_Inner_MakePath(libusb_device *device, uint8_t interfaceNumber, char *buffer, uint64_t *bufferLength);
int32_t USBWBF_Inner_ComparePath(libusb_device *device, const char *path, uint16_t *vendorId, uint16_t *productId,
                                 uint8_t *interfaceNumber, uint8_t *inEndpoint, uint8_t *outEndpoint);
int32_t USBWBF_Inner_claim_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber,
                                     uint8_t *detachedInterface);
int32_t USBWBF_Inner_release_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber,
                                       uint8_t *detachedInterface);
int32_t USBWBF_Inner_Ret_Libusb2DeviceIo(int libusbResult);
int32_t USBWBF_Inner_EnumDevice_Ex(const uint16_t *vendorIds, const uint16_t *productIds, const _DEV_DEVTYPE *devTypes,
                                   uint64_t pairCount, void *reserved, char *buffer, uint64_t *bufferLength,
                                   uint64_t *count);
int32_t USBWBF_Inner_sendcmd_out(_usbwbfHandle *handle, const uint8_t *data, uint64_t length);
int32_t USBWBF_Inner_sendcmd_in(_usbwbfHandle *handle, uint8_t *destination, uint64_t *received, uint64_t length);
int32_t USBWBF_Inner_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                uint8_t *answer, uint64_t *answerLength, int32_t unused);
}

/* The record of the device behind a device handle of this transport; null
 * for a handle of another transport. */
DeviceRecord *UsbWbf_Inner_DeviceRecord(void *deviceHandle);

#endif
