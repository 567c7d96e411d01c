/*
 * The connection factory: which core serves a COS type, which API objects a
 * connection gets, the one shared sender, the empty families, the release
 * order, and clean failure (nothing left alive) when a getter fails or an
 * allocation throws. Test cores stand in for the family cores.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COSInstance.h"
#include "FlatTestParts.h"

using namespace flattest;

namespace {

/* COS types that no family core serves. */
const std::vector<_COSAPI_COSTYPE> kTypesWithoutCore = {0, 1, 2, 3, 4, 5, 6, 8, 10, 11, 12, 18, 27, 57, 59, 200};

using FactoryTest = WorldTest;

struct BundleCase {
    const char *name;
    _COSAPI_COSTYPE cosType;
    unsigned families;
};

template <class Api>
BaseAPIEx *senderOf(Api *api)
{
    auto *rec = dynamic_cast<RecBase *>(api);
    return rec == nullptr ? nullptr : rec->sender();
}

TEST_F(FactoryTest, EachCoreGivesItsFamiliesSharingOneSender)
{
    const std::vector<BundleCase> cases = {
        {"device only", 45, FAM_DEV},
        {"module", 24, FAM_DEV | FAM_FP | FAM_TEST},
        {"sage disk", 13, FAM_DEV | FAM_FP | FAM_AUTH | FAM_DISK},
        {"smart key", 9, FAM_DEV | FAM_FP | FAM_SKF},
        {"reader", 21, FAM_DEV | FAM_READER},
        {"production control", 49, FAM_DEV | FAM_PRODCTRL},
        {"bank key", 39, FAM_DEV | FAM_AUTH | FAM_RTVB},
        {"everything", 58, FAM_ALL},
    };
    std::vector<_COSAPI_COSTYPE> types;
    for (const auto &c : cases) {
        world().cores[c.cosType].families = c.families;
        types.push_back(c.cosType);
    }
    COSCoreRegistration reg(&COSFactory::makeCore<TestCore>, {45, 24, 13, 9, 21, 49, 39, 58});

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        COSInstance *inst = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, c.cosType, &inst), COSAPI_RET_OK);
        ASSERT_NE(inst, nullptr);

        /* The table holds one core per registered type; the chosen one is
           constructed for the connection's type. */
        ASSERT_NE(inst->coreTable, nullptr);
        auto it = inst->coreTable->find(c.cosType);
        ASSERT_NE(it, inst->coreTable->end());
        EXPECT_NE(dynamic_cast<TestCore *>(it->second), nullptr);
        EXPECT_EQ(it->second->cosType, c.cosType);
        for (_COSAPI_COSTYPE t : types)
            EXPECT_EQ(inst->coreTable->count(t), 1u);

        ASSERT_NE(inst->baseAPI, nullptr);
        EXPECT_NE(dynamic_cast<TestSender *>(inst->baseAPI), nullptr);
        EXPECT_EQ(inst->ewalletAPI, nullptr);
        const struct {
            unsigned family;
            bool present;
            BaseAPIEx *sender;
        } members[] = {
            {FAM_DEV, inst->devAPI != nullptr, senderOf(inst->devAPI)},
            {FAM_FP, inst->fpAPI != nullptr, senderOf(inst->fpAPI)},
            {FAM_AUTH, inst->authAPI != nullptr, senderOf(inst->authAPI)},
            {FAM_SKF, inst->skfAPI != nullptr, senderOf(inst->skfAPI)},
            {FAM_DISK, inst->diskAPI != nullptr, senderOf(inst->diskAPI)},
            {FAM_TEST, inst->testAPI != nullptr, senderOf(inst->testAPI)},
            {FAM_READER, inst->readerAPI != nullptr, senderOf(inst->readerAPI)},
            {FAM_PRODCTRL, inst->prodCtrlAPI != nullptr, senderOf(inst->prodCtrlAPI)},
            {FAM_RTVB, inst->rtvbAPI != nullptr, senderOf(inst->rtvbAPI)},
        };
        for (const auto &m : members) {
            EXPECT_EQ(m.present, (c.families & m.family) != 0) << "family bit " << m.family;
            if (m.present) {
                EXPECT_EQ(m.sender, inst->baseAPI) << "family bit " << m.family << " shares the sender";
            }
        }
        EXPECT_EQ(COSFactory::releaseCOSInstance(inst), COSAPI_RET_OK);
        EXPECT_EQ(world().live, 0);
    }
}

TEST_F(FactoryTest, ReleaseOrderIsCoresThenSenderThenFamilies)
{
    world().cores[58].families = FAM_ALL;
    COSCoreRegistration reg(&COSFactory::makeCore<TestCore>, {58, 24, 9});
    COSInstance *inst = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, 58, &inst), COSAPI_RET_OK);
    world().events.clear();
    COSFactory::releaseCOSInstance(inst);
    const std::vector<std::string> expected = {"free:core",    "free:core",    "free:core",      "free:sender",
                                               "free:devAPI",  "free:fpAPI",   "free:authAPI",   "free:skfAPI",
                                               "free:diskAPI", "free:testAPI", "free:readerAPI", "free:prodCtrlAPI",
                                               "free:rtvbAPI"};
    EXPECT_EQ(world().events, expected);
    EXPECT_EQ(COSFactory::releaseCOSInstance(nullptr), COSAPI_RET_OK);
}

TEST_F(FactoryTest, TypesWithoutCoreAreRefused)
{
    COSCoreRegistration reg(&COSFactory::makeCore<TestCore>, {24});
    for (_COSAPI_COSTYPE t : kTypesWithoutCore) {
        if (COSFactory::coreMaker(t) != nullptr)
            continue;  // a built-in core now serves it
        COSInstance *inst = reinterpret_cast<COSInstance *>(0x1);
        EXPECT_EQ(COSFactory::getCOSInstance(nullptr, t, &inst), COSAPI_RET_COSTYPE_UNSUPPORT) << t;
        EXPECT_EQ(inst, nullptr) << t;
    }
    EXPECT_EQ(COSFactory::getCOSInstance(nullptr, 24, nullptr), COSAPI_RET_ARGUMENTBAD);
}

TEST_F(FactoryTest, RegistrationIsScopedAndRestoresThePreviousCore)
{
    COSCoreMaker before = COSFactory::coreMaker(18);
    {
        COSCoreRegistration outer(&COSFactory::makeCore<TestCore>, {18});
        EXPECT_NE(COSFactory::coreMaker(18), nullptr);
        {
            COSCoreRegistration inner(nullptr, {18});
            EXPECT_EQ(COSFactory::coreMaker(18), nullptr);
        }
        EXPECT_NE(COSFactory::coreMaker(18), nullptr);
    }
    EXPECT_EQ(COSFactory::coreMaker(18), before);
}

struct FaultCase {
    const char *name;
    int failAt;
    bool leaveObject;
    int throwAt;
    uint32_t expected;
};

TEST_F(FactoryTest, AFailingOrThrowingGetterLeavesNothingBehind)
{
    const uint32_t kCode = 0x80000033u;
    const std::vector<FaultCase> cases = {
        {"sender fails", G_BASE, false, -1, kCode},
        {"sender fails but made one", G_BASE, true, -1, kCode},
        {"fingerprint getter fails", G_FP, false, -1, kCode},
        {"device getter fails, leaving an object", G_DEV, true, -1, kCode},
        {"last getter fails", G_RTVB, true, -1, kCode},
        {"e-wallet getter fails", G_EWALLET, false, -1, kCode},
        {"sender allocation throws", -1, false, G_BASE, COSAPI_RET_HOST_MEMORY},
        {"disk allocation throws", -1, false, G_DISK, COSAPI_RET_HOST_MEMORY},
        {"last allocation throws", -1, false, G_RTVB, COSAPI_RET_HOST_MEMORY},
    };
    COSCoreRegistration reg(&COSFactory::makeCore<TestCore>, {24, 9});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CoreConfig &cfg = world().cores[24];
        cfg = CoreConfig();
        cfg.families = FAM_ALL;
        cfg.failAt = c.failAt;
        cfg.failCode = kCode;
        cfg.leaveObject = c.leaveObject;
        cfg.throwAt = c.throwAt;
        COSInstance *inst = reinterpret_cast<COSInstance *>(0x1);
        EXPECT_EQ(COSFactory::getCOSInstance(nullptr, 24, &inst), c.expected);
        EXPECT_EQ(inst, nullptr);
        EXPECT_EQ(world().live, 0) << "every core, the sender and every API object were freed";
    }
}

TEST_F(FactoryTest, CoreSenderIsMadeOnceAndShared)
{
    world().cores[24].families = FAM_FP;
    TestCore core(24);
    BaseAPIEx *first = nullptr, *second = nullptr;
    ASSERT_EQ(core.getBaseAPI(&first), COSAPI_RET_OK);
    ASSERT_EQ(core.getBaseAPI(&second), COSAPI_RET_OK);
    EXPECT_EQ(first, second);
    FPAPI *a = nullptr, *b = nullptr;
    ASSERT_EQ(core.getFPAPI(&a), COSAPI_RET_OK);
    ASSERT_EQ(core.getFPAPI(&b), COSAPI_RET_OK);
    EXPECT_NE(a, b);
    EXPECT_EQ(senderOf(a), first);
    EXPECT_EQ(senderOf(b), first);
    /* Families a core does not offer stay empty; null out-pointers are refused. */
    DiskAPI *disk = reinterpret_cast<DiskAPI *>(0x1);
    EXPECT_EQ(core.getDiskAPI(&disk), COSAPI_RET_OK);
    EXPECT_EQ(disk, nullptr);
    EXPECT_EQ(core.getBaseAPI(nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(core.CommonCore::getReaderAPI(nullptr), COSAPI_RET_ARGUMENTBAD);
    delete a;
    delete b;
    delete first;  // the sender belongs to the instance, not to the core
}

}  // namespace
