// Module self-tests of every sender family: the SM4 and SM2 tests and the
// validity check, which only goes to the module when its feature record
// offers it (always on mass storage).
#include "ModuleRig.h"

using namespace modfp;
using modsim::Bytes;
namespace cmd = modsim::cmd;

namespace {

// Fixture for every test below: its constructor builds the rig for the family parameter, so each
// test runs once for each family listed in the instantiation further down.
class SelfTestFamily : public ::testing::TestWithParam<Family> {
protected:
    SelfTestFamily() : rig(GetParam()) {}
    TestAPI_SModuleBase &test() { return rig.test(); }
    ModuleRig rig;
};

TEST_P(SelfTestFamily, Sm4DirectionsTravelAsOneDataByte)
{
    // Pairs of (direction argument, expected data byte). Both 5 and 1 go out as 0x01, and 0 goes
    // out as 0x02, so any nonzero direction is sent the same way.
    const std::pair<uint8_t, uint8_t> cases[] = {{5, 0x01}, {1, 0x01}, {0, 0x02}};
    for (const auto &c : cases) {
        EXPECT_EQ(test().testSM4(rig.handle, nullptr, c.first), COSAPI_RET_OK);
        EXPECT_EQ(rig.received(cmd::SelfTest).back().data, (Bytes{c.second}));
    }
    // A 0xF2 reply from the module to the self-test command comes back as DEV_FP_COMMON_ERROR
    // rather than OK.
    rig.model().queueCommandReply(cmd::SelfTest, {0xF2});
    EXPECT_EQ(test().testSM4(rig.handle, nullptr, 1), COSAPI_RET_DEV_FP_COMMON_ERROR);
}

TEST_P(SelfTestFamily, Sm2AnswerLengthQueryAndCopy)
{
    // The answer is filled with the bytes 0..95, so a copied answer can be told apart from the
    // 0xEE fill of the output buffer.
    modsim::ModuleConfig c = rig.model().config();
    c.sm2SelfTestAnswer = Bytes(96);
    for (size_t i = 0; i < c.sm2SelfTestAnswer.size(); i++)
        c.sm2SelfTestAnswer[i] = static_cast<uint8_t>(i);
    rig.model().setConfig(c);

    // A null length pointer is refused before any command goes out, as the empty command log
    // shows.
    EXPECT_EQ(test().testSM2(rig.handle, nullptr, nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_TRUE(rig.model().commands().empty());

    uint64_t len = 0;
    // A null buffer makes this a length query: len receives 96, and the self-test command still
    // goes out, with data byte 0x00.
    ASSERT_EQ(test().testSM2(rig.handle, nullptr, nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 96u);
    EXPECT_EQ(rig.received(cmd::SelfTest).back().data, (Bytes{0x00}));

    Bytes out(96, 0xEE);
    // A buffer of 95 bytes for a 96-byte answer: BUFFER_TOO_SMALL leaves len at 95, not the 96
    // needed, and the buffer untouched.
    len = 95;
    EXPECT_EQ(test().testSM2(rig.handle, nullptr, out.data(), &len), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 95u);
    EXPECT_EQ(out, Bytes(96, 0xEE));

    len = 96;
    ASSERT_EQ(test().testSM2(rig.handle, nullptr, out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(out, c.sm2SelfTestAnswer);
}

TEST_P(SelfTestFamily, ValidityCheckFollowsTheFeatureRecord)
{
    // On mass storage (BHolm) CheckValid goes to the module every time. Other families send it
    // only while checkValidEnabled is set, so the expected counts are 1/2 against 0/1.
    const bool always = GetParam() == Family::BHolm;
    EXPECT_EQ(test().checkDeviceValid(rig.handle, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(rig.model().count(cmd::CheckValid), always ? 1u : 0u);

    rig.feature.checkValidEnabled = 1;
    modsim::ModuleConfig c = rig.model().config();
    // A 0xFC reply to CheckValid maps to COMMAND_INVALID.
    c.checkValidCode = 0xFC;
    rig.model().setConfig(c);
    EXPECT_EQ(test().checkDeviceValid(rig.handle, nullptr), COSAPI_RET_COMMAND_INVALID);
    EXPECT_EQ(rig.model().count(cmd::CheckValid), always ? 2u : 1u);

    // Without the feature the check does not reach the module at all, so a
    // module that is gone still passes it; mass storage notices.
    rig.feature.checkValidEnabled = 0;
    rig.model().queueFault({modsim::FaultKind::Vanish});
    const uint32_t rv = test().checkDeviceValid(rig.handle, nullptr);
    if (always)
        EXPECT_NE(rv, COSAPI_RET_OK);
    else
        EXPECT_EQ(rv, COSAPI_RET_OK);
}

TEST_P(SelfTestFamily, MissingSenderOrParser)
{
    // With the parser gone, all three calls answer RECVPARSER_INVALID and nothing is sent, so the
    // parser is checked before any command is built.
    delete test().recvParser;
    test().recvParser = nullptr;
    uint64_t len = 0;
    EXPECT_EQ(test().testSM4(rig.handle, nullptr, 1), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(test().testSM2(rig.handle, nullptr, nullptr, &len), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(test().checkDeviceValid(rig.handle, nullptr), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_TRUE(rig.model().commands().empty());
}

INSTANTIATE_TEST_SUITE_P(Families, SelfTestFamily,
                         ::testing::Values(Family::SerialMoc, Family::UsbMoc, Family::WbfMoc, Family::BHolm,
                                           Family::SerialMoh, Family::WbfMoh),
                         [](const ::testing::TestParamInfo<Family> &i) { return familyName(i.param); });

// Test objects built with a null sender answer BASEAPI_INVALID for each self-test call and never
// touch the null handle.
TEST(SelfTestOrphans, NoSenderAnswersBaseApiInvalid)
{
    TestAPI_SerialFPModule serial(nullptr);
    TestAPI_USBFPModule usb(nullptr);
    TestAPI_WBFFPModule wbf(nullptr);
    TestAPI_BHolmModule bholm(nullptr);
    for (TestAPI *t : std::initializer_list<TestAPI *>{&serial, &usb, &wbf, &bholm}) {
        uint64_t len = 0;
        EXPECT_EQ(t->testSM4(nullptr, nullptr, 1), COSAPI_RET_BASEAPI_INVALID);
        EXPECT_EQ(t->testSM2(nullptr, nullptr, nullptr, &len), COSAPI_RET_BASEAPI_INVALID);
        EXPECT_EQ(t->checkDeviceValid(nullptr, nullptr), COSAPI_RET_BASEAPI_INVALID);
    }
}

}  // namespace
