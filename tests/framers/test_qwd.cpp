// 'U' text lines of the serial loader: request lines, answer lines read one
// byte at a time, malformed and endless answers.
#include "senders/BaseAPIEx_SerialQWD.h"
#include "FramerTestKit.h"
#include "proto/WireSim.h"

using namespace framertest;

namespace {

// Each test gets a new simulated loader and connection; dev.onLine maps each request line the
// loader gets to the bytes it answers with, and dev records the blocks sent and the reads made.
struct QwdFixture : ::testing::Test {
    protosim::TextLineSim dev;
    protosim::SimConnection conn{dev};
    BaseAPIEx_SerialQWD sender;

    void SetUp() override { ASSERT_TRUE(conn.ok()); }

    // Sends cmd as a binary command with no context or parameters; rsp is reset first so its
    // received length starts from nothing.
    uint32_t bin(const Bytes &cmd, CmdSet_QWDBinCmd &rsp)
    {
        CmdSet_QWDBinCmd req;
        req.data = cmd.data();
        req.dataLen = cmd.size();
        rsp.resetInData();
        return sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &req, &rsp);
    }
};

TEST_F(QwdFixture, BinaryCommandGoesOutAsUpperCaseDigits)
{
    // An answer line holding only a status word, so no data is decoded and inLen stays 0.
    dev.onLine = [](const std::string &) { return hex("55 39 30 30 30 0A"); };
    CmdSet_QWDBinCmd rsp;
    ASSERT_EQ(COSAPI_RET_OK, bin(hex("01 A2"), rsp));
    EXPECT_EQ(hex("55 30 31 41 32 0A"), dev.blocks.at(0).sent);
    EXPECT_EQ(DEVCTX_SEND_ONLY, dev.blocks.at(0).ctx.direction);
    EXPECT_EQ(0x9000, rsp.sw);
    EXPECT_EQ(0u, rsp.inLen);
    // The six answer bytes take six one-byte reads; nothing is read after the line feed.
    EXPECT_EQ(6u, dev.reads);  // one read per byte, up to the line feed
}

TEST_F(QwdFixture, TextCommandCarriesItsTextAndAnswerDataIsDecoded)
{
    dev.onLine = [](const std::string &body) {
        return body == "BOOT" ? protosim::textAnswer(hex("0A 1B"), 0x6A82, false) : protosim::textAnswer({}, 0x6D00);
    };
    const char text[] = "BOOT";
    CmdSet_QWDTextCmd req, rsp;
    req.data = reinterpret_cast<const uint8_t *>(text);
    req.dataLen = 4;
    rsp.resetInData();
    ASSERT_EQ(COSAPI_RET_OK, sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &req, &rsp));
    // A text command goes out as its own characters between start byte and line feed, not as hex
    // digits.
    EXPECT_EQ(Bytes({'U', 'B', 'O', 'O', 'T', '\n'}), dev.blocks.at(0).sent);
    EXPECT_EQ(0x6A82, rsp.sw);
    EXPECT_EQ(hex("0A 1B"), received(rsp));
}

TEST_F(QwdFixture, MalformedAnswerLinesAreRefused)
{
    // The NUL case is built with an explicit length of 9 so the string keeps the NUL and the three
    // bytes after it.
    struct Case {
        const char *what;
        std::string line;
    } cases[] = {
        {"five bytes", "U900\n"},
        {"not a digit", "U90G0\n"},
        {"odd digit count", "U12345\n"},
        {"carriage return before the line feed", "U9000\r\n"},
        {"noise before the start", "xU9000\n"},
        {"NUL inside the digits", std::string("U9000\0"
                                              "00\n",
                                              9)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string line = c.line;
        // The lambda copies the line, so each case answers with its own bytes.
        dev.onLine = [line](const std::string &) { return Bytes(line.begin(), line.end()); };
        CmdSet_QWDBinCmd rsp;
        EXPECT_EQ(COSAPI_RET_ARGUMENTBAD, bin(hex("01"), rsp));
    }
}

TEST_F(QwdFixture, SilentLoaderEndsInTheTransportTimeOut)
{
    // No line feed ever arrives, so the byte-by-byte read runs dry and the transport's time-out
    // comes back as the result.
    dev.onLine = [](const std::string &) { return hex("55 39 30"); };  // the line breaks off
    CmdSet_QWDBinCmd rsp;
    EXPECT_EQ(COSAPI_RET_DEV_TIMEOUT, bin(hex("01"), rsp));
}

TEST_F(QwdFixture, LineWithoutEndIsCutAtTheBufferSize)
{
    // CMDSET_BUFFER_SIZE + 10 bytes with no line feed: the sender stops after exactly
    // CMDSET_BUFFER_SIZE reads and reports invalid received data instead of reading on.
    dev.onLine = [](const std::string &) { return Bytes(CMDSET_BUFFER_SIZE + 10, '0'); };
    CmdSet_QWDBinCmd rsp;
    EXPECT_EQ(COSAPI_RET_RECEIVE_DATA_INVALID, bin(hex("01"), rsp));
    EXPECT_EQ(CMDSET_BUFFER_SIZE, dev.reads);

    // A line feed as the last byte that fits is still a line.
    Bytes exact(CMDSET_BUFFER_SIZE, '0');
    exact[0] = 'U';
    exact.back() = '\n';
    // A new loader and connection, so nothing from the first exchange reaches this one.
    protosim::TextLineSim dev2;
    protosim::SimConnection conn2(dev2);
    dev2.onLine = [exact](const std::string &) { return exact; };
    CmdSet_QWDBinCmd req, rsp2;
    uint8_t one = 1;
    req.data = &one;
    req.dataLen = 1;
    rsp2.resetInData();
    ASSERT_EQ(COSAPI_RET_OK, sender.sendCommand(conn2.handle(), nullptr, nullptr, nullptr, nullptr, &req, &rsp2));
    EXPECT_EQ(0u, rsp2.sw);
    // Between start byte and line feed lie CMDSET_BUFFER_SIZE - 2 zero digits, half as many bytes;
    // the last two form the zero status word and the rest are data, so a buffer size of 1024 would
    // give 1022 digits, 511 bytes and 509 of data.
    EXPECT_EQ((CMDSET_BUFFER_SIZE - 2) / 2 - 2, rsp2.inLen);
}

TEST_F(QwdFixture, EmptyBinaryCommandIsRefusedBeforeAnythingIsSent)
{
    // The pointer is valid and only the length is zero; the refusal comes before any block is
    // written.
    uint8_t dummy = 0;
    CmdSet_QWDBinCmd req, rsp;
    req.data = &dummy;
    req.dataLen = 0;
    EXPECT_EQ(COSAPI_RET_ARGUMENTBAD,
              sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &req, &rsp));
    EXPECT_TRUE(dev.blocks.empty());
}

}  // namespace
