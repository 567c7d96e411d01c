/*
 * The built-in rows of the device-type table as the transports and the dispatcher see them: the declarations of
 * every row's function list and operations, made from the device table (DeviceTable.inc).
 */
#ifndef COSAPI_DEVICEIO_TRANSPORTS_H
#define COSAPI_DEVICEIO_TRANSPORTS_H

#include "DeviceIo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The device-type table: row codes (0 marks a free row) and their lists. */
#define DEVIO_TABLE_ROWS 64
extern _DEV_DEVTYPE g_DevTypeList[DEVIO_TABLE_ROWS];
extern const _DEV_FUNC_LIST *g_DevFuncLists[DEVIO_TABLE_ROWS];

/* The name of the send operation in a row's sender column. */
#define DEVIO_SENDER_NAME(sender)   DEVIO_SENDER_NAME_##sender
#define DEVIO_SENDER_NAME_SHARED(f) f
#define DEVIO_SENDER_NAME_OWN(f)    f

/* The operations every row of a transport shares, then each row's function list and its own operations. */
#define DEVIO_TRANSPORT(transport, connect, disConnect, reset)                                                         \
    int32_t connect(const char *path, _deviceContext *context, void **handleOut);                                      \
    int32_t disConnect(void *handle, _deviceContext *context);                                                         \
    int32_t reset(void *handle, void *arg1, void *arg2, void *arg3);
#define DEVICE_TYPE(name, code, transport, match, enumerator, sender, disk)                                            \
    extern const _DEV_FUNC_LIST g_DevFuncList_##name;                                                                  \
    int32_t enumerator(void *reserved, char *buffer, uint64_t *bufferLength, uint64_t *count);                         \
    int32_t DEVIO_SENDER_NAME(sender)(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength, \
                                      uint8_t *answer, uint64_t *answerLength);
#include "DeviceTable.inc"

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Listings of the SCSI device directory made in this process so far: one
 * per enumeration of the device I/O layer (its SCSI rows share it), one per
 * SCSI row enumerator called on its own. */
unsigned long MassStorage_Inner_SysfsScans();

/*
 * Takes the `paths` paths of one row's path list (`length` bytes of `work`,
 * at most the 16384-byte work buffer) into `elements` from index *found on,
 * as the enumeration dispatcher does: *found counts every path, *full is set
 * once `capacity` elements are written. DEVIO_RET_DEVNAME_PARSE_FAIL when the
 * list ends before its count, DEVIO_RET_DEVNAME_TOO_LONG for a path of more
 * than 511 characters that would be stored.
 */
int32_t DeviceIo_Inner_TakePaths(_DEV_DEVTYPE devType, const char *work, uint64_t length, uint64_t paths,
                                 _DEV_ENUM_ELEMENT *elements, uint64_t capacity, uint64_t *found, bool *full);

/* ---- Making a transport's row operations from its rows ------------------------------------------------------- */

/* The items of a parenthesised match column: DEVIO_UNPACK (a, b) gives a, b. */
#define DEVIO_UNPACK(...) __VA_ARGS__
/* Calls macro m with `first` and the items of a parenthesised column: DEVIO_APPLY(m, x, (a, b)) gives m(x, a, b). */
#define DEVIO_APPLY(m, first, tuple) DEVIO_APPLY_(m, first, DEVIO_UNPACK tuple)
#define DEVIO_APPLY_(m, ...)         m(__VA_ARGS__)

/* Inner enumerator of a libusb transport: vendor and product pairs, each pair's device type, the pair count. */
typedef int32_t (*DeviceIoUsbEnumerator)(const uint16_t *vendorIds, const uint16_t *productIds,
                                         const _DEV_DEVTYPE *devTypes, uint64_t pairCount, void *reserved, char *buffer,
                                         uint64_t *bufferLength, uint64_t *count);

/* Lists the devices of a USB row: its (vendor, product) pairs, flattened in `ids`, through `inner`. */
template <size_t N>
int32_t DeviceIo_EnumUsbRow(DeviceIoUsbEnumerator inner, const uint16_t (&ids)[N], _DEV_DEVTYPE devType, void *reserved,
                            char *buffer, uint64_t *bufferLength, uint64_t *count)
{
    static_assert(N > 0 && N % 2 == 0, "a USB row matches (vendor, product) pairs");
    uint16_t vendorIds[N / 2], productIds[N / 2];
    _DEV_DEVTYPE devTypes[N / 2];
    for (size_t i = 0; i < N / 2; ++i) {
        vendorIds[i] = ids[2 * i];
        productIds[i] = ids[2 * i + 1];
        devTypes[i] = devType;
    }
    return inner(vendorIds, productIds, devTypes, N / 2, reserved, buffer, bufferLength, count);
}

/* Defines the enumerate operation of a USB row of the HID, CCID or vendor bulk transport. */
#define DEVIO_USB_ENUMERATOR(inner, name, match, enumerator)                                                           \
    int32_t enumerator(void *reserved, char *buffer, uint64_t *bufferLength, uint64_t *count)                          \
    {                                                                                                                  \
        static constexpr uint16_t ids[] = {DEVIO_UNPACK match};                                                        \
        return DeviceIo_EnumUsbRow(inner, ids, DEVTYPE_##name, reserved, buffer, bufferLength, count);                 \
    }
#endif

#endif
