// The receiving side of the USB key sender (report reassembly, trailing
// read) and of the serial module sender (the three reads of a frame), with
// a device whose every answer comes from the fuzz input.
//
// Input: byte 0 picks the sender and the response kind; the rest is the
// device's output. The USB device hands out one report per read: a length
// byte (0..64) and that many bytes; the serial device hands out exactly the
// bytes asked for, or times out when the input runs dry.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "senders/BaseAPIEx_SerialFPModule.h"
#include "senders/BaseAPIEx_USBKey.h"
#include "DeviceIo.h"

namespace {

const uint8_t *g_in = nullptr;
size_t g_left = 0;
bool g_reports = true;
bool g_tagged = true;

int32_t fuzzEnum(void *, char *, uint64_t *, uint64_t *count)
{
    if (count)
        *count = 0;
    return DEVIO_RET_OK;
}

int32_t fuzzConnect(const char *, _deviceContext *, void **handle)
{
    static int token;
    *handle = &token;
    return DEVIO_RET_OK;
}

int32_t fuzzDisconnect(void *, _deviceContext *)
{
    return DEVIO_RET_OK;
}

int32_t fuzzReset(void *, void *, void *, void *)
{
    return DEVIO_RET_OK;
}

int32_t fuzzSend(void *, _deviceContext *ctx, const uint8_t *, uint64_t, uint8_t *answer, uint64_t *answerLength)
{
    if (ctx == nullptr || ctx->direction != DEVCTX_RECEIVE_ONLY)
        return DEVIO_RET_OK;
    if (answerLength == nullptr || g_left == 0)
        return DEVIO_RET_DEV_TIMEOUT;
    uint64_t n;
    if (g_reports) {
        n = g_in[0] % 65;
        g_in++;
        g_left--;
        if (n > g_left)
            n = g_left;
    } else {
        n = *answerLength;
        if (n > g_left)
            return DEVIO_RET_DEV_TIMEOUT;
    }
    if (n > *answerLength)
        return DEVIO_RET_BUFFER_TOO_SMALL;
    if (n > 0)
        memcpy(answer, g_in, n);
    // Mostly reports with the right tag, so that reassembly runs.
    if (g_reports && g_tagged && n >= 4)
        memcpy(answer, "TQRN", 4);
    g_in += n;
    g_left -= n;
    *answerLength = n;
    return DEVIO_RET_OK;
}

void *openDevice()
{
    static const _DEV_FUNC_LIST list = {fuzzEnum, fuzzConnect, fuzzDisconnect, fuzzSend, fuzzReset};
    const _DEV_DEVTYPE type = 0x7F51;
    if (DeviceIo_AddUserDeviceType(type, &list) != DEVIO_RET_OK)
        return nullptr;
    _DEV_ENUM_ELEMENT element;
    memset(&element, 0, sizeof element);
    element.devType = type;
    strcpy(element.path, "fuzz0");
    void *handle = nullptr;
    if (DeviceIo_Connect_Ex(&element, nullptr, &handle) != DEVIO_RET_OK)
        return nullptr;
    return handle;
}

template <class Set>
void exchange(void *handle, BaseAPIEx_USBKey &usb, ProtocalParam_USBKey &param, CmdCryptParam *crypt)
{
    CmdSet_BinStream request;
    const uint8_t byte = 0xA1;
    request.compose(&byte, 1);
    Set response;
    response.resetInData();
    usb.sendCommand(handle, nullptr, crypt, nullptr, &param, &request, &response);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    static void *handle = openDevice();
    static BaseAPIEx_USBKey usb;
    static BaseAPIEx_SerialFPModule serial;
    static CmdCryptParam crypt;
    if (handle == nullptr || size < 1)
        return 0;
    const uint8_t mode = input[0];
    // The device's output, in a buffer of its own exact size.
    uint8_t *copy = new uint8_t[size];
    memcpy(copy, input + 1, size - 1);
    g_in = copy;
    g_left = size - 1;
    g_reports = !(mode & 0x80);
    g_tagged = !(mode & 0x10);
    CmdCryptParam *c = (mode & 0x40) ? &crypt : nullptr;

    if (g_reports) {
        ProtocalParam_USBKey param;
        param.trailingRead = (mode & 0x20) ? 1 : 0;
        switch (mode & 0x03) {
        case 0:
            exchange<CmdSet_SModule>(handle, usb, param, c);
            break;
        case 1:
            exchange<CmdSet_UKeyEx>(handle, usb, param, c);
            break;
        case 2:
            exchange<CmdSet_SModuleBin>(handle, usb, param, c);
            break;
        default:
            exchange<CmdSet_BinStream>(handle, usb, param, c);
            break;
        }
    } else {
        CmdSet_SModule response;
        if (mode & 0x01)
            response.resetInData();
        serial.sendInput(handle, nullptr, c, nullptr, nullptr, &response);
    }
    delete[] copy;
    return 0;
}
