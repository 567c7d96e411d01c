// WBF envelope: framing on the wire, answers of every enveloped kind, and
// hostile answers whose lengths do not match what arrived.
#include <cstring>

#include "senders/BaseAPIEx_WBFKey.h"
#include "protocol/CmdSet_BinStream.h"
#include "protocol/CmdSet_SModule.h"
#include "protocol/CmdSet_SModuleBin.h"
#include "protocol/CmdSet_UKeyEx.h"
#include "FramerTestKit.h"
#include "module/ModuleFrameCodec.h"
#include "proto/WireSim.h"

using namespace framertest;

namespace {

// Each test gets a recording device that replays the answer queued with dev.answer and keeps every
// transfer, a connection to it, the WBF sender and a default parameter record.
struct WbfFixture : ::testing::Test {
    protosim::RecordingDevice dev;
    protosim::SimConnection conn{dev};
    BaseAPIEx_WBFKey sender;
    ProtocalParam_WBFKey param;

    void SetUp() override { ASSERT_TRUE(conn.ok()); }

    // Bytes of the latest transfer; at least one transfer must have happened, since back() on an
    // empty list is undefined.
    Bytes lastSent() { return dev.transfers().back().sent; }

    // Composes a module command, with a null data pointer when data is empty, and sends it; crypt,
    // when given, is the cipher record for an encrypted exchange.
    uint32_t module(uint8_t cmd, const Bytes &data, CmdSet_SModule &rsp, CmdCryptParam *crypt = nullptr)
    {
        CmdSet_SModule req;
        EXPECT_EQ(COSAPI_RET_OK, req.compose(cmd, data.empty() ? nullptr : data.data(), data.size()));
        rsp.resetInData();
        return sender.sendCommand(conn.handle(), nullptr, crypt, nullptr, &param, &req, &rsp);
    }
};

TEST_F(WbfFixture, PlainModuleCommandTravelsInTheEnvelopeAndItsAnswerIsRead)
{
    // The queued answer is a module frame in the envelope; the first payload byte 00 becomes
    // rsp.status and 12 34 the data.
    dev.answer(protosim::wbfWrap(modsim::buildFrame(hex("00 12 34"))));
    CmdSet_SModule rsp;
    ASSERT_EQ(COSAPI_RET_OK, module(0xA1, {}, rsp));
    // The five-byte prefix is followed by the length 00 0B, which counts the 11 frame bytes after
    // it: the frame up to the command A1 and two bytes the sender adds.
    EXPECT_EQ(hex("54 51 52 4E C0 00 0B EF 01 FF FF 00 00 00 01 A1 B4 83"), lastSent());
    // Request and answer travel in one send-and-receive transfer.
    EXPECT_EQ(DEVCTX_SEND_RECEIVE, dev.transfers().back().direction);
    EXPECT_EQ(0x00, rsp.status);
    EXPECT_EQ(hex("12 34"), received(rsp));
}

TEST_F(WbfFixture, EncryptedModuleCommandRoundTrip)
{
    modsim::ChannelKey key;
    // Key bytes run 10 to 1F and IV bytes A0 to AF; the same ChannelKey builds the device's answer
    // and decodes what was sent.
    for (int i = 0; i < 16; ++i)
        key.key[i] = uint8_t(0x10 + i), key.iv[i] = uint8_t(0xA0 + i);
    CmdCryptParam crypt;
    ASSERT_EQ(COSAPI_RET_OK,
              crypt.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, key.key.data(), 16, key.iv.data(), 16));
    dev.answer(protosim::wbfWrap(modsim::buildFrame(hex("00 AB CD EF"), &key)));
    CmdSet_SModule rsp;
    ASSERT_EQ(COSAPI_RET_OK, module(0x31, hex("01 02 03"), rsp, &crypt));

    Bytes body;
    Bytes sent = lastSent();
    // The sent bytes are taken out of the envelope and decrypted with the same key, showing the
    // encrypted payload was command 31 followed by 01 02 03.
    ASSERT_TRUE(protosim::wbfUnwrap(sent.data(), sent.size(), body));
    modsim::ParsedFrame f = modsim::parseFrame(body, &key);
    ASSERT_TRUE(f.ok()) << modsim::frameStatusName(f.status);
    EXPECT_TRUE(f.encrypted);
    EXPECT_EQ(hex("31 01 02 03"), f.payload);
    EXPECT_EQ(hex("AB CD EF"), received(rsp));
}

TEST_F(WbfFixture, ExtendedApduAndItsStatusWord)
{
    CmdSet_UKeyEx req, rsp;
    // Le 8 goes out in the extended form, a zero byte and two length bytes, so the body is 00 84
    // 00 00 followed by 00 00 08.
    ASSERT_EQ(COSAPI_RET_OK, req.compose(0x00, 0x84, 0x00, 0x00, 8));
    rsp.resetInData();
    // The last two answer bytes become the status word and the eight before them the data.
    dev.answer(protosim::wbfWrap(hex("11 22 33 44 55 66 77 88 90 00")));
    ASSERT_EQ(COSAPI_RET_OK, sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &req, &rsp));
    Bytes body;
    Bytes sent = lastSent();
    ASSERT_TRUE(protosim::wbfUnwrap(sent.data(), sent.size(), body));
    EXPECT_EQ(hex("00 84 00 00 00 00 08"), body);
    EXPECT_EQ(0x9000, rsp.sw);
    EXPECT_EQ(hex("11 22 33 44 55 66 77 88"), received(rsp));
}

TEST_F(WbfFixture, ByteStreamsAndCallerBuiltFrames)
{
    // An empty stream goes out as prefix and 00 00; it still needs its pointer.
    uint8_t dummy = 0;
    CmdSet_BinStream empty, rsp;
    empty.data = &dummy;
    rsp.resetInData();
    dev.answer(protosim::wbfWrap(hex("01")));
    ASSERT_EQ(COSAPI_RET_OK, sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &empty, &rsp));
    // Prefix followed by length 00 00 and no body.
    EXPECT_EQ(hex("54 51 52 4E C0 00 00"), lastSent());
    EXPECT_EQ(hex("01"), received(rsp));

    CmdSet_BinStream noData;
    EXPECT_EQ(COSAPI_RET_ARGUMENTBAD,
              sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &noData, &rsp));

    // A caller-built frame travels without the envelope, both ways.
    Bytes frame = hex("EF 01 FF FF 00 00 00 01 A1");
    CmdSet_SModuleBin bin, binRsp;
    bin.data = frame.data();
    bin.dataLen = frame.size();
    binRsp.resetInData();
    Bytes answer = modsim::buildFrame(hex("00 55"));
    dev.answer(answer);
    ASSERT_EQ(COSAPI_RET_OK, sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &bin, &binRsp));
    // The sender adds only the two trailing bytes to a caller-built frame, and no envelope.
    EXPECT_EQ(cat(frame, hex("B4 83")), lastSent());
    // The answer comes back as delivered, minus its last two bytes.
    EXPECT_EQ(Bytes(answer.begin(), answer.end() - 2), received(binRsp));
}

// Answers that must all be refused with RECEIVE_DATA_INVALID, whatever kind
// reads them.
struct HostileAnswer {
    const char *what;
    Bytes bytes;
    bool apdu;  // read as an APDU answer, else as a module answer
};

TEST_F(WbfFixture, AnswersWhoseLengthsDoNotMatchTheBytesAreRefused)
{
    Bytes good = modsim::buildFrame(hex("00 12 34"));
    // A good frame with its last three bytes cut off.
    Bytes shortBody(good.begin(), good.end() - 3);
    Bytes tenByteFrame = hex("EF 01 FF FF 00 00 00 00 00 00");
    // Inner length announces 0x0100 payload bytes; only 3 arrived.
    Bytes innerTooLong = good;
    innerTooLong[6] = 0x01;
    innerTooLong[7] = 0x00;
    Bytes wrongPrefix = protosim::wbfWrap(hex("90 00"));
    // Byte 4 is the last prefix byte; C1 replaces C0.
    wrongPrefix[4] = 0xC1;

    // Among the cases, 01 00 announces 256 envelope bytes, 00 40 announces 64 where two arrived,
    // 00 01 leaves a one-byte body too short for a status word, and the last case stops inside the
    // prefix.
    std::vector<HostileAnswer> cases = {
        {"envelope length beyond the bytes", cat(hex("54 51 52 4E C0 01 00"), good), false},
        {"module frame cut short", protosim::wbfWrap(shortBody), false},
        {"envelope length 10", protosim::wbfWrap(tenByteFrame), false},
        {"inner length beyond the bytes", protosim::wbfWrap(innerTooLong), false},
        {"prefix only", hex("54 51 52 4E C0"), false},
        {"apdu: envelope length beyond the bytes", hex("54 51 52 4E C0 00 40 90 00"), true},
        {"apdu: body of one byte", hex("54 51 52 4E C0 00 01 90 00"), true},
        {"apdu: wrong prefix", wrongPrefix, true},
        {"apdu: one byte", hex("54"), true},
    };
    for (const HostileAnswer &c : cases) {
        SCOPED_TRACE(c.what);
        dev.answer(c.bytes);
        // The apdu flag picks the response kind that reads the answer.
        if (c.apdu) {
            CmdSet_UKeyEx req, rsp;
            req.compose(0x00, 0x84, 0x00, 0x00, 8);
            rsp.resetInData();
            EXPECT_EQ(COSAPI_RET_RECEIVE_DATA_INVALID,
                      sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &req, &rsp));
        } else {
            CmdSet_SModule rsp;
            EXPECT_EQ(COSAPI_RET_RECEIVE_DATA_INVALID, module(0xA1, {}, rsp));
        }
    }
}

TEST_F(WbfFixture, StatusWordComesFromTheLastBytesDelivered)
{
    // Body of 2 bytes (90 00) followed by two stray bytes.
    dev.answer(hex("54 51 52 4E C0 00 02 90 00 6A 82"));
    CmdSet_UKeyEx req, rsp;
    req.compose(0x00, 0x84, 0x00, 0x00, 8);
    rsp.resetInData();
    ASSERT_EQ(COSAPI_RET_OK, sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &req, &rsp));
    // The status word comes from the final two bytes, not from the body's 90 00, and no data is
    // left for the response.
    EXPECT_EQ(0x6A82, rsp.sw);
    EXPECT_EQ(0u, rsp.inLen);
}

TEST_F(WbfFixture, HalvesAreNotSupportedAndTransportFailuresAreConverted)
{
    CmdSet_SModule set;
    EXPECT_EQ(COSAPI_RET_NOT_SUPPORTED, sender.sendOutput(conn.handle(), nullptr, nullptr, nullptr, &param, &set));
    EXPECT_EQ(COSAPI_RET_NOT_SUPPORTED, sender.sendInput(conn.handle(), nullptr, nullptr, nullptr, &param, &set));
    // The refused halves never reach the device.
    EXPECT_TRUE(dev.transfers().empty());

    // The device now fails its transfers with the DeviceIo time-out, which the sender turns into
    // its own time-out code.
    dev.fail(DEVIO_RET_DEV_TIMEOUT);
    CmdSet_SModule rsp;
    EXPECT_EQ(COSAPI_RET_DEV_TIMEOUT, module(0xA1, {}, rsp));

    // A UKey set is not one of the kinds this sender frames.
    CmdSet_UKey other;
    EXPECT_EQ(COSAPI_RET_CMDSET_UNSUPPORTED,
              sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &other, &rsp));
}

}  // namespace
