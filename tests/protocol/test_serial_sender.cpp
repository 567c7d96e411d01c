// The serial module sender over the transport function list: the write, the
// three reads of an answer frame, and the bounded repeats.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "senders/BaseAPIEx_SerialFPModule.h"
#include "COSAPI.h"
#include "COSAPI_CallBound.h"
#include "ProtocolDevices.h"
#include "SerialComm.h"
#include "module/ModuleFrameCodec.h"

namespace {

using prototest::Bytes;

/* The serial line's clock as a loaded host sees it: it stands still, except
 * that after the reads named the host runs again only so many milliseconds
 * later. Reads are counted from the clock's installation. The real clock is
 * back when it goes. With readsTakeTheirTime the line moves it too, as a
 * real line would: a read that brings its bytes takes a millisecond on the
 * wire, one that times out its whole time-out. */
class LateHostClock {
public:
    LateHostClock(prototest::SerialLineDevice &line, std::map<size_t, int64_t> lateAfter,
                  bool readsTakeTheirTime = false)
        : line_(line)
    {
        now_ = 1000000;
        const size_t first = line.readSizes.size();
        line.afterRead = [first, lateAfter, readsTakeTheirTime, &line](size_t read, int32_t rc) {
            if (readsTakeTheirTime)
                now_ += rc == DEVIO_RET_DEV_TIMEOUT ? (int64_t)line.seen.back().context.timeoutMs : 1;
            const auto late = lateAfter.find(read - first);
            if (late != lateAfter.end())
                now_ += late->second;
        };
        const SerialCommTiming timing = {Now, NoWait, NoWait};
        SerialComm_Inner_SetTiming(&timing);
    }
    ~LateHostClock()
    {
        SerialComm_Inner_SetTiming(nullptr);
        line_.afterRead = nullptr;
    }
    LateHostClock(const LateHostClock &) = delete;
    LateHostClock &operator=(const LateHostClock &) = delete;

private:
    static int64_t Now() { return now_; }
    /* The line behind the function list is not polled. */
    static int NoWait(int, int64_t)
    {
        ADD_FAILURE() << "the serial transport waited for a simulated line";
        return 0;
    }

    static int64_t now_;
    prototest::SerialLineDevice &line_;
};
int64_t LateHostClock::now_ = 0;

/* A line of its own with a connection and a sender that has seen nothing. */
struct FreshLine {
    prototest::SerialLineDevice line;
    prototest::Connection connection{line};
    BaseAPIEx_SerialFPModule sender;
    void *handle() const { return connection.handle(); }
};

/* A context that gives every read the budget ms. */
_deviceContext budgetOf(uint64_t ms)
{
    _deviceContext ctx{};
    ctx.timeoutValid = 1;
    ctx.timeoutMs = ms;
    return ctx;
}

/* The time-outs of the reads among the transfers seen. */
std::vector<uint64_t> readWaits(const std::vector<prototest::SeenTransfer> &seen)
{
    std::vector<uint64_t> waits;
    for (const prototest::SeenTransfer &t : seen)
        if (!t.reset && t.context.direction == DEVCTX_RECEIVE_ONLY)
            waits.push_back(t.context.timeoutMs);
    return waits;
}

class SerialSender : public ::testing::Test {
protected:
    prototest::SerialLineDevice device;
    std::unique_ptr<prototest::Connection> conn;
    BaseAPIEx_SerialFPModule sender;
    ProtocalParam_SerialFPModule param;
    RecvParser_SModule parser;
    modsim::ChannelKey key;
    CmdCryptParam crypt;

    void SetUp() override
    {
        conn = std::make_unique<prototest::Connection>(device);
        ASSERT_TRUE(conn->ok());
        for (int i = 0; i < 16; i++) {
            key.key[i] = (uint8_t)(0xA0 + i);
            key.iv[i] = (uint8_t)(0x10 + i);
        }
        crypt.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, key.key.data(), 16, key.iv.data(), 16);
    }

    // Answers each frame with the next payload of the script (plain or
    // encrypted under the channel key); undecryptable answers when asked.
    void script(std::vector<Bytes> payloads, bool encrypted = false, int undecryptable = 0)
    {
        auto remaining = std::make_shared<std::vector<Bytes>>(std::move(payloads));
        auto bad = std::make_shared<int>(undecryptable);
        device.responder = [this, remaining, encrypted, bad](const Bytes &) {
            if (*bad > 0) {
                (*bad)--;
                Bytes junk(16, 0x5C);
                return modsim::buildRawFrame(junk.data(), junk.size(), true);
            }
            Bytes p = remaining->empty() ? Bytes{0x00} : remaining->front();
            if (!remaining->empty() && remaining->size() > 1)
                remaining->erase(remaining->begin());
            return modsim::buildFrame(p, encrypted ? &key : nullptr);
        };
    }
};

TEST_F(SerialSender, OneExchangeReadsSyncHeaderThenPayload)
{
    script({Bytes{0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}});
    CmdSet_SModule req, resp;
    req.compose(0xA1, nullptr, 0);
    resp.resetInData();
    ASSERT_EQ(sender.sendCommand(conn->handle(), nullptr, nullptr, nullptr, &param, &req, &resp), COSAPI_RET_OK);
    ASSERT_EQ(device.frames.size(), 1u);
    EXPECT_EQ(device.frames[0], (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1, 0xB4, 0x83}));
    // The line's reset, the write, then for payload length 0x0010: 2, 6,
    // then 16 + 2 bytes.
    EXPECT_EQ(device.readSizes, (std::vector<uint64_t>{2, 6, 18}));
    EXPECT_EQ(resp.status, 0x00);
    EXPECT_EQ(resp.inLen, 15u);
    ASSERT_EQ(device.seen.size(), 5u);
    EXPECT_TRUE(device.seen[0].reset);
    EXPECT_EQ(device.seen[1].context.direction, (uint32_t)DEVCTX_SEND_ONLY);
    EXPECT_EQ(device.seen[2].context.direction, (uint32_t)DEVCTX_RECEIVE_ONLY);
}

TEST_F(SerialSender, EncryptedExchange)
{
    script({Bytes{0xE1, 0x42}}, true);
    CmdSet_SModule req, resp;
    const Bytes data = {9, 8, 7};
    req.compose(0x31, data.data(), data.size());
    resp.resetInData();
    ASSERT_EQ(sender.sendCommand(conn->handle(), nullptr, &crypt, nullptr, &param, &req, &resp), COSAPI_RET_OK);
    modsim::ParsedFrame sent = modsim::parseFrame(device.frames[0], &key);
    ASSERT_TRUE(sent.ok());
    EXPECT_TRUE(sent.encrypted);
    EXPECT_EQ(sent.data(), data);
    EXPECT_EQ(resp.status, 0xE1);
    ASSERT_EQ(resp.inLen, 1u);
    EXPECT_EQ(resp.inData[0], 0x42);
}

// An answer that never brings the sync bytes: every byte that came is
// searched, one at a time, and the exchange fails as a broken frame without
// reading a header.
TEST_F(SerialSender, AnswerWithoutSyncBytesFailsAfterTheSearch)
{
    Bytes frame = modsim::buildFrame(Bytes{0x00});
    frame[1] = 0x02;
    device.responder = [frame](const Bytes &) { return frame; };
    CmdSet_SModule req, resp;
    req.compose(0xA1, nullptr, 0);
    EXPECT_EQ(sender.sendCommand(conn->handle(), nullptr, nullptr, nullptr, &param, &req, &resp),
              COSAPI_RET_RECEIVE_DATA_INVALID);
    std::vector<uint64_t> reads = {2};
    reads.resize(1 + frame.size() - 2 + 1, 1);  // the rest of the bytes, then the read that finds none
    EXPECT_EQ(device.readSizes, reads);
}

// Bytes before the answer's sync bytes (noise, an EF that is not followed
// by 01) are skipped within the same exchange: the answer is read whole. The
// line may bring more noise, so the next command first waits for it to fall
// quiet (one read that finds it quiet).
TEST_F(SerialSender, BytesBeforeTheSyncBytesAreSkipped)
{
    bool first = true;
    for (const Bytes &noise : {Bytes{0x5A}, Bytes{0xEF}, Bytes{0x00, 0xEF, 0xEF, 0x55, 0x01}}) {
        SCOPED_TRACE(noise.size());
        Bytes answer = noise;
        const Bytes frame = modsim::buildFrame(Bytes{0x00, 0x12, 0x34});
        answer.insert(answer.end(), frame.begin(), frame.end());
        device.responder = [answer](const Bytes &) { return answer; };
        device.readSizes.clear();
        CmdSet_SModule req, resp;
        req.compose(0xA1, nullptr, 0);
        resp.resetInData();
        ASSERT_EQ(sender.sendCommand(conn->handle(), nullptr, nullptr, nullptr, &param, &req, &resp), COSAPI_RET_OK);
        EXPECT_EQ(resp.status, 0x00);
        EXPECT_EQ(Bytes(resp.inData, resp.inData + resp.inLen), (Bytes{0x12, 0x34}));
        std::vector<uint64_t> reads = first ? std::vector<uint64_t>{2} : std::vector<uint64_t>{1, 2};
        reads.insert(reads.end(), noise.size(), 1);
        reads.insert(reads.end(), {6, 5});
        EXPECT_EQ(device.readSizes, reads);
        first = false;
    }
}

// An answer in the channel to a command written plain is the late answer of
// a command an earlier connection wrote in its channel: it is dropped and the
// answer after it read (the line, which brought more than a frame, is then
// waited for before the next command). Past kMaxLateAnswersSkipped of them
// the exchange fails as one that brought no answer of its own.
TEST_F(SerialSender, LateAnswersInTheChannelBeforeAPlainAnswerAreDropped)
{
    const Bytes late = modsim::buildFrame(Bytes{0x00, 0x0F, 0x0F}, &key);
    const Bytes own = modsim::buildFrame(Bytes{0x00, 0x12, 0x34});
    for (unsigned lateAnswers : {1u, CmdProtocal::kMaxLateAnswersSkipped + 1}) {
        SCOPED_TRACE(lateAnswers);
        Bytes line;
        for (unsigned i = 0; i < lateAnswers; ++i)
            line.insert(line.end(), late.begin(), late.end());
        line.insert(line.end(), own.begin(), own.end());
        device.responder = [line](const Bytes &) { return line; };
        CmdSet_SModule req, resp;
        req.compose(0xA1, nullptr, 0);
        resp.resetInData();
        const uint32_t rv = sender.sendCommand(conn->handle(), nullptr, nullptr, nullptr, &param, &req, &resp);
        if (lateAnswers <= CmdProtocal::kMaxLateAnswersSkipped) {
            ASSERT_EQ(rv, COSAPI_RET_OK);
            EXPECT_EQ(resp.status, 0x00);
            EXPECT_EQ(Bytes(resp.inData, resp.inData + resp.inLen), (Bytes{0x12, 0x34}));
        } else {
            EXPECT_EQ(rv, COSAPI_RET_RECEIVE_DATA_INVALID);
        }
        EXPECT_TRUE(sender.ownLine.lineDirty);
    }
}

// What waits on the line before a command is written (a late answer to an
// earlier command, a stray byte) goes first, so the command gets its own
// answer. After an exchange that read its whole answer (or on a fresh
// connection) the line's reset drops it at once and nothing is read before
// the write. After one whose answer timed out, that answer is owed: it is
// read as a frame (the stray byte before it skipped) and dropped; the line,
// which brought more than a frame, is then reset and read until it is quiet
// (one read that finds it so).
TEST_F(SerialSender, StaleBytesAreDiscardedBeforeTheCommandIsWritten)
{
    Bytes stale = modsim::buildFrame(Bytes(33, 0xFF));  // a full slot table
    stale.insert(stale.begin(), 0x77);
    for (bool afterTimeOut : {false, true}) {
        SCOPED_TRACE(afterTimeOut ? "after a time-out" : "after a whole answer");
        CmdSet_SModule req, resp;
        req.compose(0x1F, nullptr, 0);
        resp.resetInData();
        if (afterTimeOut) {
            device.responder = nullptr;  // silent
            ASSERT_EQ(sender.sendCommand(conn->handle(), nullptr, nullptr, nullptr, &param, &req, &resp),
                      COSAPI_RET_DEV_TIMEOUT);
        }
        script({Bytes{0x00, 0x01}});
        device.putOnLine(stale);
        device.seen.clear();
        resp.resetInData();
        ASSERT_EQ(sender.sendCommand(conn->handle(), nullptr, nullptr, nullptr, &param, &req, &resp), COSAPI_RET_OK);
        EXPECT_EQ(Bytes(resp.inData, resp.inData + resp.inLen), (Bytes{0x01}));
        size_t reset = 0;
        while (reset < device.seen.size() && !device.seen[reset].reset)
            ++reset;
        const size_t reads = afterTimeOut ? 1 : 0;
        ASSERT_GE(device.seen.size(), reset + reads + 2);
        // The owed answer's reads: sync bytes, the skipped byte, header, payload.
        EXPECT_EQ(reset, afterTimeOut ? 4u : 0u);
        for (size_t i = 0; i < reset; ++i)
            EXPECT_EQ(device.seen[i].context.direction, (uint32_t)DEVCTX_RECEIVE_ONLY) << i;
        for (size_t i = reset + 1; i <= reset + reads; ++i) {
            EXPECT_EQ(device.seen[i].context.direction, (uint32_t)DEVCTX_RECEIVE_ONLY) << i;
            EXPECT_EQ(device.seen[i].context.timeoutMs, BaseAPIEx_SerialFPModule::kDiscardWaitMs) << i;
        }
        EXPECT_EQ(device.seen[reset + reads + 1].context.direction, (uint32_t)DEVCTX_SEND_ONLY);
    }
}

// Whether a command waits for a quiet line depends on how the exchange
// before it on the connection ended: only one that failed, timed out, met
// bytes before its frame or read no answer at all can have left bytes of
// its own on their way. After any other, the command costs no wait: the
// line's reset and the write follow each other at once. One whose answer
// timed out before any of it came also leaves that answer owed: it is
// looked for first (here the line brings nothing, at once).
TEST(SerialSenderLine, OnlyADirtyLineIsWaitedForBeforeACommand)
{
    using Before = std::function<void(prototest::SerialLineDevice &, BaseAPIEx_SerialFPModule &, void *)>;
    ProtocalParam_SerialFPModule param;
    auto exchange = [&param](Bytes answer) -> Before {
        return [answer, &param](prototest::SerialLineDevice &line, BaseAPIEx_SerialFPModule &sender, void *h) {
            line.responder = [answer](const Bytes &) { return answer; };
            CmdSet_SModule req, resp;
            req.compose(0x1F, nullptr, 0);
            resp.resetInData();
            sender.sendCommand(h, nullptr, nullptr, nullptr, &param, &req, &resp);
        };
    };
    auto sentAlone = [&param](prototest::SerialLineDevice &, BaseAPIEx_SerialFPModule &sender, void *h) {
        CmdSet_SModule req;
        req.compose(0xFD, nullptr, 0);
        sender.sendOutput(h, nullptr, nullptr, nullptr, &param, &req);
    };
    const Bytes good = modsim::buildFrame(Bytes{0x00, 0x01});
    Bytes badCrc = good;
    badCrc.back() ^= 0x01;
    Bytes noisy = good;
    noisy.insert(noisy.begin(), 0x5A);
    struct Case {
        const char *name;
        Before before;  // the exchange before the command
        bool waits;
        bool owes = false;  // its answer is looked for before the reset
    } cases[] = {
        {"nothing before (a fresh connection)",
         [](prototest::SerialLineDevice &, BaseAPIEx_SerialFPModule &, void *) {}, false},
        {"a whole answer", exchange(good), false},
        {"a refusal, read whole", exchange(modsim::buildFrame(Bytes{0x01})), false},
        {"an answer that timed out", exchange({}), true, true},
        {"an answer cut short", exchange(Bytes(good.begin(), good.end() - 3)), true},
        {"an answer with a bad check value", exchange(badCrc), true},
        {"noise before the answer", exchange(noisy), true},
        {"a command sent alone", sentAlone, true},
        {"a command sent alone, then its answer collected alone",
         [&](prototest::SerialLineDevice &line, BaseAPIEx_SerialFPModule &sender, void *h) {
             sentAlone(line, sender, h);
             line.putOnLine(good);
             CmdSet_SModule resp;
             resp.resetInData();
             sender.sendInput(h, nullptr, nullptr, nullptr, &param, &resp);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshLine fresh;
        ASSERT_TRUE(fresh.connection.ok());
        prototest::SerialLineDevice &line = fresh.line;
        c.before(line, fresh.sender, fresh.handle());

        line.responder = [good](const Bytes &) { return good; };
        line.seen.clear();
        CmdSet_SModule req, resp;
        req.compose(0x1F, nullptr, 0);
        resp.resetInData();
        ASSERT_EQ(fresh.sender.sendCommand(fresh.handle(), nullptr, nullptr, nullptr, &param, &req, &resp),
                  COSAPI_RET_OK);
        size_t write = 0;
        while (write < line.seen.size() && line.seen[write].context.direction != DEVCTX_SEND_ONLY)
            ++write;
        ASSERT_LT(write, line.seen.size());
        const size_t reset = c.owes ? 1 : 0;
        ASSERT_GT(write, reset);
        EXPECT_TRUE(line.seen[reset].reset);
        if (c.owes) {
            EXPECT_EQ(line.seen[0].context.direction, (uint32_t)DEVCTX_RECEIVE_ONLY);
        }
        if (c.waits) {
            EXPECT_GE(write, reset + 2) << "no read waited for a quiet line";
            for (size_t i = reset + 1; i < write; ++i)
                EXPECT_EQ(line.seen[i].context.timeoutMs, BaseAPIEx_SerialFPModule::kDiscardWaitMs) << i;
        } else {
            EXPECT_EQ(write, 1u) << "more than the reset before the write";
        }
    }
}

// A line that never falls quiet (every read brings noise) ends the command
// within the budget of a read, with an error and without writing it, instead
// of holding the caller as long as the noise goes on.
TEST(SerialSenderLine, LineThatNeverFallsQuietEndsTheCommand)
{
    FreshLine fresh;
    ASSERT_TRUE(fresh.connection.ok());
    prototest::SerialLineDevice &line = fresh.line;
    ProtocalParam_SerialFPModule param;
    _deviceContext ctx = budgetOf(40);  // every read's budget, the wait for a quiet line's too
    // Far more noise than the budget has room for (the line falls silent
    // after it only so that a wait without a bound ends, and shows).
    line.noiseReads = 1000;
    // The first command finds noise instead of its answer, the second noise
    // where a quiet line should be.
    for (int command = 0; command < 2; ++command) {
        SCOPED_TRACE(command);
        line.seen.clear();
        CmdSet_SModule req, resp;
        req.compose(0x1F, nullptr, 0);
        resp.resetInData();
        EXPECT_NE(fresh.sender.sendCommand(fresh.handle(), &ctx, nullptr, nullptr, &param, &req, &resp), COSAPI_RET_OK);
        // A read takes a millisecond on the wire: no more reads than the budget has room for.
        EXPECT_LE(line.seen.size(), 45u);
    }
    EXPECT_EQ(line.frames.size(), 1u) << "the second command was written onto a line full of noise";
}

/* A host that ran late while the line fell quiet: the bytes on their way
 * before a command (here: after one whose answer was never read) stopped
 * within the budget of the wait for a quiet line, but the host ran again
 * only 200 ms later, right after it took the last of them, and finds its
 * clock past the deadline. It looks at the line once more, with the
 * shortest wait a read has, and finds it quiet: the command goes out. A
 * line that still brings bytes at that look fails the command as one that
 * never falls quiet does. A caller's time-out of zero is none: the wait
 * gets the default budget and ends when the line falls quiet. */
TEST(SerialSenderLine, HostThatLooksLateFindsTheLineQuiet)
{
    const uint64_t wait = BaseAPIEx_SerialFPModule::kDiscardWaitMs;
    const uint64_t look = BaseAPIEx_SerialFPModule::kLookMs;
    struct Case {
        const char *name;
        uint64_t budgetMs;
        int bytes;  // what the line brings before it falls quiet
        std::map<size_t, int64_t> lateAfter;
        uint32_t expected;
        std::vector<uint64_t> waits;  // of the reads before the write
    } cases[] = {
        {"quiet in time", 80, 3, {{2, 200}}, COSAPI_RET_OK, {wait, wait, wait, look}},
        {"still bringing bytes", 80, 5, {{2, 200}}, COSAPI_RET_COMMUNICATE_FAIL, {wait, wait, wait, look}},
        {"a caller's time-out of zero", 0, 3, {}, COSAPI_RET_OK, {wait, wait, wait, wait, wait}},
    };
    ProtocalParam_SerialFPModule param;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshLine fresh;
        ASSERT_TRUE(fresh.connection.ok());
        _deviceContext ctx = budgetOf(c.budgetMs);
        CmdSet_SModule req;
        req.compose(0x1F, nullptr, 0);
        ASSERT_EQ(fresh.sender.sendOutput(fresh.handle(), &ctx, nullptr, nullptr, &param, &req), COSAPI_RET_OK);

        fresh.line.noiseReads = c.bytes;
        fresh.line.seen.clear();
        LateHostClock clock(fresh.line, c.lateAfter);
        EXPECT_EQ(fresh.sender.sendOutput(fresh.handle(), &ctx, nullptr, nullptr, &param, &req), c.expected);
        EXPECT_EQ(readWaits(fresh.line.seen), c.waits);
        EXPECT_EQ(fresh.line.frames.size(), c.expected == COSAPI_RET_OK ? 2u : 1u);
    }
}

/* A host that ran late while its answer came: a stray byte and the answer
 * reached the line within the budget, but the host ran again only 200 ms
 * after it read the stray byte with the first sync byte, and finds its
 * clock past the deadline. It looks at the line once more, with the
 * shortest wait a read has, finds the second sync byte and reads the answer
 * whole. An answer that brings no sync bytes ends the search at that look. */
TEST(SerialSenderLine, SyncBytesThatCameInTimeAreFoundByAHostThatLooksLate)
{
    ProtocalParam_SerialFPModule param;
    const uint64_t look = BaseAPIEx_SerialFPModule::kLookMs;
    const Bytes frame = modsim::buildFrame(Bytes{0x00, 0x12, 0x34});
    Bytes strayFirst = frame;
    strayFirst.insert(strayFirst.begin(), 0x5A);
    Bytes noSync = frame;
    noSync[1] = 0x02;
    struct Case {
        const char *name;
        Bytes answer;
        uint32_t expected;
        std::vector<uint64_t> waits;
    } cases[] = {
        {"a stray byte before the answer", strayFirst, COSAPI_RET_OK, {80, look, 80, 80}},
        {"no sync bytes", noSync, COSAPI_RET_RECEIVE_DATA_INVALID, {80, look}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshLine fresh;
        ASSERT_TRUE(fresh.connection.ok());
        fresh.line.responder = [&c](const Bytes &) { return c.answer; };
        _deviceContext ctx = budgetOf(80);
        LateHostClock clock(fresh.line, {{0, 200}});
        CmdSet_SModule req, resp;
        req.compose(0xA1, nullptr, 0);
        resp.resetInData();
        const uint32_t rc = fresh.sender.sendCommand(fresh.handle(), &ctx, nullptr, nullptr, &param, &req, &resp);
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(readWaits(fresh.line.seen), c.waits);
        if (rc == COSAPI_RET_OK) {
            EXPECT_EQ(Bytes(resp.inData, resp.inData + resp.inLen), (Bytes{0x12, 0x34}));
        }
    }
}

/* A line that keeps bringing bytes and never a frame, read under a call
 * bound of 40 ms with no time-out of the caller's own: the search for the
 * sync bytes, and the wait for a quiet line before the next command, end
 * with the bound (each read a millisecond on the wire), not with a read's
 * own budget (kDefaultSyncBudgetMs). Nothing is written once the bound has
 * passed. */
TEST(SerialSenderLine, LineThatBringsNoFrameEndsAtTheCallBound)
{
    ProtocalParam_SerialFPModule param;
    struct Case {
        const char *name;
        bool dirtyBefore;  // a command sent alone first: the next one waits for a quiet line
    } cases[] = {
        {"the search for the sync bytes", false},
        {"the wait for a quiet line", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshLine fresh;
        ASSERT_TRUE(fresh.connection.ok());
        CmdSet_SModule req, resp;
        req.compose(0x1F, nullptr, 0);
        if (c.dirtyBefore) {
            ASSERT_EQ(fresh.sender.sendOutput(fresh.handle(), nullptr, nullptr, nullptr, &param, &req), COSAPI_RET_OK);
        }
        const size_t written = fresh.line.frames.size();
        fresh.line.noiseReads = 100000;
        LateHostClock clock(fresh.line, {}, true);
        const size_t readsBefore = fresh.line.readSizes.size();
        {
            COSAPI_CallBoundScope bound(40);
            resp.resetInData();
            EXPECT_NE(fresh.sender.sendCommand(fresh.handle(), nullptr, nullptr, nullptr, &param, &req, &resp),
                      COSAPI_RET_OK);
        }
        // The bound's 40 reads, and the look past it.
        EXPECT_LE(fresh.line.readSizes.size() - readsBefore, 42u);
        EXPECT_EQ(fresh.line.frames.size(), written + (c.dirtyBefore ? 0u : 1u));
    }
}

/* A cut exchange whose answer never comes. A next command whose own
 * time-out is shorter than what is left of the time that answer is owed
 * waits its time-out for it and answers DEV_TIMEOUT with nothing written,
 * and the answer stays owed; one without a time-out of its own (under a call
 * bound longer than that time) waits until it is over. Once that time is
 * over the answer is forgotten: the command goes out and the call gets its
 * own answer. The clock moves by each read's whole wait. */
TEST(SerialSenderLine, AnswerThatNeverComesIsForgottenOnceItsTimeIsOver)
{
    struct Case {
        const char *name;
        _deviceContext next;  // the block of the commands after the cut
        uint64_t boundMs;     // 0: none
        unsigned minTimedOut, maxTimedOut;
    };
    // The answer is owed 5 s after the cut command; 100 ms of that went in
    // the cut read, and a call whose wait reaches the end of it goes on.
    const Case cases[] = {
        {"the cut read's own time-out of 100 ms", budgetOf(100), 0, 47, 49},
        {"no time-out, under a longer bound", _deviceContext{}, BaseAPIEx_SerialFPModule::kDefaultSyncBudgetMs + 1000,
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProtocalParam_SerialFPModule param;
        FreshLine fresh;
        ASSERT_TRUE(fresh.connection.ok());
        LateHostClock clock(fresh.line, {}, true);
        _deviceContext cut = budgetOf(100);
        CmdSet_SModule req, resp;
        req.compose(0x1F, nullptr, 0);
        resp.resetInData();
        ASSERT_EQ(fresh.sender.sendCommand(fresh.handle(), &cut, nullptr, nullptr, &param, &req, &resp),
                  COSAPI_RET_DEV_TIMEOUT);

        fresh.line.responder = [](const Bytes &) { return modsim::buildFrame(Bytes{0x00, 0x01}); };
        std::optional<COSAPI_CallBoundScope> bound;
        if (c.boundMs != 0)
            bound.emplace(c.boundMs);
        _deviceContext next = c.next;
        unsigned timedOut = 0;
        uint32_t rv = COSAPI_RET_DEV_TIMEOUT;
        for (; timedOut <= c.maxTimedOut; ++timedOut) {
            resp.resetInData();
            rv = fresh.sender.sendCommand(fresh.handle(), &next, nullptr, nullptr, &param, &req, &resp);
            if (rv != COSAPI_RET_DEV_TIMEOUT)
                break;
            EXPECT_EQ(fresh.line.frames.size(), 1u) << "a command was written while the answer was owed";
        }
        EXPECT_EQ(rv, COSAPI_RET_OK);
        EXPECT_GE(timedOut, c.minTimedOut);
        EXPECT_EQ(Bytes(resp.inData, resp.inData + resp.inLen), (Bytes{0x01}));
        EXPECT_EQ(fresh.line.frames.size(), 2u);
    }
}

TEST_F(SerialSender, SilentOrTruncatedAnswersTimeOut)
{
    CmdSet_SModule req, resp;
    req.compose(0xA1, nullptr, 0);
    EXPECT_EQ(sender.sendCommand(conn->handle(), nullptr, nullptr, nullptr, &param, &req, &resp),
              COSAPI_RET_DEV_TIMEOUT);

    // The header announces more payload than the module sends.
    Bytes frame = modsim::buildFrame(Bytes{0x00, 1, 2});
    frame[7] = 0x40;
    device.readSizes.clear();
    device.responder = [frame](const Bytes &) { return frame; };
    EXPECT_EQ(sender.sendCommand(conn->handle(), nullptr, nullptr, nullptr, &param, &req, &resp),
              COSAPI_RET_DEV_TIMEOUT);
    // The silent command's owed answer looked for (its sync bytes: nothing
    // comes), the line read until quiet, then the answer's three reads.
    EXPECT_EQ(device.readSizes, (std::vector<uint64_t>{2, 1, 2, 6, 0x42}));
}

TEST_F(SerialSender, RepeatsUnderTheParser)
{
    struct Case {
        const char *name;
        std::vector<Bytes> payloads;
        int undecryptable;
        uint32_t expected;
        size_t exchanges;
        int status;
    } cases[] = {
        {"eleven resend requests", {Bytes{0xFF}}, 0, COSAPI_RET_OK, 11, 0xFF},
        // The answer after the resend requests is longer than theirs: the
        // response's capacity must be there again for it.
        {"three resends, then an answer",
         {Bytes{0xFF}, Bytes{0xFF}, Bytes{0xFF}, Bytes{0xE1, 1, 2, 3}},
         0,
         COSAPI_RET_OK,
         4,
         0xE1},
        {"four undecryptable answers", {Bytes{0x00}}, 4, COSAPI_RET_CRYPTO_FAIL, 4, -1},
        {"three undecryptable, then good", {Bytes{0x00}}, 3, COSAPI_RET_OK, 4, 0x00},
        {"the counters are separate", {Bytes{0xFF}, Bytes{0xFF}, Bytes{0x00}}, 3, COSAPI_RET_OK, 6, 0x00},
        {"a module error is not repeated", {Bytes{0xFC}}, 0, COSAPI_RET_OK, 1, 0xFC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        device.frames.clear();
        script(c.payloads, true, c.undecryptable);
        CmdSet_SModule req, resp;
        req.compose(0xA1, nullptr, 0);
        resp.resetInData();
        resp.status = 0x77;
        EXPECT_EQ(sender.sendCommand(conn->handle(), nullptr, &crypt, nullptr, &param, &req, &resp, &parser),
                  c.expected);
        EXPECT_EQ(device.frames.size(), c.exchanges);
        EXPECT_EQ(resp.status, c.status < 0 ? 0x77 : c.status);
    }
}

TEST_F(SerialSender, WithoutParserTheStatusIsLeftToTheCaller)
{
    script({Bytes{0xFF}});
    CmdSet_SModule req, resp;
    req.compose(0xA1, nullptr, 0);
    EXPECT_EQ(sender.sendCommand(conn->handle(), nullptr, nullptr, nullptr, &param, &req, &resp), COSAPI_RET_OK);
    EXPECT_EQ(resp.status, 0xFF);
    EXPECT_EQ(device.frames.size(), 1u);
}

TEST_F(SerialSender, HalvesContextsAndArguments)
{
    CmdSet_SModule req, resp;
    req.compose(0xFD, nullptr, 0);
    _deviceContext ctx{};
    ctx.baudRate = 57600;
    ctx.timeoutValid = 1;
    ctx.timeoutMs = 1234;
    ctx.direction = DEVCTX_SEND_RECEIVE;
    // The loader switch: the line's reset, a write, and no answer read.
    ASSERT_EQ(sender.sendOutput(conn->handle(), &ctx, nullptr, nullptr, nullptr, &req), COSAPI_RET_OK);
    EXPECT_TRUE(device.readSizes.empty());
    ASSERT_EQ(device.seen.size(), 2u);
    EXPECT_TRUE(device.seen[0].reset);
    EXPECT_EQ(device.seen[1].context.direction, (uint32_t)DEVCTX_SEND_ONLY);
    EXPECT_EQ(device.seen[1].context.baudRate, 57600u);
    EXPECT_EQ(device.seen[1].context.timeoutMs, 1234u);
    EXPECT_EQ(ctx.direction, (uint32_t)DEVCTX_SEND_RECEIVE);
    // Its answer was never read: the next write follows the reset and a
    // read that finds the line quiet, in the caller's line settings with a
    // wait of its own.
    device.seen.clear();
    ASSERT_EQ(sender.sendOutput(conn->handle(), &ctx, nullptr, nullptr, nullptr, &req), COSAPI_RET_OK);
    ASSERT_EQ(device.seen.size(), 3u);
    EXPECT_TRUE(device.seen[0].reset);
    EXPECT_EQ(device.seen[1].context.direction, (uint32_t)DEVCTX_RECEIVE_ONLY);
    EXPECT_EQ(device.seen[1].context.baudRate, 57600u);
    EXPECT_EQ(device.seen[1].context.timeoutMs, BaseAPIEx_SerialFPModule::kDiscardWaitMs);
    EXPECT_EQ(device.seen[2].context.direction, (uint32_t)DEVCTX_SEND_ONLY);

    // A report the module sends by itself, collected with sendInput alone.
    device.putOnLine(modsim::buildFrame(Bytes{0xD1, 0x07}));
    ASSERT_EQ(sender.sendInput(conn->handle(), &ctx, nullptr, nullptr, nullptr, &resp), COSAPI_RET_OK);
    EXPECT_EQ(resp.status, 0xD1);

    EXPECT_EQ(sender.sendCommand(conn->handle(), nullptr, nullptr, nullptr, &param, &req, &resp, nullptr),
              COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(sender.sendOutput(conn->handle(), nullptr, nullptr, nullptr, &param, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(sender.sendInput(conn->handle(), nullptr, nullptr, nullptr, &param, nullptr), COSAPI_RET_ARGUMENTBAD);
    CmdSet_Reader reader;
    device.seen.clear();
    EXPECT_EQ(sender.sendOutput(conn->handle(), nullptr, nullptr, nullptr, &param, &reader),
              COSAPI_RET_CMDSET_UNSUPPORTED);
    EXPECT_TRUE(device.seen.empty()) << "a refused request touched the line";
}

}  // namespace
