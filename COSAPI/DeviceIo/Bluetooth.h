/*
 * Bluetooth transport: offers no Bluetooth access on this platform, so every
 * operation answers DEVIO_RET_NOT_SUPPORTED. It keeps the frame helpers of
 * the e-wallet channel (length, data, padding, AES-256-CBC).
 */
#ifndef COSAPI_BLUETOOTH_H
#define COSAPI_BLUETOOTH_H

#include "DeviceIoTransports.h" /* every row enumerator and send operation */

extern "C" {

int32_t BtEWallet_Inner_EnumDevice_Ex(const char *deviceName, _DEV_DEVTYPE devType, void *reserved, char *buffer,
                                      uint64_t *bufferLength, uint64_t *count);
int32_t BtEWallet_Connect_Ex(const char *path, _deviceContext *context, void **handleOut);
int32_t BtEWallet_DisConnect_Ex(void *handle, _deviceContext *context);
int32_t BtEWallet_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                             uint8_t *answer, uint64_t *answerLength);
int32_t BtEWallet_Reset_Ex(void *handle, void *arg1, void *arg2, void *arg3);

/*
 * Frame: 2-byte big-endian data length, the data, then padding bytes that each
 * hold the padding count up to a multiple of 16, encrypted with AES-256-CBC.
 * A null output asks for the length only. Data longer than the 16-bit length
 * field can carry is refused.
 */
int32_t BtEWallet_Inner_SendData_Encrypt(const uint8_t *key, uint64_t keyLength, const uint8_t *iv, uint64_t ivLength,
                                         const uint8_t *data, uint64_t dataLength, uint8_t *output,
                                         uint64_t *outputLength);
int32_t BtEWallet_Inner_ReceiveData_Decrypt(const uint8_t *key, uint64_t keyLength, const uint8_t *iv,
                                            uint64_t ivLength, const uint8_t *data, uint64_t dataLength,
                                            uint8_t *output, uint64_t *outputLength);
}

#endif
