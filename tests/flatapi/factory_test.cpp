/*
 * The connection factory: which core serves a COS type, which API objects a
 * connection gets, the one shared sender, the empty families, the release
 * order, and clean failure (nothing left alive) when a getter fails or an
 * allocation throws. Test cores stand in for the family cores.
 */
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include <string>
#include <vector>

#include "flat/COSInstance.h"
#include "FlatTestParts.h"

using namespace flattest;

namespace {

/* COS types that no family core serves. */
const std::vector<_COSAPI_COSTYPE> kTypesWithoutCore = {0, 1, 2, 3, 4, 5, 6, 8, 10, 11, 12, 18, 27, 57, 59, 200};

using FactoryTest = WorldTest;

// One case of the bundle test: a COS type, the family bits its test core is configured to offer,
// and a label that SCOPED_TRACE prints when a check fails.
struct BundleCase {
    const char *name;
    _COSAPI_COSTYPE cosType;
    unsigned families;
};

// Returns the sender that a recording API object was built with. A null pointer, or an object that
// does not derive from RecBase, gives null, because dynamic_cast of either yields null. So an
// absent family compares as null instead of crashing.
template <class Api>
BaseAPIEx *senderOf(Api *api)
{
    // dynamic_cast needs the API types to be polymorphic. It is the only way to get from a family
    // interface pointer to the recording base.
    auto *rec = dynamic_cast<RecBase *>(api);
    return rec == nullptr ? nullptr : rec->sender();
}

// For each COS type, opens an instance through the factory. It checks that exactly the configured
// families are filled, that every filled family holds the instance's sender, and that release
// leaves no object alive.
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
    // The family bits are written for all eight types before any instance is opened, so each core
    // made below finds its configuration already in place.
    for (const auto &c : cases)
        world().cores[c.cosType].families = c.families;
    // One registration maps all eight types to TestCore. It stays in force until the end of the
    // test, when the object goes out of scope.
    COSCoreRegistration reg(&COSFactory::makeCore<TestCore>, {45, 24, 13, 9, 21, 49, 39, 58});

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        COSInstance *inst = nullptr;
        // ASSERT stops the case on failure. The checks below dereference inst.
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, c.cosType, &inst), COSAPI_RET_OK);
        ASSERT_NE(inst, nullptr);

        /* The instance owns the one core of the connection's type. */
        ASSERT_NE(inst->core, nullptr);
        // The core must be the one made by the registered maker, and it must carry the requested
        // type.
        EXPECT_NE(dynamic_cast<TestCore *>(inst->core), nullptr);
        EXPECT_EQ(inst->core->cosType, c.cosType);

        ASSERT_NE(inst->baseAPI, nullptr);
        // The sender is always the test sender, whatever families the case asks for.
        EXPECT_NE(dynamic_cast<TestSender *>(inst->baseAPI), nullptr);
        // No case, not even "everything" with FAM_ALL, is expected to fill the e-wallet member.
        EXPECT_EQ(inst->ewalletAPI, nullptr);
        // Pairs each family bit with its member. For example, the "reader" case sets FAM_DEV |
        // FAM_READER, so only devAPI and readerAPI must be non-null, and both must report
        // inst->baseAPI as their sender.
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
            // A member must be present exactly when its bit is in the case's mask. The bit value
            // is printed to tell failures apart.
            EXPECT_EQ(m.present, (c.families & m.family) != 0) << "family bit " << m.family;
            if (m.present) {
                // The identity comparison shows that the families do not get senders of their own.
                EXPECT_EQ(m.sender, inst->baseAPI) << "family bit " << m.family << " shares the sender";
            }
        }
        // Release must succeed. The live count returning to zero shows the core, the sender and
        // every family object were freed, so each case starts from an empty world.
        EXPECT_EQ(COSFactory::releaseCOSInstance(inst), COSAPI_RET_OK);
        EXPECT_EQ(world().live, 0);
    }
}

/* A connection makes the core of its own type and no other, although
   several types are registered; the core goes first at release. */
TEST_F(FactoryTest, OneCorePerConnectionReleasedBeforeSenderAndFamilies)
{
    // FAM_ALL on type 58 asks for all nine family objects.
    world().cores[58].families = FAM_ALL;
    // Types 24 and 9 are registered too. Had their cores also been made, the live count below
    // would exceed 11.
    COSCoreRegistration reg(&COSFactory::makeCore<TestCore>, {58, 24, 9});
    COSInstance *inst = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, 58, &inst), COSAPI_RET_OK);
    // 1 core + 1 sender + 9 families = 11 live objects for one connection.
    EXPECT_EQ(world().live, 1 + 1 + 9) << "one core, the sender and nine API objects";
    // Events from opening are discarded, so only the release order is compared.
    world().events.clear();
    COSFactory::releaseCOSInstance(inst);
    // The core is freed first, then the sender, then the families in the order of the COSInstance
    // members.
    const std::vector<std::string> expected = {"free:core",      "free:sender",      "free:devAPI",  "free:fpAPI",
                                               "free:authAPI",   "free:skfAPI",      "free:diskAPI", "free:testAPI",
                                               "free:readerAPI", "free:prodCtrlAPI", "free:rtvbAPI"};
    // The whole sequence is compared, so a reordering or a missing free fails here.
    EXPECT_EQ(world().events, expected);
    // Releasing a null instance is accepted with OK and does nothing.
    EXPECT_EQ(COSFactory::releaseCOSInstance(nullptr), COSAPI_RET_OK);
}

// Only type 24 is registered. Every type in kTypesWithoutCore must have no maker and must be
// refused with COSTYPE_UNSUPPORT.
TEST_F(FactoryTest, TypesWithoutCoreAreRefused)
{
    COSCoreRegistration reg(&COSFactory::makeCore<TestCore>, {24});
    for (_COSAPI_COSTYPE t : kTypesWithoutCore) {
        /* The README names these types as refused: a core added for one
           of them changes what the library offers, and the list with it. */
        EXPECT_EQ(COSFactory::coreMaker(t), nullptr) << t;
        // The out-pointer is preset to a non-null sentinel. The check below then shows the factory
        // writes null on refusal, instead of leaving the caller's value.
        COSInstance *inst = reinterpret_cast<COSInstance *>(0x1);
        EXPECT_EQ(COSFactory::getCOSInstance(nullptr, t, &inst), COSAPI_RET_COSTYPE_UNSUPPORT) << t;
        EXPECT_EQ(inst, nullptr) << t;
    }
    // A null out-pointer is refused as ARGUMENTBAD even for a type that has a core.
    EXPECT_EQ(COSFactory::getCOSInstance(nullptr, 24, nullptr), COSAPI_RET_ARGUMENTBAD);
}

// Nested registrations for the same type must stack: each scope's exit restores the maker that was
// in place before it.
TEST_F(FactoryTest, RegistrationIsScopedAndRestoresThePreviousCore)
{
    // The maker registered for 18 before the test is saved, so the final check compares against it
    // instead of assuming it is null.
    COSCoreMaker before = COSFactory::coreMaker(18);
    {
        COSCoreRegistration outer(&COSFactory::makeCore<TestCore>, {18});
        EXPECT_NE(COSFactory::coreMaker(18), nullptr);
        {
            // Registering a null maker removes type 18 for the duration of the inner scope.
            COSCoreRegistration inner(nullptr, {18});
            EXPECT_EQ(COSFactory::coreMaker(18), nullptr);
        }
        // Leaving the inner scope brings back the outer TestCore maker, not null.
        EXPECT_NE(COSFactory::coreMaker(18), nullptr);
    }
    EXPECT_EQ(COSFactory::coreMaker(18), before);
}

// One fault to inject: failAt is the getter made to fail (-1 for none), leaveObject makes that
// getter still write an object before failing, throwAt is the getter whose allocation throws (-1
// for none), and expected is the code the factory must return.
struct FaultCase {
    const char *name;
    int failAt;
    bool leaveObject;
    int throwAt;
    uint32_t expected;
};

TEST_F(FactoryTest, AFailingOrThrowingGetterLeavesNothingBehind)
{
    // The code each failing getter returns. Cases with a failAt expect exactly this code from
    // getCOSInstance, so the factory must pass it back unchanged.
    const uint32_t kCode = 0x80000033u;
    // Thrown allocations must become HOST_MEMORY. Failing getters must keep their own code,
    // whether they fail first (G_BASE), in the middle, or last (G_RTVB).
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
        // Type 24's configuration is reset on each pass, so a previous case's failAt or throwAt
        // cannot carry over into the next case.
        CoreConfig &cfg = world().cores[24];
        cfg = CoreConfig();
        cfg.families = FAM_ALL;
        cfg.failAt = c.failAt;
        cfg.failCode = kCode;
        cfg.leaveObject = c.leaveObject;
        cfg.throwAt = c.throwAt;
        // Sentinel: on failure the factory must null the caller's pointer.
        COSInstance *inst = reinterpret_cast<COSInstance *>(0x1);
        EXPECT_EQ(COSFactory::getCOSInstance(nullptr, 24, &inst), c.expected);
        EXPECT_EQ(inst, nullptr);
        // Zero live objects also covers the leaveObject cases. An object a failing getter wrote
        // must be freed along with everything made before it.
        EXPECT_EQ(world().live, 0) << "the core, the sender and every API object were freed";
    }
}

// Drives a TestCore directly, without the factory, to check how its getters treat the sender and
// the family objects.
TEST_F(FactoryTest, CoreSenderIsMadeOnceAndShared)
{
    world().cores[24].families = FAM_FP;
    TestCore core(24);
    BaseAPIEx *first = nullptr, *second = nullptr;
    // Two calls to getBaseAPI must return the same object. The sender is made on the first call
    // and reused.
    ASSERT_EQ(core.getBaseAPI(&first), COSAPI_RET_OK);
    ASSERT_EQ(core.getBaseAPI(&second), COSAPI_RET_OK);
    EXPECT_EQ(first, second);
    FPAPI *a = nullptr, *b = nullptr;
    ASSERT_EQ(core.getFPAPI(&a), COSAPI_RET_OK);
    ASSERT_EQ(core.getFPAPI(&b), COSAPI_RET_OK);
    // Each getFPAPI call makes a new family object, but both must carry the one sender from
    // getBaseAPI.
    EXPECT_NE(a, b);
    EXPECT_EQ(senderOf(a), first);
    EXPECT_EQ(senderOf(b), first);
    /* Families a core does not offer stay empty; null out-pointers are refused. */
    DiskAPI *disk = reinterpret_cast<DiskAPI *>(0x1);
    // A family the core does not offer returns OK with a null out-pointer. It is not reported as
    // an error.
    EXPECT_EQ(core.getDiskAPI(&disk), COSAPI_RET_OK);
    EXPECT_EQ(disk, nullptr);
    EXPECT_EQ(core.getBaseAPI(nullptr), COSAPI_RET_ARGUMENTBAD);
    // The qualified call reaches CommonCore's own getReaderAPI, bypassing any override, to check
    // that the base refuses a null out-pointer.
    EXPECT_EQ(core.CommonCore::getReaderAPI(nullptr), COSAPI_RET_ARGUMENTBAD);
    // No COSInstance exists here, so the test frees everything the getters returned.
    delete a;
    delete b;
    delete first;  // the sender belongs to the instance, not to the core
}

/* A core written the way the family cores are: the CommonCore helpers and
   a one-line registration (COS type 100 has no family). */
class MiniCore : public CommonCore {
public:
    using CommonCore::CommonCore;
    // A core built from the helpers names only its sender type. The test below expects the
    // instance's baseAPI to be a TestSender, and a null out-pointer to be refused.
    uint32_t getUserBaseAPI(BaseAPIEx **out) override { return makeSender<TestSender>(out); }
    // The first template argument is the family class, the second the sender type. The test
    // expects the made object to report the instance's sender.
    uint32_t getFPAPI(FPAPI **out) override { return makeAPI<RecFPAPI, TestSender>(out); }
    uint32_t getDevAPI(DevAPI **out) override { return makeAPI<RecDevAPI, TestSender>(out); }
};
// Registers MiniCore for type 100 at namespace scope. getCOSInstance(100) then works without a
// COSCoreRegistration inside the test.
COSAPI_REGISTER_CORE(MiniCore, 100);

TEST_F(FactoryTest, CoreWrittenWithTheHelpersPlugsInWithOneLine)
{
    COSInstance *inst = nullptr;
    // Opens an instance of type 100 through the factory, using only the namespace-scope
    // registration above.
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, 100, &inst), COSAPI_RET_OK);
    EXPECT_NE(dynamic_cast<MiniCore *>(inst->core), nullptr);
    EXPECT_NE(dynamic_cast<TestSender *>(inst->baseAPI), nullptr);
    // Both helper-made families must share the instance's sender.
    EXPECT_EQ(senderOf(inst->fpAPI), inst->baseAPI);
    EXPECT_EQ(senderOf(inst->devAPI), inst->baseAPI);
    // Families MiniCore does not override stay null.
    EXPECT_EQ(inst->testAPI, nullptr);
    EXPECT_EQ(inst->diskAPI, nullptr);
    COSFactory::releaseCOSInstance(inst);

    // A core built directly, outside the factory, to check that the helper-based getters refuse
    // null out-pointers.
    MiniCore core(100);
    EXPECT_EQ(core.getFPAPI(nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(core.getUserBaseAPI(nullptr), COSAPI_RET_ARGUMENTBAD);
}

/* The family cores and what each one makes, per COS type. */
struct CoreRow {
    // One COS type and the demangled class name expected for the core, the sender and each family
    // member. An empty string means the member must be null, because className returns "" for
    // null.
    _COSAPI_COSTYPE cosType;
    const char *core, *sender, *fp, *auth, *dev, *skf, *disk, *test, *reader, *prodCtrl, *rtvb;
};

// Several types share one core class (for example 13, 14 and 15 all use SageDiskCore), so each
// type is listed and checked on its own.
const CoreRow kCoreRows[] = {
    {7, "BHHomeCore", "BaseAPIEx_USBKey", "FPAPI_USBMOCFPModule", "", "DevAPI_USBMOCFPModule", "", "", "", "", "", ""},
    {9, "SKFCore", "BaseAPIEx_USBKey", "FPAPI_SKFKey", "", "DevAPI_SKFKey", "SKFAPI_SKFKey", "", "", "", "", ""},
    {13, "SageDiskCore", "BaseAPIEx_Sage", "FPAPI_SageDisk", "AuthAPI_SageDisk", "DevAPI_SageDisk", "",
     "DiskAPI_SageDisk", "", "", "", ""},
    {14, "SageDiskCore", "BaseAPIEx_Sage", "FPAPI_SageDisk", "AuthAPI_SageDisk", "DevAPI_SageDisk", "",
     "DiskAPI_SageDisk", "", "", "", ""},
    {15, "SageDiskCore", "BaseAPIEx_Sage", "FPAPI_SageDisk", "AuthAPI_SageDisk", "DevAPI_SageDisk", "",
     "DiskAPI_SageDisk", "", "", "", ""},
    {16, "FPModuleCore", "BaseAPIEx_USBKey", "FPAPI_ModuleKey", "", "DevAPI_ModuleKey", "", "", "", "", "", ""},
    {17, "FPDiskQLMNCore", "BaseAPIEx_SageTS", "FPAPI_FPDiskQLMN", "AuthAPI_FPDiskQLMN", "DevAPI_FPDiskQLMN", "",
     "DiskAPI_FPDiskQLMN", "", "", "", ""},
    {19, "SafeDiskCore", "BaseAPIEx_SafeDisk", "", "", "DevAPI_SafeDisk", "", "DiskAPI_SafeDisk", "", "", "", ""},
    {20, "SerialMOCFPModuleCore", "BaseAPIEx_SerialFPModule", "FPAPI_SerialMOCFPModule", "", "DevAPI_SerialMOCFPModule",
     "", "", "TestAPI_SerialFPModule", "", "", ""},
    {21, "USBMultiCardCore", "BaseAPIEx_USBKey", "", "", "DevAPI_USBMultiCard", "", "", "", "ReaderAPI_USBMultiCard",
     "", ""},
    {22, "FPDiskType1Core", "BaseAPIEx_SageTS", "FPAPI_FPDiskType1", "AuthAPI_FPDiskType1", "DevAPI_FPDiskType1", "",
     "DiskAPI_FPDiskType1", "", "", "", ""},
    {23, "FPDiskLoaderCore", "BaseAPIEx_SimpleDisk", "", "", "DevAPI_FPDiskLoader", "", "", "", "", "", ""},
    {24, "USBMOCFPModuleCore", "BaseAPIEx_USBKey", "FPAPI_USBMOCFPModule", "", "DevAPI_USBMOCFPModule", "", "",
     "TestAPI_USBFPModule", "", "", ""},
    {25, "USBWBFCore", "BaseAPIEx_WBFKey", "FPAPI_WBFKey", "", "DevAPI_WBFKey", "", "", "", "", "", ""},
    {26, "FPDiskTestCOSCore", "BaseAPIEx_SageTS", "", "", "DevAPI_FPDiskTestCOS", "", "", "", "", "", ""},
    {28, "ProdCtrlV380Core", "BaseAPIEx_CCIDKey", "", "", "DevAPI_CCIDLisenceKey", "", "", "", "", "ProdCtrlAPI_V380",
     ""},
    {29, "FPDiskType2Core", "BaseAPIEx_SageTS", "FPAPI_FPDiskType2", "AuthAPI_FPDiskType2", "DevAPI_FPDiskType2", "",
     "DiskAPI_FPDiskType2", "", "", "", ""},
    {30, "FPDiskType3Core", "BaseAPIEx_SageTS", "FPAPI_FPDiskType3", "AuthAPI_FPDiskType3", "DevAPI_FPDiskType3", "",
     "DiskAPI_FPDiskType3", "", "", "", ""},
    {31, "EWalletLoaderCore", "BaseAPIEx_USBKey", "", "", "DevAPI_EWalletLoader", "", "", "", "", "", ""},
    {32, "SerialFPLoaderCore", "BaseAPIEx_SerialFPModule", "", "", "DevAPI_SerialFPLoader", "", "", "", "", "", ""},
    {33, "MassBHolmR562Core", "BaseAPIEx_BHolmModule", "FPAPI_BHolmModule", "", "DevAPI_BHolmModule", "", "",
     "TestAPI_BHolmModule", "", "", ""},
    {34, "SerialR874LoaderCore", "BaseAPIEx_SerialQWD", "", "", "DevAPI_SerialR874Loader", "", "", "", "", "", ""},
    {35, "EWalletLoaderCore", "BaseAPIEx_USBKey", "", "", "DevAPI_EWalletLoader", "", "", "", "", "", ""},
    {36, "USBMOCFPModuleCore", "BaseAPIEx_USBKey", "FPAPI_USBMOCFPModule", "", "DevAPI_USBMOCFPModule", "", "",
     "TestAPI_USBFPModule", "", "", ""},
    {37, "WBFMOHFPModuleCore", "BaseAPIEx_WBFKey", "FPAPI_WBFMOHFPModule", "", "DevAPI_WBFMOHFPModule", "", "",
     "TestAPI_WBFFPModule", "", "", ""},
    {38, "EWalletLoaderCore", "BaseAPIEx_USBKey", "", "", "DevAPI_EWalletLoader", "", "", "", "", "", ""},
    {39, "CCoreTFCore", "BaseAPIEx_CCore", "", "AuthAPI_CCoreTF", "DevAPI_CCoreTF", "", "", "", "", "",
     "RTVBAPI_CCoreTF"},
    {40, "BHHomeUKeyCore", "BaseAPIEx_USBKey", "FPAPI_USBMOCFPModule", "", "DevAPI_USBKey", "", "", "", "", "", ""},
    {41, "USBKeyboardCore", "BaseAPIEx_USBKey", "", "", "DevAPI_USBKey", "", "", "", "", "", ""},
    {42, "BluetoothKeyboardCore", "BaseAPIEx_Bluetooth", "", "", "DevAPI_BluetoothKeyboard", "", "", "", "", "", ""},
    {43, "CCoreTFCore", "BaseAPIEx_CCore", "", "AuthAPI_CCoreTF", "DevAPI_CCoreTF", "", "", "", "", "",
     "RTVBAPI_CCoreTF"},
    {44, "CCoreBlockDiskCore", "BaseAPIEx_CCoreCryptStore", "", "", "DevAPI_CCoreBlockDisk", "",
     "DiskAPI_CCoreBlockDisk", "", "", "", ""},
    {45, "USBFPModulePureCore", "BaseAPIEx_USBKey", "", "", "DevAPI_USBMOCFPModulePure", "", "", "", "", "", ""},
    {46, "MassBHolmR562PureCore", "BaseAPIEx_BHolmModule", "", "", "DevAPI_BHolmModulePure", "", "", "", "", "", ""},
    {47, "SerialFPModulePureCore", "BaseAPIEx_SerialFPModule", "", "", "DevAPI_SerialMOCFPModulePure", "", "", "", "",
     "", ""},
    {48, "USBMOCFPModuleCore", "BaseAPIEx_USBKey", "FPAPI_USBMOCFPModule", "", "DevAPI_USBMOCFPModule", "", "",
     "TestAPI_USBFPModule", "", "", ""},
    {49, "ProdCtrlCommonCore", "BaseAPIEx_CCIDKey", "", "", "DevAPI_CCIDLisenceKey", "", "", "", "",
     "ProdCtrlAPI_Common", ""},
    {50, "SafeDiskCore", "BaseAPIEx_SafeDisk", "", "", "DevAPI_SafeDisk", "", "DiskAPI_SafeDisk", "", "", "", ""},
    {51, "USBMOCFPModuleCore", "BaseAPIEx_USBKey", "FPAPI_USBMOCFPModule", "", "DevAPI_USBMOCFPModule", "", "",
     "TestAPI_USBFPModule", "", "", ""},
    {52, "SerialMOHFPModuleCore", "BaseAPIEx_SerialFPModule", "FPAPI_SerialMOHFPModule", "", "DevAPI_SerialMOHFPModule",
     "", "", "TestAPI_SerialFPModule", "", "", ""},
    {53, "USBMOCFPModuleCore", "BaseAPIEx_USBKey", "FPAPI_USBMOCFPModule", "", "DevAPI_USBMOCFPModule", "", "",
     "TestAPI_USBFPModule", "", "", ""},
    {54, "WBFMOHFPModuleCore", "BaseAPIEx_WBFKey", "FPAPI_WBFMOHFPModule", "", "DevAPI_WBFMOHFPModule", "", "",
     "TestAPI_WBFFPModule", "", "", ""},
    {55, "WBFMOHFPModuleCore", "BaseAPIEx_WBFKey", "FPAPI_WBFMOHFPModule", "", "DevAPI_WBFMOHFPModule", "", "",
     "TestAPI_WBFFPModule", "", "", ""},
    {56, "WBFMOCFPModuleCore", "BaseAPIEx_WBFKey", "FPAPI_WBFMOCFPModule", "", "DevAPI_WBFMOCFPModule", "", "",
     "TestAPI_WBFFPModule", "", "", ""},
    {58, "USBMOCFPModuleCore", "BaseAPIEx_USBKey", "FPAPI_USBMOCFPModule", "", "DevAPI_USBMOCFPModule", "", "",
     "TestAPI_USBFPModule", "", "", ""},
};

// Returns the demangled name of the object's dynamic type. Null gives "", which matches the empty
// columns of kCoreRows. If demangling fails, the raw typeid name is returned, and it will not
// match any row.
template <class T>
std::string className(T *object)
{
    if (object == nullptr)
        return "";
    int status = 0;
    // typeid on the dereferenced polymorphic object gives the most-derived class, not the
    // pointer's static type.
    char *name = abi::__cxa_demangle(typeid(*object).name(), nullptr, nullptr, &status);
    std::string result = status == 0 && name != nullptr ? name : typeid(*object).name();
    // __cxa_demangle allocates its result with malloc, so it is released with free. free(nullptr)
    // is a no-op when demangling failed.
    std::free(name);
    return result;
}

/* Every row's COS type has its core registered, and the core makes exactly
   the objects of its row; a type without its core fails. */
TEST_F(FactoryTest, BuiltInCoresMatchTheirRow)
{
    // Pins the row count at 45, so a row dropped from the table fails here instead of silently
    // going unchecked.
    EXPECT_EQ(sizeof(kCoreRows) / sizeof(kCoreRows[0]), 45u);
    for (const CoreRow &row : kCoreRows) {
        SCOPED_TRACE(row.cosType);
        // A missing registration is reported and the row is skipped. The remaining rows are still
        // checked, instead of the whole test stopping.
        if (COSFactory::coreMaker(row.cosType) == nullptr) {
            ADD_FAILURE() << "no core is registered for COS type " << row.cosType;
            continue;
        }
        COSInstance *inst = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, row.cosType, &inst), COSAPI_RET_OK);
        EXPECT_EQ(className(inst->core), row.core);
        EXPECT_EQ(className(inst->baseAPI), row.sender);
        // No built-in core is expected to fill the e-wallet member.
        EXPECT_EQ(inst->ewalletAPI, nullptr);
        EXPECT_EQ(className(inst->fpAPI), row.fp);
        EXPECT_EQ(className(inst->authAPI), row.auth);
        EXPECT_EQ(className(inst->devAPI), row.dev);
        EXPECT_EQ(className(inst->skfAPI), row.skf);
        EXPECT_EQ(className(inst->diskAPI), row.disk);
        EXPECT_EQ(className(inst->testAPI), row.test);
        EXPECT_EQ(className(inst->readerAPI), row.reader);
        EXPECT_EQ(className(inst->prodCtrlAPI), row.prodCtrl);
        EXPECT_EQ(className(inst->rtvbAPI), row.rtvb);
        // Each row's instance is released before the next type is opened.
        COSFactory::releaseCOSInstance(inst);
    }
}

}  // namespace
