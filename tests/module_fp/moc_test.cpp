// Match-on-chip fingerprint operations of every module family against the
// simulated module: enrollment and verification polled to their end, the
// slot list, deletion, abort, calibration, and hostile answers.
#include "ModuleRig.h"

#include <cstring>

using namespace modfp;
using modsim::Bytes;
namespace cmd = modsim::cmd;
namespace code = modsim::code;

namespace {

// Each test gets a fresh rig of its family, with list verification allowed unless a test clears
// the flag. Only the four match-on-chip families run this suite.
class MocFamily : public ::testing::TestWithParam<Family> {
protected:
    MocFamily() : rig(GetParam()) { rig.feature.verifyListEnabled = 1; }
    FPAPI_SModuleBase &fp() { return rig.fp(); }
    modsim::ModuleModel &model() { return rig.model(); }
    void *h() { return rig.handle; }
    // The mass-storage family differs from the others in several tests, which branch on this.
    bool bholm() const { return GetParam() == Family::BHolm; }

    _COSAPI_EnrollFPMessage enrollMessage(uint64_t slot, uint64_t presses)
    {
        _COSAPI_EnrollFPMessage m{};
        m.record = indexRecord(slot);
        m.enrollCount = presses;
        return m;
    }

    // Polls until the module reports something other than progress.
    std::vector<uint32_t> pollEnroll(_COSAPI_FPRecord *newFP)
    {
        std::vector<uint32_t> codes;
        for (int i = 0; i < 50; i++) {
            const uint32_t rv = fp().getEnrollFPState(h(), nullptr, nullptr, newFP);
            codes.push_back(rv);
            if (rv != COSAPI_RET_DEV_WAITING && rv != COSAPI_RET_DEV_FP_GOOG_FINGER &&
                rv != COSAPI_RET_DEV_FP_WAIT_FINGEROFF && rv != COSAPI_RET_DEV_FP_BAD_IMAGE &&
                rv != COSAPI_RET_DEV_FP_REDUNDANT)
                break;
        }
        return codes;
    }

    ModuleRig rig;
};

TEST_P(MocFamily, EnrollmentPolledThroughScriptedPresses)
{
    // Makes sure no earlier activity is left running before the enrollment starts.
    ASSERT_EQ(fp().abortFP(h(), nullptr), COSAPI_RET_OK);
    _COSAPI_EnrollFPMessage m = enrollMessage(5, 3);
    ASSERT_EQ(fp().enrollFP(h(), nullptr, &m), COSAPI_RET_OK);
    // One poll per scripted step, eight in all; the ninth poll, after the script is used up, ends
    // with OK and reports the new slot.
    model().queueEnrollSteps({{code::EnrollWaiting},
                              {code::GoodFinger},
                              {code::FingerOff},
                              {code::BadImage},
                              {code::Redundant},
                              {code::GoodFinger},
                              {code::FingerOff},
                              {code::GoodFinger}});
    _COSAPI_FPRecord newFP{};
    const std::vector<uint32_t> codes = pollEnroll(&newFP);
    const std::vector<uint32_t> expected = {
        COSAPI_RET_DEV_WAITING,           COSAPI_RET_DEV_FP_GOOG_FINGER, COSAPI_RET_DEV_FP_WAIT_FINGEROFF,
        COSAPI_RET_DEV_FP_BAD_IMAGE,      COSAPI_RET_DEV_FP_REDUNDANT,   COSAPI_RET_DEV_FP_GOOG_FINGER,
        COSAPI_RET_DEV_FP_WAIT_FINGEROFF, COSAPI_RET_DEV_FP_GOOG_FINGER, COSAPI_RET_OK};
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(newFP.type, FP_RECORD_INDEX);
    EXPECT_EQ(newFP.value, 5u);
    EXPECT_TRUE(model().isEnrolled(5));
    const auto enrolls = rig.received(cmd::Enroll);
    ASSERT_EQ(enrolls.size(), 1u);
    // Slot 5 as a high and a low byte (0x00 0x05), then 3 presses in one byte, then a zero byte
    // and a zero option byte.
    EXPECT_EQ(enrolls[0].data, (Bytes{0x00, 0x05, 0x03, 0x00, 0x00}));
}

TEST_P(MocFamily, EnrollmentRequestCarriesSlotPressesAndOptionBits)
{
    // Slot 0x0123 travels as 0x01 0x23, and 300 presses (0x12C) as their low byte 0x2C. The last
    // byte reads 0x05, bits 0 and 2, matching the two set options 0 and 2.
    _COSAPI_EnrollFPMessage m = enrollMessage(0x0123, 300);
    m.options[0] = 1;
    m.options[2] = 7;
    fp().enrollFP(h(), nullptr, &m);  // the module refuses the slot; the request is what counts
    const auto enrolls = rig.received(cmd::Enroll);
    ASSERT_EQ(enrolls.size(), 1u);
    EXPECT_EQ(enrolls[0].data, (Bytes{0x01, 0x23, 0x2C, 0x00, 0x05}));
}

// Each malformed argument is refused with ARGUMENTBAD, and the empty command log shows nothing
// reached the module. The cases are a data record, verification by device, a range starting at a
// data record, a list of two with null records, an unknown type, and null counts.
TEST_P(MocFamily, RefusedArgumentsSendNothing)
{
    _COSAPI_EnrollFPMessage dataRecord = enrollMessage(1, 3);
    dataRecord.record.type = FP_RECORD_DATA;
    _COSAPI_VerifyFPMessage byDevice{};
    byDevice.type = VERIFY_BY_DEVICE;
    _COSAPI_VerifyFPMessage badRange{};
    badRange.type = VERIFY_BY_RANGE;
    badRange.startRecord.type = FP_RECORD_DATA;
    _COSAPI_VerifyFPMessage nullList{};
    nullList.type = VERIFY_BY_LIST;
    nullList.recordCount = 2;
    _COSAPI_VerifyFPMessage unknown{};
    unknown.type = 7;

    EXPECT_EQ(fp().enrollFP(h(), nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(fp().enrollFP(h(), nullptr, &dataRecord), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(fp().verifyFP(h(), nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(fp().verifyFP(h(), nullptr, &byDevice), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(fp().verifyFP(h(), nullptr, &badRange), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(fp().verifyFP(h(), nullptr, &nullList), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(fp().verifyFP(h(), nullptr, &unknown), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(fp().getVerifyFPState(h(), nullptr, nullptr, nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(fp().getFPList(h(), nullptr, nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_TRUE(model().commands().empty());
}

// An object on a null sender answers BASEAPI_INVALID even to null arguments, and an object without
// a parser answers RECVPARSER_INVALID likewise, so both checks come before argument checks. The
// default case covers BHolm.
TEST_P(MocFamily, MissingSenderOrParserFailsBeforeArguments)
{
    // The mass-storage class is built on the same base; one null-sender
    // object per family shows the order of the checks.
    std::unique_ptr<FPAPI_SModuleBase> orphan;
    switch (GetParam()) {
    case Family::SerialMoc:
        orphan.reset(new FPAPI_SerialMOCFPModule(nullptr));
        break;
    case Family::UsbMoc:
        orphan.reset(new FPAPI_USBMOCFPModule(nullptr));
        break;
    case Family::WbfMoc:
        orphan.reset(new FPAPI_WBFMOCFPModule(nullptr));
        break;
    default:
        orphan.reset(new FPAPI_BHolmModule(nullptr));
        break;
    }
    uint64_t n = 0;
    EXPECT_EQ(orphan->enrollFP(h(), nullptr, nullptr), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(orphan->getFPList(h(), nullptr, nullptr, &n), COSAPI_RET_BASEAPI_INVALID);
    EXPECT_EQ(orphan->abortFP(h(), nullptr), COSAPI_RET_BASEAPI_INVALID);

    // Set to null after the delete so that the object holds no pointer to freed memory.
    delete fp().recvParser;
    fp().recvParser = nullptr;
    EXPECT_EQ(fp().verifyFP(h(), nullptr, nullptr), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(fp().getVerifyFPState(h(), nullptr, nullptr, nullptr, nullptr), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_EQ(fp().deleteFP(h(), nullptr, nullptr, 0), COSAPI_RET_RECVPARSER_INVALID);
    EXPECT_TRUE(model().commands().empty());
}

TEST_P(MocFamily, FailedEnrollmentCommandAndTheSlotReportedLater)
{
    _COSAPI_EnrollFPMessage first = enrollMessage(5, 1);
    ASSERT_EQ(fp().enrollFP(h(), nullptr, &first), COSAPI_RET_OK);
    _COSAPI_EnrollFPMessage second = enrollMessage(7, 1);
    // While the first enrollment runs, a second enrollFP gets DEV_STATE_INVALID.
    EXPECT_EQ(fp().enrollFP(h(), nullptr, &second), COSAPI_RET_DEV_STATE_INVALID);  // one enrollment at a time
    model().queueEnrollSteps({{code::GoodFinger}});
    _COSAPI_FPRecord newFP{};
    // Only the last polled code is checked; the expected slot is 5 on the three other families and
    // 7, the refused request's slot, on mass storage.
    EXPECT_EQ(pollEnroll(&newFP).back(), COSAPI_RET_OK);
    // The mass-storage class takes the slot before sending.
    EXPECT_EQ(newFP.value, bholm() ? 7u : 5u);
}

TEST_P(MocFamily, VerificationByRangePolledToAMatch)
{
    model().setEnrolled(3);
    model().setEnrolled(9);
    _COSAPI_VerifyFPMessage m{};
    m.type = VERIFY_BY_RANGE;
    m.startRecord = indexRecord(2);
    // 0x10003 goes out as 0x00 0x03, and start slot 2 as 0x00 0x02.
    m.searchCount = 0x10003;  // only the low 16 bits travel
    ASSERT_EQ(fp().verifyFP(h(), nullptr, &m), COSAPI_RET_OK);
    EXPECT_EQ(rig.received(cmd::VerifyRange).at(0).data, (Bytes{0x00, 0x02, 0x00, 0x03}));

    // No-finger leaves count at its value of 4. The Done step with slot -1 and score 80 comes back
    // as slot 3, the enrolled slot, and only results[0] is filled.
    model().queueVerifySteps({{code::VerifyWaiting}, {code::VerifyNoFinger}, {code::VerifyDone, -1, 80}});
    _COSAPI_VerifyFPResult results[4] = {};
    uint64_t count = 4;
    EXPECT_EQ(fp().getVerifyFPState(h(), nullptr, nullptr, results, &count), COSAPI_RET_DEV_WAITING);
    EXPECT_EQ(fp().getVerifyFPState(h(), nullptr, nullptr, results, &count), COSAPI_RET_DEV_FP_NO_FINGER);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(fp().getVerifyFPState(h(), nullptr, nullptr, results, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(results[0].record.type, FP_RECORD_INDEX);
    EXPECT_EQ(results[0].record.value, 3u);
    EXPECT_EQ(results[0].score, 80);
    EXPECT_EQ(results[1].record.type, FP_RECORD_EMPTY);
}

TEST_P(MocFamily, VerificationByListSendsOneBytePerSlot)
{
    model().setEnrolled(9);
    model().setEnrolled(3);
    _COSAPI_FPRecord slots[2] = {indexRecord(9), indexRecord(3)};
    _COSAPI_VerifyFPMessage m{};
    m.type = VERIFY_BY_LIST;
    m.records = slots;
    m.recordCount = 2;
    ASSERT_EQ(fp().verifyFP(h(), nullptr, &m), COSAPI_RET_OK);
    // One byte per slot, in the caller's order: 9, then 3.
    EXPECT_EQ(rig.received(cmd::VerifyList).at(0).data, (Bytes{0x09, 0x03}));

    model().queueVerifyNoMatch();
    uint64_t count = 0;
    // A no-match ends the poll with COMMON_ERROR, not OK with a count of zero.
    EXPECT_EQ(fp().getVerifyFPState(h(), nullptr, nullptr, nullptr, &count), COSAPI_RET_DEV_FP_COMMON_ERROR);

    ASSERT_EQ(fp().verifyFP(h(), nullptr, &m), COSAPI_RET_OK);
    model().queueVerifyMatch(-1, 0x1234);
    EXPECT_EQ(fp().getVerifyFPState(h(), nullptr, nullptr, nullptr, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 1u);  // reported also without a results array

    m.recordCount = 0;  // no slot at all: the command still goes, without data
    ASSERT_EQ(fp().verifyFP(h(), nullptr, &m), COSAPI_RET_OK);
    EXPECT_TRUE(rig.received(cmd::VerifyList).back().data.empty());

    _COSAPI_FPRecord mixed[2] = {indexRecord(1), {}};
    mixed[1].type = FP_RECORD_DATA;
    m.records = mixed;
    m.recordCount = 2;
    // Clearing the log first lets the empty check below show that the mixed list was refused
    // before any command.
    model().clearCommands();
    EXPECT_EQ(fp().verifyFP(h(), nullptr, &m), COSAPI_RET_ARGUMENTBAD);
    EXPECT_TRUE(model().commands().empty());
}

// Values that do not fit their field are refused rather than cut down. 0x10005 and 0x10003 do not
// fit two bytes, and 0x103 does not fit the one-byte list entry; cut down they would alias slots
// 5, 3 and 3.
TEST_P(MocFamily, SlotsThatDoNotFitTheirFieldAreRefusedNotWrapped)
{
    model().setEnrolled(3);
    model().setEnrolled(5);
    _COSAPI_EnrollFPMessage enroll = enrollMessage(0x10005, 1);
    EXPECT_EQ(fp().enrollFP(h(), nullptr, &enroll), COSAPI_RET_ARGUMENTBAD);
    _COSAPI_VerifyFPMessage range{};
    range.type = VERIFY_BY_RANGE;
    range.startRecord = indexRecord(0x10003);
    range.searchCount = 1;
    EXPECT_EQ(fp().verifyFP(h(), nullptr, &range), COSAPI_RET_ARGUMENTBAD);
    _COSAPI_FPRecord listed[2] = {indexRecord(4), indexRecord(0x103)};
    _COSAPI_VerifyFPMessage byList{};
    byList.type = VERIFY_BY_LIST;
    byList.records = listed;
    byList.recordCount = 2;
    EXPECT_EQ(fp().verifyFP(h(), nullptr, &byList), COSAPI_RET_ARGUMENTBAD);
    EXPECT_TRUE(model().commands().empty());

    _COSAPI_FPRecord doomed[2] = {indexRecord(3), indexRecord(0x10005)};
    // The whole list is refused before slot 3, which fits, is deleted.
    EXPECT_EQ(fp().deleteFP(h(), nullptr, doomed, 2), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{3, 5}));
    EXPECT_TRUE(model().commands().empty());
}

// With the flag clear, the three other families refuse with NOT_SUPPORTED and send nothing, and
// still do so with null records. The mass-storage class does not read the flag and sends the
// command.
TEST_P(MocFamily, VerificationByListNeedsTheFeatureExceptOnMassStorage)
{
    rig.feature.verifyListEnabled = 0;
    _COSAPI_FPRecord slots[1] = {indexRecord(4)};
    _COSAPI_VerifyFPMessage m{};
    m.type = VERIFY_BY_LIST;
    m.records = slots;
    m.recordCount = 1;
    const uint32_t rv = fp().verifyFP(h(), nullptr, &m);
    if (bholm()) {
        EXPECT_EQ(rv, COSAPI_RET_OK);
        EXPECT_EQ(rig.received(cmd::VerifyList).size(), 1u);
    } else {
        EXPECT_EQ(rv, COSAPI_RET_NOT_SUPPORTED);
        EXPECT_TRUE(model().commands().empty());
        m.records = nullptr;  // refused before the records are looked at
        EXPECT_EQ(fp().verifyFP(h(), nullptr, &m), COSAPI_RET_NOT_SUPPORTED);
    }
}

// With count 0 and an array given, the call answers BUFFER_TOO_SMALL, sets count to the 1 needed,
// and sends no poll, so the queued match waits. The second call then has count 1 and gets slot 3,
// score 50.
TEST_P(MocFamily, ResultsArrayWithoutRoomIsRefusedBeforeThePoll)
{
    model().setEnrolled(3);
    _COSAPI_VerifyFPMessage m{};
    m.type = VERIFY_BY_RANGE;
    m.startRecord = indexRecord(0);
    m.searchCount = 10;
    ASSERT_EQ(fp().verifyFP(h(), nullptr, &m), COSAPI_RET_OK);
    model().queueVerifyMatch(3, 50);
    model().clearCommands();

    _COSAPI_VerifyFPResult result{};
    uint64_t count = 0;
    EXPECT_EQ(fp().getVerifyFPState(h(), nullptr, nullptr, &result, &count), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(result.record.type, FP_RECORD_EMPTY);
    EXPECT_TRUE(model().commands().empty());  // the match is still waiting in the module
    EXPECT_EQ(fp().getVerifyFPState(h(), nullptr, nullptr, &result, &count), COSAPI_RET_OK);
    EXPECT_EQ(result.record.value, 3u);
    EXPECT_EQ(result.score, 50);
}

struct VerifyAnswerCase {
    const char *name;
    // The first byte is the confirmation code; slot and score are the expected results when
    // expected is OK.
    Bytes payload;  // confirmation code and data of the state answer
    uint32_t expected;
    uint64_t slot;
    int32_t score;
};

TEST_P(MocFamily, VerificationAnswersOfEveryLength)
{
    // The data needs four bytes: a two-byte slot, high byte first, then a two-byte score. 0x00
    // 0x1F gives 31 and 0x00 0x64 gives 100; 0x0102 and 0xFFFF come through as 258 and 65535, and
    // the trailing bytes are ignored.
    const VerifyAnswerCase cases[] = {
        {"no data", {0x00}, COSAPI_RET_RECEIVE_DATA_INVALID, 0, 0},
        {"three bytes", {0x00, 0x00, 0x1F, 0x00}, COSAPI_RET_RECEIVE_DATA_INVALID, 0, 0},
        {"four bytes", {0x00, 0x00, 0x1F, 0x00, 0x64}, COSAPI_RET_OK, 31, 100},
        {"longer", {0xD1, 0x01, 0x02, 0xFF, 0xFF, 0xAA, 0xBB}, COSAPI_RET_OK, 0x102, 0xFFFF},
        {"still waiting", {0xD0}, COSAPI_RET_DEV_WAITING, 0, 0},
        {"unknown code", {0x77, 0, 1, 0, 1}, COSAPI_RET_UNKOWN, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        model().queueCommandReply(cmd::State, c.payload);
        _COSAPI_VerifyFPResult r{};
        // -7 marks an untouched result: every non-OK case must leave it, and the record type, as
        // they were.
        r.score = -7;
        uint64_t count = 1;
        EXPECT_EQ(fp().getVerifyFPState(h(), nullptr, nullptr, &r, &count), c.expected);
        if (c.expected == COSAPI_RET_OK) {
            EXPECT_EQ(r.record.value, c.slot);
            EXPECT_EQ(r.score, c.score);
        } else {
            EXPECT_EQ(r.record.type, FP_RECORD_EMPTY);
            EXPECT_EQ(r.score, -7);
        }
    }
}

TEST_P(MocFamily, ListOfOccupiedSlotsInAscendingOrder)
{
    // Enrolled out of order; the list comes back ascending, with 255 being the last bit of the
    // 32-byte table.
    for (unsigned s : {255u, 8u, 0u, 7u})
        model().setEnrolled(s);
    uint64_t count = 0;
    ASSERT_EQ(fp().getFPList(h(), nullptr, nullptr, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 4u);

    _COSAPI_FPRecord list[6] = {};
    count = 2;
    // Room for 2 but 4 occupied: count becomes the 4 needed, and the list is left untouched.
    EXPECT_EQ(fp().getFPList(h(), nullptr, list, &count), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(list[0].type, FP_RECORD_EMPTY);

    count = 6;
    ASSERT_EQ(fp().getFPList(h(), nullptr, list, &count), COSAPI_RET_OK);
    ASSERT_EQ(count, 4u);
    const uint64_t expected[] = {0, 7, 8, 255};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(list[i].type, FP_RECORD_INDEX);
        EXPECT_EQ(list[i].value, expected[i]);
    }
    // Entries past the count stay empty.
    EXPECT_EQ(list[4].type, FP_RECORD_EMPTY);
}

TEST_P(MocFamily, BitmapAnswersShorterThan32BytesAreRefused)
{
    model().setEnrolled(1);
    model().setEnrolled(250);
    for (size_t len : {size_t(0), size_t(1), size_t(31)}) {
        SCOPED_TRACE(len);
        // Lengths 0, 1 and 31 are each refused; count and list keep their values.
        model().setBitmapLength(len);
        _COSAPI_FPRecord list[4] = {};
        uint64_t count = 4;
        EXPECT_EQ(fp().getFPList(h(), nullptr, list, &count), COSAPI_RET_RECEIVE_DATA_INVALID);
        EXPECT_EQ(count, 4u);
        EXPECT_EQ(list[0].type, FP_RECORD_EMPTY);
    }
    // Bytes after the 32nd do not count as slots.
    Bytes longer(1 + 40, 0xFF);
    longer[0] = 0x00;
    std::fill(longer.begin() + 1, longer.begin() + 33, 0);
    longer[1] = 0x02;
    model().queueCommandReply(cmd::IndexTable, longer);
    uint64_t count = 0;
    EXPECT_EQ(fp().getFPList(h(), nullptr, nullptr, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 1u);
}

TEST_P(MocFamily, DeletionBySlotAllAtOnceAndStoppingAtARefusedSlot)
{
    for (unsigned s : {1u, 3u, 4u})
        model().setEnrolled(s);

    _COSAPI_FPRecord none[1] = {};
    // A count of 0 is OK without any command, even with a list given.
    EXPECT_EQ(fp().deleteFP(h(), nullptr, none, 0), COSAPI_RET_OK);
    EXPECT_TRUE(model().commands().empty());

    // A record that is no index refuses the whole list before any command.
    _COSAPI_FPRecord two[2] = {indexRecord(3), {}};
    two[1].type = FP_RECORD_DATA;
    EXPECT_EQ(fp().deleteFP(h(), nullptr, two, 2), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{1, 3, 4}));
    EXPECT_TRUE(model().commands().empty());

    _COSAPI_FPRecord three[1] = {indexRecord(3)};
    EXPECT_EQ(fp().deleteFP(h(), nullptr, three, 1), COSAPI_RET_OK);
    EXPECT_EQ(model().enrolledSlots(), (std::vector<unsigned>{1, 4}));
    ASSERT_EQ(rig.received(cmd::DeleteRange).size(), 1u);
    // A single slot goes as a range: start 0x00 0x03, count 0x00 0x01.
    EXPECT_EQ(rig.received(cmd::DeleteRange)[0].data, (Bytes{0x00, 0x03, 0x00, 0x01}));

    // A refused slot ends the loop with the module's code.
    _COSAPI_FPRecord bad[2] = {indexRecord(300), indexRecord(4)};
    EXPECT_EQ(fp().deleteFP(h(), nullptr, bad, 2), COSAPI_RET_DEV_FP_COMMON_ERROR);
    EXPECT_TRUE(model().isEnrolled(4));

    // A null list deletes everything with one DeleteAll; the count of 5 is not used.
    EXPECT_EQ(fp().deleteFP(h(), nullptr, nullptr, 5), COSAPI_RET_OK);
    EXPECT_TRUE(model().enrolledSlots().empty());
    EXPECT_EQ(model().count(cmd::DeleteAll), 1u);
}

TEST_P(MocFamily, AbortStopsARunningVerificationAndCalibrationPerFamily)
{
    _COSAPI_VerifyFPMessage m{};
    m.type = VERIFY_BY_RANGE;
    m.startRecord = indexRecord(0);
    m.searchCount = 1;
    ASSERT_EQ(fp().verifyFP(h(), nullptr, &m), COSAPI_RET_OK);
    EXPECT_EQ(fp().abortFP(h(), nullptr), COSAPI_RET_OK);
    EXPECT_EQ(model().activity(), modsim::ModuleModel::Activity::Idle);
    uint64_t count = 0;
    // After the abort, a poll has no verification to ask about and answers DEV_STATE_INVALID.
    EXPECT_EQ(fp().getVerifyFPState(h(), nullptr, nullptr, nullptr, &count), COSAPI_RET_DEV_STATE_INVALID);

    if (bholm()) {
        model().clearCommands();
        // Mass storage refuses calibration without sending a command; the other families run one
        // calibration in the model.
        EXPECT_EQ(fp().calibrateFP(h(), nullptr), COSAPI_RET_NOT_SUPPORTED);
        EXPECT_TRUE(model().commands().empty());
    } else {
        EXPECT_EQ(fp().calibrateFP(h(), nullptr), COSAPI_RET_OK);
        EXPECT_EQ(model().calibrations(), 1u);
    }
}

TEST_P(MocFamily, SystemParametersOfLongAndShortAnswers)
{
    modsim::ModuleConfig c = model().config();
    // Two extra bytes after the parameters are accepted and ignored.
    c.sysParamExtra = {0xEE, 0xEE};
    model().setConfig(c);
    _AutoModuleSysParam p;
    memset(&p, 0xCC, sizeof p);
    ASSERT_EQ(fp().readSysPara(h(), nullptr, &p), COSAPI_RET_OK);
    EXPECT_EQ(0, memcmp(p.serialNumber, c.serialNumber.data(), 16));
    EXPECT_EQ(0, memcmp(p.identification, c.identification.data(), 16));
    EXPECT_EQ(p.fpIndexLimit, c.fpIndexLimit);

    // One byte short of the full parameters: refused, and q keeps its 0xCC fill.
    model().queueCommandReply(cmd::SysParam, Bytes(38, 0x00));  // code and 37 bytes
    _AutoModuleSysParam q;
    memset(&q, 0xCC, sizeof q);
    EXPECT_EQ(fp().readSysPara(h(), nullptr, &q), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(q.fpIndexBase, 0xCC);
    EXPECT_EQ(fp().readSysPara(h(), nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
}

INSTANTIATE_TEST_SUITE_P(Families, MocFamily,
                         ::testing::Values(Family::SerialMoc, Family::UsbMoc, Family::WbfMoc, Family::BHolm),
                         [](const ::testing::TestParamInfo<Family> &i) { return familyName(i.param); });

// ---- Repeats and time-outs that belong to one family ------------------------

TEST(MocRepeats, StatePollsRepeatWhileTheModuleAsksAgain)
{
    struct Case {
        Family family;
        // Both 0xFF answers queued and polls seen count commands.
        unsigned resends;  // 0xFF answers queued
        uint32_t expected;
        size_t polls;  // state commands the module saw
    };
    // Mass storage repeats the poll while the module asks again. With 3 asks, the fourth poll gets
    // the state; with 11, it gives up after 11 polls. The serial sender also stops at 11, while
    // USB and WBF return NEED_RESEND after one poll.
    const Case cases[] = {
        {Family::BHolm, 3, COSAPI_RET_DEV_WAITING, 4},           {Family::BHolm, 11, COSAPI_RET_DEV_NEED_RESEND, 11},
        {Family::SerialMoc, 11, COSAPI_RET_DEV_NEED_RESEND, 11},  // the sender repeats
        {Family::UsbMoc, 1, COSAPI_RET_DEV_NEED_RESEND, 1},      {Family::WbfMoc, 1, COSAPI_RET_DEV_NEED_RESEND, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(familyName(c.family) + " " + std::to_string(c.resends));
        ModuleRig rig(c.family);
        _COSAPI_EnrollFPMessage m{};
        m.record = indexRecord(2);
        m.enrollCount = 2;
        ASSERT_EQ(rig.fp().enrollFP(rig.handle, nullptr, &m), COSAPI_RET_OK);
        rig.model().queueFault({modsim::FaultKind::Resend, cmd::State}, c.resends);
        EXPECT_EQ(rig.fp().getEnrollFPState(rig.handle, nullptr, nullptr, nullptr), c.expected);
        EXPECT_EQ(rig.received(cmd::State).size(), c.polls);
    }
}

// Only the abort runs here, and its resend answer is returned after a single Abort command,
// without a repeat.
TEST(MocRepeats, MassStorageRepeatsOnlyThePolls)
{
    ModuleRig rig(Family::BHolm);
    rig.model().queueFault({modsim::FaultKind::Resend, cmd::Calibrate});
    rig.model().queueFault({modsim::FaultKind::Resend, cmd::Abort});
    EXPECT_EQ(rig.fp().abortFP(rig.handle, nullptr), COSAPI_RET_DEV_NEED_RESEND);
    EXPECT_EQ(rig.model().count(cmd::Abort), 1u);
}

TEST(MocTimeouts, UsbVerificationPollAndAbortWaitLimitedTimes)
{
    ModuleRig rig(Family::UsbMoc);
    // timeoutMs is the value every transfer of the step must carry in its block.
    struct Step {
        const char *name;
        std::function<uint32_t()> run;
        uint64_t timeoutMs;
    };
    uint64_t count = 0;
    _deviceContext bounded{};
    bounded.timeoutValid = 1;
    // 3000 ms is what the unbounded exchanges must take over, and what the poll and the abort must
    // not take.
    bounded.timeoutMs = 3000;
    const Step steps[] = {
        {"abort", [&] { return rig.fp().abortFP(rig.handle, nullptr); }, 100},
        {"verify poll", [&] { return rig.fp().getVerifyFPState(rig.handle, nullptr, nullptr, nullptr, &count); }, 900},
        {"enroll poll", [&] { return rig.fp().getEnrollFPState(rig.handle, nullptr, nullptr, nullptr); }, 0},
        {"calibrate", [&] { return rig.fp().calibrateFP(rig.handle, nullptr); }, 0},
        // A caller's block bounds the exchanges that have no limit of their
        // own; the poll and the abort keep theirs.
        {"enroll poll in a bounded block",
         [&] { return rig.fp().getEnrollFPState(rig.handle, &bounded, nullptr, nullptr); }, 3000},
        {"calibrate in a bounded block", [&] { return rig.fp().calibrateFP(rig.handle, &bounded); }, 3000},
        {"self-test in a bounded block", [&] { return rig.test().testSM4(rig.handle, &bounded, 1); }, 3000},
        {"abort in a bounded block", [&] { return rig.fp().abortFP(rig.handle, &bounded); }, 100},
        {"verify poll in a bounded block",
         [&] { return rig.fp().getVerifyFPState(rig.handle, &bounded, nullptr, nullptr, &count); }, 900},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        // Counting from here checks only this step's transfers; ASSERT_GT makes sure the step made
        // at least one.
        const size_t before = rig.seen().size();
        s.run();
        const auto seen = rig.seen();
        ASSERT_GT(seen.size(), before);
        for (size_t i = before; i < seen.size(); i++)
            EXPECT_EQ(seen[i].timeoutMs, s.timeoutMs);
    }
}

}  // namespace

namespace {

// Every operation travels over the channel the connection set up.
class EncryptedFamily : public ::testing::TestWithParam<Family> {};

TEST_P(EncryptedFamily, OperationsUseTheSendersSessionChannel)
{
    ModuleRig rig(GetParam());
    // The channel opens before the log is cleared, so the plain key command is not among the
    // commands checked below.
    ASSERT_EQ(rig.openChannel(), COSAPI_RET_OK);
    ASSERT_TRUE(rig.model().sessionChannel().has_value());
    rig.model().clearCommands();
    rig.feature.checkValidEnabled = 1;

    uint64_t n = 0;
    // Match-on-chip families enroll slot 6 beside the enrolled 4, so the list counts 2.
    // Match-on-host families read a 300-byte image from slot 2 instead.
    if (!isMatchOnHost(GetParam())) {
        rig.model().setEnrolled(4);
        _COSAPI_EnrollFPMessage m{};
        m.record = indexRecord(6);
        m.enrollCount = 1;
        ASSERT_EQ(rig.fp().enrollFP(rig.handle, nullptr, &m), COSAPI_RET_OK);
        rig.model().queueEnrollSteps({{code::GoodFinger}});
        _COSAPI_FPRecord newFP{};
        EXPECT_EQ(rig.fp().getEnrollFPState(rig.handle, nullptr, nullptr, &newFP), COSAPI_RET_DEV_FP_GOOG_FINGER);
        EXPECT_EQ(rig.fp().getEnrollFPState(rig.handle, nullptr, nullptr, &newFP), COSAPI_RET_OK);
        EXPECT_EQ(rig.fp().getFPList(rig.handle, nullptr, nullptr, &n), COSAPI_RET_OK);
        EXPECT_EQ(n, 2u);
    } else {
        rig.model().setImage(2, Bytes(300, 0x42));
        EXPECT_EQ(rig.fp().getSensorImage(rig.handle, nullptr, 2, nullptr, &n), COSAPI_RET_OK);
        EXPECT_EQ(n, 300u);
    }
    EXPECT_EQ(rig.test().testSM2(rig.handle, nullptr, nullptr, &n), COSAPI_RET_OK);
    EXPECT_EQ(rig.test().checkDeviceValid(rig.handle, nullptr), COSAPI_RET_OK);
    const auto seen = rig.model().commands();
    ASSERT_FALSE(seen.empty());
    // Every command logged after the channel opened, self-test and device check included, must be
    // marked encrypted.
    for (const auto &c : seen)
        EXPECT_TRUE(c.encrypted) << "command " << int(c.code);
}

INSTANTIATE_TEST_SUITE_P(Families, EncryptedFamily,
                         ::testing::Values(Family::SerialMoc, Family::UsbMoc, Family::WbfMoc, Family::BHolm,
                                           Family::SerialMoh, Family::WbfMoh),
                         [](const ::testing::TestParamInfo<Family> &i) { return familyName(i.param); });

}  // namespace

namespace {

// Broken answers never become results: the sender's failure is the result
// and the caller's list stays as it was.
TEST(MocBrokenAnswers, SenderFailuresLeaveTheListUntouched)
{
    // Each fault kind is tried on each of the four match-on-chip families with a fresh rig. Twenty
    // faulted answers cover any repeats the sender makes.
    const modsim::FaultKind kinds[] = {modsim::FaultKind::BadCrc, modsim::FaultKind::Truncate,
                                       modsim::FaultKind::LengthTooLarge, modsim::FaultKind::Silence};
    for (Family f : {Family::SerialMoc, Family::UsbMoc, Family::WbfMoc, Family::BHolm}) {
        for (modsim::FaultKind k : kinds) {
            SCOPED_TRACE(familyName(f) + " fault " + std::to_string(int(k)));
            ModuleRig rig(f);
            rig.model().setEnrolled(3);
            rig.model().queueFault({k, cmd::IndexTable, 5}, 20);
            _COSAPI_FPRecord list[2] = {};
            uint64_t n = 2;
            EXPECT_NE(rig.fp().getFPList(rig.handle, nullptr, list, &n), COSAPI_RET_OK);
            // The failure leaves the caller's room count of 2 and the empty first record as they
            // were.
            EXPECT_EQ(n, 2u);
            EXPECT_EQ(list[0].type, FP_RECORD_EMPTY);
        }
    }
}

TEST(MocBrokenAnswers, UndecryptableAnswersAreRepeatedOnlyByTheSerialMatchOnChipClass)
{
    struct Case {
        Family family;
        unsigned faults;
        bool ok;
        size_t sends;
    };
    // Only serial match-on-chip repeats: 3 undecryptable answers are followed by success on the
    // fourth send, and 4 end with CRYPTO_FAIL after 4 sends. The other classes fail after one
    // send.
    const Case cases[] = {
        {Family::SerialMoc, 3, true, 4},
        {Family::SerialMoc, 4, false, 4},
        {Family::SerialMoh, 1, false, 1},
        {Family::WbfMoc, 1, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(familyName(c.family) + " " + std::to_string(c.faults));
        ModuleRig rig(c.family);
        ASSERT_EQ(rig.openChannel(), COSAPI_RET_OK);
        rig.model().queueFault({modsim::FaultKind::Undecryptable, cmd::Calibrate}, c.faults);
        const uint32_t rv = rig.fp().calibrateFP(rig.handle, nullptr);
        // Printed in hex so that a wrong code is easier to read in the trace.
        EXPECT_EQ(rv == COSAPI_RET_OK, c.ok) << std::hex << rv;
        if (!c.ok) {
            EXPECT_EQ(rv, COSAPI_RET_CRYPTO_FAIL);
        }
        EXPECT_EQ(rig.model().count(cmd::Calibrate), c.sends);
    }
}

}  // namespace
