/*
 * Serial transport: lists the host's serial ports, opens one as a raw line
 * with the caller's line settings, writes blocks and reads exact lengths
 * under one deadline. Serves the DEVTYPE_SERIAL_COMM row.
 */
#ifndef COSAPI_SERIALCOMM_H
#define COSAPI_SERIALCOMM_H

#include "DeviceIoTransports.h" /* every row enumerator and send operation */
#include "DeviceIo.h"

#include <termios.h>

#ifdef __cplusplus
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "DeviceRecord.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Largest block that one send or one receive moves. */
#define SERIALCOMM_MAX_TRANSFER 102400u

/* The device node a serial port was opened through: the file system and
 * inode that hold it and the device it stands for. All zero when the node
 * could not be examined. */
typedef struct SerialPortIdentity {
    uint64_t fileSystem;
    uint64_t inode;
    uint64_t device;
} SerialPortIdentity;

/* Transport handle behind a serial device handle. */
typedef struct _serialCommHandle {
    int fd;                  /* open descriptor of the port; -1 when closed */
    uint32_t baudRate;       /* the rate asked for at connect */
    void *lock;              /* named mutex "SerialComm_Lock_" + path */
    uint8_t inputAtOpening;  /* the line held input when it was set up (the set-up dropped it) */
    SerialPortIdentity port; /* the port opened */
    void *inputSeen;         /* the count of its path's input (SerialComm_InputSeen); null: not counted */
} _serialCommHandle;

/* Line settings, taken from a _deviceContext as one group. */
typedef struct SerialCommSettings {
    uint32_t baudRate;
    uint8_t flowControl; /* 0 none, 1 RTS/CTS, 2 XON/XOFF, others none */
    uint8_t dataBits;    /* 0 five, 1 six, 2 seven, 3 and others eight */
    uint8_t parity;      /* 0 none, 1 odd, 2 even, others none */
    uint8_t stopBits;    /* 1 two, others one */
} SerialCommSettings;

/* Clock and readiness waits of the transfers. Tests replace them to drive
 * the deadline arithmetic without real waiting. */
typedef struct SerialCommTiming {
    int64_t (*now)(void);                           /* milliseconds; installed as the device layer's clock */
    int (*waitReadable)(int fd, int64_t timeoutMs); /* >0 ready, 0 time-out, <0 error (errno set) */
    int (*waitWritable)(int fd, int64_t timeoutMs); /* same convention */
} SerialCommTiming;

/* Installs `timing` (copied; its clock as the device layer's,
 * DeviceClock_Install); null restores the real clock and poll(). */
void SerialComm_Inner_SetTiming(const SerialCommTiming *timing);
/* The device layer's clock (DeviceClock_NowMs, milliseconds). The senders
 * over a serial line measure their own deadlines by it, so that theirs and
 * the transport's run on one clock, the one a test installs included. */
int64_t SerialComm_Inner_Now(void);

/* ---- Row operations ------------------------------------------------------ */
int32_t SerialComm_Connect_Ex(const char *path, _deviceContext *context, void **handleOut);
int32_t SerialComm_DisConnect_Ex(void *handle, _deviceContext *context);
int32_t SerialComm_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                              uint8_t *answer, uint64_t *answerLength);
/* Drops the input the line holds, without waiting (the three further arguments are not read). */
int32_t SerialComm_Reset_Ex(void *handle, void *arg1, void *arg2, void *arg3);
/* The input the port at `path` brought to this process's connections so
 * far: every byte read from it, and one for each opening or reset of the
 * line that dropped bytes waiting on it. 0 for a path never opened. */
uint64_t SerialComm_InputSeen(const char *path);

/* ---- Inside the module (exposed for tests) ------------------------------- */
/* Terminal speed constant of a known rate; 0 when the rate is not known. */
uint32_t SerialComm_Inner_SpeedOf(uint32_t baudRate);
/* Line settings of a context, or the defaults (115200 8N1, no flow control). */
SerialCommSettings SerialComm_Inner_SettingsOf(const _deviceContext *context);
/* Builds the raw line record of `settings` (a rate outside the table runs
 * at 9600); 0 when a speed call fails. */
int SerialComm_Inner_MakeTermios(const SerialCommSettings *settings, struct termios *tio);
/* Sets the line up and drops the input it holds; inputAtOpening tells
 * whether there was any. */
int32_t SerialComm_Inner_SetPort(_serialCommHandle *handle, const SerialCommSettings *settings);
int32_t SerialComm_Inner_Output(_serialCommHandle *handle, _deviceContext *context, const uint8_t *data,
                                uint64_t length);
/* Exactly `length` bytes, or DEVIO_RET_DEV_TIMEOUT when the line holds too
 * few once the deadline (start + budget) has passed and it was looked at
 * once more without waiting; a zero budget reads nothing. */
int32_t SerialComm_Inner_Input(_serialCommHandle *handle, _deviceContext *context, uint8_t *buffer, uint64_t length);
/* Receive budget in milliseconds: the context's time-out when it is valid,
 * else (length * 20) / baudRate seconds plus 5 seconds (5 s for a rate of 0). */
uint64_t SerialComm_Inner_ReceiveBudgetMs(const _deviceContext *context, uint64_t length, uint32_t baudRate);
int32_t SerialComm_Inner_EnumDevice(char *buffer, uint64_t *bufferLength, uint64_t *count);

#ifdef __cplusplus
}

/* ---- A serial port's record ------------------------------------------------
 *
 * Each connection to a serial port whose node could be examined holds the
 * port's DeviceRecord ("serial:" and the numbers of the node's identity) for
 * as long as it is open. Its opening runs under the record's Hold, so that
 * the input it drops (what the line held before it) is never the answer of
 * another connection's exchange under way; the record counts the openings
 * that found input and dropped it. */

/* One connection to a serial port, as what it leaves on the port's record
 * sees it; its openings are counted among the process's openings of serial
 * ports. */
using SerialConnection = DeviceConnection;

/* The transport's part of a serial port's record. */
class SerialPortOpenings : public DeviceRecord::Part {
public:
    /* Openings that found input on the line and dropped it. */
    uint64_t droppedInput = 0;
    bool owes(int64_t) const override { return false; }
};

/* The port's record and the connection behind a device handle; both null for
 * a null handle, a handle of another transport, or a port whose node could
 * not be examined (its state then stays the connection's). */
struct SerialPortLink {
    DeviceRecord *record;
    std::shared_ptr<const SerialConnection> connection;
};
SerialPortLink SerialComm_LinkOf(const void *deviceHandle);

/* Holds the record of the port behind a device handle over one exchange of a
 * sender, when the port has a record. */
class SerialPortHold {
public:
    explicit SerialPortHold(const void *deviceHandle);
    SerialPortHold(const SerialPortHold &) = delete;
    SerialPortHold &operator=(const SerialPortHold &) = delete;
    /* DEVIO_RET_OK when the record is held or there is none; DEV_TIMEOUT
     * when a call bound passed while another connection's exchange held it. */
    int32_t code() const { return hold_ ? hold_->code() : DEVIO_RET_OK; }
    const SerialPortLink &link() const { return link_; }

private:
    SerialPortLink link_;
    std::unique_ptr<DeviceRecord::Hold> hold_;
};

/* ---- Shared by the transports that drive a /dev node under a named mutex
 * (serial, SCSI generic) ---------------------------------------------------- */

/*
 * The record of the device behind a /dev node is found by the node's
 * identity: the file system and inode that hold it and the device number it
 * stands for. None of these changes when the node's mode, owner or access
 * control list is changed (a udev rule, a seat's access rules), so one
 * device keeps one record however its node is reached (a symlink such as
 * /dev/serial/by-id leads to the same inode) and whatever is done to its
 * permissions.
 *
 * A node made anew for another device gets another inode on the file
 * systems that hold device nodes (devtmpfs and tmpfs count inodes up), except
 * where the number comes from the device itself: a pseudo-terminal of a
 * reused number has the inode and device number of the one before it. The
 * node's times tell the two apart: a node is made with its access,
 * modification and change times equal (one reading of the clock), and a
 * change of its mode, owner or access control list moves the change time
 * alone. So a node whose change time moved since the record last saw it is
 * another device's when its three times are equal (made anew since), and
 * still the record's device when they are not (its permissions changed).
 * A node made anew gets a record of its own (the identity's next
 * generation); the debts of the one before stay with that one's record,
 * which goes once it owes nothing.
 */
class DeviceNodeSeen : public DeviceRecord::Part {
public:
    bool owes(int64_t) const override { return false; }
    /* The node found now (its status) is the one the record was made for;
     * false when it was made anew since the record last saw it. */
    bool sameNode(const struct stat &node);

private:
    bool seen_ = false;
    struct timespec changed_ = {0, 0}; /* the node's change time when last seen */
};

/* A connection's link to the record of the device behind its node; null
 * when the node could not be examined or no record could be made. */
struct DeviceNodeRecord {
    std::shared_ptr<DeviceRecord> record;
};

/* The record of the device behind the node open as `fd`, found by the
 * node's identity ("kind:" and its numbers). It takes the record's hold for
 * a moment: DEVIO_RET_OK, or DEVIO_RET_DEV_TIMEOUT when a call bound passed
 * while another connection's exchange held it (*out then stays empty). */
int32_t DeviceNode_RecordOf(int fd, const char *kind, DeviceNodeRecord *out);

/* Opens the named mutex prefix + path; a device I/O code. */
int32_t DeviceNode_OpenLock(const char *prefix, const char *path, void **lock);
/* Closes the descriptor (when open) and destroys the mutex (when opened). */
void DeviceNode_Release(int fd, void *lock);

/* The last step of a connect, for a transport handle with an open `fd` and
 * a null `lock`: opens the named mutex prefix + path into the handle and
 * gives the handle to *handleOut. On failure the descriptor is closed, the
 * handle freed and the converted code returned. */
template <class Handle>
int32_t DeviceNode_Attach(std::unique_ptr<Handle> handle, const char *prefix, const char *path, void **handleOut)
{
    int32_t ret = DeviceNode_OpenLock(prefix, path, &handle->lock);
    if (ret != DEVIO_RET_OK) {
        DeviceNode_Release(handle->fd, nullptr); /* the mutex was not opened */
        return ret;
    }
    *handleOut = handle.release();
    return DEVIO_RET_OK;
}

/* A disconnect: ARGUMENTBAD for a null handle; otherwise closes the
 * descriptor, destroys the mutex and frees the handle. */
template <class Handle>
int32_t DeviceNode_Close(void *handle)
{
    Handle *device = static_cast<Handle *>(handle);
    if (!device)
        return DEVIO_RET_ARGUMENTBAD;
    DeviceNode_Release(device->fd, device->lock);
    delete device;
    return DEVIO_RET_OK;
}

/* Holds a handle's named mutex for the life of one transfer. */
class DeviceNodeLock {
public:
    explicit DeviceNodeLock(void *lock);
    ~DeviceNodeLock();
    DeviceNodeLock(const DeviceNodeLock &) = delete;
    DeviceNodeLock &operator=(const DeviceNodeLock &) = delete;
    /* DEVIO_RET_OK when the mutex is held, else the converted failure. */
    int32_t code() const { return code_; }

private:
    void *lock_;
    int32_t code_;
};

/* Port discovery under /sys/class/tty. */
std::vector<std::string> getComList();
std::string get_driver(const std::string &ttyDirectory);
void register_comport(std::vector<std::string> &portList, std::vector<std::string> &serial8250List,
                      const std::string &ttyDirectory);
void probe_serial8250_comports(std::vector<std::string> &portList, const std::vector<std::string> &serial8250List);
#endif

#endif
