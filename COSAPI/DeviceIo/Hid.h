/*
 * HID transport: the first HID interface of the maker's USB HID devices,
 * driven as raw reports over its interrupt IN and OUT endpoints with libusb.
 */
#ifndef COSAPI_HID_H
#define COSAPI_HID_H

#include <memory>

#include "DeviceIoTransports.h" /* every row enumerator and send operation */
#include "UsbCommon.h"

class DeviceRecord;

typedef UsbLinkHandle _hidHandle;

/* The record of the HID device that a device I/O handle is connected to
 * (UsbCommon_DeviceRecord: its path and the making of its usbfs node):
 * every connection of the process to it shares it, and the handle keeps it
 * as long as it is open. Null for a handle of another transport. */
DeviceRecord *Hid_Inner_DeviceRecord(void *deviceHandle);

extern "C" {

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
