// Module frames in the vendor command blocks of the mass-storage module:
// write and read exchanges, filler after the answer, answer lengths.
#include <cstring>

#include "senders/BaseAPIEx_BHolmModule.h"
#include "protocol/CmdProtocal_BHolmModule.h"
#include "protocol/CmdSet_SModule.h"
#include "protocol/CmdSet_SModuleBin.h"
#include "FramerTestKit.h"
#include "module/ModuleFrameCodec.h"
#include "proto/WireSim.h"

using namespace framertest;

namespace {

// Fixture pairing a simulated module with a connection and the sender under test. Tests send
// through conn.handle(). dev records each transfer block in dev.blocks and each parsed command in
// dev.commands. Tests can queue prebuilt answer frames in dev.rawAnswers.
struct BHolmFixture : ::testing::Test {
    protosim::BHolmModuleSim dev;
    protosim::SimConnection conn{dev};
    BaseAPIEx_BHolmModule sender;

    void SetUp() override
    {
        // Every test sends over this connection, so SetUp stops here if it did not open.
        ASSERT_TRUE(conn.ok());
        // The simulator pads the read block behind the answer frame with this byte, which is the
        // filler the file header speaks of.
        dev.filler = 0xFF;
    }

    // Composes a CmdSet_SModule request from cmd and data, then sends it with the optional record,
    // device context and channel keys. Empty data is passed as a null pointer with length 0. The
    // return value is the sender's COSAPI code.
    uint32_t command(uint8_t cmd, const Bytes &data, CmdSet_SModule &rsp, ProtocalParam *param = nullptr,
                     _deviceContext *ctx = nullptr, CmdCryptParam *crypt = nullptr)
    {
        CmdSet_SModule req;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_EQ(COSAPI_RET_OK, req.compose(cmd, data.empty() ? nullptr : data.data(), data.size()));
        // resetInData sets inLen to the full buffer capacity (CMDSET_BUFFER_SIZE), which the
        // unwrap then narrows to the answer's length. Without it, a stale length from an earlier
        // call would remain.
        rsp.resetInData();
        return sender.sendCommand(conn.handle(), ctx, crypt, nullptr, param, &req, &rsp);
    }
};

TEST_F(BHolmFixture, DefaultCommandWritesTheFrameAndReadsAThousandBytes)
{
    // The simulated module answers with confirmation code 00 followed by the request's data, so a
    // command without data gets back 00 alone.
    dev.onCommand = [](const modsim::ParsedFrame &f) { return cat(hex("00"), f.data()); };
    CmdSet_SModule rsp;
    ASSERT_EQ(COSAPI_RET_OK, command(0xA1, {}, rsp));

    const auto &t = dev.blocks;
    ASSERT_EQ(2u, t.size());
    // The write block is the length byte 0x10 (16), then the 16-byte command block beginning EF
    // 01, then the module frame for command A1, which ends in its two check bytes.
    EXPECT_EQ(hex("10 EF 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 EF 01 FF FF 00 00 00 01 A1 B4 83"), t[0].sent);
    EXPECT_EQ((uint32_t)DEVCTX_SEND_ONLY, t[0].ctx.direction);
    // One command takes two transfers: a send-only write, then a receive-only read.
    EXPECT_EQ((uint32_t)DEVCTX_RECEIVE_ONLY, t[1].ctx.direction);
    // The read block is only the length byte and the command block beginning EF 02, with no frame
    // behind it.
    EXPECT_EQ(hex("10 EF 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), t[1].sent);
    // With no record, the read asks for 1000 bytes.
    EXPECT_EQ(1000u, dev.blocks[1].capacity);
    // The answer frame came with 1000 - 11 filler bytes behind it.
    EXPECT_EQ(0x00, rsp.status);
    // The confirmation code lands in status and the empty echo gives inLen 0. The filler behind
    // the frame is not taken as data.
    EXPECT_EQ(0u, rsp.inLen);
}

TEST_F(BHolmFixture, CallerRecordAndTransferBlockStayUnchanged)
{
    ProtocalParam_BHolmModule param;
    // With explicitAnswerLength set, answerLength becomes the read capacity, as the 64 checked
    // below shows.
    param.explicitAnswerLength = 1;
    param.answerLength = 64;
    _deviceContext ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.direction = DEVCTX_SEND_RECEIVE;
    ctx.lunValid = 1;
    ctx.lun = 3;
    // The first answer byte is the confirmation code; 0A 0B is the data.
    dev.onCommand = [](const modsim::ParsedFrame &) { return hex("00 0A 0B"); };
    CmdSet_SModule rsp;
    ASSERT_EQ(COSAPI_RET_OK, command(0x33, hex("44"), rsp, &param, &ctx));
    EXPECT_EQ(hex("0A 0B"), received(rsp));
    EXPECT_EQ(64u, dev.blocks[1].capacity);
    EXPECT_EQ(3u, dev.blocks[1].ctx.lun);  // the caller's LUN travels in the copy
    // The record and the context keep their values although the blocks went out as send-only and
    // receive-only. The sender works on copies, which carry the LUN along.
    EXPECT_EQ(0, param.direction);
    EXPECT_EQ(64u, param.answerLength);
    EXPECT_EQ((uint32_t)DEVCTX_SEND_RECEIVE, ctx.direction);
}

TEST_F(BHolmFixture, EncryptedChannelRoundTrip)
{
    modsim::ChannelKey key;
    // Any 16 key bytes and 16 IV bytes will do, as long as the sender's crypt parameter and the
    // simulator hold the same ones.
    for (int i = 0; i < 16; ++i)
        key.key[i] = uint8_t(i * 7), key.iv[i] = uint8_t(0x55 ^ i);
    CmdCryptParam crypt;
    crypt.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, key.key.data(), 16, key.iv.data(), 16);
    // The simulator decrypts the command and encrypts its answer with this key. key must outlive
    // the send.
    dev.channel = &key;
    dev.onCommand = [](const modsim::ParsedFrame &f) { return cat(hex("00"), f.data()); };
    CmdSet_SModule rsp;
    ASSERT_EQ(COSAPI_RET_OK, command(0x20, hex("DE AD BE EF"), rsp, nullptr, nullptr, &crypt));
    // ok() shows the module parsed the decrypted frame, and encrypted shows that it arrived
    // enciphered.
    ASSERT_TRUE(dev.commands[0].ok());
    EXPECT_TRUE(dev.commands[0].encrypted);
    EXPECT_EQ(hex("DE AD BE EF"), received(rsp));
}

TEST_F(BHolmFixture, AnswerLengthBeyondTheReceiveBufferIsRefused)
{
    ProtocalParam_BHolmModule param;
    param.explicitAnswerLength = 1;
    // One byte more than the receive buffer holds.
    param.answerLength = CMDSET_BUFFER_SIZE + 1;
    CmdSet_SModule rsp;
    rsp.resetInData();
    // The read half alone refuses the length before any transfer, so no block is recorded.
    EXPECT_EQ(COSAPI_RET_ARGUMENTBAD, sender.sendInput(conn.handle(), nullptr, nullptr, nullptr, &param, &rsp));
    EXPECT_TRUE(dev.blocks.empty());

    // An answer of only the 00 code is queued, so the read at full size has something to deliver.
    param.answerLength = CMDSET_BUFFER_SIZE;  // the largest that fits is taken
    dev.rawAnswers.push_back(modsim::buildFrame(hex("00")));
    CmdSet_SModule req;
    req.compose(0x01, nullptr, 0);
    EXPECT_EQ(COSAPI_RET_OK, sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &req, &rsp));
}

TEST_F(BHolmFixture, DamagedAnswersAreRefused)
{
    Bytes good = modsim::buildFrame(hex("00 01 02 03"));
    Bytes badCrc = good;
    // Flipping one bit of the last byte breaks the check bytes.
    badCrc.back() ^= 0x01;
    Bytes longDecl = good;
    // Bytes 6 and 7 hold the announced payload length. 0x0040 is 64, more than the 32 bytes this
    // case reads.
    longDecl[6] = 0x00;
    longDecl[7] = 0x40;  // 64 payload bytes announced
    // A frame with no payload at all, so there is no confirmation code to take the status from.
    Bytes emptyPayload = modsim::buildRawFrame(nullptr, 0, false);
    struct Case {
        const char *what;
        Bytes answer;
        uint64_t readLength;
    } cases[] = {
        {"bad CRC", badCrc, 1000},
        {"declared payload beyond the bytes read", longDecl, 32},
        {"ten bytes read", good, 10},
        {"no confirmation code", emptyPayload, 1000},
    };
    // Each pass queues one answer and sends one command, so every case is answered by its own
    // frame.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProtocalParam_BHolmModule param;
        param.explicitAnswerLength = 1;
        param.answerLength = c.readLength;
        dev.rawAnswers.push_back(c.answer);
        CmdSet_SModule rsp;
        EXPECT_EQ(COSAPI_RET_RECEIVE_DATA_INVALID, command(0x01, {}, rsp, &param));
    }
}

// The announced payload must lie within the bytes the read delivered. Here
// the whole frame, with a CRC that matches, sits in the buffer, but the read
// delivered fewer bytes: what lies past them is not the answer, whatever it
// holds, for both kinds of answer.
TEST(BHolmFramer, AnnouncedLengthPastTheDeliveredBytesIsRefusedEvenWithAMatchingCrc)
{
    const Bytes frame = modsim::buildFrame(hex("00 01 02 03 04 05"));
    CmdProtocal_BHolmModule framer;
    ProtocalParam_BHolmModule param;
    // Delivered counts of one byte short, two bytes short and 11 all end before the frame does, so
    // the announced payload or its check bytes lie past what was delivered.
    for (uint64_t delivered : {frame.size() - 1, frame.size() - 2, uint64_t{11}}) {
        SCOPED_TRACE(delivered);
        CmdSet_SModule rsp;
        rsp.resetInData();
        // A marker value, used to show that a refused unwrap leaves status as it was.
        rsp.status = 0x77;
        EXPECT_EQ(COSAPI_RET_RECEIVE_DATA_INVALID, framer.unwrapCmd(nullptr, &param, frame.data(), delivered, &rsp));
        EXPECT_EQ(rsp.status, 0x77);
        // The binary set is refused on the same grounds.
        CmdSet_SModuleBin bin;
        bin.resetInData();
        EXPECT_EQ(COSAPI_RET_RECEIVE_DATA_INVALID, framer.unwrapCmd(nullptr, &param, frame.data(), delivered, &bin));
    }
    // The same bytes, all delivered, are a good answer.
    CmdSet_SModule rsp;
    rsp.resetInData();
    ASSERT_EQ(COSAPI_RET_OK, framer.unwrapCmd(nullptr, &param, frame.data(), frame.size(), &rsp));
    // The 00 confirmation code goes to status, and only the five bytes after it become data.
    EXPECT_EQ(Bytes(rsp.inData, rsp.inData + rsp.inLen), hex("01 02 03 04 05"));
}

TEST_F(BHolmFixture, CallerBuiltFrames)
{
    // A caller-built frame of these eight bytes is refused before anything is written.
    Bytes eight = hex("EF 01 FF FF 00 00 00 01");
    CmdSet_SModuleBin shortReq, rsp;
    shortReq.data = eight.data();
    shortReq.dataLen = eight.size();
    rsp.resetInData();
    EXPECT_EQ(COSAPI_RET_ARGUMENTBAD,
              sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &shortReq, &rsp));
    EXPECT_TRUE(dev.blocks.empty());

    // Read exactly the frame length: the CRC is the last two bytes read.
    Bytes frame = hex("EF 01 FF FF 00 00 00 01 A1");
    Bytes answer = modsim::buildFrame(hex("00 77"));
    dev.rawAnswers.push_back(answer);
    CmdSet_SModuleBin req;
    req.data = frame.data();
    req.dataLen = frame.size();
    ProtocalParam_BHolmModule param;
    param.explicitAnswerLength = 1;
    // Reading exactly the answer's size makes its last two bytes the check bytes.
    param.answerLength = answer.size();
    ASSERT_EQ(COSAPI_RET_OK, sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &req, &rsp));
    // A binary set receives the whole frame without its two check bytes, header included.
    EXPECT_EQ(Bytes(answer.begin(), answer.end() - 2), received(rsp));
    // The module parsed the frame built from the caller's nine bytes.
    EXPECT_TRUE(dev.commands.back().ok());
}

TEST_F(BHolmFixture, FailedWriteSendsNoRead)
{
    CmdSet_SModule rsp;
    rsp.resetInData();
    CmdSet_SModule req;
    req.compose(0x01, nullptr, 0);
    sim::FuncListDevice failing;
    protosim::SimConnection c2(failing);
    ASSERT_TRUE(c2.ok());
    // From here on, every transfer on this device fails with this code.
    failing.fail(DEVIO_RET_COMMUNICATE_FAIL);
    EXPECT_EQ(COSAPI_RET_COMMUNICATE_FAIL,
              sender.sendCommand(c2.handle(), nullptr, nullptr, nullptr, nullptr, &req, &rsp));
    // Only the failed write was attempted, so no read followed it.
    EXPECT_EQ(1u, failing.transfers().size());
}

}  // namespace
