/*
 * Serial transport on a pseudo-terminal: line set-up read back with
 * tcgetattr, writes and exact-length reads against a scripted device, the
 * receive deadline (real and with an injected clock), argument checks; the
 * text-line sender over it.
 */
#include "COSAPI.h"
#include "COSAPI_CallBound.h"
#include "CommUtil.h"
#include "DeviceIoTransports.h"
#include "ScsiGeneric.h"
#include "SerialComm.h"
#include "senders/BaseAPIEx_SerialQWD.h"
#include "serial/PtyDevice.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

using cosapi_sim::Bytes;
using cosapi_sim::PtyDevice;
using cosapi_sim::ScriptedSerialModel;
using cosapi_sim::SerialScript;

namespace {

_deviceContext LineContext(uint32_t rate, uint8_t flow = 0, uint8_t dataBits = 3, uint8_t parity = 0,
                           uint8_t stopBits = 0)
{
    _deviceContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.baudRate = rate;
    ctx.flowControl = flow;
    ctx.dataBits = dataBits;
    ctx.parity = parity;
    ctx.stopBits = stopBits;
    return ctx;
}

_deviceContext TransferContext(uint32_t direction, bool withTimeout = false, uint64_t timeoutMs = 0)
{
    _deviceContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.direction = direction;
    ctx.timeoutValid = withTimeout ? 1 : 0;
    ctx.timeoutMs = timeoutMs;
    return ctx;
}

int OpenDescriptorCount()
{
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (readdir(dir))
        ++n;
    closedir(dir);
    return n;
}

class SerialLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = std::make_shared<ScriptedSerialModel>();
        device = std::make_unique<PtyDevice>(model);
        ASSERT_TRUE(device->ok());
    }
    void TearDown() override
    {
        if (handle) {
            EXPECT_EQ(DEVIO_RET_OK, SerialComm_DisConnect_Ex(handle, nullptr));
        }
        SerialComm_Inner_SetTiming(nullptr);
    }
    void Connect(_deviceContext *ctx)
    {
        ASSERT_EQ(DEVIO_RET_OK, SerialComm_Connect_Ex(device->path().c_str(), ctx, &handle));
        ASSERT_NE(nullptr, handle);
    }
    /* The port through the device I/O dispatcher, as the senders reach it;
     * null when the connect failed. */
    void *ConnectDevice(_deviceContext *line)
    {
        _DEV_ENUM_ELEMENT element;
        memset(&element, 0, sizeof element);
        element.devType = DEVTYPE_SERIAL_COMM;
        strncpy(element.path, device->path().c_str(), sizeof element.path - 1);
        void *dev = nullptr;
        EXPECT_EQ(DEVIO_RET_OK, DeviceIo_Connect_Ex(&element, line, &dev));
        return dev;
    }
    int32_t Write(const Bytes &bytes)
    {
        _deviceContext ctx = TransferContext(DEVCTX_SEND_ONLY);
        return SerialComm_SendCmd_Ex(handle, &ctx, bytes.data(), bytes.size(), nullptr, nullptr);
    }
    int32_t Read(_deviceContext *ctx, Bytes &out)
    {
        uint64_t length = out.size();
        int32_t ret = SerialComm_SendCmd_Ex(handle, ctx, nullptr, 0, out.data(), &length);
        EXPECT_EQ(out.size(), length) << "the answer length is never changed";
        return ret;
    }

    std::shared_ptr<ScriptedSerialModel> model;
    std::unique_ptr<PtyDevice> device;
    void *handle = nullptr;
};

/* ---- Line set-up --------------------------------------------------------- */

struct LineCase {
    const char *name;
    bool nullContext;
    _deviceContext ctx;
    speed_t speed;
    tcflag_t csize;
    tcflag_t cflagSet; /* of PARENB, PARODD, CSTOPB, CRTSCTS: these are set */
    tcflag_t iflagSet; /* of IXON, IXOFF, IXANY: these are set */
};

const tcflag_t kCflagBits = PARENB | PARODD | CSTOPB | CRTSCTS;
const tcflag_t kIflagBits = IXON | IXOFF | IXANY;

/* The case's speed, character size and flags, on a raw line. */
void ExpectLine(const LineCase &c, const struct termios &tio)
{
    EXPECT_EQ(c.speed, cfgetospeed(&tio));
    EXPECT_EQ(c.speed, cfgetispeed(&tio));
    EXPECT_EQ(c.csize, tio.c_cflag & CSIZE);
    EXPECT_EQ(c.cflagSet, tio.c_cflag & kCflagBits);
    EXPECT_EQ(c.iflagSet, tio.c_iflag & kIflagBits);
    EXPECT_EQ(CLOCAL | CREAD, tio.c_cflag & (CLOCAL | CREAD));
    EXPECT_EQ(0u, tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_EQ(0u, tio.c_oflag & OPOST);
    EXPECT_EQ(0u, tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP));
    EXPECT_EQ(1, tio.c_cc[VMIN]);
    EXPECT_EQ(1, tio.c_cc[VTIME]);
}

/* The line record for every code of the four byte fields. A pty keeps only
 * part of it (it forces eight data bits and no parity), so the record is
 * judged as built; the pty test below reads back what a pty does keep. */
TEST(SerialLineRecord, CodesOfTheLineFields)
{
    const LineCase cases[] = {
        {"no context: 115200 8N1", true, {}, B115200, CS8, 0, 0},
        {"57600 8N1", false, LineContext(57600), B57600, CS8, 0, 0},
        {"five data bits", false, LineContext(9600, 0, 0), B9600, CS5, 0, 0},
        {"six data bits", false, LineContext(9600, 0, 1), B9600, CS6, 0, 0},
        {"seven data bits", false, LineContext(9600, 0, 2), B9600, CS7, 0, 0},
        {"data-bits code 7 is eight", false, LineContext(9600, 0, 7), B9600, CS8, 0, 0},
        {"odd parity", false, LineContext(19200, 0, 3, 1), B19200, CS8, PARENB | PARODD, 0},
        {"even parity", false, LineContext(19200, 0, 3, 2), B19200, CS8, PARENB, 0},
        {"parity code 3 is none", false, LineContext(19200, 0, 3, 3), B19200, CS8, 0, 0},
        {"two stop bits", false, LineContext(38400, 0, 3, 0, 1), B38400, CS8, CSTOPB, 0},
        {"stop-bits code 2 is one", false, LineContext(38400, 0, 3, 0, 2), B38400, CS8, 0, 0},
        {"hardware flow control", false, LineContext(230400, 1), B230400, CS8, CRTSCTS, 0},
        {"software flow control", false, LineContext(230400, 2), B230400, CS8, 0, kIflagBits},
        {"flow code 3 is none", false, LineContext(230400, 3), B230400, CS8, 0, 0},
        {"all line codes zero", false, LineContext(4000000, 0, 0, 0, 0), B4000000, CS5, 0, 0},
        {"a rate outside the table runs at 9600", false, LineContext(14400), B9600, CS8, 0, 0},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        SerialCommSettings settings = SerialComm_Inner_SettingsOf(c.nullContext ? nullptr : &c.ctx);
        struct termios tio;
        memset(&tio, 0xA5, sizeof tio);
        ASSERT_EQ(1, SerialComm_Inner_MakeTermios(&settings, &tio));
        ExpectLine(c, tio);
    }
}

TEST_F(SerialLine, SettingsAreReadBackFromTheLine)
{
    const LineCase cases[] = {
        {"no context: 115200 8N1", true, {}, B115200, CS8, 0, 0},
        {"57600, two stop bits", false, LineContext(57600, 0, 3, 0, 1), B57600, CS8, CSTOPB, 0},
        {"hardware flow control", false, LineContext(921600, 1), B921600, CS8, CRTSCTS, 0},
        {"software flow control", false, LineContext(9600, 2), B9600, CS8, 0, kIflagBits},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        _deviceContext ctx = c.ctx;
        Connect(c.nullContext ? nullptr : &ctx);
        struct termios tio = device->lineSettings();
        ExpectLine(c, tio);
        EXPECT_EQ(c.nullContext ? 115200u : c.ctx.baudRate, static_cast<_serialCommHandle *>(handle)->baudRate);
        ASSERT_EQ(DEVIO_RET_OK, SerialComm_DisConnect_Ex(handle, nullptr));
        handle = nullptr;
    }
}

TEST_F(SerialLine, EveryKnownRateRunsAtItsOwnSpeed)
{
    const std::pair<uint32_t, speed_t> rates[] = {
        {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto &rate : rates) {
        SCOPED_TRACE(rate.first);
        _deviceContext ctx = LineContext(rate.first);
        Connect(&ctx);
        struct termios tio = device->lineSettings();
        EXPECT_EQ(rate.second, cfgetospeed(&tio));
        ASSERT_EQ(DEVIO_RET_OK, SerialComm_DisConnect_Ex(handle, nullptr));
        handle = nullptr;
    }
}

TEST_F(SerialLine, ConnectFailures)
{
    char file[] = "/tmp/serialline-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    int descriptors = OpenDescriptorCount();
    void *h = nullptr;
    EXPECT_EQ(DEVIO_RET_3RD_LIB_INIT_FAIL, SerialComm_Connect_Ex(file, nullptr, &h));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(descriptors, OpenDescriptorCount()) << "the regular file is closed again";
    unlink(file);

    EXPECT_EQ(DEVIO_RET_CONNECT_FAIL, SerialComm_Connect_Ex("/nonexistent/ttyX9", nullptr, &h));
    EXPECT_EQ(nullptr, h);

    /* The port opens, but the name of its mutex is too long: the port is
       closed again and nothing is handed out. */
    const std::string longPath = std::string(4080, '/') + device->path();
    descriptors = OpenDescriptorCount();
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, SerialComm_Connect_Ex(longPath.c_str(), nullptr, &h));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(descriptors, OpenDescriptorCount());
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, SerialComm_Connect_Ex(nullptr, nullptr, &h));
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, SerialComm_Connect_Ex(device->path().c_str(), nullptr, nullptr));
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, SerialComm_DisConnect_Ex(nullptr, nullptr));
}

TEST_F(SerialLine, ConnectDiscardsInputPendingBeforeIt)
{
    device->play(SerialScript().send({0xDE, 0xAD}).waitDrained());
    /* The bytes sit in the line until the connect flushes them. */
    int probe = open(device->path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    struct pollfd p = {probe, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000));
    close(probe);

    _deviceContext ctx = LineContext(115200);
    Connect(&ctx);
    _deviceContext rx = TransferContext(DEVCTX_RECEIVE_ONLY, true, 30);
    Bytes answer(2);
    EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, Read(&rx, answer));
}

/* A reset drops the input the line holds, at once, and leaves the port as it
 * was: the next command's answer is read whole. */
TEST_F(SerialLine, ResetDropsWaitingInputAndKeepsThePort)
{
    Connect(nullptr);
    device->play(SerialScript().send({0xDE, 0xAD, 0xBE, 0xEF}));
    ASSERT_TRUE(device->waitHostPending(4, 5000));
    EXPECT_EQ(DEVIO_RET_OK, SerialComm_Reset_Ex(handle, nullptr, nullptr, nullptr));
    _deviceContext rx = TransferContext(DEVCTX_RECEIVE_ONLY, true, 30);
    Bytes stale(1);
    EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, Read(&rx, stale));

    model->expect(2, SerialScript().send({0x01, 0x02, 0x03}));
    ASSERT_EQ(DEVIO_RET_OK, Write({0xEF, 0x01}));
    _deviceContext wait = TransferContext(DEVCTX_RECEIVE_ONLY, true, 5000);
    Bytes answer(3);
    ASSERT_EQ(DEVIO_RET_OK, Read(&wait, answer));
    EXPECT_EQ(Bytes({0x01, 0x02, 0x03}), answer);
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, SerialComm_Reset_Ex(nullptr, nullptr, nullptr, nullptr));
}

/* What the port brought, whoever took it: every byte a read took, one for
 * each opening or reset that dropped bytes waiting on the line; nothing for
 * an opening, a reset or a read that found the line quiet, nor for what the
 * host wrote. Counted by path, across connections. */
TEST_F(SerialLine, InputSeenCountsWhatThePortBrought)
{
    const char *path = device->path().c_str();
    uint64_t before = 99;
    EXPECT_EQ(COSAPI_RET_OK, COSAPI_SerialInputSeen(path, &before));
    EXPECT_EQ(COSAPI_RET_ARGUMENTBAD, COSAPI_SerialInputSeen(nullptr, &before));
    EXPECT_EQ(COSAPI_RET_ARGUMENTBAD, COSAPI_SerialInputSeen(path, nullptr));
    uint64_t never = 99;
    EXPECT_EQ(COSAPI_RET_OK, COSAPI_SerialInputSeen("/dev/never-opened", &never));
    EXPECT_EQ(0u, never);
    auto seenSince = [&](uint64_t from) {
        uint64_t now = 0;
        EXPECT_EQ(COSAPI_RET_OK, COSAPI_SerialInputSeen(path, &now));
        return now - from;
    };
    auto arrive = [&](const Bytes &bytes) {
        device->play(SerialScript().send(bytes));
        ASSERT_TRUE(device->waitHostPending(bytes.size(), 5000));
    };
    _deviceContext rx = TransferContext(DEVCTX_RECEIVE_ONLY, true, 30);
    struct Case {
        const char *what;
        std::function<void()> act;
        uint64_t counted;
    };
    const std::vector<Case> cases = {
        {"an opening of a quiet line", [&] { Connect(nullptr); }, 0},
        {"a reset of a quiet line",
         [&] { EXPECT_EQ(DEVIO_RET_OK, SerialComm_Reset_Ex(handle, nullptr, nullptr, nullptr)); }, 0},
        {"a write and a read that times out",
         [&] {
             ASSERT_EQ(DEVIO_RET_OK, Write({0xEF, 0x01}));
             Bytes none(1);
             EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, Read(&rx, none));
         },
         0},
        {"a read of three bytes",
         [&] {
             arrive({1, 2, 3});
             Bytes three(3);
             EXPECT_EQ(DEVIO_RET_OK, Read(&rx, three));
         },
         3},
        {"a read that takes two of four bytes and times out",
         [&] {
             arrive({1, 2});
             Bytes four(4);
             EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, Read(&rx, four));
         },
         2},
        {"a reset that drops four bytes",
         [&] {
             arrive({1, 2, 3, 4});
             EXPECT_EQ(DEVIO_RET_OK, SerialComm_Reset_Ex(handle, nullptr, nullptr, nullptr));
         },
         1},
        {"another opening that drops two bytes",
         [&] {
             arrive({1, 2});
             void *second = nullptr;
             ASSERT_EQ(DEVIO_RET_OK, SerialComm_Connect_Ex(path, nullptr, &second));
             EXPECT_EQ(DEVIO_RET_OK, SerialComm_DisConnect_Ex(second, nullptr));
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t from = seenSince(0);
        c.act();
        EXPECT_EQ(c.counted, seenSince(from));
    }
}

/* ---- Transfers ------------------------------------------------------------ */

TEST_F(SerialLine, WriteReachesTheDeviceAndSplitAnswerIsReadWhole)
{
    Connect(nullptr);
    const Bytes request = {0xEF, 0x01, 0x02, 0x03, 0x04, 0x05};
    const Bytes answer = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    /* The first part must be read before the second is sent: the host's
     * receive is made of more than one read. */
    model->expect(request.size(), SerialScript()
                                      .send(Bytes(answer.begin(), answer.begin() + 3))
                                      .waitDrained()
                                      .send(Bytes(answer.begin() + 3, answer.end())));
    ASSERT_EQ(DEVIO_RET_OK, Write(request));
    ASSERT_TRUE(device->waitReceived(request.size(), 5000));
    EXPECT_EQ(request, device->received());

    _deviceContext rx = TransferContext(DEVCTX_RECEIVE_ONLY);
    Bytes got(answer.size());
    ASSERT_EQ(DEVIO_RET_OK, Read(&rx, got));
    EXPECT_EQ(answer, got);
}

TEST_F(SerialLine, AnswerIsTakenInExactPieces)
{
    Connect(nullptr);
    const Bytes answer = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    model->expect(1, SerialScript().send(answer));
    ASSERT_EQ(DEVIO_RET_OK, Write({0x55}));
    _deviceContext rx = TransferContext(DEVCTX_RECEIVE_ONLY, true, 5000);
    Bytes head(2), body(6), tail(1);
    ASSERT_EQ(DEVIO_RET_OK, Read(&rx, head));
    ASSERT_EQ(DEVIO_RET_OK, Read(&rx, body));
    ASSERT_EQ(DEVIO_RET_OK, Read(&rx, tail));
    EXPECT_EQ(Bytes({1, 2}), head);
    EXPECT_EQ(Bytes({3, 4, 5, 6, 7, 8}), body);
    EXPECT_EQ(Bytes({9}), tail);
}

TEST_F(SerialLine, LargestBlockGoesOutWhole)
{
    _deviceContext ctx = LineContext(921600);
    Connect(&ctx);
    Bytes block(SERIALCOMM_MAX_TRANSFER);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(DEVIO_RET_OK, Write(block));
    ASSERT_TRUE(device->waitReceived(block.size(), 10000));
    EXPECT_EQ(block, device->received());
}

TEST_F(SerialLine, PartialAnswerTimesOutAndDeliversNothing)
{
    Connect(nullptr);
    model->expect(1, SerialScript().send({1, 2, 3, 4, 5}));
    ASSERT_EQ(DEVIO_RET_OK, Write({0x01}));
    _deviceContext rx = TransferContext(DEVCTX_RECEIVE_ONLY, true, 50);
    Bytes got(8, 0xEE);
    EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, Read(&rx, got));
    EXPECT_EQ(Bytes(8, 0xEE), got) << "no byte of a failed receive is handed over";
}

TEST_F(SerialLine, VanishedDeviceFailsTheTransfer)
{
    Connect(nullptr);
    model->expect(1, SerialScript().send({1, 2, 3}).waitDrained().vanish());
    ASSERT_EQ(DEVIO_RET_OK, Write({0x01}));
    _deviceContext rx = TransferContext(DEVCTX_RECEIVE_ONLY, true, 5000);
    Bytes head(3), rest(5, 0xEE);
    ASSERT_EQ(DEVIO_RET_OK, Read(&rx, head));
    EXPECT_EQ(DEVIO_RET_COMMUNICATE_FAIL, Read(&rx, rest));
    EXPECT_EQ(Bytes(5, 0xEE), rest);
}

TEST_F(SerialLine, TransfersWaitForThePortLock)
{
    Connect(nullptr);
    void *lock = nullptr;
    std::string name = "SerialComm_Lock_" + device->path();
    ASSERT_EQ(0u, CommUtil_Mutex_Init(name.c_str(), &lock));
    ASSERT_EQ(0u, CommUtil_Mutex_Lock(lock));
    int32_t ret = -1;
    std::thread writer([&] { ret = Write({0x7E}); });
    /* Can only fail when the write does not wait for the lock. */
    EXPECT_FALSE(device->waitReceived(1, 100));
    ASSERT_EQ(0u, CommUtil_Mutex_Unlock(lock));
    writer.join();
    EXPECT_EQ(DEVIO_RET_OK, ret);
    EXPECT_TRUE(device->waitReceived(1, 5000));
    CommUtil_Mutex_Destroy(lock);
}

TEST_F(SerialLine, ZeroTimeoutFailsEvenWithDataWaiting)
{
    Connect(nullptr);
    model->expect(1, SerialScript().send({9, 9, 9, 9}));
    ASSERT_EQ(DEVIO_RET_OK, Write({0x01}));
    /* Make sure the answer is there before the zero-budget read. */
    _deviceContext wait = TransferContext(DEVCTX_RECEIVE_ONLY, true, 5000);
    Bytes first(1);
    ASSERT_EQ(DEVIO_RET_OK, Read(&wait, first));
    _deviceContext rx = TransferContext(DEVCTX_RECEIVE_ONLY, true, 0);
    Bytes got(3, 0xEE);
    EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, Read(&rx, got));
    EXPECT_EQ(Bytes(3, 0xEE), got);
    /* The port stays usable and the data is still there. */
    EXPECT_EQ(DEVIO_RET_OK, Read(&wait, got));
    EXPECT_EQ(Bytes(3, 9), got);
}

struct ArgumentCase {
    const char *name;
    bool nullContext;
    uint32_t direction;
    bool withData;
    uint64_t dataLength;
    bool withAnswer;
    bool withAnswerLength;
    uint64_t answerLength;
    int32_t expected;
};

TEST_F(SerialLine, SendArgumentsAreChecked)
{
    Connect(nullptr);
    const uint64_t big = SERIALCOMM_MAX_TRANSFER + 1;
    const ArgumentCase cases[] = {
        {"no context", true, 0, true, 4, true, true, 4, DEVIO_RET_ARGUMENTBAD},
        {"send and receive", false, DEVCTX_SEND_RECEIVE, true, 4, true, true, 4, DEVIO_RET_ARGUMENTBAD},
        {"unknown direction", false, 7, true, 4, true, true, 4, DEVIO_RET_ARGUMENTBAD},
        {"send without data", false, DEVCTX_SEND_ONLY, false, 4, false, false, 0, DEVIO_RET_ARGUMENTBAD},
        {"send of 0 bytes", false, DEVCTX_SEND_ONLY, true, 0, false, false, 0, DEVIO_RET_ARGUMENTBAD},
        {"send over the block size", false, DEVCTX_SEND_ONLY, true, big, false, false, 0, DEVIO_RET_BUFFER_TOO_SMALL},
        {"receive without buffer", false, DEVCTX_RECEIVE_ONLY, false, 0, false, true, 4, DEVIO_RET_ARGUMENTBAD},
        {"receive without length", false, DEVCTX_RECEIVE_ONLY, false, 0, true, false, 4, DEVIO_RET_ARGUMENTBAD},
        {"receive of 0 bytes", false, DEVCTX_RECEIVE_ONLY, false, 0, true, true, 0, DEVIO_RET_ARGUMENTBAD},
        {"receive over the block size", false, DEVCTX_RECEIVE_ONLY, false, 0, true, true, big,
         DEVIO_RET_BUFFER_TOO_SMALL},
    };
    Bytes data(big, 0x11), answer(big, 0);
    for (const ArgumentCase &c : cases) {
        SCOPED_TRACE(c.name);
        _deviceContext ctx = TransferContext(c.direction);
        uint64_t answerLength = c.answerLength;
        EXPECT_EQ(c.expected,
                  SerialComm_SendCmd_Ex(handle, c.nullContext ? nullptr : &ctx, c.withData ? data.data() : nullptr,
                                        c.dataLength, c.withAnswer ? answer.data() : nullptr,
                                        c.withAnswerLength ? &answerLength : nullptr));
    }
    EXPECT_TRUE(device->received().empty()) << "nothing went on the line";
    _deviceContext ctx = TransferContext(DEVCTX_SEND_ONLY);
    EXPECT_EQ(DEVIO_RET_ARGUMENTBAD, SerialComm_SendCmd_Ex(nullptr, &ctx, data.data(), 1, nullptr, nullptr));
    EXPECT_EQ(DEVIO_RET_OK, SerialComm_Reset_Ex(handle, nullptr, nullptr, nullptr));
}

TEST_F(SerialLine, ThroughTheDispatcher)
{
    _deviceContext line = LineContext(57600);
    void *dev = ConnectDevice(&line);
    ASSERT_NE(nullptr, dev);
    model->expect(2, SerialScript().send({0xA5, 0x5A, 0x01}));
    _deviceContext tx = TransferContext(DEVCTX_SEND_ONLY);
    const uint8_t frame[] = {0x01, 0x02};
    ASSERT_EQ(DEVIO_RET_OK, DeviceIo_SendCmd_Ex(dev, &tx, frame, sizeof frame, nullptr, nullptr));
    _deviceContext rx = TransferContext(DEVCTX_RECEIVE_ONLY, true, 5000);
    uint8_t answer[3] = {0};
    uint64_t answerLength = sizeof answer;
    ASSERT_EQ(DEVIO_RET_OK, DeviceIo_SendCmd_Ex(dev, &rx, nullptr, 0, answer, &answerLength));
    EXPECT_EQ(Bytes({0xA5, 0x5A, 0x01}), Bytes(answer, answer + answerLength));
    EXPECT_EQ(DEVIO_RET_OK, DeviceIo_DisConnect_Ex(dev, nullptr));
}

/* The serial loader's text-line sender with a caller's block whose time-out
 * is 0 ms (none): an answer line that reaches the line in pieces, each only
 * once the host has read the one before and a pause has passed, is read
 * whole, without a call bound and under one. */
TEST_F(SerialLine, TextLineSenderWithZeroTimeOutWaitsForEachPieceOfItsAnswer)
{
    _deviceContext block = LineContext(57600);
    block.timeoutValid = 1;
    block.timeoutMs = 0;
    void *dev = ConnectDevice(&block);
    ASSERT_NE(nullptr, dev);
    const Bytes command = {0x01, 0xA2};
    const size_t requestLength = 6; /* "U01A2\n" */
    /* The status word 90 00, its line in three pieces. */
    SerialScript answer;
    answer.send({'U', '9'}).waitDrained().delay(100).send({'0', '0'}).waitDrained().delay(100).send({'0', '\n'});
    for (bool underABound : {false, true}) {
        SCOPED_TRACE(underABound ? "under a call bound" : "without a call bound");
        model->expect(requestLength, answer);
        BaseAPIEx_SerialQWD sender;
        CmdSet_QWDBinCmd req, rsp;
        req.data = command.data();
        req.dataLen = command.size();
        rsp.resetInData();
        std::unique_ptr<COSAPI_CallBoundScope> bound;
        if (underABound)
            bound = std::make_unique<COSAPI_CallBoundScope>(5000);
        EXPECT_EQ(COSAPI_RET_OK, sender.sendCommand(dev, &block, nullptr, nullptr, nullptr, &req, &rsp));
        EXPECT_EQ(0x9000, rsp.sw);
    }
    EXPECT_EQ(DEVIO_RET_OK, DeviceIo_DisConnect_Ex(dev, nullptr));
}

TEST_F(SerialLine, RowListIsTheSerialTransport)
{
    EXPECT_EQ(&SerialComm_Connect_Ex, g_DevFuncList_SERIAL_COMM.connect);
    EXPECT_EQ(&SerialComm_SendCmd_Ex, g_DevFuncList_SERIAL_COMM.sendCmd);
    EXPECT_EQ(&SerialComm_DisConnect_Ex, g_DevFuncList_SERIAL_COMM.disConnect);
    EXPECT_EQ(&SerialComm_EnumDevice_Ex, g_DevFuncList_SERIAL_COMM.enumDevice);
    EXPECT_EQ(&SerialComm_Reset_Ex, g_DevFuncList_SERIAL_COMM.reset);
}

/* ---- Budget and deadline ------------------------------------------------- */

TEST(SerialBudget, Arithmetic)
{
    _deviceContext none;
    memset(&none, 0, sizeof none);
    _deviceContext timed = none;
    timed.timeoutValid = 1;
    timed.timeoutMs = 80;
    _deviceContext unflagged = none;
    unflagged.timeoutMs = 80; /* present but not valid: ignored */
    struct {
        const _deviceContext *ctx;
        uint64_t length;
        uint32_t rate;
        uint64_t budgetMs;
    } cases[] = {
        {nullptr, 100, 14400, 5000},                                 /* 2000 / 14400 = 0 s, plus 5 */
        {nullptr, 100, 0, 5000},                                     /* no rate: 5 s */
        {&none, 102400, 57600, 40000},                               /* 35 s plus 5 */
        {&none, 102400, 115200, 22000},                              /* 17 s plus 5 */
        {&none, 2880, 57600, 6000},                                  /* exactly 1 s */
        {&none, 2879, 57600, 5000},                                  /* just under 1 s */
        {&unflagged, 100, 115200, 5000}, {&timed, 102400, 2400, 80}, /* the context wins */
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.budgetMs, SerialComm_Inner_ReceiveBudgetMs(c.ctx, c.length, c.rate))
            << c.length << " bytes at " << c.rate;
    timed.timeoutMs = UINT64_MAX;
    EXPECT_GT(SerialComm_Inner_ReceiveBudgetMs(&timed, 1, 9600), uint64_t(INT64_MAX / 8))
        << "a huge time-out stays huge without overflowing the deadline";
}

/* A clock that moves only when the transport waits. */
struct FakeClock {
    static int64_t now;
    static std::vector<int64_t> waits;        /* time-outs asked of each wait */
    static std::vector<int64_t> arrivalDelay; /* per wait: ms until data shows, -1 never */
    static std::vector<int64_t> hostLate;     /* per wait: ms more before the host runs again and looks */

    static int64_t Now() { return now; }
    static int WaitReadable(int fd, int64_t timeoutMs)
    {
        size_t i = waits.size();
        waits.push_back(timeoutMs);
        int64_t delay = i < arrivalDelay.size() ? arrivalDelay[i] : -1;
        if (delay < 0 || delay > timeoutMs) {
            now += timeoutMs;
            return 0;
        }
        /* The data is really on the line: wait for it in real time (it is
         * already sent), then let the fake clock show the scripted delay. */
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return 0;
        now += delay + (i < hostLate.size() ? hostLate[i] : 0);
        return 1;
    }
    static int WaitWritable(int, int64_t timeoutMs)
    {
        now += timeoutMs;
        return 0;
    }
    static void Install(std::vector<int64_t> delays, std::vector<int64_t> late = {})
    {
        now = 1000000;
        waits.clear();
        arrivalDelay = std::move(delays);
        hostLate = std::move(late);
        SerialCommTiming timing = {Now, WaitReadable, WaitWritable};
        SerialComm_Inner_SetTiming(&timing);
    }
};
int64_t FakeClock::now = 0;
std::vector<int64_t> FakeClock::waits;
std::vector<int64_t> FakeClock::arrivalDelay;
std::vector<int64_t> FakeClock::hostLate;

TEST_F(SerialLine, SilentDeviceGetsTheWholeBudgetOnce)
{
    _deviceContext line = LineContext(57600);
    Connect(&line);
    FakeClock::Install({});
    _deviceContext rx = TransferContext(DEVCTX_RECEIVE_ONLY);
    Bytes got(SERIALCOMM_MAX_TRANSFER);
    EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, Read(&rx, got));
    EXPECT_EQ(std::vector<int64_t>({40000}), FakeClock::waits);
}

TEST_F(SerialLine, OneDeadlineCoversTheWholeReceive)
{
    Connect(nullptr);
    /* 4 bytes come after 4 s of a 5 s budget; the rest never comes. The
     * second wait gets only what the first left. */
    device->play(SerialScript().send({1, 2, 3, 4}));
    FakeClock::Install({4000, -1});
    _deviceContext rx = TransferContext(DEVCTX_RECEIVE_ONLY);
    Bytes got(8, 0xEE);
    EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, Read(&rx, got));
    EXPECT_EQ(Bytes(8, 0xEE), got);
    ASSERT_EQ(2u, FakeClock::waits.size());
    EXPECT_EQ(5000, FakeClock::waits[0]);
    EXPECT_EQ(1000, FakeClock::waits[1]);
}

TEST_F(SerialLine, ContextTimeoutReplacesTheBudget)
{
    Connect(nullptr);
    device->play(SerialScript().send({1, 2, 3}));
    FakeClock::Install({30, 49});
    _deviceContext rx = TransferContext(DEVCTX_RECEIVE_ONLY, true, 80);
    Bytes got(3);
    ASSERT_EQ(DEVIO_RET_OK, Read(&rx, got));
    EXPECT_EQ(Bytes({1, 2, 3}), got);
    EXPECT_EQ(80, FakeClock::waits.at(0));
}

/* A loaded host: the answer comes 30 ms into an 80 ms budget, but the host
 * runs again only 200 ms later and finds its clock past the deadline. What
 * the device sent in time is the answer all the same, the part that followed
 * while the host was away included; past the deadline the line is looked at
 * without waiting. */
TEST_F(SerialLine, AnswerThatCameInTimeIsTakenByAHostThatLooksLate)
{
    Connect(nullptr);
    device->play(SerialScript().send({1, 2}).waitDrained().send({3, 4}));
    FakeClock::Install({30, 0}, {200, 0});
    _deviceContext rx = TransferContext(DEVCTX_RECEIVE_ONLY, true, 80);
    Bytes got(4);
    ASSERT_EQ(DEVIO_RET_OK, Read(&rx, got));
    EXPECT_EQ(Bytes({1, 2, 3, 4}), got);
    EXPECT_EQ(std::vector<int64_t>({80, 0}), FakeClock::waits);
}

/* Looking once more past the deadline does not wait: a rest that is not
 * there then is not waited for. */
TEST_F(SerialLine, HostThatLooksLateDoesNotWaitForTheRest)
{
    Connect(nullptr);
    device->play(SerialScript().send({1, 2}));
    FakeClock::Install({30, -1}, {200});
    _deviceContext rx = TransferContext(DEVCTX_RECEIVE_ONLY, true, 80);
    Bytes got(4, 0xEE);
    EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, Read(&rx, got));
    EXPECT_EQ(Bytes(4, 0xEE), got);
    EXPECT_EQ(std::vector<int64_t>({80, 0}), FakeClock::waits);
}

/* A rate outside the table (0 included, as in a zeroed context) runs the line
 * at 9600, while the handle keeps the requested rate and a receive without
 * a time-out takes its budget from it: 7200 bytes would get 20 s at 9600. */
TEST_F(SerialLine, RateOutsideTheTableRunsAt9600AndKeepsItsBudget)
{
    const struct {
        uint32_t rate;
        int64_t budgetMs;
    } cases[] = {
        {14400, 15000}, /* 144000 / 14400 = 10 s, plus 5 */
        {0, 5000},      /* no rate: 5 s */
        {1200, 125000}, /* 120 s, plus 5 */
        {115201, 6000}, /* 1 s, plus 5 */
        {0xFFFFFFFFu, 5000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        _deviceContext line = LineContext(c.rate);
        ASSERT_NO_FATAL_FAILURE(Connect(&line));
        struct termios tio = device->lineSettings();
        EXPECT_EQ(B9600, cfgetospeed(&tio));
        EXPECT_EQ(B9600, cfgetispeed(&tio));
        EXPECT_EQ(c.rate, static_cast<_serialCommHandle *>(handle)->baudRate);

        FakeClock::Install({});
        _deviceContext rx = TransferContext(DEVCTX_RECEIVE_ONLY);
        Bytes got(7200);
        EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, Read(&rx, got));
        EXPECT_EQ(std::vector<int64_t>({c.budgetMs}), FakeClock::waits);
        SerialComm_Inner_SetTiming(nullptr);
        ASSERT_EQ(DEVIO_RET_OK, SerialComm_DisConnect_Ex(handle, nullptr));
        handle = nullptr;
    }
}

TEST(SerialWrite, StalledLineEndsWithinItsBound)
{
    /* A pipe nobody reads stands for a line that flow control holds. */
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_NONBLOCK));
    FakeClock::Install({});
    _serialCommHandle port = {fds[1], 115200, nullptr, 0, {}, nullptr};
    Bytes block(SERIALCOMM_MAX_TRANSFER, 0x33);
    EXPECT_EQ(DEVIO_RET_DEV_TIMEOUT, SerialComm_Inner_Output(&port, nullptr, block.data(), block.size()));
    EXPECT_EQ(1000000 + 22000, FakeClock::now) << "(102400 * 20) / 115200 s plus 5 s";
    SerialComm_Inner_SetTiming(nullptr);
    close(fds[0]);
    close(fds[1]);
}

/* ---- One record per device node, whatever its permissions ---------------- */

/* What is done to the node between the first connection's opening and the
 * second's. */
enum class NodeChange { Mode, Owner, AccessControlList, Nothing };

struct NodeRow {
    const char *name;
    bool scsi; /* a SCSI generic node (here a file of a tmpfs), else the serial port's pseudo-terminal */
    NodeChange change;
    bool throughSymlink; /* the second connection opens a symlink to the node */
};

void PrintTo(const NodeRow &row, std::ostream *os)
{
    *os << row.name;
}

/* An access control list granting user 1 read and write (the kernel's
 * system.posix_acl_access form: version 2, then tag, permissions, id). */
Bytes AccessControlList()
{
    Bytes acl = {2, 0, 0, 0};
    const struct {
        uint16_t tag, perm;
        uint32_t id;
    } entries[] = {
        {0x01, 6, 0xFFFFFFFFu}, {0x02, 6, 1}, {0x04, 6, 0xFFFFFFFFu}, {0x10, 6, 0xFFFFFFFFu}, {0x20, 0, 0xFFFFFFFFu}};
    for (const auto &e : entries) {
        const uint64_t v = uint64_t(e.tag) | uint64_t(e.perm) << 16 | uint64_t(e.id) << 32;
        for (int i = 0; i < 8; ++i)
            acl.push_back(uint8_t(v >> (8 * i)));
    }
    return acl;
}

class DeviceNode : public SerialLine, public ::testing::WithParamInterface<NodeRow> {
protected:
    void TearDown() override
    {
        for (const std::string &path : {link, file})
            if (!path.empty())
                unlink(path.c_str());
        if (!dir.empty())
            rmdir(dir.c_str());
        SerialLine::TearDown();
    }
    /* The node the row works on, in a directory of its own for the links:
     * the pseudo-terminal (whose file system takes no access control list),
     * or a file of a tmpfs standing for a SCSI generic node (which does). */
    std::string MakeNode(bool scsi)
    {
        char dirTemplate[] = "/dev/shm/cosapi-node-XXXXXX";
        if (!mkdtemp(dirTemplate))
            return std::string();
        dir = dirTemplate;
        if (!scsi)
            return device->path();
        file = dir + "/sg9";
        int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
        if (fd < 0)
            return std::string();
        close(fd);
        return file;
    }
    /* Changes the node so that its change time moves (a clock that ticks
     * coarsely may take a few tries); false when its file system refuses. */
    bool Change(const std::string &path, NodeChange change)
    {
        struct stat before;
        if (stat(path.c_str(), &before) != 0)
            return false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            int rc = 0;
            if (change == NodeChange::Mode)
                rc = chmod(path.c_str(), attempt % 2 == 0 ? 0660 : 0600);
            else if (change == NodeChange::Owner)
                rc = chown(path.c_str(), geteuid(), attempt % 2 == 0 ? 5 : getegid());
            else if (change == NodeChange::AccessControlList) {
                const Bytes acl = AccessControlList();
                rc = setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0);
            } else
                return true;
            if (rc != 0)
                return false;
            struct stat after;
            if (stat(path.c_str(), &after) == 0 &&
                (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void *ConnectPath(bool scsi, const std::string &path)
    {
        _DEV_ENUM_ELEMENT element;
        memset(&element, 0, sizeof element);
        element.devType = scsi ? DEVTYPE_MASS_SAGE_3639 : DEVTYPE_SERIAL_COMM;
        strncpy(element.path, path.c_str(), sizeof element.path - 1);
        _deviceContext line = LineContext(115200);
        void *dev = nullptr;
        EXPECT_EQ(DEVIO_RET_OK, DeviceIo_Connect_Ex(&element, &line, &dev));
        return dev;
    }
    static DeviceRecord *RecordOf(bool scsi, void *dev)
    {
        return scsi ? MassStorage_DiskRecordOf(dev) : SerialComm_LinkOf(dev).record;
    }
    std::string dir, file, link;
};

/* Two connections to one device node, its mode, owner or access control list
 * changed between their openings (as udev rules and a seat's access rules
 * do on a running system): both hold one record, so that what one leaves
 * owed is the other's to meet. So do a symlink to the node and the node. */
TEST_P(DeviceNode, KeepsOneRecordWhateverIsDoneToItsPermissions)
{
    const NodeRow &row = GetParam();
    const std::string path = MakeNode(row.scsi);
    ASSERT_FALSE(path.empty());
    void *first = ConnectPath(row.scsi, path);
    ASSERT_NE(nullptr, first);
    const bool changed = Change(path, row.change);
    if (!changed && row.change == NodeChange::AccessControlList) {
        EXPECT_EQ(DEVIO_RET_OK, DeviceIo_DisConnect_Ex(first, nullptr));
        GTEST_SKIP() << "the file system of " << path << " takes no access control list";
    }
    ASSERT_TRUE(changed) << path;
    std::string second = path;
    if (row.throughSymlink) {
        link = dir + "/by-id";
        ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
        second = link;
    }
    void *other = ConnectPath(row.scsi, second);
    ASSERT_NE(nullptr, other);
    DeviceRecord *a = RecordOf(row.scsi, first), *b = RecordOf(row.scsi, other);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(a, b) << a->identity() << " and " << b->identity();
    EXPECT_EQ(DEVIO_RET_OK, DeviceIo_DisConnect_Ex(first, nullptr));
    EXPECT_EQ(DEVIO_RET_OK, DeviceIo_DisConnect_Ex(other, nullptr));
}

/* A node made anew at the path (here a file removed and made again; a
 * pseudo-terminal of a reused number, which keeps even the inode, is the
 * module tests' row) is another device: its record is not the one a
 * connection to the removed node holds. */
class NodeMadeAnew : public DeviceNode {};

TEST_F(NodeMadeAnew, AtThePathIsAnotherDevice)
{
    const NodeRow row = {"ScsiNode", true, NodeChange::Nothing, false};
    const std::string path = MakeNode(row.scsi);
    ASSERT_FALSE(path.empty());
    void *first = ConnectPath(row.scsi, path);
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(0, unlink(path.c_str()));
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    void *other = ConnectPath(row.scsi, path);
    ASSERT_NE(nullptr, other);
    EXPECT_NE(RecordOf(row.scsi, first), RecordOf(row.scsi, other));
    EXPECT_EQ(DEVIO_RET_OK, DeviceIo_DisConnect_Ex(first, nullptr));
    EXPECT_EQ(DEVIO_RET_OK, DeviceIo_DisConnect_Ex(other, nullptr));
}

const NodeRow kNodeRows[] = {
    {"SerialModeChanged", false, NodeChange::Mode, false},
    {"SerialOwnerChanged", false, NodeChange::Owner, false},
    {"SerialAccessControlListChanged", false, NodeChange::AccessControlList, false},
    {"SerialSymlinkToTheNode", false, NodeChange::Nothing, true},
    {"SerialModeChangedThenSymlink", false, NodeChange::Mode, true},
    {"ScsiModeChanged", true, NodeChange::Mode, false},
    {"ScsiOwnerChanged", true, NodeChange::Owner, false},
    {"ScsiAccessControlListChanged", true, NodeChange::AccessControlList, false},
    {"ScsiSymlinkToTheNode", true, NodeChange::Nothing, true},
    {"ScsiNode", true, NodeChange::Nothing, false},
};

INSTANTIATE_TEST_SUITE_P(Node, DeviceNode, ::testing::ValuesIn(kNodeRows),
                         [](const ::testing::TestParamInfo<NodeRow> &info) { return std::string(info.param.name); });

}  // namespace
