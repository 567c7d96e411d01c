/*
 * Device I/O layer: device-type table, transport function lists, device
 * handles and the transfer parameter block.
 */
#ifndef COSAPI_DEVICEIO_H
#define COSAPI_DEVICEIO_H

#include <stdint.h>
#include <stddef.h>
#include "COSAPI_Export.h"

#ifdef __cplusplus
extern "C" {
#endif

COSAPI_EXPORT_BEGIN

/* ---- Device I/O result codes ------------------------------------------ */
#define DEVIO_RET_OK                   0x00000000
#define DEVIO_RET_UNKOWN               ((int32_t)0x80000001)
#define DEVIO_RET_ARGUMENTBAD          ((int32_t)0x80000002)
#define DEVIO_RET_COMMUNICATE_FAIL     ((int32_t)0x80000003)
#define DEVIO_RET_3RD_LIB_LOAD_FAIL    ((int32_t)0x80000004)
#define DEVIO_RET_3RD_LIB_INIT_FAIL    ((int32_t)0x80000005)
#define DEVIO_RET_BUFFER_TOO_SMALL     ((int32_t)0x80000006)
#define DEVIO_RET_HOST_MEMORY          ((int32_t)0x80000007)
#define DEVIO_RET_CONNECT_FAIL         ((int32_t)0x80000008)
#define DEVIO_RET_MUTEX_ERROR          ((int32_t)0x80000009)
#define DEVIO_RET_NOT_SUPPORTED        ((int32_t)0x8000000A)
#define DEVIO_RET_COMMAND_INVALID      ((int32_t)0x8000000B)
#define DEVIO_RET_RECEIVE_DATA_INVALID ((int32_t)0x8000000C)
#define DEVIO_RET_REGISTER_FAIL        ((int32_t)0x8000000D)
#define DEVIO_RET_ENUM_FAIL            ((int32_t)0x8000000E)
#define DEVIO_RET_DEVNAME_TOO_LONG     ((int32_t)0x8000000F)
#define DEVIO_RET_DEVNAME_PARSE_FAIL   ((int32_t)0x80000010)
#define DEVIO_RET_DEVTYPE_INVALID      ((int32_t)0x80000011)
#define DEVIO_RET_CRYPTO_FAIL          ((int32_t)0x80000012)
#define DEVIO_RET_DEV_TIMEOUT          ((int32_t)0x80000013)
#define DEVIO_RET_DEV_WAITING          ((int32_t)0x80000014)
#define DEVIO_RET_DEV_BUSY             ((int32_t)0x80000015)
#define DEVIO_RET_PERMISSION_INVALID   ((int32_t)0x80000016)
#define DEVIO_RET_DEV_FUNC_INVALID     ((int32_t)0x80000017)
#define DEVIO_RET_CCID_ERROR           ((int32_t)0x80000018)
#define DEVIO_RET_DEV_OTHER_OPERATION  ((int32_t)0x80000019) /* another connection's operation runs */

/* ---- Transport device types --------------------------------------------- */
typedef int32_t _DEV_DEVTYPE;

#define DEVTYPE_HID_EWALLET_ENTERPRISE 0x05
#define DEVTYPE_HID_EWALLET_SOLO       0x06
#define DEVTYPE_HID_EWALLET_ADMIN      0x07
#define DEVTYPE_HID_EWALLET_BIO        0x08
#define DEVTYPE_HID_COMMONKEY          0x09
#define DEVTYPE_HID_FPKEY              0x0A
#define DEVTYPE_HID_BHHOME             0x0B
#define DEVTYPE_HID_Y4                 0x0C
#define DEVTYPE_CCID                   0x0D
#define DEVTYPE_BLUETOOTH_EWALLET_BIO  0x0E
#define DEVTYPE_BLUETOOTH_COMMON       0x0F
#define DEVTYPE_MASS_STORAGE           0x10
#define DEVTYPE_MASS_SAGE_3639         0x11
#define DEVTYPE_MASS_SAGE_3861         0x12
#define DEVTYPE_MASS_SAGE_261          0x13
#define DEVTYPE_SERIAL_COMM            0x14
#define DEVTYPE_HID_SKFKEY             0x15
#define DEVTYPE_HID_FPMODULEKEY        0x16
#define DEVTYPE_MASS_QLMNDISK          0x17
#define DEVTYPE_MASS_BLOCKDISK         0x18
#define DEVTYPE_HID_EWALLET_BRISA      0x19
#define DEVTYPE_HID_MULTICARD_READER   0x1A
#define DEVTYPE_MASS_OBRELDISK1        0x1B
#define DEVTYPE_MASS_FPDISK_LOADER     0x1C
#define DEVTYPE_HID_FPMODULE           0x1D
#define DEVTYPE_USBWBF                 0x1E
#define DEVTYPE_MASS_FPDISK_TESTCOS    0x1F
#define DEVTYPE_MASS_OBRELDISK2        0x20
#define DEVTYPE_MASS_OBRELDISK3        0x21
#define DEVTYPE_MASS_BHOLM_R562        0x22
#define DEVTYPE_HID_HALCYQ2            0x23
#define DEVTYPE_HID_HALCYQ2_LOADER     0x24
#define DEVTYPE_HID_WBF_LOADER         0x25
#define DEVTYPE_MASS_TFCARD            0x26
#define DEVTYPE_BLUETOOTH_KEYBOARD     0x27
#define DEVTYPE_CCORE_TFCARD           0x28
#define DEVTYPE_CCORE_BLOCKDISK        0x29
#define DEVTYPE_HID_HALCYQ2_QRV        0x2A
#define DEVTYPE_MASS_SERANODISK        0x2B
#define DEVTYPE_HID_HALCYQ2_MERLAN     0x2C
#define DEVTYPE_HID_LEGACY_GMKEY       0x2D
#define DEVTYPE_HID_DAVLOK             0x2E
#define DEVTYPE_USBWBF_MOH_QRV         0x2F
#define DEVTYPE_USBWBF_MOCH_QRV        0x30
#define DEVTYPE_HID_MOCH_QRV           0x31

/* ---- Transfer parameter block ------------------------------------------- */
#define DEVCTX_SEND_RECEIVE 0
#define DEVCTX_SEND_ONLY    1
#define DEVCTX_RECEIVE_ONLY 2

#define DEVCTX_OP_GET_SIZE 2
#define DEVCTX_OP_WRITE    3
#define DEVCTX_OP_READ     4

/* Parameter blocks of the block-disk sub-operations. */
typedef struct {
    uint64_t sectorSize;
} _device_paramter_getsize_sd;

typedef struct {
    uint64_t firstSector;
    uint8_t *data;
    uint64_t byteCount;
} _device_paramter_read_sd;

typedef struct {
    uint64_t firstSector;
    uint8_t *data;
    uint64_t byteCount;
} _device_paramter_write_sd;

/* 64 bytes; the caller owns it and may pass null wherever it is taken. */
typedef struct _deviceContext {
    uint32_t direction;    /* DEVCTX_SEND_ONLY, DEVCTX_RECEIVE_ONLY, else send+receive */
    uint32_t subOperation; /* DEVCTX_OP_* of the block-disk transport */
    void *param;           /* parameter block of subOperation */
    uint8_t spare;
    uint8_t reserved0[3];
    uint32_t baudRate;    /* serial line rate */
    uint8_t flowControl;  /* 0 none, 1 RTS/CTS, 2 XON/XOFF */
    uint8_t dataBits;     /* 0 five, 1 six, 2 seven, 3 eight */
    uint8_t parity;       /* 0 none, 1 odd, 2 even */
    uint8_t stopBits;     /* 0 one, 1 two */
    uint8_t timeoutValid; /* non-zero: timeoutMs applies */
    uint8_t reserved1[3];
    uint64_t timeoutMs;
    uint8_t ccidExtendedGetResponse; /* non-zero: extended GET RESPONSE form */
    uint8_t lunValid;                /* non-zero: lun applies */
    uint8_t reserved2[2];
    uint32_t lun;
    uint8_t reserved3[16];
} _deviceContext;

/* ---- Function lists ----------------------------------------------------- */
typedef int32_t (*DEV_ENUMDEVICE_FUNC)(void *reserved, char *buffer, uint64_t *bufferLength, uint64_t *count);
typedef int32_t (*DEV_CONNECT_FUNC)(const char *path, _deviceContext *context, void **handleOut);
typedef int32_t (*DEV_DISCONNECT_FUNC)(void *handle, _deviceContext *context);
typedef int32_t (*DEV_SENDCMD_FUNC)(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                                    uint8_t *answer, uint64_t *answerLength);
typedef int32_t (*DEV_RESET_FUNC)(void *handle, void *arg1, void *arg2, void *arg3);

typedef struct _DEV_FUNC_LIST {
    DEV_ENUMDEVICE_FUNC enumDevice;
    DEV_CONNECT_FUNC connect;
    DEV_DISCONNECT_FUNC disConnect;
    DEV_SENDCMD_FUNC sendCmd;
    DEV_RESET_FUNC reset;
} _DEV_FUNC_LIST;

#define DEV_PATH_SIZE 512

typedef struct _DEV_ENUM_ELEMENT {
    _DEV_DEVTYPE devType;
    char path[DEV_PATH_SIZE];
} _DEV_ENUM_ELEMENT;

typedef struct _deviceHandle {
    _DEV_DEVTYPE devType;
    void *transportHandle;
    const _DEV_FUNC_LIST *funcList;
} _deviceHandle;

/* ---- Dispatchers and user device types ---------------------------------- */
int32_t DeviceIo_EnumDevice_Ex(void *reserved, _DEV_ENUM_ELEMENT *elements, uint64_t *count);
int32_t DeviceIo_Connect_Ex(const _DEV_ENUM_ELEMENT *element, _deviceContext *context, void **deviceHandleOut);
int32_t DeviceIo_DisConnect_Ex(void *deviceHandle, _deviceContext *context);
int32_t DeviceIo_SendCmd_Ex(void *deviceHandle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                            uint8_t *answer, uint64_t *answerLength);
int32_t DeviceIo_Reset_Ex(void *deviceHandle, void *arg1, void *arg2, void *arg3);

/*
 * User device types live in rows 32 to 63 of the table (rows 32 to 41 hold
 * built-in types, so 22 new types fit). Add copies the caller's list; adding
 * a type again replaces its list. Adding one of the built-in types of rows
 * 32 to 41 stands a user list in for the built-in one, and deleting that
 * type gives the row its built-in list back. A list that is replaced or
 * deleted stays valid for the handles that were connected with it and is
 * released when the last of them is disconnected. The table itself is not
 * guarded: change it only while no other thread enumerates or connects.
 *
 * A user list's send operation gets each transfer as it is: the protection
 * against answers that do not belong to the request lives in the built-in
 * transports only, and a user transport gets none of it. What the built-in
 * ones do (the vendor bulk and SCSI generic transports do none of it):
 *  - HID keeps IN transfers submitted between calls and, before each write,
 *    drops the reports that arrived since the last read (an answer sent
 *    twice, the rest of an answer left unread, a late answer to a read that
 *    timed out);
 *  - CCID drops replies whose sequence number is not the request's;
 *  - USB mass storage refuses a status whose tag is not the command's, and
 *    after any command that did not end with a valid status it resets the
 *    device (the bulk-only reset, then both bulk endpoints' halts cleared)
 *    before the next command; while that fails no command is sent. A
 *    connection closed with that reset due makes it at its disconnect, or,
 *    where it cannot then, leaves it to the next command of the process to
 *    the device, on whichever connection;
 *  - the serial transport's reset drops the input that waits unread, which
 *    the serial module sender calls before it writes each command.
 * A user transport whose device can answer late, or answer twice, must drop
 * such answers itself before it writes a request. (The serial module sender
 * calls the reset operation of whatever transport it runs on before each
 * command: a user reset that drops what waits unread serves it there.)
 */
int32_t DeviceIo_GetUserDevFuncList(_DEV_DEVTYPE devType, _DEV_FUNC_LIST *funcListOut);
int32_t DeviceIo_AddUserDeviceType(_DEV_DEVTYPE devType, const _DEV_FUNC_LIST *funcList);
int32_t DeviceIo_DeleteUserDeviceType(_DEV_DEVTYPE devType);

int32_t DEVComm_CommUtilRetConvert(uint32_t commUtilCode);
int32_t DEVCommon_EntryStub(const char *file, const char *function, int32_t line);
int32_t DEVCommon_ExitStub(const char *file, const char *function, int32_t line);

COSAPI_EXPORT_END

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(_deviceContext) == 64, "_deviceContext is 64 bytes");
static_assert(sizeof(_DEV_ENUM_ELEMENT) == 516, "_DEV_ENUM_ELEMENT is 516 bytes");
#else
_Static_assert(sizeof(_deviceContext) == 64, "_deviceContext is 64 bytes");
_Static_assert(sizeof(_DEV_ENUM_ELEMENT) == 516, "_DEV_ENUM_ELEMENT is 516 bytes");
#endif

#endif
