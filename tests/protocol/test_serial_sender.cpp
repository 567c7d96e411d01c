// The serial module sender over the transport function list: the write, the
// three reads of an answer frame, and the bounded repeats.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "senders/BaseAPIEx_SerialFPModule.h"
#include "COSAPI.h"
#include "ProtocolDevices.h"
#include "module/ModuleFrameCodec.h"

namespace {

using prototest::Bytes;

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

// What waits on the line before a command is written (a late answer to an
// earlier command, a stray byte) goes first, so the command gets its own
// answer: the line's reset drops it at once. After an exchange that read its
// whole answer (or on a fresh connection) nothing is read before the write;
// after one whose answer timed out, the line is read until it is quiet (one
// read that finds it so), for the rest of the late answer.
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
        const size_t reads = afterTimeOut ? 1 : 0;
        ASSERT_GE(device.seen.size(), reads + 2);
        EXPECT_TRUE(device.seen[0].reset);
        for (size_t i = 1; i <= reads; ++i) {
            EXPECT_EQ(device.seen[i].context.direction, (uint32_t)DEVCTX_RECEIVE_ONLY) << i;
            EXPECT_EQ(device.seen[i].context.timeoutMs, BaseAPIEx_SerialFPModule::kDiscardWaitMs) << i;
        }
        EXPECT_EQ(device.seen[reads + 1].context.direction, (uint32_t)DEVCTX_SEND_ONLY);
    }
}

// Whether a command waits for a quiet line depends on how the exchange
// before it on the connection ended: only one that failed, timed out, met
// bytes before its frame or read no answer at all can have left bytes of
// its own on their way. After any other, the command costs no wait: the
// line's reset and the write follow each other at once.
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
    } cases[] = {
        {"nothing before (a fresh connection)",
         [](prototest::SerialLineDevice &, BaseAPIEx_SerialFPModule &, void *) {}, false},
        {"a whole answer", exchange(good), false},
        {"a refusal, read whole", exchange(modsim::buildFrame(Bytes{0x01})), false},
        {"an answer that timed out", exchange({}), true},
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
        prototest::SerialLineDevice line;
        prototest::Connection connection(line);
        ASSERT_TRUE(connection.ok());
        BaseAPIEx_SerialFPModule sender;
        c.before(line, sender, connection.handle());

        line.responder = [good](const Bytes &) { return good; };
        line.seen.clear();
        CmdSet_SModule req, resp;
        req.compose(0x1F, nullptr, 0);
        resp.resetInData();
        ASSERT_EQ(sender.sendCommand(connection.handle(), nullptr, nullptr, nullptr, &param, &req, &resp),
                  COSAPI_RET_OK);
        size_t write = 0;
        while (write < line.seen.size() && line.seen[write].context.direction != DEVCTX_SEND_ONLY)
            ++write;
        ASSERT_LT(write, line.seen.size());
        EXPECT_TRUE(line.seen[0].reset);
        if (c.waits) {
            EXPECT_GE(write, 2u) << "no read waited for a quiet line";
            for (size_t i = 1; i < write; ++i)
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
    prototest::SerialLineDevice line;
    prototest::Connection connection(line);
    ASSERT_TRUE(connection.ok());
    BaseAPIEx_SerialFPModule sender;
    ProtocalParam_SerialFPModule param;
    _deviceContext ctx{};
    ctx.timeoutValid = 1;
    ctx.timeoutMs = 40;  // every read's budget, the wait for a quiet line's too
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
        EXPECT_NE(sender.sendCommand(connection.handle(), &ctx, nullptr, nullptr, &param, &req, &resp), COSAPI_RET_OK);
        // A read takes a millisecond on the wire: no more reads than the budget has room for.
        EXPECT_LE(line.seen.size(), 45u);
    }
    EXPECT_EQ(line.frames.size(), 1u) << "the second command was written onto a line full of noise";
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
    EXPECT_EQ(device.readSizes, (std::vector<uint64_t>{1, 2, 6, 0x42}));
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
