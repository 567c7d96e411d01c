/*
 * AES-256-CBC framing of the e-wallet channel, plus Bluetooth entry points that refuse every call.
 * Encrypt builds the plain frame, checks the caller's room and encrypts it; decrypt reverses this
 * and checks the length field and every padding byte before copying out. Both use two-pass sizing:
 * a null output returns the size, and a short buffer returns the needed size with
 * BUFFER_TOO_SMALL.
 */
#include "Bluetooth.h"

#include <cstring>
#include <new>
#include <vector>

#include "CommUtil.h"
#include "DeviceIoTransports.h"

namespace {

// Only an AES-256 key (32 bytes) with a one-block IV (16 bytes) is accepted; any other length, or
// a null pointer, gives ARGUMENTBAD.
constexpr uint64_t kKeyLength = 32;
constexpr uint64_t kBlock = 16;

bool KeyUsable(const uint8_t *key, uint64_t keyLength, const uint8_t *iv, uint64_t ivLength)
{
    return key && keyLength == kKeyLength && iv && ivLength == kBlock;
}

}  // namespace

extern "C" {

// The enumerator of every table row lands here, so enumeration always reports NOT_SUPPORTED.
int32_t BtEWallet_Inner_EnumDevice_Ex(const char *deviceName, _DEV_DEVTYPE devType, void *reserved, char *buffer,
                                      uint64_t *bufferLength, uint64_t *count)
{
    return DEVIO_RET_NOT_SUPPORTED;
}

// Expands each DEVICE_TYPE_BLUETOOTH row of DeviceTable.inc into an enumerator that passes the
// row's match value and its DEVTYPE_ code on.
#define DEVICE_TYPE_BLUETOOTH(name, code, match, enumerator, sender, disk)                                             \
    int32_t enumerator(void *reserved, char *buffer, uint64_t *bufferLength, uint64_t *count)                          \
    {                                                                                                                  \
        return BtEWallet_Inner_EnumDevice_Ex(DEVIO_UNPACK match, DEVTYPE_##name, reserved, buffer, bufferLength,       \
                                             count);                                                                   \
    }
#include "DeviceTable.inc"

int32_t BtEWallet_Connect_Ex(const char *path, _deviceContext *context, void **handleOut)
{
    return DEVIO_RET_NOT_SUPPORTED;
}

int32_t BtEWallet_DisConnect_Ex(void *handle, _deviceContext *context)
{
    return DEVIO_RET_NOT_SUPPORTED;
}

int32_t BtEWallet_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                             uint8_t *answer, uint64_t *answerLength)
{
    return DEVIO_RET_NOT_SUPPORTED;
}

int32_t BtEWallet_Reset_Ex(void *handle, void *arg1, void *arg2, void *arg3)
{
    return DEVIO_RET_NOT_SUPPORTED;
}

int32_t BtEWallet_Inner_SendData_Encrypt(const uint8_t *key, uint64_t keyLength, const uint8_t *iv, uint64_t ivLength,
                                         const uint8_t *data, uint64_t dataLength, uint8_t *output,
                                         uint64_t *outputLength)
{
    // These checks come first, so even a size query needs a usable key and non-empty data.
    if (!KeyUsable(key, keyLength, iv, ivLength) || !data || dataLength == 0 || !outputLength)
        return DEVIO_RET_ARGUMENTBAD;
    /* The length field holds 16 bits: a longer frame could not be read back. */
    if (dataLength > 0xFFFF)
        return DEVIO_RET_ARGUMENTBAD;
    // Padding brings the two length bytes plus the data up to a multiple of 16 and may be zero: 5
    // data bytes need 9 (frame 16), 14 need 0 (frame 16), 15 need 15 (frame 32).
    uint64_t padding = (kBlock - (dataLength + 2) % kBlock) % kBlock;
    uint64_t frameLength = dataLength + 2 + padding;
    if (!output) {
        *outputLength = frameLength;
        return DEVIO_RET_OK;
    }
    if (*outputLength < frameLength) {
        *outputLength = frameLength;
        return DEVIO_RET_BUFFER_TOO_SMALL;
    }
    std::vector<uint8_t> frame;
    std::vector<uint8_t> cipher;
    try {
        frame.resize(frameLength);
        cipher.resize(frameLength + kBlock);
    } catch (const std::bad_alloc &) {
        // An allocation failure is caught and reported as HOST_MEMORY rather than thrown through
        // the C interface.
        return DEVIO_RET_HOST_MEMORY;
    }
    frame[0] = static_cast<uint8_t>(dataLength >> 8);
    frame[1] = static_cast<uint8_t>(dataLength);
    memcpy(frame.data() + 2, data, dataLength);
    // Each padding byte holds the padding count, which the receive side checks byte by byte.
    memset(frame.data() + 2 + dataLength, static_cast<int>(padding), padding);
    uint64_t cipherLength = cipher.size();
    int32_t ret = DEVComm_CommUtilRetConvert(
        CommUtil_aes256_cbc(key, iv, frame.data(), frameLength, cipher.data(), &cipherLength, 0, 1));
    if (ret != DEVIO_RET_OK)
        return ret;
    memcpy(output, cipher.data(), cipherLength);
    *outputLength = cipherLength;
    return DEVIO_RET_OK;
}

int32_t BtEWallet_Inner_ReceiveData_Decrypt(const uint8_t *key, uint64_t keyLength, const uint8_t *iv,
                                            uint64_t ivLength, const uint8_t *data, uint64_t dataLength,
                                            uint8_t *output, uint64_t *outputLength)
{
    if (!KeyUsable(key, keyLength, iv, ivLength) || !data || dataLength == 0 || !outputLength)
        return DEVIO_RET_ARGUMENTBAD;
    std::vector<uint8_t> plain;
    try {
        plain.resize(dataLength + kBlock);
    } catch (const std::bad_alloc &) {
        return DEVIO_RET_HOST_MEMORY;
    }
    uint64_t plainLength = plain.size();
    int32_t ret =
        DEVComm_CommUtilRetConvert(CommUtil_aes256_cbc(key, iv, data, dataLength, plain.data(), &plainLength, 0, 0));
    if (ret != DEVIO_RET_OK)
        return ret;
    // The decrypted length must hold the two length bytes and fit within the buffer that was given
    // to the cipher.
    if (plainLength < 2 || plainLength > plain.size())
        return DEVIO_RET_RECEIVE_DATA_INVALID;
    // The length is big-endian in the first two bytes and must fit in what was decrypted after
    // them.
    uint64_t length = static_cast<uint64_t>(plain[0]) << 8 | plain[1];
    if (length > plainLength - 2)
        return DEVIO_RET_RECEIVE_DATA_INVALID;
    // Example: 16 plain bytes with length 5 leave 9 padding bytes, each of which must be 9; a
    // length that fills the frame leaves no padding and nothing to check.
    uint8_t padding = static_cast<uint8_t>((plainLength - length - 2) & 0xFF);
    for (uint64_t i = 2 + length; i < plainLength; ++i)
        if (plain[i] != padding)
            return DEVIO_RET_RECEIVE_DATA_INVALID;
    // Same two-pass sizing as the encrypt side, applied to the data length.
    if (!output) {
        *outputLength = length;
        return DEVIO_RET_OK;
    }
    if (*outputLength < length) {
        *outputLength = length;
        return DEVIO_RET_BUFFER_TOO_SMALL;
    }
    if (length > 0)
        memcpy(output, plain.data() + 2, length);
    *outputLength = length;
    return DEVIO_RET_OK;
}
}
