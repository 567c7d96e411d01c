/*
 * CCID transport: USB smart-card readers of the CCID class, driven with the
 * CCID bulk messages (power on, power off, transfer block) through libusb.
 */
#ifndef COSAPI_CCID_H
#define COSAPI_CCID_H

#include "DeviceIoTransports.h" /* every row enumerator and send operation */
#include "UsbCommon.h"

struct _ccidHandle {
    UsbLinkHandle link;
    uint8_t sequence; /* sequence number of the next message to the reader */
};

constexpr size_t CCID_HEADER_SIZE = 10;

/*
 * Checks one reply of the reader to the message with the given sequence
 * number. OK: the reply stands and *dataLength holds its data length, which
 * fits into the bytes received. DEV_BUSY: not the answer yet (a time
 * extension, or a late reply to an earlier message): read again.
 * RECEIVE_DATA_INVALID: shorter than the header or a length field that runs
 * past the bytes received. CCID_ERROR: the reader reports a failed command
 * (a non-zero error code, or the failed command status with error code 0).
 */
int32_t CCID_Inner_CheckReply(const uint8_t *reply, uint64_t replyLength, uint8_t sequence, uint32_t *dataLength);

/* Milliseconds of a monotonic clock. */
typedef int64_t (*CcidClock)(void);
/* Test hook: the clock that bounds an exchange by the context's time-out; null restores the real one. */
extern "C" void CCID_Inner_SetClock(CcidClock clock);

extern "C" {

int32_t CCID_Connect_Ex(const char *path, _deviceContext *context, void **handleOut);
int32_t CCID_DisConnect_Ex(void *handle, _deviceContext *context);
int32_t CCID_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                        uint8_t *answer, uint64_t *answerLength);
int32_t CCID_Reset_Ex(void *handle, void *arg1, void *arg2, void *arg3);

int32_t CCID_Inner_IsTargetDevice(const libusb_device_descriptor *descriptor, const uint16_t *vendorIds,
                                  const uint16_t *productIds, uint64_t pairCount);
int32_t CCID_Inner_MakePath(libusb_device *device, uint8_t interfaceNumber, char *buffer, uint64_t *bufferLength);
int32_t CCID_Inner_ComparePath(libusb_device *device, const char *path, uint16_t *vendorId, uint16_t *productId,
                               uint8_t *interfaceNumber, uint8_t *inEndpoint, uint8_t *outEndpoint);
int32_t CCID_Inner_claim_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber,
                                   uint8_t *detachedInterface);
int32_t CCID_Inner_release_interface(libusb_device_handle *usbDevice, uint8_t interfaceNumber,
                                     uint8_t *detachedInterface);
int32_t CCID_Inner_Ret_Libusb2DeviceIo(int libusbResult);
int32_t CCID_Inner_EnumDevice_Ex(const uint16_t *vendorIds, const uint16_t *productIds, const _DEV_DEVTYPE *devTypes,
                                 uint64_t pairCount, void *reserved, char *buffer, uint64_t *bufferLength,
                                 uint64_t *count);
int32_t CCID_Inner_sendcmd_out(_ccidHandle *handle, const _deviceContext *context, const uint8_t *data,
                               uint64_t length);
int32_t CCID_Inner_sendcmd_in(_ccidHandle *handle, const _deviceContext *context, uint8_t *destination,
                              uint64_t *received, uint64_t length);
int32_t CCID_Inner_Ret_CCID2DeviceIo_Status(const uint8_t *reply, uint64_t replyLength);
int32_t CCID_Inner_PowerOn(_ccidHandle *handle, const _deviceContext *context, uint8_t *atr, uint64_t *atrLength);
int32_t CCID_Inner_PowerOff(_ccidHandle *handle, const _deviceContext *context);
int32_t CCID_Inner_Transfer(_ccidHandle *handle, const _deviceContext *context, const uint8_t *data,
                            uint64_t dataLength, uint8_t *answer, uint64_t *answerLength);
}

#endif
