// The service's device steps against simulated modules behind the function
// list: deletions, verification start, features and settings.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ExchangeBound.h"
#include "FingerDevice.h"
#include "FingerThread.h"
#include "RecordFiles.h"
#include "ModuleConnection.h"
#include "ServiceSettings.h"
#include "keys/KeySim.h"

namespace svctest {
namespace {

// A scripted key of a COS type behind the function list, connected as the
// service connects it; its script holds what came after the connection.
template <typename Device>
struct ScriptedKey {
    // The members are built in their declared order, so the script exists before the device that
    // is given it, and the device exists before the registration that is given it. A failed
    // connection only records a test failure here, which is why each test checks the handle itself
    // afterwards.
    explicit ScriptedKey(_COSAPI_COSTYPE cosType) : device(script), reg(device)
    {
        EXPECT_EQ(sim::connectLikeCOSAPI(reg, cosType, &handle), COSAPI_RET_OK);
        // Clearing here leaves in the script only what the test itself sends, so tests can compare
        // exact command lists.
        script.clearCommands();
    }
    // Disconnects only a handle that the connection actually set.
    ~ScriptedKey()
    {
        if (handle)
            COSAPI_DisConnect(handle, nullptr);
    }
    // A copy would disconnect the same handle a second time in its destructor.
    ScriptedKey(const ScriptedKey &) = delete;
    ScriptedKey &operator=(const ScriptedKey &) = delete;

    keysim::KeyScript script;
    Device device;
    sim::FuncListRegistration reg;
    void *handle = nullptr;
};

TEST(DeviceSteps, AnEmptyDeletionSendsNothing)
{
    // The WBF key answers a deletion of an empty list by reading its slot
    // list and failing; the service sends nothing at all for it.
    ScriptedKey<keysim::WbfKeyDevice> key(COSTYPE_USBWBF_KEY);
    ASSERT_NE(key.handle, nullptr);
    _COSAPI_FPRecord *list = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(1, &list), COSAPI_RET_OK);
    EXPECT_EQ(tsfinger::FingerDevice::deleteRecords(key.handle, list, 0), COSAPI_RET_OK);
    // Not even the slot-list read goes out: the empty case is answered OK before any exchange.
    EXPECT_TRUE(key.script.commands().empty());
    COSAPI_DeleteFPRecord(list, 1);
}

TEST(DeviceSteps, ADeletionIsBegunOnlyWhenTheTimeLeftCoversItsWholeLimit)
{
    ModuleConnection module;
    module.model.setEnrolled(1);
    module.model.setEnrolled(2);
    tsfinger::FPRecordList list;
    ASSERT_EQ(list.make(2, false), COSAPI_RET_OK);
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&list.list[0], 1), COSAPI_RET_OK);
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&list.list[1], 2), COSAPI_RET_OK);
    // Clearing here means the counts below see only the deletions.
    module.model.clearCommands();

    // Cut short, a deletion would leave unknown whether the template went.
    const tsfinger::Deadline tooSoon = tsfinger::Deadline::in(tsfinger::kExchangeTimeoutMs - 500);
    EXPECT_EQ(tsfinger::FingerDevice::deleteRecords(module.handle, list.list, 2, tooSoon), COSAPI_RET_DEV_TIMEOUT);
    EXPECT_EQ(module.model.count(modsim::cmd::DeleteRange), 0u);
    EXPECT_EQ(module.model.enrolledSlots(), (std::vector<unsigned>{1, 2}));

    // Without a deadline every slot goes, one command each.
    EXPECT_EQ(tsfinger::FingerDevice::deleteRecords(module.handle, list.list, 2, tsfinger::Deadline()), COSAPI_RET_OK);
    EXPECT_EQ(module.model.count(modsim::cmd::DeleteRange), 2u);
    EXPECT_TRUE(module.model.enrolledSlots().empty());
}

TEST(DeviceSteps, TheAbortAndTheListAreAskedOnlyWhileTheDeadlineLeavesTime)
{
    ModuleConnection module;
    module.model.setEnrolled(3);
    tsfinger::FPRecordList list;
    ASSERT_EQ(list.make(tsfinger::kMaxDeviceRecords, false), COSAPI_RET_OK);
    module.model.clearCommands();

    // Once the method's time is up, neither goes to the module.
    const tsfinger::Deadline passed = tsfinger::Deadline::in(0);
    // n goes in as the list's capacity and comes back as the number of records read, so it has to
    // be reset before the second read.
    uint64_t n = tsfinger::kMaxDeviceRecords;
    EXPECT_EQ(tsfinger::FingerDevice::abortOperation(module.handle, passed), COSAPI_RET_DEV_TIMEOUT);
    EXPECT_EQ(tsfinger::FingerDevice::readList(module.handle, list.list, &n, passed), COSAPI_RET_DEV_TIMEOUT);
    // Neither call sent any command at all, not even a partial exchange.
    EXPECT_TRUE(module.model.commandCodes().empty());

    // With time left both are made.
    const tsfinger::Deadline ample = tsfinger::Deadline::in(60 * 1000);
    EXPECT_EQ(tsfinger::FingerDevice::abortOperation(module.handle, ample), COSAPI_RET_OK);
    EXPECT_EQ(module.model.count(modsim::cmd::Abort), 1u);
    n = tsfinger::kMaxDeviceRecords;
    EXPECT_EQ(tsfinger::FingerDevice::readList(module.handle, list.list, &n, ample), COSAPI_RET_OK);
    // Only slot 3 is enrolled, so the read gives one record whose value is 3.
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(list.list[0].value, 3u);
}

TEST(DeviceSteps, TheModuleKeyDeletesEverySlotOfAList)
{
    // The module key's library call takes one slot at a time: deleting
    // several fingers (DeleteAllFingers) goes one call a slot.
    ScriptedKey<keysim::HidKeyDevice> key(COSTYPE_HID_FPMODULE_KEY);
    ASSERT_NE(key.handle, nullptr);
    tsfinger::FPRecordList list;
    ASSERT_EQ(list.make(2, false), COSAPI_RET_OK);
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&list.list[0], 5), COSAPI_RET_OK);
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&list.list[1], 6), COSAPI_RET_OK);
    EXPECT_EQ(tsfinger::FingerDevice::deleteRecords(key.handle, list.list, 2), COSAPI_RET_OK);
    // One command per slot, in the list's order, compared byte for byte.
    EXPECT_EQ(key.script.hexCommands(), (std::vector<std::string>{"FE73010600000105", "FE73010700000106"}));
}

TEST(DeviceSteps, AnExchangeUnderADeadlineHasTheSmallerLimitAndNoneOnceItHasPassed)
{
    using tsfinger::Deadline;
    constexpr uint64_t kHour = 3600000;
    struct Case {
        const char *what;
        Deadline deadline;
        uint64_t bound;
        bool made;
        uint64_t timeoutMs;  // of the block the call was given
    };
    // tighten only moves a deadline earlier. A missing deadline tightened by a passed one becomes
    // passed, and a passed deadline tightened by none stays passed.
    Deadline tightened;  // none, until a stop brings it forward
    tightened.tighten(Deadline::in(0));
    Deadline kept = Deadline::in(0);
    kept.tighten(Deadline());
    // With no deadline, the block carries the bound given (1000). With a far deadline it carries
    // kExchangeTimeoutMs. An hour's deadline less an hour leaves nothing, like the passed one, so
    // the call is skipped and DEV_TIMEOUT comes back.
    const Case cases[] = {
        {"no deadline", Deadline(), 1000, true, 1000},
        {"far off", Deadline::in(kHour), tsfinger::kExchangeTimeoutMs, true, tsfinger::kExchangeTimeoutMs},
        {"passed", Deadline::in(0), 1000, false, 0},
        {"less than what is left", Deadline::in(kHour).less(kHour), 1000, false, 0},
        {"brought forward", tightened, 1000, false, 0},
        {"never put back", kept, 1000, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool made = false;
        uint64_t timeoutMs = 0;
        const uint32_t rc = tsfinger::exchange(c.deadline, c.bound, [&](_deviceContext *block) {
            made = true;
            // A block with no valid time-out is recorded as 0, which is the value the skipped
            // cases also expect.
            timeoutMs = block->timeoutValid ? block->timeoutMs : 0;
            return COSAPI_RET_OK;
        });
        EXPECT_EQ(made, c.made);
        EXPECT_EQ(rc, c.made ? COSAPI_RET_OK : COSAPI_RET_DEV_TIMEOUT);
        EXPECT_EQ(timeoutMs, c.timeoutMs);
    }
    // A deadline nearer than the command's own limit shortens it.
    uint64_t timeoutMs = 0;
    // A two-hour bound under a one-hour deadline is cut to what is left. The timeout is checked to
    // be at most an hour, and more than half an hour to allow for the time already elapsed.
    tsfinger::exchange(Deadline::in(kHour), 2 * kHour, [&](_deviceContext *block) {
        timeoutMs = block->timeoutMs;
        return COSAPI_RET_OK;
    });
    EXPECT_LE(timeoutMs, kHour);
    EXPECT_GT(timeoutMs, kHour / 2);
}

TEST(DeviceSteps, TheDevicesChoiceBecomesTheWholeSlotRangeWhereItIsRefused)
{
    modsim::ModuleConfig cfg;
    // With base 2 and limit 40, the range the service sends is slots 2 to 39, so the limit itself
    // is excluded, as the loop below builds it.
    cfg.fpIndexBase = 2;
    cfg.fpIndexLimit = 40;
    ModuleConnection module(cfg);
    _COSAPI_DevInfo info;
    ASSERT_EQ(COSAPI_GetDeviceInfo(module.handle, nullptr, DEVINFO_FP_INDEX_BASE | DEVINFO_FP_INDEX_LIMIT, &info),
              COSAPI_RET_OK);
    _COSAPI_VerifyFPMessage *msg = nullptr;
    ASSERT_EQ(COSAPI_NewVerifyFPMessage(1, &msg), COSAPI_RET_OK);
    // A new verify message starts as VERIFY_BY_DEVICE, which is the choice this test needs.
    ASSERT_EQ(msg->type, VERIFY_BY_DEVICE);
    module.model.clearCommands();

    // A single VerifyRange command carries every slot of the module's range as the candidates.
    EXPECT_EQ(tsfinger::FingerThread::startVerify(module.handle, msg, info), COSAPI_RET_OK);
    ASSERT_EQ(module.model.count(modsim::cmd::VerifyRange), 1u);
    std::vector<unsigned> expected;
    for (unsigned s = 2; s < 40; ++s)
        expected.push_back(s);
    EXPECT_EQ(module.model.verifyCandidates(), expected);
    COSAPI_DeleteVerifyFPMessage(msg, 1);
}

TEST(DeviceSteps, FeaturesByModuleType)
{
    const uint8_t version[4] = {0, 0, 0, 8};
    tsfinger::_ts_features f;
    // set_features answers 0 on success and fills every flag according to the COS type.
    ASSERT_EQ(tsfinger::FingerDevice::set_features(COSTYPE_USBWBF_KEY, version, 4, &f), 0);
    EXPECT_EQ(
        (std::vector<int>{f.indexEnroll, f.verifyList, f.dataRecords, f.encryptedLink, f.sm2Check, f.validityProbe}),
        (std::vector<int>{0, 0, 1, 0, 0, 0}));
    ASSERT_EQ(tsfinger::FingerDevice::set_features(COSTYPE_HID_FP_MODULE, version, 4, &f), 0);
    EXPECT_EQ(
        (std::vector<int>{f.indexEnroll, f.verifyList, f.dataRecords, f.encryptedLink, f.sm2Check, f.validityProbe}),
        (std::vector<int>{1, 1, 0, 1, 1, 1}));
    // A version buffer shorter than 4 bytes is refused with ARGUMENTBAD. The cast is needed
    // because set_features returns an int.
    EXPECT_EQ(static_cast<uint32_t>(tsfinger::FingerDevice::set_features(COSTYPE_HID_FP_MODULE, version, 3, &f)),
              COSAPI_RET_ARGUMENTBAD);
}

// ---- Settings ----------------------------------------------------------------

std::map<std::string, std::string> g_env;
// Reads names from g_env, and any name missing from the map reads as unset (null).
const char *lookup(const char *name)
{
    auto it = g_env.find(name);
    return it == g_env.end() ? nullptr : it->second.c_str();
}

const char kKeyA[] = "a44ba1e287a546e5ca5a8f5321d486d4f58c7711c8a9ebdfb37d2d9c168d1183685394785820ca1a39590c539d1e78010"
                     "138ad44ade56d06555a650410762eec";

TEST(Settings, DefaultsAndWellFormedValues)
{
    // With nothing set, the defaults apply: the fixed record directory and a single default
    // genuine key.
    g_env.clear();
    tsfinger::ServiceSettings s;
    std::string error;
    ASSERT_TRUE(tsfinger::loadSettings(s, error, lookup)) << error;
    EXPECT_EQ(s.recordBaseDir, "/var/lib/deepin-authentication/modes/halcyq5/");
    ASSERT_EQ(s.genuineKeys.size(), 1u);
    EXPECT_EQ(s.genuineKeys[0], tsfinger::defaultGenuineKey());

    // The uppercase copy and the spaces around the comma are both accepted, and both entries parse
    // to the same key as the default. The record directory gets a trailing slash added.
    std::string upper = kKeyA;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    g_env = {{"TSFINGER_RECORD_DIR", "/tmp/records"},
             {"TSFINGER_GENUINE_SM2_PUBKEYS", std::string(kKeyA) + " , " + upper},
             {"COSAPI_FPMODULE_SM2_PUBKEY", kKeyA}};
    ASSERT_TRUE(tsfinger::loadSettings(s, error, lookup)) << error;
    EXPECT_EQ(s.recordBaseDir, "/tmp/records/");
    ASSERT_EQ(s.genuineKeys.size(), 2u);
    EXPECT_EQ(s.genuineKeys[0], s.genuineKeys[1]);
    EXPECT_EQ(s.genuineKeys[0], tsfinger::defaultGenuineKey());
}

TEST(Settings, MalformedValuesAreRefusedWithTheirName)
{
    // Changing the last digit keeps the value well-formed hex of the right length. Only the curve
    // check can refuse it.
    std::string notOnCurve = kKeyA;
    notOnCurve.back() = notOnCurve.back() == '0' ? '1' : '0';
    struct Case {
        const char *name;
        std::string value;
    };
    // The cases are a relative or empty directory, an empty key list, a key two digits short, a
    // trailing comma that leaves an empty entry, non-hex digits, a point off the curve, and a
    // module key with an extra "04" prefix.
    const Case cases[] = {
        {"TSFINGER_RECORD_DIR", "relative/dir"},
        {"TSFINGER_RECORD_DIR", ""},
        {"TSFINGER_GENUINE_SM2_PUBKEYS", ""},
        {"TSFINGER_GENUINE_SM2_PUBKEYS", std::string(kKeyA).substr(2)},
        {"TSFINGER_GENUINE_SM2_PUBKEYS", std::string(kKeyA) + ","},
        {"TSFINGER_GENUINE_SM2_PUBKEYS", "zz" + std::string(kKeyA).substr(2)},
        {"TSFINGER_GENUINE_SM2_PUBKEYS", notOnCurve},
        {"COSAPI_FPMODULE_SM2_PUBKEY", "04" + std::string(kKeyA)},
        {"COSAPI_FPMODULE_SM2_PUBKEY", notOnCurve},
    };
    for (const Case &c : cases) {
        // Each case is set on its own, so the refusal can come only from that variable, and the
        // error has to name it.
        g_env = {{c.name, c.value}};
        tsfinger::ServiceSettings s;
        std::string error;
        EXPECT_FALSE(tsfinger::loadSettings(s, error, lookup)) << c.name << "=" << c.value;
        EXPECT_NE(error.find(c.name), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace svctest
