/*
 * Flat device library interface: enumeration, connection and every device
 * operation as plain functions returning COSAPI_RET_* codes.
 *
 * Threads
 * -------
 * - Calls on one connection handle may come from any number of threads; the
 *   library runs them one at a time, each whole operation (every exchange
 *   with the device it makes) before the next one starts. A poll from one
 *   thread and an abort from another therefore never interleave on the wire,
 *   but the second waits for the first to end.
 * - Calls on different handles run in parallel, also when both handles lead
 *   to devices of the same family. Handles to one and the same device share
 *   its transfers: each exchange (a command and its answer; a transfer on
 *   the transports whose commands are single transfers) waits for one of
 *   another handle to that device to end; under a call bound no longer than
 *   the bound. See "What a cut command leaves on a device" below.
 * - A progress callback runs on the calling thread while its operation
 *   holds the connection: it may call other functions on the same handle
 *   (they run nested), but must not wait for another thread that uses that
 *   handle. COSAPI_DisConnect from inside it answers COSAPI_RET_DEV_BUSY and
 *   leaves the handle open.
 * - Closing a handle: from the moment COSAPI_DisConnect starts, every call on
 *   the handle that starts answers COSAPI_RET_ARGUMENTBAD at once, under a
 *   bound or not, and so does a second COSAPI_DisConnect. COSAPI_DisConnect
 *   waits for a call that another thread is making on the handle; under a
 *   call bound no longer than the bound: when that call has not ended by then,
 *   it answers COSAPI_RET_DEV_TIMEOUT and leaves the handle open and usable, as
 *   it was before it started (the running call goes on; the calls refused
 *   meanwhile may be made again). Otherwise the handle is gone afterwards,
 *   whatever the result.
 * - A handle that was closed, or never handed out by COSAPI_Connect, answers
 *   COSAPI_RET_ARGUMENTBAD in every function, COSAPI_DisConnect included;
 *   handles are never reused.
 * - COSAPI_EnumDevice, COSAPI_Connect and the record helpers take no
 *   connection and may run on any thread at any time.
 *
 * Time bounds
 * -----------
 * - A _deviceContext with timeoutValid set limits each transfer of the call
 *   it is given to (on a serial line each read); a call of several exchanges,
 *   or one that a module asks to repeat, may take several such limits. With
 *   timeoutValid clear each transfer waits its own default time. On a serial
 *   module a timeoutMs of 0 counts as no time-out, as on the other
 *   transports.
 * - A bound over whole calls is opened explicitly, per thread, with
 *   COSAPI_BeginCallBound (COSAPI_CallBound.h): every call the thread makes
 *   until it ends the bound, the waiting for another call on the same handle
 *   and for another handle's transfer on the same device included, ends by
 *   then and answers COSAPI_RET_DEV_TIMEOUT when it cannot.
 *
 * What a cut command leaves on a device
 * -------------------------------------
 * A command cut short (by its time-out or a bound) can leave a debt on the
 * device: an answer still on its way, the rest of a message the device holds
 * the first part of, a reset to make, an answer the device keeps until it is
 * read. The debt is the device's, not the connection's: the library keeps
 * one record per device in the process (by the device's identity: its USB
 * path with the making of its usbfs node, so that a device plugged in at
 * the address of one that left is another device; the identity of its
 * serial node; a node made anew at the same path is another device), and
 * whichever connection of the process next exchanges with the device
 * settles the debt before its own command, its COSAPI_Connect included,
 * within its own bound or the time-out of its transfer. What it cannot
 * settle in that time stays for the next exchange. A device that left takes
 * its debts with it. Every debt has an end, its owed window (for HID and
 * serial devices 5 seconds after the cut command, or the command's own
 * longer time-out): one not settled by then is given up, so that no call
 * waits for a debt without limit, with or without a bound or a time-out.
 * Closing a connection hands its debt to the record; nothing is dropped. The
 * exchanges of all connections of the process to one device run one at a
 * time (a command and its answer together), so no connection reads another
 * one's answer.
 * - Serial module: the answer of a cut exchange is awaited (up to 5 seconds
 *   after the cut command) and dropped. A connection opened after the one
 *   that cut the exchange was closed awaits it only up to half a second
 *   after the cut command, and not at all when the answer came before a
 *   later opening of the port (an opening drops what the line holds).
 * - HID device: a message cut after its first report (a further report not
 *   taken within its time-out, or under a bound within
 *   COSAPI_BOUND_BEGUN_MESSAGE_WAIT_MS) leaves the device holding part of
 *   it: the rest is written, each report within the settling call's own
 *   time-out and bound and the owed window below (what went out comes off
 *   the debt), then the device's
 *   answer to the message is read and dropped. A message that went out whole
 *   and whose answer was not read whole (the read cut by a time-out or a
 *   bound, or failed) leaves that answer owed: it is awaited within the
 *   settling call's own time-out and bound (one the bound cut stays owed; one
 *   the device did not give within the call's own time-out counts as none)
 *   and dropped. The owed window is 5 seconds after the cut message went out
 *   (for its answer, after it went out whole), or the exchange's own longer
 *   time-out; past it the rest of a message is not written any more, and an
 *   answer is looked for once among what the device has sent. Several
 *   connections of one process to a HID device may be open at once; each
 *   gets its own answers.
 * - Bulk-only mass storage (disks and modules): a command that did not end
 *   with a valid status leaves a reset recovery due (the bulk-only reset,
 *   then both bulk endpoints' halts cleared), made before the next command,
 *   or by COSAPI_DisConnect as it closes the connection. A module command
 *   whose answer was not fetched (the read exchange not made or cut) leaves
 *   the module's answer owed: it is fetched and dropped before the next
 *   module command, whether the module kept it across the reset or not. No
 *   command is written once the bound has passed, also after a recovery
 *   that ended late.
 */
#ifndef COSAPI_COSAPI_H
#define COSAPI_COSAPI_H

#include <stdint.h>
#include <stddef.h>
#include "COSAPI_Export.h"
#include "DeviceIo.h"

#ifdef __cplusplus
extern "C" {
#endif

COSAPI_EXPORT_BEGIN

/* ---- Library result codes ------------------------------------------------ */
/* 0 for success, 0x80000001 upwards for failures; 0x80000052 and 0x80000056
   are not assigned. */
#define COSAPI_RET_OK                       0x00000000u
#define COSAPI_RET_UNKOWN                   0x80000001u
#define COSAPI_RET_ARGUMENTBAD              0x80000002u
#define COSAPI_RET_COMMUNICATE_FAIL         0x80000003u
#define COSAPI_RET_PERMISSION_INVALID       0x80000004u
#define COSAPI_RET_FILE_NOT_FOUND           0x80000005u
#define COSAPI_RET_3RD_LIB_LOAD_FAIL        0x80000006u
#define COSAPI_RET_3RD_LIB_INIT_FAIL        0x80000007u
#define COSAPI_RET_BUFFER_TOO_SMALL         0x80000008u
#define COSAPI_RET_HOST_MEMORY              0x80000009u
#define COSAPI_RET_CONNECT_FAIL             0x8000000Au
#define COSAPI_RET_MUTEX_ERROR              0x8000000Bu
#define COSAPI_RET_NOT_SUPPORTED            0x8000000Cu
#define COSAPI_RET_COMMAND_INVALID          0x8000000Du
#define COSAPI_RET_IN_DATA_INVALID          0x8000000Eu
#define COSAPI_RET_RECEIVE_DATA_INVALID     0x8000000Fu
#define COSAPI_RET_REGISTER_FAIL            0x80000010u
#define COSAPI_RET_ENUM_FAIL                0x80000011u
#define COSAPI_RET_DEVNAME_TOO_LONG         0x80000012u
#define COSAPI_RET_DEVNAME_PARSE_FAIL       0x80000013u
#define COSAPI_RET_DEVTYPE_INVALID          0x80000014u
#define COSAPI_RET_DEVDATA_BUFFER_TOO_SMALL 0x80000015u
#define COSAPI_RET_COSTYPE_UNSUPPORT        0x80000016u
#define COSAPI_RET_DISK_FORMAT_FAIL         0x80000017u
#define COSAPI_RET_FUNC_NOT_IMPLEMENT       0x80000018u
#define COSAPI_RET_CRYPTO_FAIL              0x80000019u
#define COSAPI_RET_DEV_TIMEOUT              0x8000001Au
#define COSAPI_RET_DEV_WAITING              0x8000001Bu
#define COSAPI_RET_DEV_BUSY                 0x8000001Cu
#define COSAPI_RET_DEV_FUNC_INVALID         0x8000001Du
#define COSAPI_RET_DEV_FP_COMMON_ERROR      0x8000001Eu
#define COSAPI_RET_DEV_FP_NO_FINGER         0x8000001Fu
#define COSAPI_RET_DEV_FP_NOT_FULL_FINGER   0x80000020u
#define COSAPI_RET_DEV_FP_NO_FINGER_FEATURE 0x80000021u
#define COSAPI_RET_DEV_FP_BAD_IMAGE         0x80000022u
#define COSAPI_RET_DEV_FP_REDUNDANT         0x80000023u
#define COSAPI_RET_DEV_FP_GOOG_FINGER       0x80000024u
#define COSAPI_RET_DEV_STORAGE_FULL         0x80000025u
#define COSAPI_RET_DEV_SENSOR_ERROR         0x80000026u
#define COSAPI_RET_DEV_STORAGE_ERROR        0x80000027u
#define COSAPI_RET_DEV_PIN_VERIFY_FAIL      0x80000028u
#define COSAPI_RET_DEV_OP_CANCEL            0x80000029u
#define COSAPI_RET_DEV_NEED_PIN             0x8000002Au
#define COSAPI_RET_DEV_PIN_LOCKED           0x8000002Bu
#define COSAPI_RET_DEV_STATE_INVALID        0x8000002Cu
#define COSAPI_RET_DEV_RUN_COMMAND_FAIL     0x8000002Du
#define COSAPI_RET_DEV_AUTH_FAIL            0x8000002Eu
#define COSAPI_RET_DEV_PIN_CONFIRM_FAIL     0x8000002Fu
#define COSAPI_RET_DEV_CHECKDATA_FAIL       0x80000030u
#define COSAPI_RET_DEV_DEV_OPERATING        0x80000031u
#define COSAPI_RET_DEV_PIN_UNINIT           0x80000032u
#define COSAPI_RET_DEV_ALREADY_AVAILABLE    0x80000033u
#define COSAPI_RET_DEV_DATA_NOT_FOUND       0x80000034u
#define COSAPI_RET_DATA_LEN_ERROR           0x80000035u
#define COSAPI_RET_BASEAPI_INVALID          0x80000036u
#define COSAPI_RET_DEV_TYPE_UNSUPPORT       0x80000037u
#define COSAPI_RET_CMD_COMPOSER_INVALID     0x80000038u
#define COSAPI_RET_DEV_STRUCT_INVALID       0x80000039u
#define COSAPI_RET_DEV_P1P2_INVALID         0x8000003Au
#define COSAPI_RET_DEV_LE_INVALID           0x8000003Bu
#define COSAPI_RET_DEV_SW_6988              0x8000003Cu
#define COSAPI_RET_DEV_SW_698A              0x8000003Du
#define COSAPI_RET_DEV_SW_6A89              0x8000003Eu
#define COSAPI_RET_DEV_SW_6A8A              0x8000003Fu
#define COSAPI_RET_DEV_SW_6A8B              0x80000040u
#define COSAPI_RET_DEV_SW_6A8C              0x80000041u
#define COSAPI_RET_DEV_SW_6A90              0x80000042u
#define COSAPI_RET_DEV_SW_6A91              0x80000043u
#define COSAPI_RET_DEV_SW_6A92              0x80000044u
#define COSAPI_RET_DEV_SW_6A95              0x80000045u
#define COSAPI_RET_DEV_SW_6A96              0x80000046u
#define COSAPI_RET_DEV_SW_6A97              0x80000047u
#define COSAPI_RET_DEV_SW_6A98              0x80000048u
#define COSAPI_RET_DEV_SW_6A99              0x80000049u
#define COSAPI_RET_DEV_SW_6A9A              0x8000004Au
#define COSAPI_RET_DEV_SW_6A9B              0x8000004Bu
#define COSAPI_RET_DEV_SW_6A9C              0x8000004Cu
#define COSAPI_RET_DEV_SW_6A9D              0x8000004Du
#define COSAPI_RET_DEV_SW_6A9E              0x8000004Eu
#define COSAPI_RET_DEV_SW_6A9F              0x8000004Fu
#define COSAPI_RET_DEV_SW_6B00              0x80000050u
#define COSAPI_RET_DEV_SW_6B01              0x80000051u
#define COSAPI_RET_DEV_SW_6E02              0x80000053u
#define COSAPI_RET_DEV_SW_6E01              0x80000054u
#define COSAPI_RET_DEV_FP_WAIT_FINGEROFF    0x80000055u
#define COSAPI_RET_CMD_CASE_INVALID         0x80000057u
#define COSAPI_RET_CMDSET_UNSUPPORTED       0x80000058u
#define COSAPI_RET_DEV_RESPONSE_PENDING     0x80000059u
#define COSAPI_RET_RECVPARSER_INVALID       0x8000005Au
#define COSAPI_RET_DISK_ALREADY_LOCKED      0x8000005Bu
#define COSAPI_RET_DISK_ALREADY_UNLOCKED    0x8000005Cu
#define COSAPI_RET_DEV_NEED_RESEND          0x8000005Du

/* ---- Device families ------------------------------------------------------ */
typedef uint32_t _COSAPI_COSTYPE;

#define COSTYPE_HID_EWALLET_ENTERPRISE 0u
#define COSTYPE_HID_EWALLET_SOLO       1u
#define COSTYPE_HID_EWALLET_FLINT      2u
#define COSTYPE_HID_EWALLET_ADMIN      3u
#define COSTYPE_HID_EWALLET_BIO        4u
#define COSTYPE_HID_COMMON_KEY         5u
#define COSTYPE_HID_FPKEY              6u
#define COSTYPE_HID_BHHOME             7u
#define COSTYPE_HID_Y4                 8u
#define COSTYPE_HID_SKF_KEY            9u
#define COSTYPE_BLUETOOTH_EWALLET_BIO  10u
#define COSTYPE_BLUETOOTH_COMMON       11u
#define COSTYPE_MASS_STORAGE           12u
#define COSTYPE_MASS_SAGE_3639         13u
#define COSTYPE_MASS_SAGE_3861         14u
#define COSTYPE_MASS_SAGE_261          15u
#define COSTYPE_HID_FPMODULE_KEY       16u
#define COSTYPE_MASS_SAGEMULTIDISK     17u
#define COSTYPE_SERIAL_FP_MODULE       18u
#define COSTYPE_MASS_BLOCKDISK         19u
#define COSTYPE_SERIAL_MOC_FP_MODULE   20u
#define COSTYPE_HID_MULTICARD_READER   21u
#define COSTYPE_MASS_OBRELDISK         22u
#define COSTYPE_MASS_FPDISK_LOADER     23u
#define COSTYPE_HID_FP_MODULE          24u
#define COSTYPE_USBWBF_KEY             25u
#define COSTYPE_MASS_FPDISK_TESTCOS    26u
#define COSTYPE_CCID_KEY               27u
#define COSTYPE_CCID_PRODCTRL_V380     28u
#define COSTYPE_MASS_OBRELDISK2        29u
#define COSTYPE_MASS_OBRELDISK3        30u
#define COSTYPE_HID_EWALLET_LOADER     31u
#define COSTYPE_SERIAL_FP_LOADER       32u
#define COSTYPE_MASS_BHOLM_R562        33u
#define COSTYPE_SERIAL_R874_LOADER     34u
#define COSTYPE_HID_HALCYQ2_LOADER     35u
#define COSTYPE_HID_HALCYQ2            36u
#define COSTYPE_HID_HALCYQ2_MOH        37u
#define COSTYPE_HID_WBF_LOADER         38u
#define COSTYPE_MASS_TFCARD            39u
#define COSTYPE_HID_BHHOME_UKEY        40u
#define COSTYPE_HID_USB_KEYBOARD       41u
#define COSTYPE_BLUETOOTH_KEYBOARD     42u
#define COSTYPE_CCORE_TFCARD           43u
#define COSTYPE_CCORE_BLOCKDISK        44u
#define COSTYPE_HID_HALCYQ2_PURE       45u
#define COSTYPE_MASS_BHOLM_R562_PURE   46u
#define COSTYPE_SERIAL_FP_MODULE_PURE  47u
#define COSTYPE_HID_HALCYQ2_QRV        48u
#define COSTYPE_CCID_PRODCTRL_COMMON   49u
#define COSTYPE_MASS_SERANODISK        50u
#define COSTYPE_HID_HALCYQ2_MERLAN     51u
#define COSTYPE_SERIAL_MOH_FP_MODULE   52u
#define COSTYPE_HID_DAVLOK             53u
#define COSTYPE_USBWBF_MOH_QRV         54u
#define COSTYPE_USBWBF_MOCH_QRV        55u
#define COSTYPE_USBWBF_MOCH_QRV_MOC    56u
#define COSTYPE_HID_MOCH_QRV           57u
#define COSTYPE_HID_MOCH_QRV_MOC       58u

/* Number of device-family codes (0 to COSTYPE_COUNT - 1). */
#define COSTYPE_COUNT 59u

typedef struct _COSAPI_ENUM_ELEMENT {
    _COSAPI_COSTYPE cosType;
    char path[512];
} _COSAPI_ENUM_ELEMENT;

/* Largest number of devices one enumeration can list. */
#define COSAPI_ENUM_MAX_DEVICES 32

/*
 * Lists the attached devices. `reserved` is passed unchanged to the device
 * I/O layer (pass null). With `elements` null only the count is reported;
 * otherwise *count holds the capacity of `elements` on entry. On success
 * *count is the number of devices listed. Devices whose transport type has
 * no device family are left out.
 */
uint32_t COSAPI_EnumDevice(void *reserved, _COSAPI_ENUM_ELEMENT *elements, uint64_t *count);

COSAPI_EXPORT_END

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(_COSAPI_ENUM_ELEMENT) == 516, "_COSAPI_ENUM_ELEMENT is 516 bytes");
#else
_Static_assert(sizeof(_COSAPI_ENUM_ELEMENT) == 516, "_COSAPI_ENUM_ELEMENT is 516 bytes");
#endif

/* Records and operations of the device families. */
#include "COSAPI_Ops.h"

#endif
