/*
 * Serial transport. A port is opened non-blocking as a raw line; a send
 * either writes one block or reads exactly the asked number of bytes, under
 * the port's named mutex. A receive waits for its bytes until one deadline:
 * the context's time-out when it has one, else a budget derived from the
 * length and the line rate.
 */
#include "SerialComm.h"

#include "CallDeadline.h"
#include "CommUtil.h"
#include "DeviceClock.h"
#include "DeviceIoTransports.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

namespace {

const char kTtyClassDir[] = "/sys/class/tty/";
const char kLockPrefix[] = "SerialComm_Lock_";

int PollFor(int fd, short events, int64_t timeoutMs)
{
    struct pollfd p;
    p.fd = fd;
    p.events = events;
    p.revents = 0;
    int wait = timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs < 0 ? 0 : timeoutMs);
    return poll(&p, 1, wait);
}

int RealWaitReadable(int fd, int64_t timeoutMs)
{
    return PollFor(fd, POLLIN, timeoutMs);
}
int RealWaitWritable(int fd, int64_t timeoutMs)
{
    return PollFor(fd, POLLOUT, timeoutMs);
}

const SerialCommTiming kRealTiming = {nullptr, RealWaitReadable, RealWaitWritable};
/* The process's openings of serial ports so far. */
std::atomic<uint64_t> g_openings{0};
SerialCommTiming g_timing = kRealTiming;

struct RateEntry {
    uint32_t rate;
    speed_t speed;
};

const RateEntry kRates[] = {
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

/* The input of each port path the process opened (SerialComm_InputSeen).
 * An entry is made at the path's first opening and kept: a node never
 * moves in the map, so the connections count into it without the lock. */
std::mutex g_inputSeenMutex;
std::map<std::string, std::atomic<uint64_t>> g_inputSeen;

std::atomic<uint64_t> *InputSeenOf(const std::string &path)
{
    std::lock_guard<std::mutex> lock(g_inputSeenMutex);
    return &g_inputSeen[path];
}

void CountInput(const _serialCommHandle *handle, uint64_t n)
{
    if (handle->inputSeen != nullptr && n > 0)
        static_cast<std::atomic<uint64_t> *>(handle->inputSeen)->fetch_add(n);
}

/* Budgets are kept far below the int64 range so that start + budget cannot
 * overflow whatever time-out a caller asks for. */
const uint64_t kMaxBudgetMs = static_cast<uint64_t>(INT64_MAX / 4);

}  // namespace

int32_t DeviceNode_OpenLock(const char *prefix, const char *path, void **lock)
{
    std::string name = std::string(prefix) + path;
    return DEVComm_CommUtilRetConvert(CommUtil_Mutex_Init(name.c_str(), lock));
}

void DeviceNode_Release(int fd, void *lock)
{
    if (fd >= 0)
        close(fd);
    if (lock)
        CommUtil_Mutex_Destroy(lock);
}

namespace {

std::mutex g_nodeGenerationsMutex;
/* By node identity: how many times a node of that identity was found made anew. */
std::map<std::string, uint64_t> g_nodeGenerations;

uint64_t NodeGeneration(const std::string &identity)
{
    std::lock_guard<std::mutex> guard(g_nodeGenerationsMutex);
    const auto found = g_nodeGenerations.find(identity);
    return found == g_nodeGenerations.end() ? 0 : found->second;
}

/* The node of this identity and generation was found made anew; another
 * connection may have found it first. */
void NodeMadeAnew(const std::string &identity, uint64_t generation)
{
    std::lock_guard<std::mutex> guard(g_nodeGenerationsMutex);
    uint64_t &current = g_nodeGenerations[identity];
    if (current == generation)
        ++current;
}

}  // namespace

bool DeviceNodeSeen::sameNode(const struct stat &node)
{
    const struct timespec &changed = node.st_ctim;
    const bool changedSince = seen_ && (changed.tv_sec != changed_.tv_sec || changed.tv_nsec != changed_.tv_nsec);
    const auto equal = [&changed](const struct timespec &t) {
        return t.tv_sec == changed.tv_sec && t.tv_nsec == changed.tv_nsec;
    };
    if (changedSince && equal(node.st_atim) && equal(node.st_mtim))
        return false;
    seen_ = true;
    changed_ = changed;
    return true;
}

int32_t DeviceNode_RecordOf(int fd, const char *kind, DeviceNodeRecord *out)
{
    *out = DeviceNodeRecord();
    struct stat node;
    if (fstat(fd, &node) != 0 || node.st_ino == 0)
        return DEVIO_RET_OK;
    const std::string identity = std::string(kind) + ":" + std::to_string(static_cast<uint64_t>(node.st_dev)) + ":" +
                                 std::to_string(static_cast<uint64_t>(node.st_ino)) + ":" +
                                 std::to_string(static_cast<uint64_t>(node.st_rdev));
    /* Each pass that finds the node made anew since its record saw it moves
     * the identity to its next generation, whose record the next pass
     * makes. */
    for (;;) {
        const uint64_t generation = NodeGeneration(identity);
        std::shared_ptr<DeviceRecord> record =
            DeviceRecord::of(generation == 0 ? identity : identity + "/" + std::to_string(generation));
        if (!record)
            return DEVIO_RET_OK;
        DeviceRecord::Hold hold(*record);
        if (!hold.held())
            return hold.code();
        if (record->part<DeviceNodeSeen>().sameNode(node)) {
            out->record = std::move(record);
            return DEVIO_RET_OK;
        }
        NodeMadeAnew(identity, generation);
    }
}

DeviceNodeLock::DeviceNodeLock(void *lock) : lock_(lock), code_(CallDeadline::lockDevice(lock)) {}

DeviceNodeLock::~DeviceNodeLock()
{
    if (code_ == DEVIO_RET_OK)
        CommUtil_Mutex_Unlock(lock_);
}

extern "C" void SerialComm_Inner_SetTiming(const SerialCommTiming *timing)
{
    g_timing = timing ? *timing : kRealTiming;
    /* The clock is the device layer's, which every transport shares. */
    DeviceClock_Install(timing ? timing->now : nullptr);
}

extern "C" int64_t SerialComm_Inner_Now(void)
{
    return DeviceClock_NowMs();
}

extern "C" uint32_t SerialComm_Inner_SpeedOf(uint32_t baudRate)
{
    for (const RateEntry &entry : kRates)
        if (entry.rate == baudRate)
            return entry.speed;
    return 0;
}

extern "C" SerialCommSettings SerialComm_Inner_SettingsOf(const _deviceContext *context)
{
    SerialCommSettings settings;
    if (!context) {
        settings.baudRate = 115200;
        settings.flowControl = 0;
        settings.dataBits = 3;
        settings.parity = 0;
        settings.stopBits = 0;
        return settings;
    }
    settings.baudRate = context->baudRate;
    settings.flowControl = context->flowControl;
    settings.dataBits = context->dataBits;
    settings.parity = context->parity;
    settings.stopBits = context->stopBits;
    return settings;
}

extern "C" int SerialComm_Inner_MakeTermios(const SerialCommSettings *settings, struct termios *tio)
{
    /* A rate outside the table (0 included) runs the line at 9600; the
     * requested rate is still what the handle keeps for the receive budget. */
    speed_t speed = SerialComm_Inner_SpeedOf(settings->baudRate);
    if (speed == 0)
        speed = B9600;
    /* A cleared raw record: no input, output or local processing. */
    memset(tio, 0, sizeof *tio);
    cfmakeraw(tio);
    if (cfsetispeed(tio, speed) != 0 || cfsetospeed(tio, speed) != 0)
        return 0;

    tio->c_cflag |= CLOCAL | CREAD;
    if (settings->flowControl == 1)
        tio->c_cflag |= CRTSCTS;
    else
        tio->c_cflag &= ~CRTSCTS;

    tio->c_cflag &= ~CSIZE;
    switch (settings->dataBits) {
    case 0:
        tio->c_cflag |= CS5;
        break;
    case 1:
        tio->c_cflag |= CS6;
        break;
    case 2:
        tio->c_cflag |= CS7;
        break;
    default:
        tio->c_cflag |= CS8;
        break;
    }

    tio->c_cflag &= ~(PARENB | PARODD);
    if (settings->parity == 1)
        tio->c_cflag |= PARENB | PARODD;
    else if (settings->parity == 2)
        tio->c_cflag |= PARENB;

    if (settings->stopBits == 1)
        tio->c_cflag |= CSTOPB;
    else
        tio->c_cflag &= ~CSTOPB;

    if (settings->flowControl == 2)
        tio->c_iflag |= IXON | IXOFF | IXANY;

    tio->c_oflag &= ~OPOST;
    tio->c_cc[VMIN] = 1;
    tio->c_cc[VTIME] = 1;
    return 1;
}

extern "C" int32_t SerialComm_Inner_SetPort(_serialCommHandle *handle, const SerialCommSettings *settings)
{
    if (!handle || !settings || handle->fd < 0)
        return DEVIO_RET_3RD_LIB_INIT_FAIL;
    struct termios tio;
    if (!SerialComm_Inner_MakeTermios(settings, &tio))
        return DEVIO_RET_3RD_LIB_INIT_FAIL;
    /* The current attributes only prove that the descriptor is a terminal;
     * the new ones do not derive from them. */
    struct termios current;
    if (tcgetattr(handle->fd, &current) != 0)
        return DEVIO_RET_3RD_LIB_INIT_FAIL;
    if (tcsetattr(handle->fd, TCSANOW, &tio) != 0)
        return DEVIO_RET_3RD_LIB_INIT_FAIL;
    /* What the line holds now came before this connection (a late answer
     * to an earlier one, noise) and goes. Whether there was any is looked
     * at in the raw mode just set, where a single byte makes the line
     * readable: a sender that still awaits an earlier connection's answer
     * learns that it may have been among what went. */
    handle->inputAtOpening = PollFor(handle->fd, POLLIN, 0) > 0;
    if (tcflush(handle->fd, TCIFLUSH) != 0)
        return DEVIO_RET_3RD_LIB_INIT_FAIL;
    CountInput(handle, handle->inputAtOpening);
    handle->baudRate = settings->baudRate;
    return DEVIO_RET_OK;
}

extern "C" uint64_t SerialComm_Inner_ReceiveBudgetMs(const _deviceContext *context, uint64_t length, uint32_t baudRate)
{
    uint64_t budget;
    if (context && context->timeoutValid)
        budget = context->timeoutMs;
    else if (baudRate == 0)
        budget = 5000;
    else
        budget = ((length * 20) / baudRate) * 1000 + 5000;
    return std::min(budget, kMaxBudgetMs);
}

extern "C" int32_t SerialComm_Inner_Output(_serialCommHandle *handle, _deviceContext *context, const uint8_t *data,
                                           uint64_t length)
{
    /* A write can only stall when flow control holds the line; it is bounded
     * by the time the bytes take on the wire (twice over) plus 5 seconds, not
     * by the receive time-out of the context, which is far too short for a
     * large block. */
    const int64_t deadline =
        DeviceClock_NowMs() + static_cast<int64_t>(SerialComm_Inner_ReceiveBudgetMs(nullptr, length, handle->baudRate));
    uint64_t done = 0;
    while (done < length) {
        ssize_t n = write(handle->fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return DEVIO_RET_COMMUNICATE_FAIL;
        if (n < 0 && errno == EINTR)
            continue;
        int64_t left = deadline - DeviceClock_NowMs();
        if (left <= 0)
            return DEVIO_RET_DEV_TIMEOUT;
        if (g_timing.waitWritable(handle->fd, left) < 0 && errno != EINTR)
            return DEVIO_RET_COMMUNICATE_FAIL;
    }
    return DEVIO_RET_OK;
}

extern "C" int32_t SerialComm_Inner_Input(_serialCommHandle *handle, _deviceContext *context, uint8_t *buffer,
                                          uint64_t length)
{
    const int64_t start = DeviceClock_NowMs();
    uint64_t budget = SerialComm_Inner_ReceiveBudgetMs(context, length, handle->baudRate);
    /* Under a call bound the read waits no longer than the bound has left
     * once the port's lock is held (another connection's transfer on the
     * port may have taken some of it). */
    if (CallDeadline::active() && budget > 0)
        budget = CallDeadline::capMs(budget);
    /* A zero budget allows no read, even of bytes that are waiting. */
    if (budget == 0)
        return DEVIO_RET_DEV_TIMEOUT;
    const int64_t deadline = start + static_cast<int64_t>(budget);
    uint64_t got = 0;
    while (got < length) {
        /* The deadline ends the waiting for bytes, not the taking of bytes
         * that are there: past it the line is still looked at once, without
         * waiting. A host that did not run for a while (a loaded machine)
         * finds its clock past the deadline when it looks; what the device
         * sent in the meantime came within the budget and is its answer. */
        const int64_t left = std::max<int64_t>(deadline - DeviceClock_NowMs(), 0);
        int ready = g_timing.waitReadable(handle->fd, left);
        if (ready == 0)
            return DEVIO_RET_DEV_TIMEOUT;
        if (ready < 0 && errno != EINTR)
            return DEVIO_RET_COMMUNICATE_FAIL;
        if (ready < 0)
            continue;
        ssize_t n = read(handle->fd, buffer + got, length - got);
        if (n > 0) {
            got += static_cast<uint64_t>(n);
            CountInput(handle, static_cast<uint64_t>(n));
        } else if (n == 0)
            /* A raw non-blocking line reads nothing only when it is hung up
             * (the adapter is gone): waiting on would spin until the deadline. */
            return DEVIO_RET_COMMUNICATE_FAIL;
        else if (errno != EINTR && errno != EAGAIN)
            return DEVIO_RET_COMMUNICATE_FAIL;
    }
    return DEVIO_RET_OK;
}

/* ---- Port discovery ---------------------------------------------------------- */

std::string get_driver(const std::string &ttyDirectory)
{
    std::string devicePath = ttyDirectory + "/device";
    struct stat st;
    if (lstat(devicePath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return std::string();
    std::string driverLink = devicePath + "/driver";
    char target[PATH_MAX];
    ssize_t n = readlink(driverLink.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return std::string();
    target[n] = '\0';
    const char *slash = strrchr(target, '/');
    return std::string(slash ? slash + 1 : target);
}

void register_comport(std::vector<std::string> &portList, std::vector<std::string> &serial8250List,
                      const std::string &ttyDirectory)
{
    std::string driver = get_driver(ttyDirectory);
    if (driver.empty())
        return;
    std::string::size_type slash = ttyDirectory.find_last_of('/');
    std::string path = "/dev/" + (slash == std::string::npos ? ttyDirectory : ttyDirectory.substr(slash + 1));
    if (driver == "serial8250")
        serial8250List.push_back(path);
    else
        portList.push_back(path);
}

void probe_serial8250_comports(std::vector<std::string> &portList, const std::vector<std::string> &serial8250List)
{
    for (const std::string &path : serial8250List) {
        int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct serial_struct info;
        memset(&info, 0, sizeof info);
        if (ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN)
            portList.push_back(path);
        close(fd);
    }
}

std::vector<std::string> getComList()
{
    std::vector<std::string> ports;
    std::vector<std::string> serial8250;
    /* The entries in the order in which the directory returns them. A host
     * whose class directory cannot be listed has no ports to offer: the list
     * is empty, and the library says nothing of it on the caller's streams. */
    std::vector<std::string> names;
    if (DIR *dir = opendir(kTtyClassDir)) {
        while (struct dirent *entry = readdir(dir))
            names.emplace_back(entry->d_name);
        closedir(dir);
    }
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        if (*name != "." && *name != "..")
            register_comport(ports, serial8250, kTtyClassDir + *name);
    probe_serial8250_comports(ports, serial8250);
    return ports;
}

extern "C" int32_t SerialComm_Inner_EnumDevice(char *buffer, uint64_t *bufferLength, uint64_t *count)
{
    std::vector<std::string> ports = getComList();
    if (!bufferLength || !count)
        return DEVIO_RET_ARGUMENTBAD;
    uint64_t length = 1;
    for (const std::string &port : ports)
        length += port.size() + 1;
    if (!buffer) {
        *bufferLength = length;
        *count = ports.size();
        return DEVIO_RET_OK;
    }
    if (*bufferLength < length) {
        *bufferLength = length;
        *count = ports.size();
        return DEVIO_RET_BUFFER_TOO_SMALL;
    }
    char *out = buffer;
    for (const std::string &port : ports) {
        memcpy(out, port.c_str(), port.size() + 1);
        out += port.size() + 1;
    }
    *out = '\0';
    *bufferLength = length;
    *count = ports.size();
    return DEVIO_RET_OK;
}

/* ---- Row operations ---------------------------------------------------------- */

namespace {

/* The handle of a connection: the port and, when its node could be examined,
 * the port's record and the connection as the record knows it. */
struct SerialPortHandle : _serialCommHandle {
    SerialPortHandle() : _serialCommHandle{-1, 0, nullptr, 0, {}, nullptr} {}
    DeviceNodeRecord node;
    std::shared_ptr<SerialConnection> connection;
};

}  // namespace

#define DEVICE_TYPE_SERIAL(name, code, match, enumerator, sender, disk)                                                \
    extern "C" int32_t enumerator(void *reserved, char *buffer, uint64_t *bufferLength, uint64_t *count)               \
    {                                                                                                                  \
        return SerialComm_Inner_EnumDevice(buffer, bufferLength, count);                                               \
    }
#include "DeviceTable.inc"

extern "C" int32_t SerialComm_Connect_Ex(const char *path, _deviceContext *context, void **handleOut)
{
    if (!path || !handleOut)
        return DEVIO_RET_ARGUMENTBAD;
    *handleOut = nullptr;
    SerialCommSettings settings = SerialComm_Inner_SettingsOf(context);

    std::unique_ptr<SerialPortHandle> handle(new (std::nothrow) SerialPortHandle());
    if (!handle)
        return DEVIO_RET_HOST_MEMORY;

    handle->fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (handle->fd < 0)
        return errno == EACCES ? DEVIO_RET_PERMISSION_INVALID : DEVIO_RET_CONNECT_FAIL;
    handle->inputSeen = InputSeenOf(path);
    struct stat node;
    if (fstat(handle->fd, &node) == 0)
        handle->port = SerialPortIdentity{static_cast<uint64_t>(node.st_dev), static_cast<uint64_t>(node.st_ino),
                                          static_cast<uint64_t>(node.st_rdev)};

    int32_t ret = DeviceNode_RecordOf(handle->fd, "serial", &handle->node);
    if (ret != DEVIO_RET_OK) {
        close(handle->fd);
        return ret;
    }
    {
        /* The opening drops what the line holds: never in the middle of
         * another connection's exchange, whose answer that would be. */
        std::unique_ptr<DeviceRecord::Hold> hold;
        if (handle->node.record) {
            hold.reset(new DeviceRecord::Hold(*handle->node.record));
            if (!hold->held()) {
                close(handle->fd);
                return hold->code();
            }
        }
        ret = SerialComm_Inner_SetPort(handle.get(), &settings);
        if (ret == DEVIO_RET_OK && hold && handle->inputAtOpening)
            ++handle->node.record->part<SerialPortOpenings>().droppedInput;
    }
    if (ret != DEVIO_RET_OK) {
        close(handle->fd);
        return DEVIO_RET_3RD_LIB_INIT_FAIL;
    }
    handle->connection = std::make_shared<SerialConnection>();
    handle->connection->opening = ++g_openings;

    return DeviceNode_Attach(std::move(handle), kLockPrefix, path, handleOut);
}

extern "C" int32_t SerialComm_DisConnect_Ex(void *handle, _deviceContext *context)
{
    /* What the connection left owed stays on the port's record, which
     * outlives it while something is owed. */
    SerialPortHandle *port = static_cast<SerialPortHandle *>(handle);
    if (port && port->connection)
        port->connection->closedAfter = g_openings.load();
    return DeviceNode_Close<SerialPortHandle>(handle);
}

namespace {

/* Runs body(port) under the port's named mutex: ARGUMENTBAD for a null
 * handle, the mutex's failure converted. */
template <class Body>
int32_t UnderPortLock(void *handle, Body body)
{
    _serialCommHandle *port = static_cast<SerialPortHandle *>(handle);
    if (!port)
        return DEVIO_RET_ARGUMENTBAD;
    DeviceNodeLock lock(port->lock);
    if (lock.code() != DEVIO_RET_OK)
        return lock.code();
    return body(port);
}

int32_t SendLocked(_serialCommHandle *port, _deviceContext *context, const uint8_t *data, uint64_t dataLength,
                   uint8_t *answer, uint64_t *answerLength)
{
    if (!context)
        return DEVIO_RET_ARGUMENTBAD;

    if (context->direction == DEVCTX_SEND_ONLY) {
        if (!data || dataLength == 0)
            return DEVIO_RET_ARGUMENTBAD;
        if (dataLength > SERIALCOMM_MAX_TRANSFER)
            return DEVIO_RET_BUFFER_TOO_SMALL;
        std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[SERIALCOMM_MAX_TRANSFER]);
        if (!scratch)
            return DEVIO_RET_HOST_MEMORY;
        memcpy(scratch.get(), data, dataLength);
        const int32_t ret = SerialComm_Inner_Output(port, context, scratch.get(), dataLength);
        DeviceRecord *record = static_cast<SerialPortHandle *>(port)->node.record.get();
        if (ret == DEVIO_RET_OK && record != nullptr)
            record->wrote();
        return ret;
    }
    if (context->direction == DEVCTX_RECEIVE_ONLY) {
        if (!answer || !answerLength || *answerLength == 0)
            return DEVIO_RET_ARGUMENTBAD;
        if (*answerLength > SERIALCOMM_MAX_TRANSFER)
            return DEVIO_RET_BUFFER_TOO_SMALL;
        std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[SERIALCOMM_MAX_TRANSFER]);
        if (!scratch)
            return DEVIO_RET_HOST_MEMORY;
        int32_t ret = SerialComm_Inner_Input(port, context, scratch.get(), *answerLength);
        if (ret == DEVIO_RET_OK)
            memcpy(answer, scratch.get(), *answerLength);
        return ret;
    }
    return DEVIO_RET_ARGUMENTBAD;
}

}  // namespace

extern "C" int32_t SerialComm_SendCmd_Ex(void *handle, _deviceContext *context, const uint8_t *data,
                                         uint64_t dataLength, uint8_t *answer, uint64_t *answerLength)
{
    return UnderPortLock(handle, [&](_serialCommHandle *port) {
        return SendLocked(port, context, data, dataLength, answer, answerLength);
    });
}

SerialPortLink SerialComm_LinkOf(const void *deviceHandle)
{
    const _deviceHandle *device = static_cast<const _deviceHandle *>(deviceHandle);
    if (!device || !device->funcList || device->funcList->connect != SerialComm_Connect_Ex || !device->transportHandle)
        return SerialPortLink{nullptr, nullptr};
    const SerialPortHandle *port = static_cast<const SerialPortHandle *>(device->transportHandle);
    if (!port->node.record)
        return SerialPortLink{nullptr, nullptr};
    return SerialPortLink{port->node.record.get(), port->connection};
}

SerialPortHold::SerialPortHold(const void *deviceHandle) : link_(SerialComm_LinkOf(deviceHandle))
{
    /* Nothing is sent while another connection's operation runs. */
    if (link_.record)
        hold_.reset(
            new DeviceRecord::Hold(*link_.record, static_cast<const _deviceHandle *>(deviceHandle)->transportHandle));
}

/* A reset of the line drops the input that it holds and nobody read (a late
 * answer, noise), at once and without waiting; the settings and what is
 * being written stay. The senders use it to start a command on a line that
 * holds nothing of an earlier one. */
extern "C" int32_t SerialComm_Reset_Ex(void *handle, void *arg1, void *arg2, void *arg3)
{
    return UnderPortLock(handle, [](_serialCommHandle *port) {
        const bool input = PollFor(port->fd, POLLIN, 0) > 0;
        if (tcflush(port->fd, TCIFLUSH) != 0)
            return DEVIO_RET_COMMUNICATE_FAIL;
        CountInput(port, input);
        return DEVIO_RET_OK;
    });
}

extern "C" uint64_t SerialComm_InputSeen(const char *path)
{
    if (path == nullptr)
        return 0;
    std::lock_guard<std::mutex> lock(g_inputSeenMutex);
    const auto entry = g_inputSeen.find(path);
    return entry == g_inputSeen.end() ? 0 : entry->second.load();
}
