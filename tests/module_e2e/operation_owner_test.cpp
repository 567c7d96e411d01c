// An enrollment or a verification that a match-on-chip module runs across
// calls belongs to the connection that started it: two connections of one
// process to one module, on each road. While one connection's enrollment
// runs, the other's start, deletion, list and abort answer
// COSAPI_RET_DEV_OTHER_OPERATION and the module receives nothing of them;
// the enrollment ends in the slot its own connection named; a connection
// closed in the middle ends its enrollment with the module's abort.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ModuleKeySetting.h"
#include "RoadTests.h"
#include "ReturnCodeAssert.h"

namespace moduleroad {

// Two connections to one module holding slot 1, both keyed once both are
// open (the module keeps one session, which each opening starts anew).
class TwoConnections {
public:
    explicit TwoConnections(const RoadCase &road) : module(road), key(module.model().publicKey())
    {
        module.model().setEnrolled(1);
        a = connectTo(module);
        b = connectTo(module);
        for (void *h : {a, b})
            EXPECT_RC(COSAPI_RET_OK, COSAPI_SetCommCryptKey(h, ctx(), kSessionKey, sizeof kSessionKey));
    }
    ~TwoConnections()
    {
        for (void *h : {a, b})
            if (h != nullptr)
                COSAPI_DisConnect(h, ctx());
    }
    _deviceContext *ctx() { return module.context(); }
    uint32_t enroll(void *h, uint64_t slot)
    {
        module.model().queueGoodPresses(2);
        _COSAPI_EnrollFPMessage msg;
        COSAPI_InitEnrollFPMessage(&msg);
        COSAPI_InitFPRecord_Index(&msg.record, slot);
        msg.enrollCount = 2;
        const uint32_t rc = COSAPI_EnrollFP(h, ctx(), &msg);
        COSAPI_FreeEnrollFPMessage(&msg);
        return rc;
    }
    size_t commandsSeen() { return module.model().commands().size(); }

    NoUsbPauses noPauses;
    SimulatedModule module;
    ModuleKeySetting key;
    void *a = nullptr;
    void *b = nullptr;
};

TEST_P(OperationOwnerTest, WhileOneConnectionEnrollsTheOtherIsRefusedWithNothingSent)
{
    TwoConnections two(GetParam());
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
    const size_t seen = two.commandsSeen();
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, two.enroll(two.b, 7));
    _COSAPI_FPRecord slot1;
    COSAPI_InitFPRecord_Index(&slot1, 1);
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, COSAPI_DeleteFP(two.b, two.ctx(), &slot1, 1));
    uint64_t count = 0;
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, COSAPI_GetFPList(two.b, two.ctx(), nullptr, &count));
    EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, COSAPI_AbortFP(two.b, two.ctx()));
    EXPECT_EQ(two.commandsSeen(), seen) << "the module received a refused command";

    std::vector<uint32_t> codes;
    EXPECT_EQ(enrolledSlot(two.a, two.ctx(), &codes), 5u);
    ASSERT_FALSE(codes.empty());
    ASSERT_RC(COSAPI_RET_OK, codes.back());
    EXPECT_EQ(two.module.model().enrolledSlots(), (std::vector<unsigned>{1, 5}));

    // Once the enrollment has ended the module serves the other connection.
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DeleteFP(two.b, two.ctx(), &slot1, 1));
    EXPECT_EQ(listSlots(two.b, two.ctx()), (std::vector<uint64_t>{5}));
}

TEST_P(OperationOwnerTest, AConnectionClosedMidwayEndsItsEnrollmentWithTheModulesAbort)
{
    TwoConnections two(GetParam());
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.a, 5));
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(two.a, two.ctx()));
    two.a = nullptr;
    const std::vector<uint8_t> codes = two.module.model().commandCodes();
    const auto enrolled = std::find(codes.rbegin(), codes.rend(), cmd::Enroll);
    ASSERT_NE(enrolled, codes.rend());
    EXPECT_NE(std::find(codes.rbegin(), enrolled, cmd::Abort), enrolled) << "no abort after the enrollment";
    EXPECT_EQ(listSlots(two.b, two.ctx()), (std::vector<uint64_t>{1}));
    ASSERT_RC(COSAPI_RET_OK, two.enroll(two.b, 7));
    std::vector<uint32_t> polls;
    EXPECT_EQ(enrolledSlot(two.b, two.ctx(), &polls), 7u);
    ASSERT_FALSE(polls.empty());
    EXPECT_RC(COSAPI_RET_OK, polls.back());
}

}  // namespace moduleroad
