// One-exchange senders: CCID keys, the TF-card module, the Bluetooth
// keyboard and the block-encrypting TF-card disk.
#include <cstring>

#include "senders/BaseAPIEx_Bluetooth.h"
#include "senders/BaseAPIEx_CCIDKey.h"
#include "senders/BaseAPIEx_CCore.h"
#include "senders/BaseAPIEx_CCoreCryptStore.h"
#include "FramerTestKit.h"
#include "module/ModuleFrameCodec.h"
#include "proto/WireSim.h"

using namespace framertest;

namespace {

// Each test gets a fresh recording device and a connection over it, and SetUp stops the test if
// the connection did not open. answer queues the next reply, and transfers and blocks record what
// the sender passed down.
struct OneShotFixture : ::testing::Test {
    protosim::RecordingDevice dev;
    protosim::SimConnection conn{dev};
    void SetUp() override { ASSERT_TRUE(conn.ok()); }
};

// compose with Le 4 and no data makes a case-2 APDU. The answer's four data bytes and its 9000
// status word end up split between the response's data and sw.
TEST_F(OneShotFixture, CcidShortApduIsSentBareAndItsAnswerSplit)
{
    BaseAPIEx_CCIDKey sender;
    ProtocalParam_CCIDKey param;
    CmdSet_UKey req, rsp;
    ASSERT_EQ(COSAPI_RET_OK, req.compose(0x00, 0x84, 0x00, 0x00, 4));
    rsp.resetInData();
    dev.answer(protosim::apduAnswer(hex("01 02 03 04"), 0x9000));
    ASSERT_EQ(COSAPI_RET_OK, sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &req, &rsp));

    protosim::Apdu apdu;
    Bytes sent = dev.transfers().back().sent;
    // The last transfer is parsed as a short APDU (false).
    ASSERT_TRUE(protosim::parseApdu(sent.data(), sent.size(), false, apdu));
    EXPECT_EQ(2, apdu.apduCase);
    EXPECT_EQ(4u, apdu.le);
    EXPECT_EQ(0x9000, rsp.sw);
    EXPECT_EQ(hex("01 02 03 04"), received(rsp));
    // Without a caller's block: send and receive in one transfer, nothing else.
    _deviceContext zero;
    // With no caller context, a context block is still passed, and it must be all zero.
    memset(&zero, 0, sizeof(zero));
    ASSERT_TRUE(dev.blocks.back().ctxGiven);
    EXPECT_EQ(0, memcmp(&zero, &dev.blocks.back().ctx, sizeof(zero)));
}

// The caller's context reaches the device byte for byte. Le 0x100 is sent as the three bytes "00
// 01 00", and a bare "90 00" answer leaves no data.
TEST_F(OneShotFixture, CcidCallerBlockTravelsUnchanged)
{
    BaseAPIEx_CCIDKey sender;
    ProtocalParam_CCIDKey param;
    _deviceContext ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.timeoutValid = 1;
    ctx.timeoutMs = 2500;
    ctx.ccidExtendedGetResponse = 1;
    CmdSet_UKeyEx req, rsp;
    req.compose(0x80, 0xCA, 0x01, 0x02, 0x100);
    rsp.resetInData();
    dev.answer(hex("90 00"));
    ASSERT_EQ(COSAPI_RET_OK, sender.sendCommand(conn.handle(), &ctx, nullptr, nullptr, &param, &req, &rsp));
    EXPECT_EQ(0, memcmp(&ctx, &dev.blocks.back().ctx, sizeof(ctx)));
    EXPECT_EQ(0u, rsp.inLen);
    EXPECT_EQ(hex("80 CA 01 02 00 01 00"), dev.transfers().back().sent);
}

TEST_F(OneShotFixture, ApduAndStreamRulesOfTheCcidAndTfCardFramers)
{
    BaseAPIEx_CCIDKey ccid;
    BaseAPIEx_CCore tf;
    ProtocalParam_CCIDKey param;
    CmdSet_UKey apdu, apduRsp;
    apdu.compose(0x00, 0xA4, 0x04, 0x00);
    apduRsp.resetInData();
    // APDU kinds of the CCID framer need a record; the TF-card framer does not.
    EXPECT_EQ(COSAPI_RET_ARGUMENTBAD,
              ccid.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &apdu, &apduRsp));
    CmdSet_UKeyEx ex, exRsp;
    ex.compose(0x00, 0xB0, 0x00, 0x00, 2);
    exRsp.resetInData();
    dev.answer(hex("90 00"));
    ASSERT_EQ(COSAPI_RET_OK, tf.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &ex, &exRsp));
    EXPECT_EQ(0u, exRsp.inLen);
    EXPECT_EQ(0x9000, exRsp.sw);

    // One answer byte: invalid for an APDU, delivered for a byte stream.
    dev.answer(hex("6A"));
    // One byte is shorter than a status word, so the APDU answer is invalid.
    EXPECT_EQ(COSAPI_RET_RECEIVE_DATA_INVALID,
              ccid.sendCommand(conn.handle(), nullptr, nullptr, nullptr, &param, &apdu, &apduRsp));
    CmdSet_BinStream stream, streamRsp;
    streamRsp.resetInData();
    // The same empty stream goes through both framers, each with its own queued answer, and the
    // single byte comes back unchanged.
    for (BaseAPIEx *s : {static_cast<BaseAPIEx *>(&ccid), static_cast<BaseAPIEx *>(&tf)}) {
        dev.answer(hex("6A"));
        uint32_t rc = s == &ccid
                          ? ccid.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &stream, &streamRsp)
                          : tf.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &stream, &streamRsp);
        ASSERT_EQ(COSAPI_RET_OK, rc);
        EXPECT_TRUE(dev.transfers().back().sent.empty());  // an empty stream is an empty frame
        EXPECT_EQ(hex("6A"), received(streamRsp));
    }
}

// The caller's frame is sent as given with two bytes appended, and the response is delivered
// without its last two bytes.
TEST_F(OneShotFixture, BluetoothCallerBuiltFrameAndConvertedRefusal)
{
    BaseAPIEx_Bluetooth sender;
    Bytes frame = hex("EF 01 FF FF 00 00 00 03 01 02 03");
    CmdSet_SModuleBin req, rsp;
    req.data = frame.data();
    req.dataLen = frame.size();
    rsp.resetInData();
    Bytes answer = modsim::buildFrame(hex("00 09"));
    dev.answer(answer);
    ASSERT_EQ(COSAPI_RET_OK, sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &req, &rsp));
    EXPECT_EQ(hex("EF 01 FF FF 00 00 00 03 01 02 03 5B F7"), dev.transfers().back().sent);
    EXPECT_EQ(Bytes(answer.begin(), answer.end() - 2), received(rsp));

    // The Bluetooth transport refuses everything; callers see a library code.
    dev.fail(DEVIO_RET_NOT_SUPPORTED);
    // The transport's NOT_SUPPORTED code comes back as the library's NOT_SUPPORTED.
    EXPECT_EQ(COSAPI_RET_NOT_SUPPORTED,
              sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &req, &rsp));
    CmdSet_UKeyEx apdu;
    // An APDU command set is refused by this sender.
    EXPECT_EQ(COSAPI_RET_CMDSET_UNSUPPORTED,
              sender.sendCommand(conn.handle(), nullptr, nullptr, nullptr, nullptr, &apdu, &rsp));
}

// With every command pointer null, the context alone drives one transfer with an empty payload.
// The sub-operation and the very same param address reach the device.
TEST_F(OneShotFixture, BlockDiskCallIsSteeredByTheTransferBlockAlone)
{
    BaseAPIEx_CCoreCryptStore sender;
    _device_paramter_getsize_sd size{};
    _deviceContext ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.subOperation = DEVCTX_OP_GET_SIZE;
    ctx.param = &size;
    ctx.direction = DEVCTX_SEND_ONLY;
    ASSERT_EQ(COSAPI_RET_OK, sender.sendCommand(conn.handle(), &ctx, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(1u, dev.transfers().size());
    EXPECT_TRUE(dev.transfers()[0].sent.empty());
    EXPECT_EQ((uint32_t)DEVCTX_OP_GET_SIZE, dev.blocks[0].ctx.subOperation);
    EXPECT_EQ(&size, dev.blocks[0].ctx.param);

    dev.fail(DEVIO_RET_COMMUNICATE_FAIL);
    // The transport's failure is returned as the library's matching code.
    EXPECT_EQ(COSAPI_RET_COMMUNICATE_FAIL,
              sender.sendCommand(conn.handle(), &ctx, nullptr, nullptr, nullptr, nullptr, nullptr));

    CmdSet_BinStream any;
    uint64_t len = 0;
    // wrapCmd refuses any command set with CMDSET_UNSUPPORTED, and a null one with ARGUMENTBAD.
    EXPECT_EQ(COSAPI_RET_CMDSET_UNSUPPORTED, sender.protocal->wrapCmd(nullptr, nullptr, &any, nullptr, &len));
    EXPECT_EQ(COSAPI_RET_ARGUMENTBAD, sender.protocal->wrapCmd(nullptr, nullptr, nullptr, nullptr, &len));
}

}  // namespace
