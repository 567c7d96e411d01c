// The serial module sender over the transport function list: the write, the
// three reads of an answer frame, and the bounded repeats.
#include <gtest/gtest.h>

#include <cstring>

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
    // A one-byte read that finds the line empty, the write, then for payload
    // length 0x0010: 2, 6, then 16 + 2 bytes.
    EXPECT_EQ(device.readSizes, (std::vector<uint64_t>{1, 2, 6, 18}));
    EXPECT_EQ(resp.status, 0x00);
    EXPECT_EQ(resp.inLen, 15u);
    ASSERT_EQ(device.seen.size(), 5u);
    EXPECT_EQ(device.seen[0].context.direction, (uint32_t)DEVCTX_RECEIVE_ONLY);
    EXPECT_EQ(device.seen[0].context.timeoutValid, 1u);
    EXPECT_EQ(device.seen[0].context.timeoutMs, BaseAPIEx_SerialFPModule::kDiscardWaitMs);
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
    std::vector<uint64_t> reads = {1, 2};
    reads.resize(2 + frame.size() - 2 + 1, 1);  // the rest of the bytes, then the read that finds none
    EXPECT_EQ(device.readSizes, reads);
}

// Bytes before the answer's sync bytes (noise, an EF that is not followed
// by 01) are skipped within the same exchange: the answer is read whole.
TEST_F(SerialSender, BytesBeforeTheSyncBytesAreSkipped)
{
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
        std::vector<uint64_t> reads = {1, 2};
        reads.insert(reads.end(), noise.size(), 1);
        reads.insert(reads.end(), {6, 5});
        EXPECT_EQ(device.readSizes, reads);
    }
}

// What waits on the line before a command is written (a late answer to an
// earlier command, a stray byte) is read away first, so the command gets its
// own answer.
TEST_F(SerialSender, StaleBytesAreDiscardedBeforeTheCommandIsWritten)
{
    script({Bytes{0x00, 0x01}});
    Bytes stale = modsim::buildFrame(Bytes(33, 0xFF));  // a full slot table
    stale.insert(stale.begin(), 0x77);
    device.putOnLine(stale);
    CmdSet_SModule req, resp;
    req.compose(0x1F, nullptr, 0);
    resp.resetInData();
    ASSERT_EQ(sender.sendCommand(conn->handle(), nullptr, nullptr, nullptr, &param, &req, &resp), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(resp.inData, resp.inData + resp.inLen), (Bytes{0x01}));
    // One read per stale byte and two that find the line quiet, then the write.
    ASSERT_GE(device.seen.size(), stale.size() + 3);
    for (size_t i = 0; i < stale.size() + 2; ++i)
        EXPECT_EQ(device.seen[i].context.direction, (uint32_t)DEVCTX_RECEIVE_ONLY) << i;
    EXPECT_EQ(device.seen[stale.size() + 2].context.direction, (uint32_t)DEVCTX_SEND_ONLY);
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
    // The loader switch: the line read empty, a write, and no answer read.
    ASSERT_EQ(sender.sendOutput(conn->handle(), &ctx, nullptr, nullptr, nullptr, &req), COSAPI_RET_OK);
    EXPECT_EQ(device.readSizes, std::vector<uint64_t>{1});
    ASSERT_EQ(device.seen.size(), 2u);
    EXPECT_EQ(device.seen[0].context.baudRate, 57600u);
    EXPECT_EQ(device.seen[1].context.direction, (uint32_t)DEVCTX_SEND_ONLY);
    EXPECT_EQ(device.seen[1].context.baudRate, 57600u);
    EXPECT_EQ(device.seen[1].context.timeoutMs, 1234u);
    EXPECT_EQ(ctx.direction, (uint32_t)DEVCTX_SEND_RECEIVE);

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
