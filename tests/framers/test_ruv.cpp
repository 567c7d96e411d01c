// RUV command blocks: block forms, parameters, data and raw answers.
#include "senders/BaseAPIEx_SimpleDisk.h"
#include "FramerTestKit.h"
#include "proto/WireSim.h"

using namespace framertest;

namespace {

TEST(RuvFramer, CommandBlockForms)
{
    static const uint8_t p4[] = {0x00, 0x00, 0x01, 0x00};
    static const uint8_t p15[15] = {};
    static const uint8_t data[] = {0xD1, 0xD2};
    // The first block byte counts the bytes after it up to the data: 02 for FC and the command
    // alone, 10 (16) when fourteen parameter bytes follow, so four parameters are padded with
    // zeros to fourteen and fifteen are refused. Data goes after the block and is not counted, as
    // in 02 FC C1 D1 D2. A pointer without a length, or a length without a pointer, gives the
    // short block.
    struct Case {
        const char *what;
        const uint8_t *params;
        uint64_t paramsLen;
        const uint8_t *data;
        uint64_t dataLen;
        uint32_t rc;
        Bytes env;
    } cases[] = {
        {"no parameters", nullptr, 0, nullptr, 0, COSAPI_RET_OK, hex("02 FC C1")},
        {"four parameters", p4, 4, nullptr, 0, COSAPI_RET_OK,
         hex("10 FC C1 00 00 01 00 00 00 00 00 00 00 00 00 00 00")},
        {"parameters without length", p4, 0, nullptr, 0, COSAPI_RET_OK, hex("02 FC C1")},
        {"length without parameters", nullptr, 4, nullptr, 0, COSAPI_RET_OK, hex("02 FC C1")},
        {"fifteen parameters", p15, 15, nullptr, 0, COSAPI_RET_DATA_LEN_ERROR, {}},
        {"data follows the block", nullptr, 0, data, 2, COSAPI_RET_OK, hex("02 FC C1 D1 D2")},
        {"data pointer without length", nullptr, 0, data, 0, COSAPI_RET_OK, hex("02 FC C1")},
    };
    CmdProtocal_SimpleDisk framer;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CmdSet_RUV set;
        set.cmd = 0xC1;
        set.params = c.params;
        set.paramsLen = c.paramsLen;
        set.data = c.data;
        set.dataLen = c.dataLen;
        // len goes in as the capacity of out and comes back as the length of the block written.
        uint8_t out[64];
        uint64_t len = sizeof(out);
        ASSERT_EQ(c.rc, framer.wrapCmd(nullptr, nullptr, &set, out, &len));
        if (c.rc == COSAPI_RET_OK) {
            EXPECT_EQ(c.env, Bytes(out, out + len));
            protosim::RuvCommand cmd;
            ASSERT_TRUE(protosim::parseRuv(out, len, cmd));
            EXPECT_EQ(0xC1, cmd.cmd);
        }
    }
}

TEST(RuvSender, HalvesAndAnswerLengths)
{
    protosim::RecordingDevice dev;
    protosim::SimConnection conn(dev);
    ASSERT_TRUE(conn.ok());
    BaseAPIEx_SimpleDisk sender;
    ProtocalParam_SimpleDisk param;
    CmdSet_RUV req, rsp;
    req.cmd = 0xC2;
    static const uint8_t data[] = {9, 8, 7};
    req.data = data;
    req.dataLen = 3;
    // sendOutput writes the block with its data in one send-only transfer and reads nothing.
    ASSERT_EQ(COSAPI_RET_OK, sender.sendOutput(conn.handle(), nullptr, nullptr, nullptr, &param, &req));
    EXPECT_EQ(hex("02 FC C2 09 08 07"), dev.transfers().back().sent);
    EXPECT_EQ(DEVCTX_SEND_ONLY, dev.transfers().back().direction);

    // The read is composed into the response set; answerLength is the capacity.
    rsp.cmd = 0xC3;
    rsp.resetInData();
    // answerLength becomes the capacity of the read, which the recorded block shows.
    param.answerLength = 4;
    dev.answer(hex("01 02 03 04"));
    ASSERT_EQ(COSAPI_RET_OK, sender.sendInput(conn.handle(), nullptr, nullptr, nullptr, &param, &rsp));
    EXPECT_EQ(hex("02 FC C3"), dev.blocks.back().sent);
    EXPECT_EQ(4u, dev.blocks.back().capacity);
    EXPECT_EQ(hex("01 02 03 04"), received(rsp));

    // A constructed record asks for nothing; a larger than the buffer record
    // is refused before anything is sent.
    ProtocalParam_SimpleDisk fresh;
    dev.answer({});
    rsp.resetInData();
    // A default-constructed parameter record has answerLength 0, so the read asks for nothing.
    ASSERT_EQ(COSAPI_RET_OK, sender.sendInput(conn.handle(), nullptr, nullptr, nullptr, &fresh, &rsp));
    EXPECT_EQ(0u, dev.blocks.back().capacity);
    size_t before = dev.transfers().size();
    // One byte more than the buffer size is refused before any transfer, so the transfer count is
    // unchanged.
    fresh.answerLength = CMDSET_BUFFER_SIZE + 1;
    EXPECT_EQ(COSAPI_RET_ARGUMENTBAD, sender.sendInput(conn.handle(), nullptr, nullptr, nullptr, &fresh, &rsp));
    EXPECT_EQ(before, dev.transfers().size());

    // This sender offers only the separate halves; the combined exchange is refused.
    EXPECT_EQ(COSAPI_RET_NOT_SUPPORTED,
              sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &req, &rsp));
}

TEST(RuvFramer, AnswerLongerThanTheResponseCapacity)
{
    CmdProtocal_SimpleDisk framer;
    CmdSet_RUV rsp;
    rsp.resetInData();
    // resetInData and then inLen = 2 make 2 the capacity of the response; the three-byte answer
    // does not fit, is refused, and inLen keeps its value.
    rsp.inLen = 2;
    Bytes answer = hex("01 02 03");
    EXPECT_EQ(COSAPI_RET_BUFFER_TOO_SMALL, framer.unwrapCmd(nullptr, nullptr, answer.data(), answer.size(), &rsp));
    EXPECT_EQ(2u, rsp.inLen);
}

}  // namespace
