// A serial module on a pseudo-terminal whose line carries more than answers:
// a stray byte, noise ahead of an answer, an answer that comes after its
// command timed out. Each is followed by commands that get their own answers.
#include <cstring>
#include <vector>

#include "ModuleRoads.h"

namespace moduleroad {
namespace {

// The serial module holding slot 1, connected, with the session key set.
class SerialLine : public ::testing::Test {
protected:
    SimulatedModule module{kSerialRoad};
    ModuleKeySetting key{module.model().publicKey()};
    void *h = nullptr;

    void SetUp() override
    {
        module.model().setEnrolled(1);
        _COSAPI_ENUM_ELEMENT element;
        ASSERT_TRUE(module.element(element));
        ASSERT_EQ(COSAPI_Connect(&element, ctx(), &h), COSAPI_RET_OK);
        ASSERT_EQ(COSAPI_SetCommCryptKey(h, ctx(), kSessionKey, sizeof kSessionKey), COSAPI_RET_OK);
        ASSERT_TRUE(module.model().sessionChannel());
    }
    void TearDown() override
    {
        if (h)
            COSAPI_DisConnect(h, ctx());
    }
    _deviceContext *ctx() { return module.context(); }

    // An answer frame in the channel, as the module would send it.
    modsim::Bytes channelFrame(const modsim::Bytes &payload)
    {
        const auto channel = module.model().sessionChannel();
        return modsim::buildFrame(payload, &*channel);
    }
    // The slot table answer of a module whose 256 slots are all taken.
    modsim::Bytes fullTableAnswer()
    {
        modsim::Bytes payload(1 + 32, 0xFF);
        payload[0] = code::Ok;
        return channelFrame(payload);
    }
};

// One stray byte on the line before a command costs no command.
TEST_F(SerialLine, StrayByteBeforeACommand)
{
    for (uint8_t stray : {uint8_t{0x00}, uint8_t{0xEF}, uint8_t{0x5A}}) {
        SCOPED_TRACE(static_cast<int>(stray));
        ASSERT_TRUE(module.sendUnasked(modsim::Bytes{stray}));
        for (int call = 0; call < 5; ++call)
            EXPECT_EQ(listSlots(h, ctx()), (std::vector<uint64_t>{1})) << "call " << call;
    }
}

// Noise that the module sends ahead of its answer, after the command was
// written, is skipped while the answer is read.
TEST_F(SerialLine, NoiseAheadOfTheAnswer)
{
    modsim::Bytes table(1 + 32, 0x00);
    table[0] = code::Ok;
    table[1] = 0x02;  // slot 1
    modsim::Bytes noisy = {0x00, 0xEF, 0xEF, 0x7E};
    const modsim::Bytes frame = channelFrame(table);
    noisy.insert(noisy.end(), frame.begin(), frame.end());
    module.model().queueFault(Fault(FaultKind::RawAnswer, cmd::IndexTable, 0, noisy));
    uint64_t count = 0;
    EXPECT_EQ(COSAPI_GetFPList(h, ctx(), nullptr, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(listSlots(h, ctx()), (std::vector<uint64_t>{1}));
}

// An answer that arrives after its command timed out is not taken as the
// answer to the next command: the module holds one slot, not 256.
TEST_F(SerialLine, LateAnswerAfterATimeOut)
{
    module.model().queueFault(Fault(FaultKind::Silence, cmd::IndexTable));
    const uint64_t bound = ctx()->timeoutMs;
    ctx()->timeoutMs = 100;  // the silent module ends the call in this bound
    uint64_t count = 0;
    EXPECT_EQ(COSAPI_GetFPList(h, ctx(), nullptr, &count), COSAPI_RET_DEV_TIMEOUT);
    ctx()->timeoutMs = bound;

    ASSERT_TRUE(module.sendUnasked(fullTableAnswer()));
    EXPECT_EQ(listSlots(h, ctx()), (std::vector<uint64_t>{1}));
    EXPECT_EQ(listSlots(h, ctx()), (std::vector<uint64_t>{1}));
}

}  // namespace
}  // namespace moduleroad
