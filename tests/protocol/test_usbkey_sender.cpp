// The USB key sender over the transport function list: reports on the wire,
// reassembly of answers, the trailing read, hostile answers, and a message
// cut between its reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "senders/BaseAPIEx_USBKey.h"
#include "COSAPI.h"
#include "COSAPI_CallBound.h"
#include "DeviceClock.h"
#include "ShiftedBoundClock.h"
#include "protocol/CmdSet_RUV.h"
#include "ProtocolDevices.h"
#include "module/ModuleFrameCodec.h"

namespace {

using prototest::Bytes;

Bytes report(std::initializer_list<uint8_t> head)
{
    Bytes r(64, 0);
    std::memcpy(r.data(), "TQRN", 4);
    std::copy(head.begin(), head.end(), r.begin() + 4);
    return r;
}

// A module's answer to a frame: confirmation code 0x00 and the command's
// data echoed, plain.
Bytes echoFrame(const Bytes &msg)
{
    modsim::ParsedFrame f = modsim::parseFrame(msg);
    Bytes payload{0x00};
    Bytes d = f.data();
    payload.insert(payload.end(), d.begin(), d.end());
    return modsim::buildFrame(payload);
}

class UsbKeySender : public ::testing::Test {
protected:
    prototest::HidReportDevice device;
    std::unique_ptr<prototest::Connection> conn;
    BaseAPIEx_USBKey sender;
    ProtocalParam_USBKey param;

    void SetUp() override
    {
        conn = std::make_unique<prototest::Connection>(device);
        ASSERT_TRUE(conn->ok());
    }

    // Answers every module frame as echoFrame does.
    void echoModule() { device.responder = echoFrame; }

    uint32_t send(CmdSet &req, CmdSet &resp, ProtocalParam *p = nullptr, CmdCryptParam *crypt = nullptr,
                  _deviceContext *ctx = nullptr)
    {
        return sender.sendCommand(conn->handle(), ctx, crypt, nullptr, p ? p : &param, &req, &resp);
    }

    std::vector<Bytes> receivedReads() const
    {
        std::vector<Bytes> r;
        for (const auto &t : device.seen)
            if (t.context.direction == DEVCTX_RECEIVE_ONLY)
                r.push_back(t.sent);
        return r;
    }
};

TEST_F(UsbKeySender, PlainModuleCommandIsOneReport)
{
    echoModule();
    CmdSet_SModule req, resp;
    req.compose(0xA1, nullptr, 0);
    resp.resetInData();
    ASSERT_EQ(send(req, resp), COSAPI_RET_OK);

    Bytes expected = report({0xC0, 0x00, 0x0B, 0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1, 0xB4, 0x83});
    ASSERT_EQ(device.writtenReports.size(), 1u);
    EXPECT_EQ(device.writtenReports[0], expected);
    EXPECT_EQ(resp.status, 0x00);
    EXPECT_EQ(resp.inLen, 0u);
    // One answer report and the trailing one.
    EXPECT_EQ(receivedReads().size(), 2u);
    EXPECT_EQ(device.pendingReports(), 0u);

    ProtocalParam_USBSKFKey skf;
    ASSERT_EQ(send(req, resp, &skf), COSAPI_RET_OK);
    EXPECT_EQ(device.markers.back(), 0xD0);
}

TEST_F(UsbKeySender, MessagesAreCutIntoReportsWithSequenceBytes)
{
    struct {
        size_t len;
        size_t reports;
    } cases[] = {{0, 1}, {57, 1}, {58, 2}, {57 + 59, 2}, {57 + 59 + 1, 3}, {57 + 59 * 256 + 1, 258}};
    device.responder = [](const Bytes &) { return Bytes{0x90, 0x00}; };
    for (auto &c : cases) {
        SCOPED_TRACE(c.len);
        device.writtenReports.clear();
        Bytes msg(c.len);
        for (size_t i = 0; i < msg.size(); i++)
            msg[i] = (uint8_t)(i * 13 + 1);
        CmdSet_BinStream req, resp;
        req.compose(msg.empty() ? nullptr : msg.data(), msg.size());
        resp.resetInData();
        ASSERT_EQ(send(req, resp), COSAPI_RET_OK);
        EXPECT_EQ(device.writtenReports.size(), c.reports);
        EXPECT_EQ(device.messages.back(), msg);
        EXPECT_TRUE(device.sequencesOk.back());
        for (const Bytes &r : device.writtenReports)
            EXPECT_EQ(r.size(), 64u);
    }
    // The second report of a 58-byte message: sequence 00 and one byte.
    Bytes msg(58, 0x5A);
    CmdSet_BinStream req, resp;
    req.compose(msg.data(), msg.size());
    device.writtenReports.clear();
    ASSERT_EQ(send(req, resp), COSAPI_RET_OK);
    EXPECT_EQ(device.writtenReports[1], report({0x00, 0x5A}));
    // The longest message: sequence bytes run 00..FF and wrap to 00.
    Bytes longest(57 + 59 * 256 + 1, 0x11);
    req.compose(longest.data(), longest.size());
    device.writtenReports.clear();
    ASSERT_EQ(send(req, resp), COSAPI_RET_OK);
    EXPECT_EQ(device.writtenReports[1][4], 0x00);
    EXPECT_EQ(device.writtenReports[256][4], 0xFF);
    EXPECT_EQ(device.writtenReports[257][4], 0x00);
}

TEST_F(UsbKeySender, LongAnswersAreReassembled)
{
    Bytes answerData(300);
    for (size_t i = 0; i < answerData.size(); i++)
        answerData[i] = (uint8_t)i;
    device.responder = [&](const Bytes &) {
        Bytes a = answerData;
        a.push_back(0x90);
        a.push_back(0x00);
        return a;
    };
    CmdSet_UKeyEx req, resp;
    req.compose(0x00, 0xB0, 0x00, 0x00, 300);
    resp.resetInData();
    ASSERT_EQ(send(req, resp), COSAPI_RET_OK);
    EXPECT_EQ(resp.sw, 0x9000);
    EXPECT_EQ(Bytes(resp.inData, resp.inData + resp.inLen), answerData);
}

TEST_F(UsbKeySender, ApduAnswerGivesStatusWordAndData)
{
    device.queueMessage({0x01, 0x90, 0x00});
    CmdSet_UKey req, resp;
    req.compose(0x00, 0x84, 0x00, 0x00, 8);
    resp.resetInData();
    ASSERT_EQ(send(req, resp), COSAPI_RET_OK);
    EXPECT_EQ(resp.sw, 0x9000);
    ASSERT_EQ(resp.inLen, 1u);
    EXPECT_EQ(resp.inData[0], 0x01);
    EXPECT_EQ(device.messages.back(), (Bytes{0x00, 0x84, 0x00, 0x00, 0x08}));
}

TEST_F(UsbKeySender, EncryptedModuleRoundTrip)
{
    modsim::ChannelKey key;
    for (int i = 0; i < 16; i++) {
        key.key[i] = (uint8_t)(0x30 + i);
        key.iv[i] = (uint8_t)(0x60 + i);
    }
    CmdCryptParam crypt;
    crypt.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, key.key.data(), 16, key.iv.data(), 16);
    device.responder = [&](const Bytes &msg) {
        modsim::ParsedFrame f = modsim::parseFrame(msg, &key);
        if (!f.ok() || !f.encrypted)
            return modsim::buildFrame(Bytes{0xFC});
        Bytes payload{0xD1};
        Bytes d = f.data();
        payload.insert(payload.end(), d.rbegin(), d.rend());
        return modsim::buildFrame(payload, &key);
    };
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    CmdSet_SModule req, resp;
    req.compose(0x33, data.data(), data.size());
    resp.resetInData();
    ASSERT_EQ(send(req, resp, nullptr, &crypt), COSAPI_RET_OK);
    EXPECT_EQ(resp.status, 0xD1);
    EXPECT_EQ(Bytes(resp.inData, resp.inData + resp.inLen), Bytes(data.rbegin(), data.rend()));
}

// Answers in the channel that wait in the device before the answer to a
// command written plain are late answers of an earlier connection's
// commands: they go, up to kMaxLateAnswersSkipped of them, and the command
// gets its own answer; one more fails the exchange.
TEST_F(UsbKeySender, LateAnswersInTheChannelBeforeAPlainAnswerAreDropped)
{
    modsim::ChannelKey key;
    key.key.fill(0x42);
    key.iv.fill(0x24);
    const Bytes late = modsim::buildFrame(Bytes{0x00, 0x0F, 0x0F}, &key);
    // The own answer shorter than the late one, and longer (two reports):
    // each read of an answer has the whole buffer again.
    const Bytes shortAnswer{0x12, 0x34};
    const Bytes longAnswer(90, 0x6C);
    for (const Bytes &own : {shortAnswer, longAnswer}) {
        device.responder = [own](const Bytes &) {
            Bytes payload{0x00};
            payload.insert(payload.end(), own.begin(), own.end());
            return modsim::buildFrame(payload);
        };
        for (unsigned lateAnswers :
             {1u, CmdProtocal::kMaxLateAnswersSkipped, CmdProtocal::kMaxLateAnswersSkipped + 1}) {
            SCOPED_TRACE(::testing::Message() << lateAnswers << " late answers, own answer of " << own.size());
            for (unsigned i = 0; i < lateAnswers; ++i)
                device.queueMessage(late);
            CmdSet_SModule req, resp;
            req.compose(0xA1, nullptr, 0);
            resp.resetInData();
            const uint32_t rv = send(req, resp);
            if (lateAnswers <= CmdProtocal::kMaxLateAnswersSkipped) {
                ASSERT_EQ(rv, COSAPI_RET_OK);
                EXPECT_EQ(resp.status, 0x00);
                EXPECT_EQ(Bytes(resp.inData, resp.inData + resp.inLen), own);
                EXPECT_EQ(device.pendingReports(), 0u);
            } else {
                EXPECT_EQ(rv, COSAPI_RET_RECEIVE_DATA_INVALID);
                // What is left of this row goes before the next.
                while (device.pendingReports() > 0) {
                    uint8_t out[CMDSET_BUFFER_SIZE];
                    uint64_t len = sizeof out;
                    if (sender.read_report(conn->handle(), nullptr, &param, out, &len) != COSAPI_RET_OK)
                        break;
                }
            }
        }
    }
}

TEST_F(UsbKeySender, HostileAnswers)
{
    struct Case {
        const char *name;
        std::vector<Bytes> reports;
        uint32_t expected;
    } cases[] = {
        {"first report without tag", {Bytes(64, 0x00)}, COSAPI_RET_RECEIVE_DATA_INVALID},
        {"later report without tag", {report({0x00, 0x00, 0x64}), Bytes(64, 0x00)}, COSAPI_RET_RECEIVE_DATA_INVALID},
        {"report shorter than its header", {Bytes{'T', 'Q', 'R', 'N', 0x00, 0x00}}, COSAPI_RET_RECEIVE_DATA_INVALID},
        {"answer stops half-way", {report({0x00, 0x00, 0x64})}, COSAPI_RET_DEV_TIMEOUT},
        {"status word missing", {report({0x00, 0x00, 0x01, 0x90}), report({})}, COSAPI_RET_RECEIVE_DATA_INVALID},
        // Continuation reports must come numbered 0, 1, 2, ...: one lost, one
        // sent twice, or the first report of another answer breaks the message.
        {"first continuation numbered 1",
         {report({0x00, 0x00, 0x64}), report({0x01})},
         COSAPI_RET_RECEIVE_DATA_INVALID},
        {"continuation report sent twice",
         {report({0x00, 0x00, 0x78}), report({0x00}), report({0x00})},
         COSAPI_RET_RECEIVE_DATA_INVALID},
        {"continuation report lost",
         {report({0x00, 0x00, 0xB4}), report({0x00}), report({0x02})},
         COSAPI_RET_RECEIVE_DATA_INVALID},
        {"first report of another answer in the middle",
         {report({0x00, 0x00, 0x64}), report({0x80, 0x00, 0x64})},
         COSAPI_RET_RECEIVE_DATA_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A connection of its own to each device: what an answer cut short
        // leaves owed is the connection's on this transport.
        prototest::HidReportDevice dev;
        prototest::Connection conn2(dev);
        ASSERT_TRUE(conn2.ok());
        BaseAPIEx_USBKey own;
        for (const Bytes &r : c.reports)
            dev.queueReport(r);
        CmdSet_UKey req, resp;
        req.compose(0x00, 0x84, 0x00, 0x00, 8);
        resp.resetInData();
        EXPECT_EQ(own.sendCommand(conn2.handle(), nullptr, nullptr, nullptr, &param, &req, &resp), c.expected);
    }
}

TEST_F(UsbKeySender, ShortReportsContributeOnlyTheBytesThatArrived)
{
    // Length 4 announced; the first report carries two bytes, the second two.
    device.queueReport(Bytes{'T', 'Q', 'R', 'N', 0x00, 0x00, 0x04, 0xAA, 0xBB});
    device.queueReport(Bytes{'T', 'Q', 'R', 'N', 0x00, 0x90, 0x00});
    device.queueReport(report({}));
    CmdSet_UKey req, resp;
    req.compose(0x00, 0x84, 0x00, 0x00, 2);
    resp.resetInData();
    ASSERT_EQ(send(req, resp), COSAPI_RET_OK);
    EXPECT_EQ(resp.sw, 0x9000);
    EXPECT_EQ(Bytes(resp.inData, resp.inData + resp.inLen), (Bytes{0xAA, 0xBB}));
}

TEST_F(UsbKeySender, TrailingRead)
{
    ShiftedBoundClock clock;
    echoModule();
    device.trailingReport = false;
    param.timeoutMs = 900;
    CmdSet_SModule req, resp;
    req.compose(0xA1, nullptr, 0);
    resp.status = 0x77;
    // The device sends nothing after the answer: the exchange times out
    // after the answer arrived, and the response is not touched.
    EXPECT_EQ(send(req, resp), COSAPI_RET_DEV_TIMEOUT);
    EXPECT_EQ(resp.status, 0x77);
    EXPECT_EQ(receivedReads().size(), 2u);

    // The report that trails the answer may still come: within the owed
    // window the next exchange awaits it for its own time-out and writes
    // nothing of its own.
    const size_t written = device.writtenReports.size();
    EXPECT_EQ(send(req, resp), COSAPI_RET_DEV_TIMEOUT);
    EXPECT_EQ(device.writtenReports.size(), written);

    // Once the window has passed it is given up, and without the trailing
    // read the same device is fine.
    ShiftedBoundClock::moveOn(BaseAPIEx_USBKey::kOwedWindowMs);
    param.trailingRead = 0;
    EXPECT_EQ(send(req, resp), COSAPI_RET_OK);

    // A sender made with 0 skips it even when the record asks for it.
    BaseAPIEx_USBKey keyboard(0);
    ProtocalParam_USBKey asks;
    ASSERT_EQ(asks.trailingRead, 1);
    EXPECT_EQ(keyboard.sendCommand(conn->handle(), nullptr, nullptr, nullptr, &asks, &req, &resp), COSAPI_RET_OK);
    EXPECT_EQ(asks.trailingRead, 0);
}

TEST_F(UsbKeySender, EmptyReadsAreRepeatedButNotForEver)
{
    echoModule();
    CmdSet_SModule req, resp;
    req.compose(0xA1, nullptr, 0);
    device.emptyReads = 5;
    EXPECT_EQ(send(req, resp), COSAPI_RET_OK);

    device.responder = nullptr;
    device.emptyReads = 1 << 30;
    EXPECT_EQ(send(req, resp), COSAPI_RET_DEV_TIMEOUT);
    EXPECT_EQ(receivedReads().size(), 2u + 5u + BaseAPIEx_USBKey::kMaxEmptyReads);
}

TEST_F(UsbKeySender, TransferContextsCarryTheRecordsTimeOut)
{
    echoModule();
    _deviceContext ctx{};
    ctx.baudRate = 115200;
    ctx.timeoutValid = 1;
    ctx.timeoutMs = 5000;
    ctx.lun = 3;
    _deviceContext before = ctx;
    param.timeoutMs = 100;
    CmdSet_SModule req, resp;
    req.compose(0xA1, nullptr, 0);
    ASSERT_EQ(send(req, resp, nullptr, nullptr, &ctx), COSAPI_RET_OK);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
    ASSERT_FALSE(device.seen.empty());
    for (const auto &t : device.seen) {
        ASSERT_TRUE(t.hadContext);
        EXPECT_EQ(t.context.timeoutValid, 1);
        EXPECT_EQ(t.context.timeoutMs, 100u);
        EXPECT_EQ(t.context.baudRate, 115200u);
        EXPECT_EQ(t.context.lun, 3u);
    }
    EXPECT_EQ(device.seen[0].context.direction, (uint32_t)DEVCTX_SEND_ONLY);
    EXPECT_EQ(device.seen[1].context.direction, (uint32_t)DEVCTX_RECEIVE_ONLY);

    // Without a caller's block: a cleared one.
    device.seen.clear();
    ASSERT_EQ(send(req, resp), COSAPI_RET_OK);
    EXPECT_EQ(device.seen[0].context.baudRate, 0u);
    EXPECT_EQ(device.seen[0].context.timeoutMs, 100u);
}

TEST_F(UsbKeySender, FailuresAndArguments)
{
    CmdSet_SModule req, resp;
    req.compose(0xA1, nullptr, 0);
    device.writeFailure = DEVIO_RET_COMMUNICATE_FAIL;
    EXPECT_EQ(send(req, resp), COSAPI_RET_COMMUNICATE_FAIL);
    EXPECT_TRUE(device.writtenReports.empty());

    EXPECT_EQ(sender.sendCommand(conn->handle(), nullptr, nullptr, nullptr, &param, nullptr, &resp),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(sender.sendCommand(conn->handle(), nullptr, nullptr, nullptr, &param, &req, nullptr),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(sender.sendCommand(conn->handle(), nullptr, nullptr, nullptr, nullptr, &req, &resp),
              COSAPI_RET_ARGUMENTBAD);
    CmdSet_RUV ruv, ruvResp;
    EXPECT_EQ(send(ruv, ruvResp), COSAPI_RET_CMDSET_UNSUPPORTED);
    EXPECT_EQ(sender.sendOutput(conn->handle(), nullptr, nullptr, nullptr, &param, &req), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(sender.sendInput(conn->handle(), nullptr, nullptr, nullptr, &param, &resp), COSAPI_RET_NOT_SUPPORTED);

    // A record whose geometry leaves no room for message bytes.
    param.reportSize = 7;
    EXPECT_EQ(send(req, resp), COSAPI_RET_ARGUMENTBAD);
    // A message the 16-bit length cannot carry.
    param.reportSize = 64;
    Bytes big(0x10000);
    EXPECT_EQ(sender.write_report(conn->handle(), nullptr, &param, big.data(), big.size()), COSAPI_RET_ARGUMENTBAD);
}

TEST_F(UsbKeySender, ReadReportReportsTheNeededLength)
{
    device.queueMessage(Bytes(100, 0x42));
    uint8_t out[50];
    uint64_t len = sizeof out;
    EXPECT_EQ(sender.read_report(conn->handle(), nullptr, &param, out, &len), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 100u);
    EXPECT_EQ(sender.read_report(conn->handle(), nullptr, &param, out, nullptr), COSAPI_RET_ARGUMENTBAD);

    _deviceContext ctx;
    std::memset(&ctx, 0xFF, sizeof ctx);
    EXPECT_EQ(sender.init_devctx(&ctx), COSAPI_RET_OK);
    EXPECT_EQ(ctx.direction, 0u);
    EXPECT_EQ(ctx.baudRate, 0u);
    EXPECT_EQ(ctx.timeoutMs, 0u);
    EXPECT_EQ(ctx.lun, 0xFFFFFFFFu);
    EXPECT_EQ(sender.init_devctx(nullptr), COSAPI_RET_ARGUMENTBAD);
}

// The device layer's clock of the next test: the monotonic clock, its
// readings counted.
std::atomic<int> g_clockReadings{0};

int64_t countedClock()
{
    ++g_clockReadings;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

struct CountedClock {
    CountedClock()
    {
        g_clockReadings = 0;
        DeviceClock_Install(countedClock);
    }
    ~CountedClock() { DeviceClock_Install(nullptr); }
};

// An exchange that finds nothing owed and leaves nothing owed reads no
// clock: one report each way or several, with a time-out of its own or none.
// One whose answer does not come leaves it owed (the clock read then), and
// the next exchange drops that answer when it comes late and gets its own.
TEST_F(UsbKeySender, AnExchangeThatOwesNothingAndLeavesNothingOwedReadsNoClock)
{
    CountedClock clock;
    echoModule();
    // The first exchange makes the sender's record, which looks at the time
    // the other records' debts end.
    CmdSet_SModule first, firstResp;
    first.compose(0x33, nullptr, 0);
    firstResp.resetInData();
    ASSERT_EQ(send(first, firstResp), COSAPI_RET_OK);
    for (size_t size : {size_t{0}, size_t{32}, size_t{200}}) {
        for (uint64_t timeoutMs : {uint64_t{0}, uint64_t{900}}) {
            SCOPED_TRACE(::testing::Message() << size << " bytes, time-out " << timeoutMs << " ms");
            const Bytes data(size, 0x5A);
            CmdSet_SModule req, resp;
            req.compose(0x33, data.data(), data.size());
            resp.resetInData();
            param.timeoutMs = timeoutMs;
            g_clockReadings = 0;
            ASSERT_EQ(send(req, resp), COSAPI_RET_OK);
            EXPECT_EQ(Bytes(resp.inData, resp.inData + resp.inLen), data);
            EXPECT_EQ(g_clockReadings.load(), 0) << "the clock was read";
        }
    }

    device.responder = nullptr;
    const Bytes lost{0x01, 0x02};
    CmdSet_SModule req, resp;
    req.compose(0x33, lost.data(), lost.size());
    resp.resetInData();
    g_clockReadings = 0;
    EXPECT_EQ(send(req, resp), COSAPI_RET_DEV_TIMEOUT);
    EXPECT_GT(g_clockReadings.load(), 0) << "the answer left owed has no time";

    device.queueMessage(echoFrame(device.messages.back()));
    echoModule();
    const Bytes own{0x03};
    CmdSet_SModule next, nextResp;
    next.compose(0x33, own.data(), own.size());
    nextResp.resetInData();
    ASSERT_EQ(send(next, nextResp), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(nextResp.inData, nextResp.inData + nextResp.inLen), own)
        << "the late answer was taken as this exchange's";
    EXPECT_EQ(device.pendingReports(), 0u);
}

}  // namespace

namespace {

// The HID device that does not take one chosen report: its write fails as a
// report that was not taken within its time-out does. Every write's time-out
// is kept (0: none). It can also let a call's bound pass while the host
// waits for an answer, by moving the clock on (the answer stays in the
// device for a later read).
class ReportNotTaken : public prototest::HidReportDevice {
public:
    size_t failAt = 0;    // the number of the write that fails, from 1; 0: none
    size_t failFrom = 0;  // every write from this number on fails; 0: none
    size_t writes = 0;
    std::vector<uint64_t> writeTimeouts;
    int64_t clockMovesOnAtNextRead = 0;  // ms; 0: it does not

    int32_t transfer(const _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint64_t answerCapacity,
                     Bytes &answer) override
    {
        if (context != nullptr && context->direction == DEVCTX_SEND_ONLY) {
            writeTimeouts.push_back(context->timeoutValid ? context->timeoutMs : 0);
            ++writes;
            if (writes == failAt || (failFrom != 0 && writes >= failFrom))
                return DEVIO_RET_DEV_TIMEOUT;
        }
        if (context != nullptr && context->direction == DEVCTX_RECEIVE_ONLY && clockMovesOnAtNextRead != 0) {
            ShiftedBoundClock::moveOn(clockMovesOnAtNextRead);
            clockMovesOnAtNextRead = 0;
            return DEVIO_RET_DEV_TIMEOUT;
        }
        return HidReportDevice::transfer(context, data, dataLength, answerCapacity, answer);
    }
};

// A message of the module command 0x33 with data (the request points into
// the copy kept here).
struct Message {
    Bytes data;
    CmdSet_SModule request, answer;
    explicit Message(Bytes bytes, uint8_t code = 0x33) : data(std::move(bytes))
    {
        request.compose(code, data.data(), data.size());
        answer.resetInData();
    }
};

// The device above on a connection, with a sender whose exchanges have a
// time-out of their own of timeoutMs (0: none); the module echoes.
struct CutRig {
    ReportNotTaken device;
    std::unique_ptr<prototest::Connection> conn;
    BaseAPIEx_USBKey sender;
    ProtocalParam_USBKey param;

    explicit CutRig(uint64_t timeoutMs)
    {
        device.responder = echoFrame;
        conn = std::make_unique<prototest::Connection>(device);
        param.timeoutMs = timeoutMs;
    }
    uint32_t send(Message &m)
    {
        return sender.sendCommand(conn->handle(), nullptr, nullptr, nullptr, &param, &m.request, &m.answer);
    }
};

// A message whose second report the device did not take (no call bound: the
// record's own time-out ran out) leaves the device with its first report.
// The next exchange writes the rest first, so that the device meets the cut
// message whole, drops the answer to it, and then gets its own answer.
TEST(UsbKeySenderCut, TheRestOfACutMessageGoesBeforeTheNextMessage)
{
    CutRig rig(900);
    ASSERT_TRUE(rig.conn->ok());
    ReportNotTaken &device = rig.device;

    const Bytes data(200, 0x5A);  // four reports
    Message cut(data);
    device.failAt = device.writes + 2;
    EXPECT_EQ(rig.send(cut), COSAPI_RET_DEV_TIMEOUT);
    EXPECT_EQ(device.writtenReports.size(), 1u);
    EXPECT_TRUE(device.messages.empty());

    Message next(Bytes{}, 0xA1);
    ASSERT_EQ(rig.send(next), COSAPI_RET_OK);
    ASSERT_EQ(device.messages.size(), 2u);
    const modsim::ParsedFrame first = modsim::parseFrame(device.messages[0]);
    EXPECT_TRUE(first.ok());
    EXPECT_EQ(first.code(), 0x33);
    EXPECT_EQ(first.data(), data) << "the cut message reached the device whole";
    EXPECT_TRUE(device.sequencesOk[0]);
    EXPECT_EQ(modsim::parseFrame(device.messages[1]).code(), 0xA1);
    EXPECT_EQ(next.answer.status, 0x00);
    EXPECT_EQ(next.answer.inLen, 0u) << "the answer to the cut message was taken as this one's";
    EXPECT_EQ(device.pendingReports(), 0u);
}

// The call that pays a debt has begun nothing of its own: the reports of
// the debt wait no longer than its bound leaves, whether the cut message's
// exchange had a time-out of its own or none (not the finite wait of a begun
// message), and what it could not write stays owed, to go whole later.
TEST(UsbKeySenderCut, TheReportsOfADebtWaitNoLongerThanTheBoundOfTheCallThatPaysThem)
{
    for (uint64_t ownTimeout : {uint64_t{0}, uint64_t{900}}) {
        for (uint64_t boundMs : {uint64_t{300}, uint64_t{200}}) {
            SCOPED_TRACE(::testing::Message() << "time-out " << ownTimeout << " ms, bound " << boundMs << " ms");
            CutRig rig(ownTimeout);
            ASSERT_TRUE(rig.conn->ok());
            ReportNotTaken &device = rig.device;

            const Bytes data(200, 0x5A);  // four reports
            Message cut(data);
            device.failFrom = device.writes + 2;  // the device takes the first report only
            EXPECT_EQ(rig.send(cut), COSAPI_RET_DEV_TIMEOUT);
            const size_t cutWrites = device.writes;

            Message next(Bytes{});
            uint32_t rc;
            {
                COSAPI_CallBoundScope bound(boundMs);
                rc = rig.send(next);
            }
            EXPECT_EQ(rc, COSAPI_RET_DEV_TIMEOUT);
            ASSERT_GT(device.writes, cutWrites) << "the call did not try to pay the debt";
            for (size_t i = cutWrites; i < device.writeTimeouts.size(); ++i) {
                EXPECT_GT(device.writeTimeouts[i], 0u) << "write " << i << " waited without limit";
                EXPECT_LE(device.writeTimeouts[i], boundMs) << "write " << i << " waited beyond the call's bound";
            }

            // The device takes again: the next call pays the debt, and the
            // device meets the cut message whole, once.
            device.failFrom = 0;
            Message after(Bytes{});
            ASSERT_EQ(rig.send(after), COSAPI_RET_OK);
            ASSERT_EQ(device.messages.size(), 2u);
            EXPECT_EQ(modsim::parseFrame(device.messages[0]).data(), data);
            EXPECT_TRUE(device.sequencesOk[0]);
            EXPECT_EQ(after.answer.inLen, 0u) << "the answer to the cut message was taken as this one's";
            EXPECT_EQ(device.pendingReports(), 0u);
        }
    }
}

// The call that pays a debt is itself cut part-way (the device stops taking
// the debt's reports again): the reports it wrote are off the debt, so the
// call after it writes only what is left, and the device gets every report
// of the cut message once, in order.
TEST(UsbKeySenderCut, ADebtPaidInPartsReachesTheDeviceOnce)
{
    CutRig rig(900);
    ASSERT_TRUE(rig.conn->ok());
    ReportNotTaken &device = rig.device;

    Bytes data(250);  // five reports: 57 bytes in the first, 59, 59, 59, 16 after it
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    Message cut(data);
    device.failAt = device.writes + 2;
    EXPECT_EQ(rig.send(cut), COSAPI_RET_DEV_TIMEOUT);

    // The next call writes one report of the debt; the device takes no second.
    Message second(Bytes{});
    device.failAt = device.writes + 2;
    EXPECT_EQ(rig.send(second), COSAPI_RET_DEV_TIMEOUT);
    EXPECT_TRUE(device.messages.empty());

    Message third(Bytes{});
    ASSERT_EQ(rig.send(third), COSAPI_RET_OK);
    ASSERT_EQ(device.messages.size(), 2u);
    EXPECT_EQ(modsim::parseFrame(device.messages[0]).data(), data) << "the cut message reached the device changed";
    EXPECT_TRUE(device.sequencesOk[0]) << "a report of the cut message reached the device twice or out of turn";
    EXPECT_EQ(device.writtenReports.size(), 6u) << "five reports of the cut message, one of the third";
    EXPECT_EQ(third.answer.inLen, 0u);
    EXPECT_EQ(device.pendingReports(), 0u);
}

// The rest of a cut message went out, and the bound of the call that paid
// it passed while it waited for the device's answer to the message: that
// answer is still owed. The next call waits for it and drops it, and gets its
// own answer, not the cut command's.
TEST(UsbKeySenderCut, AnAnswerOwedStaysOwedWhenTheBoundEndsTheWaitForIt)
{
    ShiftedBoundClock clock;
    CutRig rig(900);
    ASSERT_TRUE(rig.conn->ok());
    ReportNotTaken &device = rig.device;

    const Bytes data(200, 0x5A);
    Message cut(data);
    device.failAt = device.writes + 2;
    EXPECT_EQ(rig.send(cut), COSAPI_RET_DEV_TIMEOUT);

    // The bound passes, well within the time the answer is owed.
    Message second(Bytes{});
    device.clockMovesOnAtNextRead = 2000;
    uint32_t rc;
    const size_t reportsBefore = device.writtenReports.size();
    {
        COSAPI_CallBoundScope bound(1000);
        rc = rig.send(second);
    }
    EXPECT_EQ(rc, COSAPI_RET_DEV_TIMEOUT);
    ASSERT_EQ(device.messages.size(), 1u) << "the rest of the cut message did not go out";
    EXPECT_EQ(device.writtenReports.size(), reportsBefore + 3) << "the second call wrote more than the debt";
    ASSERT_GT(device.pendingReports(), 0u) << "the device's answer to the cut message is still to come";

    Message third(Bytes{0x01, 0x02});
    ASSERT_EQ(rig.send(third), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(third.answer.inData, third.answer.inData + third.answer.inLen), (Bytes{0x01, 0x02}))
        << "the answer to the cut message was taken as this one's";
    EXPECT_EQ(device.pendingReports(), 0u);
}

}  // namespace
