// Disk frames in the vendor buffer commands: framing, the Sage block, the
// channel keys, busy polling on an injected clock, and damaged answers.
#include <cstring>

#include "senders/BaseAPIEx_SafeDisk.h"
#include "senders/BaseAPIEx_Sage.h"
#include "senders/BaseAPIEx_SageTS.h"
#include "FramerTestKit.h"
#include "disk/DiskSim.h"
#include "proto/WireSim.h"

using namespace framertest;

namespace {

// A 32-byte key: setSymmKey below is given length 32 for AES-256. DiskModel is built from the same
// pointer, so the sender and the disk share it.
const uint8_t *sageKey()
{
    return reinterpret_cast<const uint8_t *>("MYHJKPLUNBTGVOIC5813027469XQWZEA");
}
const uint8_t *safeKey()
{
    return reinterpret_cast<const uint8_t *>("ZOWNQKBMRDVGHJLCXYTEPASFUWQMO739");
}

// Wraps in two passes. The first call, with no output buffer, reports the needed length in len.
// The buffer is sized to it, and the second call fills it and may lower len, which is why the
// result is resized afterwards. If the first call fails, an empty vector is returned and *rc holds
// the failure.
Bytes wrapFramed(CmdProtocal &framer, ProtocalParam *param, CmdCryptParam *crypt, uint8_t cmd, const Bytes &data,
                 uint32_t *rc)
{
    CmdSet_Meriva req;
    req.compose(cmd, data.empty() ? nullptr : data.data(), data.size());
    uint64_t len = 0;
    *rc = framer.wrapCmd(crypt, param, &req, nullptr, &len);
    if (*rc != COSAPI_RET_OK)
        return {};
    Bytes out(len);
    *rc = framer.wrapCmd(crypt, param, &req, out.data(), &len);
    out.resize(len);
    return out;
}

TEST(DiskFramer, PlainFramesOfBothFamilies)
{
    // Only the first three bytes are set; the other 13 are zero.
    const uint8_t cdb[16] = {0x3B, 0x02, 0x05};
    CmdProtocal_SafeDisk safe;
    ProtocalParam_SafeDisk sp;
    sp.cdb = cdb;
    sp.cdbLen = 16;
    // Direction 1 is a write that carries the frame. Direction 0, used below, is a read.
    sp.direction = 1;
    uint32_t rc;
    Bytes env = wrapFramed(safe, &sp, nullptr, 0x53, {}, &rc);
    ASSERT_EQ(COSAPI_RET_OK, rc);
    // The envelope is the length byte 0x10, the 16-byte command block, then the frame.
    EXPECT_EQ(cat(cat(hex("10"), Bytes(cdb, cdb + 16)), hex("00 0A 55 AA 00 53 00 00 00 00 CD 8F")), env);
    env = wrapFramed(safe, &sp, nullptr, 0x53, hex("01 02 03 04"), &rc);
    // Four data bytes raise the second byte from 0x0A to 0x0E and the count to 04. That byte
    // counts what follows it: 12 − 2 = 10 without data, 16 − 2 = 14 with four bytes.
    EXPECT_EQ(hex("00 0E 55 AA 00 53 00 00 00 04 01 02 03 04 82 2D"), Bytes(env.begin() + 17, env.end()));

    CmdProtocal_Sage sage;
    ProtocalParam_Sage gp;
    gp.cdb = cdb;
    gp.cdbLen = 16;
    gp.direction = 1;
    env = wrapFramed(sage, &gp, nullptr, 0x53, {}, &rc);
    // Sage puts the frame in one 512-byte block after the 17 command bytes.
    ASSERT_EQ(17u + 512u, env.size());
    EXPECT_EQ(hex("00 0A 55 AA 00 53 00 00 00 00 CD 8F"), Bytes(env.begin() + 17, env.begin() + 29));
    // The block ends in the four bytes checked here, whatever the length of the frame.
    EXPECT_EQ(hex("F6 28 55 AA"), Bytes(env.end() - 4, env.end()));

    // A read request is the length byte and the command block, in every mode.
    for (uint8_t raw : {0, 1}) {
        gp.direction = 0;
        gp.rawMode = raw;
        CmdCryptParam crypt;
        crypt.setSymmKey(CMD_CRYPT_ALG_AES256, CMD_CRYPT_MODE_DEFAULT, sageKey(), 32, nullptr, 0);
        EXPECT_EQ(17u, wrapFramed(sage, &gp, &crypt, 0x53, hex("01"), &rc).size());
        // Without any set a framed read is still the bare block; a raw one is refused.
        uint64_t len = 0;
        // Called statically with no set, a framed read still succeeds as the bare block, while a
        // raw read is refused.
        EXPECT_EQ(raw ? COSAPI_RET_ARGUMENTBAD : COSAPI_RET_OK,
                  CmdProtocal_Sage::wrapCmd_Meriva(&crypt, &gp, nullptr, nullptr, &len));
    }
}

// The limits follow from the frame sizes above. Sage: a 12-byte frame plus 496 data bytes is 508,
// and with the 4 closing bytes that makes 512. SafeDisk: the two-byte count covers 10 + 65525 =
// 65535. Encrypted: 12 + 4 = 16 bytes is one AES block, while 5 data bytes give 17 bytes, which
// are not whole blocks.
TEST(DiskFramer, PayloadLimitsAndCipherBlocks)
{
    const uint8_t cdb[16] = {0x3B};
    CmdProtocal_SafeDisk safe;
    CmdProtocal_Sage sage;
    ProtocalParam_SafeDisk sp;
    sp.cdb = cdb, sp.cdbLen = 16, sp.direction = 1;
    ProtocalParam_Sage gp;
    gp.cdb = cdb, gp.cdbLen = 16, gp.direction = 1;
    CmdCryptParam crypt;
    crypt.setSymmKey(CMD_CRYPT_ALG_AES256, CMD_CRYPT_MODE_DEFAULT, safeKey(), 32, nullptr, 0);
    struct Case {
        const char *what;
        CmdProtocal *framer;
        ProtocalParam *param;
        CmdCryptParam *crypt;
        size_t payload;
        uint32_t expect;
    } cases[] = {
        {"sage 496", &sage, &gp, nullptr, 496, COSAPI_RET_OK},
        {"sage 497", &sage, &gp, nullptr, 497, COSAPI_RET_DATA_LEN_ERROR},
        {"safe 65525", &safe, &sp, nullptr, 65525, COSAPI_RET_OK},
        {"safe 65526", &safe, &sp, nullptr, 65526, COSAPI_RET_DATA_LEN_ERROR},
        {"safe encrypted 4 (16-byte frame)", &safe, &sp, &crypt, 4, COSAPI_RET_OK},
        {"safe encrypted 5", &safe, &sp, &crypt, 5, COSAPI_RET_CRYPTO_FAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t rc;
        // Payloads are filled with 0x5A and sent as command 0x10.
        wrapFramed(*c.framer, c.param, c.crypt, 0x10, Bytes(c.payload, 0x5A), &rc);
        EXPECT_EQ(c.expect, rc);
    }
    // Raw mode encrypts the bare data: whole cipher blocks only.
    sp.rawMode = 1;
    uint32_t rc;
    wrapFramed(safe, &sp, &crypt, 0x10, Bytes(20, 1), &rc);
    EXPECT_EQ(COSAPI_RET_CRYPTO_FAIL, rc);
    // A command block longer than the transports take is refused.
    sp.cdbLen = 17;
    wrapFramed(safe, &sp, nullptr, 0x10, Bytes(16, 1), &rc);
    EXPECT_EQ(COSAPI_RET_ARGUMENTBAD, rc);
}

// Sage disk simulator under the Sage key with its sender. fakeClock is static and reaches this
// fixture through current, so the sender's tick source needs no captured state.
struct SageFixture : ::testing::Test {
    disksim::DiskModel disk{disksim::Flavour::Sage, sageKey()};
    protosim::SimConnection conn{disk};
    BaseAPIEx_Sage sender;
    ProtocalParam_Sage param;
    CmdSet_Meriva req, rsp;
    int64_t now = 0;
    static SageFixture *current;

    // Each call moves the clock 1000 units forward before returning it. The polling test counts
    // these as 1 s per reading.
    static int64_t fakeClock() { return current->now += 1000; }

    void SetUp() override
    {
        ASSERT_TRUE(conn.ok());
        // current must be set before any send, or fakeClock would dereference null.
        current = this;
        sender.tickCount = fakeClock;
        static const uint8_t data[] = {0xC0, 0xFF, 0xEE};
        req.compose(0x22, data, sizeof(data));
        rsp.resetInData();
        // The disk answers with status 0x90 and echoes the command's data.
        disk.onCommand = [](const disksim::DiskRequest &r) { return disksim::DiskAnswer{0x90, r.data}; };
    }
    uint32_t send(CmdControlParam *control = nullptr)
    {
        // The sender's own cryptParam holds the channel key that the disk shares.
        return sender.sendCommand(conn.handle(), nullptr, &sender.cryptParam, control, &param, &req, &rsp);
    }
};
SageFixture *SageFixture::current = nullptr;

TEST_F(SageFixture, EncryptedCommandAndAnswer)
{
    ASSERT_EQ(COSAPI_RET_OK, send());
    ASSERT_EQ(1u, disk.requests.size());
    EXPECT_TRUE(disk.requests[0].ok);
    EXPECT_EQ(0x22, disk.requests[0].cmd);
    EXPECT_EQ(hex("C0 FF EE"), disk.requests[0].data);
    EXPECT_EQ(0x22, rsp.cmd);
    EXPECT_EQ(0x90, rsp.status);
    EXPECT_EQ(hex("C0 FF EE"), received(rsp));
    EXPECT_EQ(1u, disk.reads);
    // Without an explicit length, a read asks for one 512-byte block.
    EXPECT_EQ(512u, disk.readCapacities[0]);
    // The caller's record is untouched by sendCommand.
    EXPECT_EQ(nullptr, param.cdb);
    EXPECT_EQ(0, param.direction);
}

TEST_F(SageFixture, BusyDiskIsPolledUntilItAnswers)
{
    disk.busyAnswers = 3;
    ASSERT_EQ(COSAPI_RET_OK, send());
    // Three busy readings and then the answer make four reads after one write.
    EXPECT_EQ(4u, disk.reads);
    EXPECT_EQ(1u, disk.requests.size());  // the write is not repeated
}

TEST_F(SageFixture, PollingEndsAfterFifteenSeconds)
{
    disk.busyAnswers = 1000;
    EXPECT_EQ(COSAPI_RET_DEV_TIMEOUT, send());
    // The clock moves 1 s per reading: passes at 1..15 s, the 16 s reading ends it.
    EXPECT_EQ(15u, disk.reads);
}

TEST_F(SageFixture, WithoutPollingAPendingAnswerIsReported)
{
    disk.busyAnswers = 1;
    CmdControlParam control;
    control.pollWhileBusy = 0;
    rsp.status = 0x77;
    // With polling off, one busy reading is reported as pending, and rsp.status keeps its marker
    // value.
    EXPECT_EQ(COSAPI_RET_DEV_RESPONSE_PENDING, send(&control));
    EXPECT_EQ(1u, disk.reads);
    EXPECT_EQ(0x77, rsp.status);  // left as it was
}

TEST_F(SageFixture, DamagedAnswersAreRefusedWithoutTouchingTheResponse)
{
    const uint8_t head[3] = {0, 0, 0};
    Bytes frame = disksim::DiskModel::answerFrame(head, 0x22, {0x90, hex("01 02")});
    Bytes badCrc = frame;
    badCrc.back() ^= 0xFF;
    Bytes longM = frame;
    // Byte 6 is the high byte of m. Setting it to 0xFF gives 0xFF02, far past the 512 bytes the
    // read delivers.
    longM[6] = 0xFF;  // m = 0xFF02: far beyond the 512 bytes that arrived
    for (Bytes answer : {badCrc, longM}) {
        // Padded to 512 bytes so each answer fills one read block.
        answer.resize(512, 0);
        disk.rawAnswers.push_back(answer);
        rsp.status = 0x77;
        rsp.resetInData();
        EXPECT_EQ(COSAPI_RET_RECEIVE_DATA_INVALID, send());
        EXPECT_EQ(0x77, rsp.status);
    }
}

TEST_F(SageFixture, AnswerLengthRules)
{
    // Without the explicit flag a read asks for 512 whatever answerLength says.
    param.answerLength = 32;
    // answerLength 32 is ignored because explicitAnswerLength is clear.
    ASSERT_EQ(COSAPI_RET_OK, send());
    EXPECT_EQ(512u, disk.readCapacities.back());
    // Beyond the receive buffer: refused, nothing is read.
    param.explicitAnswerLength = 1;
    param.answerLength = CMDSET_BUFFER_SIZE + 16;
    size_t reads = disk.reads;
    EXPECT_EQ(COSAPI_RET_ARGUMENTBAD, send());
    // The read count is unchanged, so the refusal came before any transfer.
    EXPECT_EQ(reads, disk.reads);
    // sendInputCore with no answer buffer reports the length only.
    param.answerLength = 64;
    param.cdb = BaseAPIEx_Sage::m_thirdPartyRead;
    param.cdbLen = 16;
    uint64_t got = 0;
    // With a null answer buffer, only the answer length is reported through got.
    ASSERT_EQ(COSAPI_RET_OK,
              sender.sendInputCore(conn.handle(), nullptr, nullptr, nullptr, &param, &rsp, nullptr, &got));
    EXPECT_EQ(64u, got);
    EXPECT_EQ(0, param.direction);  // the halves leave their direction in the record
    uint8_t small[16];
    got = sizeof(small);
    // 16 bytes cannot hold the 64-byte answer.
    EXPECT_EQ(COSAPI_RET_BUFFER_TOO_SMALL,
              sender.sendInputCore(conn.handle(), nullptr, nullptr, nullptr, &param, &rsp, small, &got));
}

TEST(DiskSenders, KeysOfTheThreeSenders)
{
    // A fingerprint disk speaks the Sage protocol under the safe-disk key.
    struct Case {
        const char *what;
        const uint8_t *diskKey;
        bool ts;
        bool decodes;
    } cases[] = {
        {"Sage sender, Sage disk", sageKey(), false, true},
        {"SageTS sender, safe-key disk", safeKey(), true, true},
        {"SageTS sender, Sage disk", sageKey(), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        disksim::DiskModel disk(disksim::Flavour::Sage, c.diskKey);
        protosim::SimConnection conn(disk);
        BaseAPIEx_Sage plain;
        BaseAPIEx_SageTS ts;
        // Both senders are used through the BaseAPIEx_Sage type. Which key each holds decides
        // whether the disk can decode the command.
        BaseAPIEx_Sage &sender = c.ts ? ts : plain;
        ProtocalParam_Sage param;
        CmdSet_Meriva req, rsp;
        req.compose(0x01, nullptr, 0);
        rsp.resetInData();
        CmdControlParam noPoll;
        noPoll.pollWhileBusy = 0;
        // The return code is ignored, since only whether the disk decoded the request is checked.
        // With polling off, a wrong-key exchange ends after one reading.
        sender.sendCommand(conn.handle(), nullptr, &sender.cryptParam, &noPoll, &param, &req, &rsp);
        ASSERT_EQ(1u, disk.requests.size());
        EXPECT_EQ(c.decodes, disk.requests[0].ok);
    }
}

TEST(DiskSenders, SafeDiskExchange)
{
    disksim::DiskModel disk(disksim::Flavour::SafeDisk, safeKey());
    protosim::SimConnection conn(disk);
    ASSERT_TRUE(conn.ok());
    // The answer appends AA to the echoed data, with status 00.
    disk.onCommand = [](const disksim::DiskRequest &r) { return disksim::DiskAnswer{0x00, cat(r.data, hex("AA"))}; };
    BaseAPIEx_SafeDisk sender;
    ProtocalParam_SafeDisk param;
    param.answerLength = 32;
    CmdSet_Meriva req, rsp;
    // 12 + 4 = 16 bytes, so the frame enciphers as whole blocks.
    static const uint8_t data[] = {1, 2, 3, 4};  // 16-byte frame: one cipher block
    req.compose(0x40, data, sizeof(data));
    rsp.resetInData();
    ASSERT_EQ(COSAPI_RET_OK,
              sender.sendCommand(conn.handle(), nullptr, &sender.cryptParam, nullptr, &param, &req, &rsp));
    EXPECT_EQ(0x40, disk.requests.at(0).cmd);
    EXPECT_EQ(0x01, rsp.cmd);  // a safe disk's answer always echoes 01
    EXPECT_EQ(hex("01 02 03 04 AA"), received(rsp));

    // A disk still working answers without the marker: reported, not polled.
    disk.busyAnswers = 2;
    rsp.resetInData();
    // Two busy answers are set, but the sender returns DEV_WAITING after one reading. disk.reads
    // reaches 2, counting this exchange and the first.
    EXPECT_EQ(COSAPI_RET_DEV_WAITING,
              sender.sendCommand(conn.handle(), nullptr, &sender.cryptParam, nullptr, &param, &req, &rsp));
    EXPECT_EQ(2u, disk.reads);

    // A failed write sends no read.
    sim::FuncListDevice failing;
    protosim::SimConnection c2(failing);
    failing.fail(DEVIO_RET_COMMUNICATE_FAIL);
    EXPECT_EQ(COSAPI_RET_COMMUNICATE_FAIL,
              sender.sendCommand(c2.handle(), nullptr, &sender.cryptParam, nullptr, &param, &req, &rsp));
    // Only the failed write was attempted.
    EXPECT_EQ(1u, failing.transfers().size());
}

}  // namespace
