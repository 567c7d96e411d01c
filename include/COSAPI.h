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
 *   the bound. The exchanges of one call that depend on each other (a random
 *   or challenge and the block keyed with it, a connect's authentication and
 *   the link it opens, the parts of one answer, a query and the write it
 *   decides, the records of one firmware update) go together: another
 *   handle's exchange waits for the last of them in the same way. See "What
 *   a cut command leaves on a device" below.
 * - A progress callback runs on the calling thread while its operation
 *   holds the connection, and the device (a firmware update's records go
 *   together): it may call other functions on the same handle (they run
 *   nested), but must not wait for another thread that uses that handle or
 *   another handle to that device. COSAPI_DisConnect from inside it answers
 *   COSAPI_RET_DEV_BUSY and leaves the handle open. A firmware update or
 *   download started inside it, on that handle or on another handle to the
 *   same device (or from anything else that runs inside an update on its
 *   thread), answers COSAPI_RET_DEV_BUSY with nothing sent; the running
 *   update goes on to its end with its own image.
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
 * its debts with it. Every debt has an end, its owed window (5 seconds
 * after the cut command on HID, CCID and serial devices; on HID and serial
 * devices the command's own time-out when that is longer): one not settled
 * by then is given up, so that no call waits for a debt without limit, with
 * or without a bound or a time-out.
 * Closing a connection hands its debt to the record; nothing is dropped. The
 * exchanges of all connections of the process to one device run one at a
 * time (a command and its answer together), so no connection reads another
 * one's answer.
 * - Serial module and serial loaders (a module's frame, or a line of the
 *   R874 loader's text lines): the answer of a cut exchange is awaited
 *   within the settling call's own time-out and bound and dropped; a wait
 *   that either ends leaves it owed, and the call answers
 *   COSAPI_RET_DEV_TIMEOUT with nothing written (only the answer, the owed
 *   window or a later opening of the port that dropped it ends the debt).
 *   The owed window is 5 s after the cut command, or the cut exchange's own
 *   longer time-out; past it the answer is given up. A connection opened
 *   after the one that cut the exchange was closed awaits it only up to half
 *   a second after the cut command, and not at all when the answer came
 *   before a later opening of the port (an opening drops what the line
 *   holds).
 * - HID device: a message cut after its first report (a further report not
 *   taken within its time-out, or under a bound within
 *   COSAPI_BOUND_BEGUN_MESSAGE_WAIT_MS) leaves the device holding part of
 *   it: the rest is written, each report within the settling call's own
 *   time-out and bound and the owed window below (what went out comes off
 *   the debt), then the device's
 *   answer to the message is read and dropped. A message that went out whole
 *   and whose answer was not read whole (the read cut by a time-out or a
 *   bound, or failed) leaves that answer owed: it is awaited within the
 *   settling call's own time-out and bound and dropped; a wait that either ends
 *   leaves it owed, and the call answers COSAPI_RET_DEV_TIMEOUT with nothing
 *   written (only the answer, the owed window or the device leaving ends a
 *   debt). The owed window is 5 s after the cut message went out (for its
 *   answer, after it went out whole), or the exchange's own longer time-out;
 *   past it the rest of a message is not written any more, and an answer is
 *   looked for once among what the device has sent. Several connections of one
 *   process to a HID device may be open at once; each gets its own answers.
 * - CCID reader: a message whose reply was not read (cut by a time-out or a
 *   bound after it went out) leaves the reply owed. The next exchange awaits
 *   it within its own time-out and bound and drops it; when its own limit
 *   ends first it answers COSAPI_RET_DEV_TIMEOUT with nothing written and
 *   the reply stays owed. The owed window is 5 seconds after the cut, on
 *   the library's clock, whatever the limits of the calls that meet it: an
 *   exchange that reaches its end, or begins after it, gives the reply up
 *   and goes on, so a reader whose reply never comes serves callers with
 *   shorter limits again 5 seconds after the cut. A reply that comes later
 *   still carries its message's sequence number, which no later exchange
 *   expects: it is dropped. (The numbers go on across the connections of
 *   the process, and one whose reply has not come is not used again.)
 * - Bulk-only mass storage (disks and modules): a command that did not end
 *   with a valid status leaves a reset recovery due (the bulk-only reset,
 *   then both bulk endpoints' halts cleared), made before the next command,
 *   or by COSAPI_DisConnect as it closes the connection. A module command
 *   whose answer was not fetched (the read exchange not made or cut) leaves
 *   the module's answer owed: it is fetched and dropped before the next
 *   module command, whether the module kept it across the reset or not. No
 *   command is written once the bound has passed, also after a recovery
 *   that ended late.
 * What no rule can settle (each seen on test devices), and what a caller
 * meets then:
 * - A plain answer of a HID or serial module (no session key) that comes
 *   later than its owed window can be taken as the answer to a later
 *   command of any connection: its frames carry nothing that names the
 *   command (seen with an answer 5.3 seconds after its command). That
 *   command then answers COSAPI_RET_OK with the cut command's answer, or
 *   fails as malformed. In a session channel such an answer fails its
 *   check instead.
 * - Changing the times of a device node (touch) while connections to the
 *   device are open makes it another device to the library: the
 *   connections opened after it keep a record of their own, their
 *   exchanges are no longer one at a time with the older connections', and
 *   each side can take the other's answer as its own (13 to 37 of 320
 *   answers of the other connection taken as COSAPI_RET_OK, in three runs).
 *   Close every connection to a device before its node is touched.
 * - A connection opened just after a cut one was closed, to a HID or serial
 *   module, awaits the cut command's answer only half a second after the
 *   command (the hand-over); an answer that comes after that, while its
 *   COSAPI_Connect exchanges, makes the connect fail once with
 *   COSAPI_RET_RECEIVE_DATA_INVALID (8 of 8 with the answer 0.6 to 3
 *   seconds late). The next COSAPI_Connect is right: connect again.
 * - Once the rest of a cut HID message is given up (past its owed window),
 *   a module that kept the first part reads the next message's reports as
 *   its rest and may never answer that message: a call with neither a
 *   bound nor a time-out then waits for ever. Give calls to a HID module a
 *   time-out or a bound.
 *
 * An operation that spans calls belongs to its connection
 * -------------------------------------------------------
 * An enrollment (COSAPI_EnrollFP, polled with COSAPI_GetEnrollFPState) or a
 * verification (COSAPI_VerifyFP, polled with COSAPI_GetVerifyFPState) runs
 * in the device across calls, and while it runs the device answers every
 * command with its progress. It belongs to the connection that started it,
 * from the start the device accepted until the poll that gets its final
 * answer (any code but a progress code: COSAPI_RET_DEV_WAITING, the press
 * codes, COSAPI_RET_DEV_NEED_RESEND, another operation's progress
 * COSAPI_RET_DEV_DEV_OPERATING; but a command the device refused,
 * COSAPI_RET_COMMAND_INVALID; and but a failure that got no answer of the
 * device: a transfer that failed or ran out of time, an answer that could
 * not be read, an output array too small), its COSAPI_AbortFP, or its own
 * time limit from its start (120 s for an enrollment, 60 s for a
 * verification).
 * - It is ended with the abort of the family that started it, kept with it
 *   when it begins: whichever connection ends it sends that abort, one of
 *   the module's raw-frame type (COS types 45, 46, 47) too. The library
 *   forgets the operation only once its abort went out to the device: an
 *   abort that could not go out (the call's bound had passed, what an
 *   earlier command left owed could not be settled in the call's time, the
 *   connection cannot speak the family's frames) or that the device refused
 *   (COSAPI_RET_COMMAND_INVALID) leaves it running, as the device still
 *   runs it.
 * - While it runs, every command of another connection of the process to
 *   that device (a start, a poll, an abort, a list, a deletion, a name, the
 *   exchanges of a COSAPI_Connect) answers COSAPI_RET_DEV_OTHER_OPERATION at
 *   once, with nothing written. Past the time limit the device still runs
 *   the operation: the first such command (of a flat function, of a
 *   COSAPI_Connect or COSAPI_DisConnect) ends it by sending its abort first,
 *   under the same limit as a close's abort (below), whatever the device
 *   answers, and then goes ahead: its answer is the device's to it. When the
 *   abort could not go out the command is refused as before the limit, with
 *   nothing written, and the next one tries again. (From a disk that did not
 *   take the abort the answer is the operation's progress:
 *   COSAPI_RET_DEV_DEV_OPERATING, below.)
 * - A poll reports what the device reports, and answers
 *   COSAPI_RET_DEV_STATE_INVALID, with nothing written, on a connection that
 *   runs no operation of its kind: what the device would answer is another
 *   operation's. It takes only its own operation's answers: a module's
 *   enrollment poll answered with a verification's or an image's progress
 *   or "done", or a verification poll answered with an enrollment's,
 *   answers COSAPI_RET_DEV_DEV_OPERATING, reports no slot and no match, and
 *   ends nothing.
 * - COSAPI_AbortFP on the connection that runs the operation ends it once
 *   the abort went out and the device did not refuse it, whatever else the
 *   device answered; a module's answer with that operation's own "done" is
 *   COSAPI_RET_OK (the operation is over; whether a template was stored
 *   before the abort came, a list tells). An abort on a connection that runs
 *   no operation, answered with an operation's progress or "done", is
 *   COSAPI_RET_DEV_DEV_OPERATING.
 * - Closing the connection that runs it ends it as COSAPI_AbortFP would:
 *   COSAPI_DisConnect sends its abort first, and once the abort went out the
 *   operation ends with the close whether the device answered it or not
 *   (gone, or out of time): no connection could end it any more, and the
 *   device is never locked against the others until the time limit. What a
 *   device that did not answer the abort still owes is settled as any cut
 *   command's (below). A close whose abort did not go out, or was refused,
 *   leaves the operation to the next call of another connection, which
 *   sends the abort first, as past the time limit.
 * - An abort that the library sends on its own (a close's, or one that ends
 *   an operation past its time limit) waits at most a state command's 1 s,
 *   or the caller's shorter limit: the time-out of the _deviceContext given
 *   to the call, or a call bound the caller opened. A device that carries
 *   the abort out without answering it holds the call, and the other
 *   connections' commands to the device, no longer, on every transport.
 * - This holds on the transports that keep a record of their devices (SCSI
 *   generic, bulk-only mass storage, HID, vendor bulk, serial), not on a
 *   program's own transports, and not between processes.
 * - A module that runs an operation the library does not know of (another
 *   process's, or one whose start answer was lost) answers the commands
 *   that reach it with that operation's progress (done, waiting, a press).
 *   Only the operation's start and its own poll take such an answer as
 *   theirs; any other command answers COSAPI_RET_DEV_DEV_OPERATING, which
 *   claims nothing of it.
 * - A disk (a Sage or fingerprint disk) that runs an operation the library
 *   does not know of, or one past its time limit whose abort it did not
 *   take (the abort's command timed out, or the disk went on), carries out
 *   the commands that reach it and answers them with that operation's
 *   progress or its end, naming the operation's start as the command it
 *   answers. Only the operation's polls take such an answer as theirs; any
 *   other call (a deletion, a name, a list, a PIN or device call, a poll of
 *   the other operation) answers COSAPI_RET_DEV_DEV_OPERATING: never
 *   COSAPI_RET_OK, and never a code of refusal or of a malformed answer,
 *   for the command may have been carried out. List the slots or read the
 *   name back to learn what the disk did; COSAPI_AbortFP ends the
 *   operation, and the next command gets its own answer.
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
   are not assigned. Each code's meaning is the comment beside it (the table
   of return codes in docs/library.md is made from these lines). */
#define COSAPI_RET_OK                       0x00000000u /* success */
#define COSAPI_RET_UNKOWN                   0x80000001u /* a failure with no code of its own; an unknown lower code */
#define COSAPI_RET_ARGUMENTBAD              0x80000002u /* a pointer missing, an argument refused, or a closed handle */
#define COSAPI_RET_COMMUNICATE_FAIL         0x80000003u /* a transfer failed: USB, serial line or SCSI error */
#define COSAPI_RET_PERMISSION_INVALID       0x80000004u /* no permission to open or use the device */
#define COSAPI_RET_FILE_NOT_FOUND           0x80000005u /* the key has no such file or application (6A82, 6A93) */
#define COSAPI_RET_3RD_LIB_LOAD_FAIL        0x80000006u /* a program's own transport failed to load a library */
#define COSAPI_RET_3RD_LIB_INIT_FAIL        0x80000007u /* the serial line could not be set up */
#define COSAPI_RET_BUFFER_TOO_SMALL         0x80000008u /* an output buffer is too small; the length needed is set */
#define COSAPI_RET_HOST_MEMORY              0x80000009u /* the host is out of memory */
#define COSAPI_RET_CONNECT_FAIL             0x8000000Au /* a serial port or SCSI node could not be opened */
#define COSAPI_RET_MUTEX_ERROR              0x8000000Bu /* a named lock of the library failed */
#define COSAPI_RET_NOT_SUPPORTED            0x8000000Cu /* the device's family does not offer the operation */
#define COSAPI_RET_COMMAND_INVALID          0x8000000Du /* the device refused the command as invalid */
#define COSAPI_RET_IN_DATA_INVALID          0x8000000Eu /* the caller's data is invalid (an image, a record) */
#define COSAPI_RET_RECEIVE_DATA_INVALID     0x8000000Fu /* the device's answer is malformed or too short */
#define COSAPI_RET_REGISTER_FAIL            0x80000010u /* a program's own transport failed a registration */
#define COSAPI_RET_ENUM_FAIL                0x80000011u /* the devices could not be listed (USB list, SCSI scan) */
#define COSAPI_RET_DEVNAME_TOO_LONG         0x80000012u /* a device path longer than 511 characters */
#define COSAPI_RET_DEVNAME_PARSE_FAIL       0x80000013u /* a device path or disk name does not parse */
#define COSAPI_RET_DEVTYPE_INVALID          0x80000014u /* the device type has no transport (none registered) */
#define COSAPI_RET_DEVDATA_BUFFER_TOO_SMALL 0x80000015u /* not returned by the library */
#define COSAPI_RET_COSTYPE_UNSUPPORT        0x80000016u /* the library has no family for the COS type: no connection */
#define COSAPI_RET_DISK_FORMAT_FAIL         0x80000017u /* not returned by the library */
#define COSAPI_RET_FUNC_NOT_IMPLEMENT       0x80000018u /* not returned by the library */
#define COSAPI_RET_CRYPTO_FAIL              0x80000019u /* a host-side cipher, digest or key operation failed */
#define COSAPI_RET_DEV_TIMEOUT              0x8000001Au /* the device, a transfer or a call bound ran out of time */
#define COSAPI_RET_DEV_WAITING              0x8000001Bu /* the device is still waiting (for a finger) */
#define COSAPI_RET_DEV_BUSY                 0x8000001Cu /* the device is busy, or a handle closed inside its own call */
#define COSAPI_RET_DEV_FUNC_INVALID         0x8000001Du /* the transport lacks the operation */
#define COSAPI_RET_DEV_FP_COMMON_ERROR      0x8000001Eu /* a fingerprint operation failed; two records differ */
#define COSAPI_RET_DEV_FP_NO_FINGER         0x8000001Fu /* no finger on the sensor */
#define COSAPI_RET_DEV_FP_NOT_FULL_FINGER   0x80000020u /* not the whole finger on the sensor */
#define COSAPI_RET_DEV_FP_NO_FINGER_FEATURE 0x80000021u /* the image has no usable features */
#define COSAPI_RET_DEV_FP_BAD_IMAGE         0x80000022u /* a bad image */
#define COSAPI_RET_DEV_FP_REDUNDANT         0x80000023u /* the press repeats an area or finger already taken */
#define COSAPI_RET_DEV_FP_GOOG_FINGER       0x80000024u /* a good press: the enrollment goes on */
#define COSAPI_RET_DEV_STORAGE_FULL         0x80000025u /* the device's storage is full */
#define COSAPI_RET_DEV_SENSOR_ERROR         0x80000026u /* the sensor failed */
#define COSAPI_RET_DEV_STORAGE_ERROR        0x80000027u /* the device's storage failed */
#define COSAPI_RET_DEV_PIN_VERIFY_FAIL      0x80000028u /* a wrong PIN */
#define COSAPI_RET_DEV_OP_CANCEL            0x80000029u /* the operation was cancelled */
#define COSAPI_RET_DEV_NEED_PIN             0x8000002Au /* the PIN must be verified first */
#define COSAPI_RET_DEV_PIN_LOCKED           0x8000002Bu /* the PIN is locked */
#define COSAPI_RET_DEV_STATE_INVALID        0x8000002Cu /* the device is not in a state for the command */
#define COSAPI_RET_DEV_RUN_COMMAND_FAIL     0x8000002Du /* the device failed the command */
#define COSAPI_RET_DEV_AUTH_FAIL            0x8000002Eu /* the authentication with the device failed */
#define COSAPI_RET_DEV_PIN_CONFIRM_FAIL     0x8000002Fu /* not returned by the library */
#define COSAPI_RET_DEV_CHECKDATA_FAIL       0x80000030u /* not returned by the library */
#define COSAPI_RET_DEV_DEV_OPERATING        0x80000031u /* a device answered with an operation's progress, nothing more */
#define COSAPI_RET_DEV_PIN_UNINIT           0x80000032u /* not returned by the library */
#define COSAPI_RET_DEV_ALREADY_AVAILABLE    0x80000033u /* not returned by the library */
#define COSAPI_RET_DEV_DATA_NOT_FOUND       0x80000034u /* the data or record asked for is not on the device */
#define COSAPI_RET_DATA_LEN_ERROR           0x80000035u /* a length the device or the framing refuses */
#define COSAPI_RET_BASEAPI_INVALID          0x80000036u /* the connection has no sender (internal fault) */
#define COSAPI_RET_DEV_TYPE_UNSUPPORT       0x80000037u /* the COS type has no device type, or the reverse */
#define COSAPI_RET_CMD_COMPOSER_INVALID     0x80000038u /* not returned by the library */
#define COSAPI_RET_DEV_STRUCT_INVALID       0x80000039u /* the key: command incompatible with the file (6981) */
#define COSAPI_RET_DEV_P1P2_INVALID         0x8000003Au /* the key: wrong parameters P1 P2 (6A86, 6Bxx) */
#define COSAPI_RET_DEV_LE_INVALID           0x8000003Bu /* the key: wrong expected length (6Cxx) */
#define COSAPI_RET_DEV_SW_6988              0x8000003Cu /* the key answered status word 6988 */
#define COSAPI_RET_DEV_SW_698A              0x8000003Du /* the key answered status word 698A */
#define COSAPI_RET_DEV_SW_6A89              0x8000003Eu /* the key answered status word 6A89 */
#define COSAPI_RET_DEV_SW_6A8A              0x8000003Fu /* the key answered status word 6A8A */
#define COSAPI_RET_DEV_SW_6A8B              0x80000040u /* the key answered status word 6A8B */
#define COSAPI_RET_DEV_SW_6A8C              0x80000041u /* the key answered status word 6A8C */
#define COSAPI_RET_DEV_SW_6A90              0x80000042u /* the key answered status word 6A90 */
#define COSAPI_RET_DEV_SW_6A91              0x80000043u /* the key answered status word 6A91 */
#define COSAPI_RET_DEV_SW_6A92              0x80000044u /* the key answered status word 6A92 */
#define COSAPI_RET_DEV_SW_6A95              0x80000045u /* the key answered status word 6A95 */
#define COSAPI_RET_DEV_SW_6A96              0x80000046u /* the key answered status word 6A96 */
#define COSAPI_RET_DEV_SW_6A97              0x80000047u /* the key answered status word 6A97 */
#define COSAPI_RET_DEV_SW_6A98              0x80000048u /* the key answered status word 6A98 */
#define COSAPI_RET_DEV_SW_6A99              0x80000049u /* the key answered status word 6A99 */
#define COSAPI_RET_DEV_SW_6A9A              0x8000004Au /* the key answered status word 6A9A */
#define COSAPI_RET_DEV_SW_6A9B              0x8000004Bu /* the key answered status word 6A9B */
#define COSAPI_RET_DEV_SW_6A9C              0x8000004Cu /* the key answered status word 6A9C */
#define COSAPI_RET_DEV_SW_6A9D              0x8000004Du /* the key answered status word 6A9D */
#define COSAPI_RET_DEV_SW_6A9E              0x8000004Eu /* the key answered status word 6A9E */
#define COSAPI_RET_DEV_SW_6A9F              0x8000004Fu /* the key answered status word 6A9F */
#define COSAPI_RET_DEV_SW_6B00              0x80000050u /* the key answered status word 6B00 */
#define COSAPI_RET_DEV_SW_6B01              0x80000051u /* the key answered status word 6B01 */
#define COSAPI_RET_DEV_SW_6E02              0x80000053u /* the key answered status word 6E02 */
#define COSAPI_RET_DEV_SW_6E01              0x80000054u /* the key answered status word 6E01 */
#define COSAPI_RET_DEV_FP_WAIT_FINGEROFF    0x80000055u /* lift the finger from the sensor */
#define COSAPI_RET_CMD_CASE_INVALID         0x80000057u /* a command of no APDU case (1 to 4) */
#define COSAPI_RET_CMDSET_UNSUPPORTED       0x80000058u /* the framer cannot carry the command (internal fault) */
#define COSAPI_RET_DEV_RESPONSE_PENDING     0x80000059u /* a disk has no answer yet */
#define COSAPI_RET_RECVPARSER_INVALID       0x8000005Au /* the connection has no answer parser (internal fault) */
#define COSAPI_RET_DISK_ALREADY_LOCKED      0x8000005Bu /* the disk is already locked */
#define COSAPI_RET_DISK_ALREADY_UNLOCKED    0x8000005Cu /* the disk is already unlocked */
#define COSAPI_RET_DEV_NEED_RESEND          0x8000005Du /* the module asks for the command again */
#define COSAPI_RET_DEV_OTHER_OPERATION      0x8000005Eu /* the device runs another connection's enrollment or verification */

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

/*
 * The input that the serial port at `path` (as enumerated) brought to the
 * connections of this process so far, into *count: every byte read from it,
 * the late answers and noise that the library drops included, and one for
 * each opening of the port or clearing of its line that dropped bytes
 * waiting on it. A caller compares two readings: a port that brought no byte
 * between them shows the same count. 0 for a path that was never opened.
 * COSAPI_RET_ARGUMENTBAD for a null argument.
 */
uint32_t COSAPI_SerialInputSeen(const char *path, uint64_t *count);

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
