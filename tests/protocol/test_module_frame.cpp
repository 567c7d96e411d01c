// Module frame handlers, CRC-16 and the framers' dispatch. Expected frames
// are either spelled out byte by byte or checked with the device-side codec
// of the simulator, which is written independently of the library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "protocol/CmdProtocal_SerialFPModule.h"
#include "protocol/CmdProtocal_USBKey.h"
#include "module/ModuleFrameCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                          0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const uint8_t kIv[16] = {0x49, 0x56, 0x2D, 0x53, 0x49, 0x4D, 0x2D, 0x4D,
                         0x4F, 0x44, 0x55, 0x4C, 0x45, 0x2D, 0x30, 0x31};

// Holds the same key and IV on both sides: the library's CmdCryptParam for the host and the
// simulator's ChannelKey for the device.
struct Channel {
    CmdCryptParam crypt;
    modsim::ChannelKey device;
    Channel()
    {
        crypt.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, kKey, 16, kIv, 16);
        std::memcpy(device.key.data(), kKey, 16);
        std::memcpy(device.iv.data(), kIv, 16);
    }
};

// Wraps in two passes, as serialising does. A null output queries the length, then a buffer of
// that size is filled. Any failure returns an empty vector, with the code stored in rv when rv is
// given.
Bytes wrap(CmdProtocal &framer, CmdCryptParam *crypt, CmdSet &request, uint32_t *rv = nullptr)
{
    uint64_t len = 0;
    uint32_t r = framer.wrapCmd(crypt, nullptr, &request, nullptr, &len);
    if (r == COSAPI_RET_OK) {
        Bytes out(len);
        r = framer.wrapCmd(crypt, nullptr, &request, out.data(), &len);
        out.resize(len);
        if (rv)
            *rv = r;
        return r == COSAPI_RET_OK ? out : Bytes();
    }
    if (rv)
        *rv = r;
    return {};
}

// "123456789" is the standard CRC check string, and 0x2189 is its CRC-16/KERMIT value. A single
// 0x01 byte gives 0x1189, the same as table entry 1, and no data gives 0.
TEST(Crc16, KermitCheckValues)
{
    const char *check = "123456789";
    EXPECT_EQ(crc16_calc(reinterpret_cast<const uint8_t *>(check), 9), 0x2189);
    const uint8_t one = 0x01;
    EXPECT_EQ(crc16_calc(&one, 1), 0x1189);
    EXPECT_EQ(crc16_calc(nullptr, 0), 0);
    EXPECT_EQ(crc16_ccitt_table[1], 0x1189);
}

// A plain frame is sync EF 01, FF FF, 00 00, a big-endian length counting the command and data
// bytes, then the command, the data and two CRC bytes. For example, A1 alone has length 00 01 and
// makes 11 bytes.
TEST(ModuleFrameWrap, PlainFramesSpelledOut)
{
    CmdProtocal_SerialFPModule framer;
    struct {
        uint8_t cmd;
        Bytes data;
        Bytes frame;
    } cases[] = {
        {0xA1, {}, {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1, 0xB4, 0x83}},
        {0x01, {0x02, 0x03}, {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x5B, 0xF7}},
    };
    for (auto &c : cases) {
        CmdSet_SModule req;
        ASSERT_EQ(req.compose(c.cmd, c.data.empty() ? nullptr : c.data.data(), c.data.size()), COSAPI_RET_OK);
        EXPECT_EQ(wrap(framer, nullptr, req), c.frame);
    }
}

// The sizes show the encrypted payload padded up to whole 16-byte blocks. Command plus 15 data
// bytes is 16 bytes, padded to 32, giving 42. Command plus 14 is 15, padded to 16, giving 26, the
// same as the command alone. 201 bytes pad to 208, giving 218.
TEST(ModuleFrameWrap, EncryptedFrameDecryptsOnTheDeviceSide)
{
    Channel ch;
    CmdProtocal_USBKey framer;
    struct {
        uint8_t cmd;
        size_t dataLen;
        size_t frameLen;
    } cases[] = {{0xA1, 0, 26}, {0x33, 15, 42}, {0x33, 14, 26}, {0x31, 200, 218}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.dataLen);
        Bytes data(c.dataLen);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = (uint8_t)(i * 7);
        CmdSet_SModule req;
        req.compose(c.cmd, data.empty() ? nullptr : data.data(), data.size());
        Bytes frame = wrap(framer, &ch.crypt, req);
        ASSERT_EQ(frame.size(), c.frameLen);
        // An encrypted frame carries 00 01 at bytes 4 and 5, where a plain frame has 00 00.
        EXPECT_EQ(frame[4], 0x00);
        EXPECT_EQ(frame[5], 0x01);
        // The device side parses with the simulator's own codec and key, so a pass shows that the
        // host's encryption and framing agree with it.
        modsim::ParsedFrame parsed = modsim::parseFrame(frame, &ch.device);
        ASSERT_TRUE(parsed.ok()) << modsim::frameStatusName(parsed.status);
        EXPECT_EQ(parsed.code(), c.cmd);
        EXPECT_EQ(parsed.data(), data);
    }
}

// The channel keeps its cipher contexts between frames and sets only the IV
// again. Whatever changes in between (a new key through setSymmKey, a key
// written straight into the buffer, a new IV, a frame that failed to
// decrypt) is what the next frame uses, in both directions.
TEST(ModuleFrameWrap, KeptChannelCipherFollowsKeyAndIvChanges)
{
    Channel ch;
    CmdProtocal_USBKey framer;
    // A copy the test changes step by step, making each change on the host side too before the
    // next round trip.
    modsim::ChannelKey device = ch.device;
    const Bytes data = {0x10, 0x20, 0x30};
    CmdSet_SModule req;
    req.compose(0x33, data.data(), data.size());

    // Sends one command and lets the device read it under its key; then the
    // device's answer comes back and is read by the host.
    auto roundTrip = [&](const char *step) {
        SCOPED_TRACE(step);
        const Bytes frame = wrap(framer, &ch.crypt, req);
        modsim::ParsedFrame parsed = modsim::parseFrame(frame, &device);
        ASSERT_TRUE(parsed.ok()) << modsim::frameStatusName(parsed.status);
        EXPECT_EQ(parsed.data(), data);
        // The device answers with code 0x00 and data 0x44 under its current key, and the host must
        // strip the code and leave only 0x44.
        const Bytes answer = modsim::buildFrame(Bytes{0x00, 0x44}, &device);
        CmdSet_SModule resp;
        resp.resetInData();
        ASSERT_EQ(framer.unwrapCmd(&ch.crypt, nullptr, answer.data(), answer.size(), &resp), COSAPI_RET_OK);
        EXPECT_EQ(Bytes(resp.inData, resp.inData + resp.inLen), Bytes{0x44});
    };

    roundTrip("first key");
    roundTrip("same key again");

    // A new key passed through setSymmKey with a null IV must keep the IV already set.
    device.key[3] ^= 0x5A;
    ASSERT_EQ(ch.crypt.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, device.key.data(), 16, nullptr, 0),
              COSAPI_RET_OK);
    roundTrip("new key");

    // This byte is written into crypt.key without calling setSymmKey, and the next frame must
    // still use it.
    device.key[0] ^= 0x01;
    ch.crypt.key[0] = device.key[0];
    roundTrip("key written into the buffer");

    // A new IV alone, with a null key, changes only the IV.
    device.iv[15] ^= 0x80;
    ASSERT_EQ(ch.crypt.setSymmKey(CMD_CRYPT_ALG_SM4, CMD_CRYPT_MODE_DEFAULT, nullptr, 0, device.iv.data(), 16),
              COSAPI_RET_OK);
    roundTrip("new IV");

    // An answer under another key fails to decrypt and leaves nothing behind.
    modsim::ChannelKey other = device;
    other.key[7] ^= 0xFF;
    const Bytes foreign = modsim::buildFrame(Bytes{0x00, 0x44}, &other);
    CmdSet_SModule resp;
    resp.resetInData();
    EXPECT_EQ(framer.unwrapCmd(&ch.crypt, nullptr, foreign.data(), foreign.size(), &resp), COSAPI_RET_CRYPTO_FAIL);
    // The host key is unchanged here, so anything the failed decryption left behind would break
    // this round trip.
    roundTrip("after a failed decryption");
}

TEST(ModuleFrameWrap, OutputRule)
{
    CmdProtocal_SerialFPModule framer;
    CmdSet_SModule req;
    req.compose(0xA1, nullptr, 0);
    uint64_t len = 0;
    // A null length pointer gives ARGUMENTBAD. A null output with a length pointer queries 11
    // bytes for A1 alone: 8 header bytes, 1 payload byte and 2 CRC bytes.
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &req, nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
    ASSERT_EQ(framer.wrapCmd(nullptr, nullptr, &req, nullptr, &len), COSAPI_RET_OK);
    ASSERT_EQ(len, 11u);
    Bytes out(11, 0xEE);
    // A capacity of 10 is one short, so the call is refused without writing and out[0] stays 0xEE.
    // The full 11 bytes write EF first.
    uint64_t small = 10;
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &req, out.data(), &small), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &req, out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(out[0], 0xEF);

    // A payload the 16-bit length field cannot carry is refused.
    Bytes big(0xFFFF);
    req.compose(0x01, big.data(), big.size());
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &req, nullptr, &len), COSAPI_RET_ARGUMENTBAD);
    req.compose(0x01, big.data(), big.size() - 1);
    EXPECT_EQ(framer.wrapCmd(nullptr, nullptr, &req, nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 0xFFFFu + 10);
}

// One table for every way an answer frame can be good or bad.
TEST(ModuleFrameUnwrap, AnswersGoodAndHostile)
{
    Channel ch;
    Channel other;
    other.device.key[0] ^= 0xFF;

    // Overwrites the big-endian length at bytes 6 and 7 and leaves the rest of the frame, CRC
    // included, as it was.
    auto withLength = [](Bytes f, uint16_t n) {
        f[6] = (uint8_t)(n >> 8);
        f[7] = (uint8_t)n;
        return f;
    };
    // A plain answer with code 0x00 and data 12 34.
    const Bytes good = modsim::buildFrame(Bytes{0x00, 0x12, 0x34});
    Bytes badCrc = good;
    badCrc.back() ^= 0x01;
    // A plain frame whose length field is 0, so it carries not even a confirmation code.
    const Bytes emptyPlain = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // A full block of padding decrypts to nothing: no confirmation code.
    const Bytes emptyCipher = modsim::buildFrame(nullptr, 0, &ch.device);
    const Bytes wrongKey = modsim::buildFrame(Bytes{0xD1, 0x05}, &other.device);
    const Bytes encrypted = modsim::buildFrame(Bytes{0xD1, 0x05, 0x06}, &ch.device);
    // A raw frame marked encrypted but with no payload bytes.
    const Bytes flaggedEmpty = modsim::buildRawFrame(nullptr, 0, true);
    const Bytes forgedMatch = modsim::buildFrame(Bytes{0x00, 0x00, 0x07, 0x00, 0x64});
    const Bytes plainOk = modsim::buildFrame(Bytes{0x00});
    const Bytes plainDone = modsim::buildFrame(Bytes{0xD1});
    const Bytes plainFailureData = modsim::buildFrame(Bytes{0xD2, 0x01});
    const Bytes plainRefusal = modsim::buildFrame(Bytes{0xFF});
    const Bytes plainFailure = modsim::buildFrame(Bytes{0xD2});

    struct Case {
        const char *name;
        Bytes frame;
        bool withCrypt;
        uint32_t rv;
        int status;  // -1: untouched (0x77)
        Bytes answer;
    } cases[] = {
        {"plain answer", good, false, COSAPI_RET_OK, 0x00, {0x12, 0x34}},
        // On an encrypted channel a plain answer is only a refusal: a failure
        // code without data. The forged match below (success, slot 7, score
        // 100) and every other plain success or plain data are refused.
        {"forged plain match, key given", forgedMatch, true, COSAPI_RET_RECEIVE_DATA_INVALID, -1, {}},
        {"plain success with data, key given", good, true, COSAPI_RET_RECEIVE_DATA_INVALID, -1, {}},
        {"plain success code alone, key given", plainOk, true, COSAPI_RET_RECEIVE_DATA_INVALID, -1, {}},
        {"plain verification done alone, key given", plainDone, true, COSAPI_RET_RECEIVE_DATA_INVALID, -1, {}},
        {"plain failure with data, key given", plainFailureData, true, COSAPI_RET_RECEIVE_DATA_INVALID, -1, {}},
        {"plain refusal, key given", plainRefusal, true, COSAPI_RET_OK, 0xFF, {}},
        {"plain failure code, key given", plainFailure, true, COSAPI_RET_OK, 0xD2, {}},
        {"forged match without a key", forgedMatch, false, COSAPI_RET_OK, 0x00, {0x00, 0x07, 0x00, 0x64}},
        {"plain success code alone, no key", plainOk, false, COSAPI_RET_OK, 0x00, {}},
        {"encrypted answer", encrypted, true, COSAPI_RET_OK, 0xD1, {0x05, 0x06}},
        {"wrong CRC", badCrc, false, COSAPI_RET_RECEIVE_DATA_INVALID, -1, {}},
        {"ten bytes", Bytes(good.begin(), good.begin() + 10), false, COSAPI_RET_RECEIVE_DATA_INVALID, -1, {}},
        {"eleven bytes, wrong CRC",
         Bytes(good.begin(), good.begin() + 11),
         false,
         COSAPI_RET_RECEIVE_DATA_INVALID,
         -1,
         {}},
        {"length past the bytes", withLength(good, 0x0100), false, COSAPI_RET_RECEIVE_DATA_INVALID, -1, {}},
        {"length 0xFFFF", withLength(good, 0xFFFF), false, COSAPI_RET_RECEIVE_DATA_INVALID, -1, {}},
        {"length one past", withLength(good, 4), false, COSAPI_RET_RECEIVE_DATA_INVALID, -1, {}},
        {"empty plain payload", emptyPlain, false, COSAPI_RET_RECEIVE_DATA_INVALID, -1, {}},
        {"encrypted, no key", encrypted, false, COSAPI_RET_ARGUMENTBAD, -1, {}},
        {"encrypted, wrong key", wrongKey, true, COSAPI_RET_CRYPTO_FAIL, -1, {}},
        {"decrypts to nothing", emptyCipher, true, COSAPI_RET_RECEIVE_DATA_INVALID, -1, {}},
        {"flagged encrypted, no payload", flaggedEmpty, true, COSAPI_RET_RECEIVE_DATA_INVALID, -1, {}},
    };
    CmdProtocal_SerialFPModule framer;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CmdSet_SModule resp;
        resp.resetInData();
        // 0x77 is a status unwrap never produces in this table, so it shows whether a failing case
        // wrote the status.
        resp.status = 0x77;
        uint32_t rv =
            framer.unwrapCmd(c.withCrypt ? &ch.crypt : nullptr, nullptr, c.frame.data(), c.frame.size(), &resp);
        EXPECT_EQ(rv, c.rv);
        EXPECT_EQ(resp.status, c.status < 0 ? 0x77 : c.status);
        // A refused answer must leave inLen at the full 102400 capacity set by resetInData.
        if (rv == COSAPI_RET_OK)
            EXPECT_EQ(Bytes(resp.inData, resp.inData + resp.inLen), c.answer);
        else
            EXPECT_EQ(resp.inLen, 102400u);
    }
}

TEST(ModuleFrameUnwrap, AnswerRule)
{
    CmdProtocal_SerialFPModule framer;
    const Bytes frame = modsim::buildFrame(Bytes{0xE1, 1, 2, 3, 4});

    // This response never called resetInData. unwrap still sets status 0xE1 and the data length 4,
    // and inData stays null.
    CmdSet_SModule noBuffer;
    ASSERT_EQ(framer.unwrapCmd(nullptr, nullptr, frame.data(), frame.size(), &noBuffer), COSAPI_RET_OK);
    EXPECT_EQ(noBuffer.status, 0xE1);
    EXPECT_EQ(noBuffer.inLen, 4u);
    EXPECT_EQ(noBuffer.inData, nullptr);

    CmdSet_SModule small;
    // With inLen set to 3 as the capacity, the 4 data bytes do not fit. The result is
    // BUFFER_TOO_SMALL, and inLen stays 3.
    small.resetInData();
    small.inLen = 3;
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, frame.data(), frame.size(), &small), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.status, 0xE1);  // set before the copy could fail
    EXPECT_EQ(small.inLen, 3u);

    // A null frame pointer or a null response gives ARGUMENTBAD.
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, nullptr, 11, &small), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, frame.data(), frame.size(), nullptr), COSAPI_RET_ARGUMENTBAD);
}

TEST(ModuleFrameBin, CallerBuiltFrames)
{
    CmdProtocal_SerialFPModule framer;
    // A caller-built frame without its CRC. wrap appends the CRC, here B4 83, the same as in the
    // spelled-out A1 frame.
    const Bytes nine = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA1};
    CmdSet_SModuleBin req;
    req.compose(nine.data(), 9);
    Bytes expected = nine;
    expected.push_back(0xB4);
    expected.push_back(0x83);
    EXPECT_EQ(wrap(framer, nullptr, req), expected);

    uint32_t rv = 0;
    // Eight bytes are only a header with no command byte, and they are refused.
    req.compose(nine.data(), 8);
    wrap(framer, nullptr, req, &rv);
    EXPECT_EQ(rv, COSAPI_RET_ARGUMENTBAD);

    // Answers: the frame without its CRC, header included, not decrypted.
    const Bytes answer = modsim::buildFrame(Bytes{0x00, 0xAB});
    CmdSet_SModuleBin resp;
    resp.resetInData();
    ASSERT_EQ(framer.unwrapCmd(nullptr, nullptr, answer.data(), answer.size(), &resp), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(resp.inData, resp.inData + resp.inLen), Bytes(answer.begin(), answer.end() - 2));

    // Ten bytes are refused as ARGUMENTBAD. A flipped payload byte, or a length of 0x40 past the
    // bytes, is refused as invalid data.
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, answer.data(), 10, &resp), COSAPI_RET_ARGUMENTBAD);
    Bytes bad = answer;
    bad[9] ^= 0x40;
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, bad.data(), bad.size(), &resp), COSAPI_RET_RECEIVE_DATA_INVALID);
    Bytes past = answer;
    past[7] = 0x40;
    EXPECT_EQ(framer.unwrapCmd(nullptr, nullptr, past.data(), past.size(), &resp), COSAPI_RET_RECEIVE_DATA_INVALID);
}

TEST(ModuleFrameBin, ByteStreams)
{
    CmdProtocal_SerialFPModule framer;
    const Bytes bytes = {1, 2, 3};
    CmdSet_BinStream req;
    req.compose(bytes.data(), 3);
    // Byte streams go out unframed: the same three bytes. An empty stream wraps to zero bytes with
    // OK.
    EXPECT_EQ(wrap(framer, nullptr, req), bytes);
    req.compose(nullptr, 0);
    uint32_t rv = 1;
    EXPECT_EQ(wrap(framer, nullptr, req, &rv), Bytes());
    EXPECT_EQ(rv, COSAPI_RET_OK);

    CmdSet_BinStream resp;
    // Even without resetInData, the three answer bytes are accepted as they are and inLen reports
    // 3.
    ASSERT_EQ(framer.unwrapCmd(nullptr, nullptr, bytes.data(), 3, &resp), COSAPI_RET_OK);
    EXPECT_EQ(resp.inLen, 3u);
}

TEST(FramerDispatch, KindsAreMatchedByWholeName)
{
    CmdProtocal_SerialFPModule serial;
    CmdProtocal_USBKey usb;
    CmdSet_Reader reader;
    reader.compose(0x10, 0, 0, nullptr, 0);
    uint64_t len = 0;
    // The serial framer refuses reader and short APDU sets, and a null set or null response gives
    // ARGUMENTBAD.
    EXPECT_EQ(serial.wrapCmd(nullptr, nullptr, &reader, nullptr, &len), COSAPI_RET_CMDSET_UNSUPPORTED);
    EXPECT_EQ(serial.wrapCmd(nullptr, nullptr, nullptr, nullptr, &len), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(serial.unwrapCmd(nullptr, nullptr, nullptr, 0, nullptr), COSAPI_RET_ARGUMENTBAD);
    CmdSet_UKey ukey;
    ukey.compose(0x00, 0x84, 0x00, 0x00, 8);
    EXPECT_EQ(serial.wrapCmd(nullptr, nullptr, &ukey, nullptr, &len), COSAPI_RET_CMDSET_UNSUPPORTED);

    // Short and extended APDU kinds each get their own layout.
    CmdSet_UKeyEx ukeyEx;
    ukeyEx.compose(0x00, 0x84, 0x00, 0x00, 8);
    // The short form sends the one-byte Le 08, and the extended form sends 00 00 08.
    EXPECT_EQ(wrap(usb, nullptr, ukey), (Bytes{0x00, 0x84, 0x00, 0x00, 0x08}));
    EXPECT_EQ(wrap(usb, nullptr, ukeyEx), (Bytes{0x00, 0x84, 0x00, 0x00, 0x00, 0x00, 0x08}));

    // A set whose kind name no framer knows.
    struct Odd : CmdSet {
        // This name is CMDSET_UKEYEX with a trailing underscore. A prefix match would accept it,
        // but matching by whole name refuses it.
        Odd() : CmdSet("CMDSET_UKEYEX_") {}
    } odd;
    EXPECT_EQ(usb.wrapCmd(nullptr, nullptr, &odd, nullptr, &len), COSAPI_RET_CMDSET_UNSUPPORTED);
}

TEST(UsbKeyFramer, ApduAndReaderMessages)
{
    CmdProtocal_USBKey usb;
    uint32_t rv = 0;

    CmdSet_UKey noData;
    noData.compose(0x00, 0xD6, 0x00, 0x00, nullptr, 4);
    wrap(usb, nullptr, noData, &rv);
    EXPECT_EQ(rv, COSAPI_RET_ARGUMENTBAD);  // short APDU: lc without data

    CmdSet_UKeyEx uncomposed;
    wrap(usb, nullptr, uncomposed, &rv);
    EXPECT_EQ(rv, COSAPI_RET_CMD_CASE_INVALID);

    const Bytes data = {0x11, 0x22};
    CmdSet_Reader reader;
    reader.compose(0x31, 0x01, 0x02, data.data(), data.size());
    // Reader messages are class 0x80, then INS, P1, P2, a one-byte Lc and the data, so 256 data
    // bytes are refused.
    EXPECT_EQ(wrap(usb, nullptr, reader), (Bytes{0x80, 0x31, 0x01, 0x02, 0x02, 0x11, 0x22}));
    Bytes big(256);
    reader.compose(0x31, 0x01, 0x02, big.data(), big.size());
    wrap(usb, nullptr, reader, &rv);
    EXPECT_EQ(rv, COSAPI_RET_ARGUMENTBAD);  // Lc is one byte

    // Answers: data then SW1 SW2, the first of them high, in every APDU form.
    const Bytes answer = {0x01, 0x90, 0x00};
    CmdSet_UKeyEx_LittleEndian le;
    le.resetInData();
    // The last two answer bytes become sw, first byte high, giving 0x9000; everything before them
    // is data.
    ASSERT_EQ(usb.unwrapCmd(nullptr, nullptr, answer.data(), answer.size(), &le), COSAPI_RET_OK);
    EXPECT_EQ(le.sw, 0x9000);
    EXPECT_EQ(le.inLen, 1u);
    EXPECT_EQ(le.inData[0], 0x01);
    CmdSet_Reader readerResp;
    // Just the two status bytes give sw with no data, and a single byte is too short to hold a
    // status word.
    ASSERT_EQ(usb.unwrapCmd(nullptr, nullptr, answer.data() + 1, 2, &readerResp), COSAPI_RET_OK);
    EXPECT_EQ(readerResp.sw, 0x9000);
    EXPECT_EQ(readerResp.inLen, 0u);
    EXPECT_EQ(usb.unwrapCmd(nullptr, nullptr, answer.data(), 1, &readerResp), COSAPI_RET_RECEIVE_DATA_INVALID);
}

TEST(SerialFramer, SyncBytes)
{
    CmdProtocal_SerialFPModule serial;
    uint64_t n = 0;
    // The serial framer's sync is two bytes, EF 01. A short length, a wrong second byte or a null
    // pointer is refused, and the USB framer reports NOT_SUPPORTED for sync bytes.
    EXPECT_EQ(serial.getSyncByteLen(nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(serial.getSyncByteLen(&n), COSAPI_RET_OK);
    EXPECT_EQ(n, 2u);
    const uint8_t ef01[] = {0xEF, 0x01}, ef02[] = {0xEF, 0x02};
    EXPECT_EQ(serial.checkSyncBytes(ef01, 2), COSAPI_RET_OK);
    EXPECT_EQ(serial.checkSyncBytes(ef01, 1), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(serial.checkSyncBytes(ef02, 2), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(serial.checkSyncBytes(nullptr, 2), COSAPI_RET_ARGUMENTBAD);
    CmdProtocal_USBKey usb;
    EXPECT_EQ(usb.getSyncByteLen(&n), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(usb.checkSyncBytes(ef01, 2), COSAPI_RET_NOT_SUPPORTED);
}

}  // namespace
