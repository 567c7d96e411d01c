// A fingerprint module end to end through the flat interface, over the real
// transport of each family: enumeration, connection, session key, device
// information, enrollment, verification, listing, deletion, disconnection;
// and modules that misbehave on the way.
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "RoadTests.h"

namespace moduleroad {
namespace {

// A simulated module on one road and the caller's connection to it, closed
// at the end of the scope unless the test closed it to look at the result.
class OpenRoad {
public:
    OpenRoad(const RoadCase &road, std::initializer_list<unsigned> enrolled) : module_(road)
    {
        for (unsigned slot : enrolled)
            module_.model().setEnrolled(slot);
        useModuleKey(module_.model().publicKey());
    }
    ~OpenRoad()
    {
        if (handle_)
            COSAPI_DisConnect(handle_, ctx());
    }
    OpenRoad(const OpenRoad &) = delete;
    OpenRoad &operator=(const OpenRoad &) = delete;

    // Lists, picks and connects the module: the first steps of every
    // caller; then, unless told otherwise, hands the module the session key.
    ::testing::AssertionResult open(bool withSessionKey = true)
    {
        _COSAPI_ENUM_ELEMENT element;
        ::testing::AssertionResult found = module_.element(element);
        if (!found)
            return found;
        uint32_t rc = COSAPI_Connect(&element, ctx(), &handle_);
        if (rc != COSAPI_RET_OK || handle_ == nullptr)
            return ::testing::AssertionFailure() << "COSAPI_Connect answered 0x" << std::hex << rc;
        if (withSessionKey && (rc = COSAPI_SetCommCryptKey(handle_, ctx(), kSessionKey, sizeof kSessionKey)) != 0)
            return ::testing::AssertionFailure() << "COSAPI_SetCommCryptKey answered 0x" << std::hex << rc;
        return ::testing::AssertionSuccess();
    }
    uint32_t close()
    {
        const uint32_t rc = COSAPI_DisConnect(handle_, ctx());
        handle_ = nullptr;
        return rc;
    }
    // Points the library at another module key from now on.
    void useModuleKey(const modsim::Bytes &publicKey)
    {
        key_.reset();
        key_ = std::make_unique<ModuleKeySetting>(publicKey);
    }

    void *h() const { return handle_; }
    _deviceContext *ctx() { return module_.context(); }
    SimulatedModule &module() { return module_; }
    modsim::ModuleModel &model() { return module_.model(); }

private:
    SimulatedModule module_;
    NoUsbPauses noPauses_;
    std::unique_ptr<ModuleKeySetting> key_;
    void *handle_ = nullptr;
};

// Index in the module's log of the first command with this code, or -1.
int firstCommand(const std::vector<modsim::ReceivedCommand> &log, uint8_t c)
{
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].code == c)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------

TEST_P(ModuleRoadTest, EnrollVerifyListAndDeleteFromEnumerationToDisconnection)
{
    OpenRoad road(GetParam(), {3});
    ASSERT_TRUE(road.open(false));
    modsim::ModuleModel &model = road.model();
    void *h = road.h();
    _deviceContext *ctx = road.ctx();

    ASSERT_EQ(COSAPI_SetCommCryptKey(h, ctx, kSessionKey, sizeof kSessionKey), COSAPI_RET_OK);
    const auto channel = model.sessionChannel();
    ASSERT_TRUE(channel) << "the module did not take the session key";
    EXPECT_EQ(0, std::memcmp(channel->key.data(), kSessionKey, 16));

    // Device information as the service asks for it, plus the COS type.
    _COSAPI_DevInfo info;
    std::memset(&info, 0xA5, sizeof info);
    const uint32_t mask = DEVINFO_COS_TYPE | DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION | DEVINFO_FP_INDEX_LIMIT |
                          DEVINFO_FP_INDEX_BASE | DEVINFO_MAX_ENROLL_COUNT;
    ASSERT_EQ(COSAPI_GetDeviceInfo(h, ctx, mask, &info), COSAPI_RET_OK);
    const modsim::ModuleConfig cfg = model.config();
    EXPECT_EQ(info.cosType, GetParam().connectAs);
    EXPECT_EQ(0, std::memcmp(info.serialNumber, cfg.serialNumber.data(), 16));
    EXPECT_EQ(0, std::memcmp(info.serialNumber + 16, cfg.identification.data(), 16));
    const uint8_t version[4] = {uint8_t(cfg.version[0] + 1), cfg.version[1], cfg.version[2], cfg.version[3]};
    EXPECT_EQ(0, std::memcmp(info.cosVersion, version, 4));
    EXPECT_EQ(info.fpIndexLimit, cfg.fpIndexLimit);
    EXPECT_EQ(info.fpIndexBase, cfg.fpIndexBase);
    EXPECT_EQ(info.maxEnrollCount, cfg.maxEnrollCount);
    EXPECT_EQ(info.pinState, 0) << "fields not asked for stay cleared";

    // Enrollment into slot 5 with as many presses as the module asks for.
    ASSERT_EQ(COSAPI_AbortFP(h, ctx), COSAPI_RET_OK);
    model.queueGoodPresses(static_cast<unsigned>(info.maxEnrollCount));
    _COSAPI_EnrollFPMessage enroll;
    COSAPI_InitEnrollFPMessage(&enroll);
    COSAPI_InitFPRecord_Index(&enroll.record, 5);
    enroll.enrollCount = static_cast<uint64_t>(info.maxEnrollCount);
    ASSERT_EQ(COSAPI_EnrollFP(h, ctx, &enroll), COSAPI_RET_OK);
    EXPECT_EQ(model.enrollSlot(), 5);
    EXPECT_EQ(model.enrollPressesNeeded(), static_cast<unsigned>(info.maxEnrollCount));
    _COSAPI_FPRecord enrolled;
    COSAPI_InitFPRecord(&enrolled);
    std::vector<uint32_t> expectedEnroll;
    for (int i = 0; i < info.maxEnrollCount; ++i) {
        expectedEnroll.push_back(COSAPI_RET_DEV_FP_GOOG_FINGER);
        expectedEnroll.push_back(COSAPI_RET_DEV_FP_WAIT_FINGEROFF);
    }
    expectedEnroll.push_back(COSAPI_RET_OK);
    EXPECT_EQ(pollEnrollment(h, ctx, &enrolled), expectedEnroll);
    EXPECT_EQ(enrolled.type, FP_RECORD_INDEX);
    EXPECT_EQ(enrolled.value, 5u);
    EXPECT_TRUE(model.isEnrolled(5));

    // Verification against the caller's records, as the service runs it.
    ASSERT_EQ(COSAPI_AbortFP(h, ctx), COSAPI_RET_OK);
    model.queueVerifySteps({{code::VerifyWaiting}, {code::VerifyNoFinger}, {code::VerifyDone, 5, 80}});
    _COSAPI_FPRecord candidates[2] = {};
    COSAPI_InitFPRecord_Index(&candidates[0], 3);
    COSAPI_InitFPRecord_Index(&candidates[1], 5);
    _COSAPI_VerifyFPMessage verify;
    COSAPI_InitVerifyFPMessage(&verify);
    verify.type = VERIFY_BY_LIST;
    verify.records = candidates;
    verify.recordCount = 2;
    ASSERT_EQ(COSAPI_VerifyFP(h, ctx, &verify), COSAPI_RET_OK);
    EXPECT_EQ(model.verifyCandidates(), (std::vector<unsigned>{3, 5}));
    _COSAPI_VerifyFPResult result;
    COSAPI_InitVerifyFPResult(&result);
    uint64_t resultCount = 1;  // room for one result
    EXPECT_EQ(pollVerification(h, ctx, &result, &resultCount),
              (std::vector<uint32_t>{COSAPI_RET_DEV_WAITING, COSAPI_RET_DEV_FP_NO_FINGER, COSAPI_RET_OK}));
    EXPECT_EQ(resultCount, 1u);
    EXPECT_EQ(result.record.type, FP_RECORD_INDEX);
    EXPECT_EQ(result.record.value, 5u);
    EXPECT_EQ(result.score, 80);

    // Listing and deletion.
    EXPECT_EQ(listSlots(h, ctx), (std::vector<uint64_t>{3, 5}));
    _COSAPI_FPRecord gone{};
    COSAPI_InitFPRecord_Index(&gone, 5);
    ASSERT_EQ(COSAPI_DeleteFP(h, ctx, &gone, 1), COSAPI_RET_OK);
    EXPECT_FALSE(model.isEnrolled(5));
    EXPECT_TRUE(model.isEnrolled(3));
    EXPECT_EQ(listSlots(h, ctx), (std::vector<uint64_t>{3}));

    // The session key went out plain and SM2-encrypted (C1 | C3 | the 16
    // key bytes); everything after it travelled under the channel key.
    const auto log = model.commands();
    const int keyAt = firstCommand(log, cmd::SessionKey);
    ASSERT_GE(keyAt, 0);
    EXPECT_FALSE(log[keyAt].encrypted);
    EXPECT_EQ(log[keyAt].data.size(), 96u + sizeof kSessionKey);
    for (size_t i = static_cast<size_t>(keyAt) + 1; i < log.size(); ++i)
        EXPECT_TRUE(log[i].encrypted) << "command 0x" << std::hex << int(log[i].code) << " went out plain";

    EXPECT_EQ(road.close(), COSAPI_RET_OK);
}

// A deletion by list goes one command a slot. A record in it that names no
// slot the module can take (a slot beyond 16 bits, a record that is not an
// index) is refused before the first command, wherever it stands: nothing is
// deleted and the module hears nothing.
TEST_P(ModuleRoadTest, DeletionByListWithABadRecordAnywhereDeletesNothing)
{
    auto slot = [](uint64_t s) {
        _COSAPI_FPRecord r{};
        COSAPI_InitFPRecord_Index(&r, s);
        return r;
    };
    _COSAPI_FPRecord empty;
    COSAPI_InitFPRecord(&empty);
    struct Row {
        const char *name;
        std::vector<_COSAPI_FPRecord> list;
    };
    const Row rows[] = {
        {"slot beyond 16 bits first", {slot(70000), slot(1), slot(2)}},
        {"slot beyond 16 bits in the middle", {slot(1), slot(70000), slot(2)}},
        {"slot beyond 16 bits last", {slot(1), slot(2), slot(70000)}},
        {"record without a slot last", {slot(1), slot(2), empty}},
    };
    OpenRoad road(GetParam(), {1, 2});
    ASSERT_TRUE(road.open());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        road.model().clearCommands();
        EXPECT_EQ(COSAPI_DeleteFP(road.h(), road.ctx(), row.list.data(), row.list.size()), COSAPI_RET_ARGUMENTBAD);
        EXPECT_TRUE(road.model().commands().empty()) << "the module was sent a command";
        EXPECT_EQ(road.model().enrolledSlots(), (std::vector<unsigned>{1, 2}));
    }

    // Without the bad record the list deletes both slots.
    const _COSAPI_FPRecord good[] = {slot(1), slot(2)};
    EXPECT_EQ(COSAPI_DeleteFP(road.h(), road.ctx(), good, 2), COSAPI_RET_OK);
    EXPECT_TRUE(road.model().enrolledSlots().empty());
    EXPECT_EQ(road.close(), COSAPI_RET_OK);
}

// ---------------------------------------------------------------------------

// The module disappears or falls silent while the caller polls a
// verification: the poll fails with an error (no result, no hang), and so
// does the next one; the connection can still be closed.
TEST_P(HostileModuleTest, ModuleGoneDuringVerificationFailsThePoll)
{
    enum class Way { Unplugged, FailsEveryTransfer, FallsSilent };
    for (Way way : {Way::Unplugged, Way::FailsEveryTransfer, Way::FallsSilent}) {
        // The vendor-bulk and bulk-only transports read without a time
        // limit: a silent module there is not a case a poll can end.
        const modsim::ModuleLink link = GetParam().link;
        if (way == Way::FallsSilent && (link == modsim::ModuleLink::Wbf || link == modsim::ModuleLink::MassStorage))
            continue;
        SCOPED_TRACE(way == Way::Unplugged ? "unplugged" : way == Way::FallsSilent ? "silent" : "fails transfers");
        OpenRoad road(GetParam(), {2});
        ASSERT_TRUE(road.open());
        ASSERT_EQ(startVerificationByRange(road.h(), road.ctx(), 0, 10), COSAPI_RET_OK);

        _COSAPI_VerifyFPResult result;
        COSAPI_InitVerifyFPResult(&result);
        uint64_t count = 77;
        ASSERT_EQ(COSAPI_GetVerifyFPState(road.h(), road.ctx(), &result, &count), COSAPI_RET_DEV_WAITING);

        if (way == Way::Unplugged)
            road.module().unplug();
        else if (way == Way::FailsEveryTransfer)
            road.model().queueFault(Fault(FaultKind::Vanish, cmd::State));
        else
            road.model().queueFault(Fault(FaultKind::Silence, cmd::State), 2);
        road.model().queueVerifyMatch(2, 90);  // a match that must never reach the caller

        // The polls that meet the fault only: a silent line ends in this
        // time-out rather than a longer one (the calls before it keep the
        // road's, which a busy machine does not reach).
        if (road.ctx())
            road.ctx()->timeoutMs = 300;
        for (int poll = 0; poll < 2; ++poll) {
            const uint32_t rc = COSAPI_GetVerifyFPState(road.h(), road.ctx(), &result, &count);
            EXPECT_NE(rc, COSAPI_RET_OK) << "poll " << poll;
            EXPECT_NE(rc, COSAPI_RET_DEV_WAITING) << "poll " << poll;
            EXPECT_EQ(count, 77u) << "a failed poll reported a result count";
            EXPECT_EQ(result.record.type, FP_RECORD_EMPTY);
        }
        road.close();  // must return; its code is the transport's business
    }
}

// The module does not take the session key: the call fails and the channel
// stays plain, so the caller does not treat the connection as secured, and
// the module still answers plain commands. A second attempt with the right
// key then sets the channel up.
TEST_P(HostileModuleTest, RefusedSessionKeyLeavesTheChannelPlain)
{
    struct Way {
        const char *name;
        bool wrongModuleKey;  // the host encrypts under a key the module does not hold
        FaultKind fault;      // else: this fault spoils the module's answer
        uint32_t expected;
    };
    const Way ways[] = {
        {"host holds another module key", true, FaultKind::Resend, COSAPI_RET_DEV_FP_COMMON_ERROR},
        {"answer with a broken check value", false, FaultKind::BadCrc, COSAPI_RET_RECEIVE_DATA_INVALID},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        OpenRoad road(GetParam(), {4});
        ASSERT_TRUE(road.open(false));
        modsim::ModuleModel &model = road.model();

        if (way.wrongModuleKey)
            road.useModuleKey(modsim::Sm2KeyPair().publicKey());
        else
            model.queueFault(Fault(way.fault, cmd::SessionKey));
        EXPECT_EQ(COSAPI_SetCommCryptKey(road.h(), road.ctx(), kSessionKey, sizeof kSessionKey), way.expected);
        if (way.wrongModuleKey) {
            EXPECT_FALSE(model.sessionChannel());
        }

        model.clearCommands();
        EXPECT_EQ(listSlots(road.h(), road.ctx()), (std::vector<uint64_t>{4}));
        auto log = model.commands();
        ASSERT_FALSE(log.empty());
        EXPECT_FALSE(log.back().encrypted) << "the channel was taken as set up";

        road.useModuleKey(model.publicKey());
        ASSERT_EQ(COSAPI_SetCommCryptKey(road.h(), road.ctx(), kSessionKey, sizeof kSessionKey), COSAPI_RET_OK);
        model.clearCommands();
        EXPECT_EQ(listSlots(road.h(), road.ctx()), (std::vector<uint64_t>{4}));
        log = model.commands();
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(log.back().encrypted);
        EXPECT_EQ(road.close(), COSAPI_RET_OK);
    }
}

// A state answer that cannot be read (broken check value, a length larger
// than the bytes sent, a cut-off frame) fails that one poll without a
// result; the verification goes on and the next poll brings the match.
TEST_P(HostileModuleTest, UnreadablePollAnswerFailsOnlyThatPoll)
{
    const Fault faults[] = {
        Fault(FaultKind::BadCrc, cmd::State),
        Fault(FaultKind::LengthTooLarge, cmd::State, 40),
        Fault(FaultKind::Truncate, cmd::State, 3),
    };
    const char *names[] = {"broken check value", "length larger than the data", "cut-off frame"};
    for (size_t i = 0; i < sizeof faults / sizeof faults[0]; ++i) {
        SCOPED_TRACE(names[i]);
        OpenRoad road(GetParam(), {7});
        ASSERT_TRUE(road.open());
        ASSERT_EQ(startVerificationByRange(road.h(), road.ctx(), 0, 16), COSAPI_RET_OK);
        road.model().queueVerifySteps({{code::VerifyWaiting}, {code::VerifyWaiting}, {code::VerifyDone, 7, 61}});

        _COSAPI_VerifyFPResult result;
        COSAPI_InitVerifyFPResult(&result);
        uint64_t count = 77;
        ASSERT_EQ(COSAPI_GetVerifyFPState(road.h(), road.ctx(), &result, &count), COSAPI_RET_DEV_WAITING);
        road.model().queueFault(faults[i]);
        // The spoilt poll only: a frame that promises more bytes ends in this
        // time-out; the calls before and after it keep the road's, which a
        // busy machine does not reach.
        const uint64_t roadsTimeOut = road.ctx() ? road.ctx()->timeoutMs : 0;
        if (road.ctx())
            road.ctx()->timeoutMs = 300;
        const uint32_t spoilt = COSAPI_GetVerifyFPState(road.h(), road.ctx(), &result, &count);
        if (road.ctx())
            road.ctx()->timeoutMs = roadsTimeOut;
        EXPECT_NE(spoilt, COSAPI_RET_OK);
        EXPECT_NE(spoilt, COSAPI_RET_DEV_WAITING);
        EXPECT_EQ(count, 77u);
        EXPECT_EQ(result.record.type, FP_RECORD_EMPTY);

        EXPECT_EQ(COSAPI_GetVerifyFPState(road.h(), road.ctx(), &result, &count), COSAPI_RET_OK);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(result.record.value, 7u);
        EXPECT_EQ(result.score, 61);
        EXPECT_EQ(road.close(), COSAPI_RET_OK);
    }
}

// Once the session key is set, the module answers in the channel. Plain
// frames with a good check value that claim a match (the verification poll),
// a full slot table or device data are forged: the poll and the list fail
// and report nothing. A plain refusal without data stays a refusal, and the
// caller's next calls go on in the channel.
TEST_P(HostileModuleTest, ForgedPlainAnswersOnTheChannelAreRefused)
{
    OpenRoad road(GetParam(), {1});
    ASSERT_TRUE(road.open());
    modsim::ModuleModel &model = road.model();
    ASSERT_EQ(startVerificationByRange(road.h(), road.ctx(), 0, 16), COSAPI_RET_OK);

    // Success, slot 7, score 100, in plain.
    const modsim::Bytes forgedMatch = modsim::buildFrame(modsim::Bytes{0x00, 0x00, 0x07, 0x00, 0x64});
    const modsim::Bytes forgedDone = modsim::buildFrame(modsim::Bytes{code::VerifyDone, 0x00, 0x07, 0x00, 0x64});
    for (const modsim::Bytes &forged : {forgedMatch, forgedDone}) {
        model.queueFault(Fault(FaultKind::RawAnswer, cmd::State, 0, forged));
        _COSAPI_VerifyFPResult result;
        COSAPI_InitVerifyFPResult(&result);
        uint64_t count = 77;
        _COSAPI_GetFPStatusParam status{};
        EXPECT_EQ(COSAPI_GetVerifyFPStateEx(road.h(), road.ctx(), &status, &result, &count),
                  COSAPI_RET_RECEIVE_DATA_INVALID);
        EXPECT_EQ(count, 77u);
        EXPECT_EQ(result.record.type, FP_RECORD_EMPTY);
        EXPECT_EQ(result.score, 0);
    }

    // The module's own answer to the same poll, re-sent without the channel.
    model.queueVerifyMatch(7, 100);
    model.queueFault(Fault(FaultKind::PlainAnswer, cmd::State));
    _COSAPI_VerifyFPResult result;
    COSAPI_InitVerifyFPResult(&result);
    uint64_t count = 77;
    EXPECT_EQ(COSAPI_GetVerifyFPState(road.h(), road.ctx(), &result, &count), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(count, 77u);

    // A whole slot table in plain: the list is refused, not 256 slots.
    modsim::Bytes fullTable(33, 0xFF);
    fullTable[0] = code::Ok;
    model.queueFault(Fault(FaultKind::RawAnswer, cmd::IndexTable, 0, modsim::buildFrame(fullTable)));
    uint64_t slots = 0;
    EXPECT_EQ(COSAPI_GetFPList(road.h(), road.ctx(), nullptr, &slots), COSAPI_RET_RECEIVE_DATA_INVALID);

    // A bare plain success is the whole answer of an abort or a delete in
    // the channel: sent plain, it is forged as well, and the call fails.
    const modsim::Bytes bareSuccess = modsim::buildFrame(modsim::Bytes{code::Ok});
    struct BareCase {
        const char *name;
        uint8_t command;
        std::function<uint32_t()> call;
    } bare[] = {
        {"abort", cmd::Abort, [&] { return COSAPI_AbortFP(road.h(), road.ctx()); }},
        {"delete", cmd::DeleteRange,
         [&] {
             _COSAPI_FPRecord one{};
             COSAPI_InitFPRecord_Index(&one, 1);
             return COSAPI_DeleteFP(road.h(), road.ctx(), &one, 1);
         }},
    };
    for (const BareCase &c : bare) {
        SCOPED_TRACE(c.name);
        model.clearCommands();
        model.queueFault(Fault(FaultKind::RawAnswer, c.command, 0, bareSuccess));
        EXPECT_EQ(c.call(), COSAPI_RET_RECEIVE_DATA_INVALID);
        EXPECT_EQ(model.count(c.command), 1u) << "the forged answer went to another command";
    }

    // A plain refusal carries no data and is the module's word.
    model.queueFault(Fault(FaultKind::RawAnswer, cmd::Abort, 0, modsim::buildFrame(modsim::Bytes{code::Error})));
    EXPECT_EQ(COSAPI_AbortFP(road.h(), road.ctx()), COSAPI_RET_DEV_FP_COMMON_ERROR);

    model.clearCommands();
    EXPECT_EQ(listSlots(road.h(), road.ctx()), (std::vector<uint64_t>{1}));
    const auto log = model.commands();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().encrypted);
    EXPECT_EQ(road.close(), COSAPI_RET_OK);
}

// "Send again" answers to a state poll: the serial and mass-storage members
// repeat the poll themselves, the USB and WBF members hand the code to the
// caller, who polls again.
TEST_P(HostileModuleTest, SendAgainAnswersToAPoll)
{
    OpenRoad road(GetParam(), {9});
    ASSERT_TRUE(road.open());
    ASSERT_EQ(startVerificationByRange(road.h(), road.ctx(), 8, 2), COSAPI_RET_OK);
    road.model().queueVerifyMatch(9, 70);
    road.model().queueFault(Fault(FaultKind::Resend, cmd::State), 2);
    road.model().clearCommands();

    _COSAPI_VerifyFPResult result;
    COSAPI_InitVerifyFPResult(&result);
    uint64_t count = 1;
    std::vector<uint32_t> expected;
    if (!GetParam().pollRepeatsResend)
        expected = {COSAPI_RET_DEV_NEED_RESEND, COSAPI_RET_DEV_NEED_RESEND};
    expected.push_back(COSAPI_RET_OK);
    std::vector<uint32_t> codes;
    for (int poll = 0; poll < 5; ++poll) {
        codes.push_back(COSAPI_GetVerifyFPState(road.h(), road.ctx(), &result, &count));
        if (codes.back() != COSAPI_RET_DEV_NEED_RESEND)
            break;
    }
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(road.model().count(cmd::State), 3u);
    EXPECT_EQ(result.record.value, 9u);
    EXPECT_EQ(result.score, 70);
    EXPECT_EQ(road.close(), COSAPI_RET_OK);
}

}  // namespace moduleroad
