// What a module's answer claims, on every road: an operation's progress that
// answers another command is no success of that command, and an answer that
// did not come is a failure that got no answer of the device, whichever
// transport lost it, so that the operation it polled stays its connection's.
#include <vector>

#include "ModuleKeySetting.h"
#include "RoadTests.h"
#include "ReturnCodeAssert.h"
#include "ShiftedBoundClock.h"

namespace moduleroad {
namespace {

using modsim::Bytes;

// The caller's transfer block with a time-out of its own: the road's line
// settings on the serial road, an otherwise cleared block on the USB roads.
// The bulk-only road uses no caller's time-out.
_deviceContext timeOutOf(SimulatedModule &module, uint64_t ms)
{
    _deviceContext ctx{};
    if (module.context() != nullptr)
        ctx = *module.context();
    ctx.timeoutValid = 1;
    ctx.timeoutMs = ms;
    return ctx;
}

// A limit that the module's prompt answers meet on the busiest machine.
constexpr uint64_t kPatientMs = 20000;
// The limit of a call whose answer never comes: its command goes out well
// within it on a busy machine, and the wait for the answer only has to end.
constexpr uint64_t kLostMs = 1000;
// Past the longest window in which a transport awaits an answer it owes (the
// HID and serial roads: 5 s after the cut command), and far inside an
// enrollment's own time limit (120 s).
constexpr int64_t kPastOwedWindowsMs = 6000;

// A connection to the module with the session key set.
void *keyedConnection(SimulatedModule &module)
{
    void *h = connectTo(module);
    if (h != nullptr) {
        EXPECT_RC(COSAPI_RET_OK, COSAPI_SetCommCryptKey(h, module.context(), kSessionKey, sizeof kSessionKey));
    }
    return h;
}

uint32_t deleteSlot(void *h, _deviceContext *ctx, uint64_t slot)
{
    _COSAPI_FPRecord record{};
    COSAPI_InitFPRecord_Index(&record, slot);
    return COSAPI_DeleteFP(h, ctx, &record, 1);
}

// A confirmation code and that many data bytes, each 5A: data that a call
// taking it would report (slots, a version, an image).
Bytes answer(uint8_t status, size_t dataBytes = 0)
{
    Bytes payload(1 + dataBytes, 0x5A);
    payload[0] = status;
    return payload;
}

}  // namespace

// A module that runs an enrollment another host started answers the
// commands that reach it with that operation's progress (scripted here per
// command, the command not carried out). Such a status of success or
// progress answers only its own operation's start and the polls: any other
// call answers DEV_DEV_OPERATING and reports nothing, and the module keeps
// its slots and its enrollment. The operations' failures keep their codes.
TEST_P(HostileModuleTest, AnOperationsProgressIsNoSuccessOfAnotherCommand)
{
    enum class Call { DeleteSlot, DeleteAll, Abort, List, Enroll, Verify, Image, DeviceInfo, CheckValid, EnrollPoll };
    struct Row {
        const char *name;
        Call call;
        uint8_t answered;  // the command whose answer is scripted
        Bytes payload;     // confirmation code and data
        uint32_t expected;
    };
    const Row rows[] = {
        {"deletion answered with the enrollment's done", Call::DeleteSlot, cmd::DeleteRange, answer(0xE1),
         COSAPI_RET_DEV_DEV_OPERATING},
        {"deletion of all answered with the verification's done", Call::DeleteAll, cmd::DeleteAll, answer(0xD1),
         COSAPI_RET_DEV_DEV_OPERATING},
        {"abort answered with the enrollment's done", Call::Abort, cmd::Abort, answer(0xE1),
         COSAPI_RET_DEV_DEV_OPERATING},
        {"abort answered with the image's done", Call::Abort, cmd::Abort, answer(0xF1), COSAPI_RET_DEV_DEV_OPERATING},
        {"abort answered with the enrollment's waiting", Call::Abort, cmd::Abort, answer(0xE0),
         COSAPI_RET_DEV_DEV_OPERATING},
        {"list answered with the verification's done and a full table", Call::List, cmd::IndexTable, answer(0xD1, 32),
         COSAPI_RET_DEV_DEV_OPERATING},
        {"enrollment answered with the verification's done", Call::Enroll, cmd::Enroll, answer(0xD1),
         COSAPI_RET_DEV_DEV_OPERATING},
        {"verification answered with the enrollment's good press", Call::Verify, cmd::VerifyRange, answer(0xE4),
         COSAPI_RET_DEV_DEV_OPERATING},
        {"image answered with the enrollment's done", Call::Image, cmd::Image0, answer(0xE1, 16),
         COSAPI_RET_DEV_DEV_OPERATING},
        {"device information answered with the enrollment's done", Call::DeviceInfo, cmd::SysParam, answer(0xE1, 38),
         COSAPI_RET_DEV_DEV_OPERATING},
        {"validity check answered with the image's done", Call::CheckValid, cmd::CheckValid, answer(0xF1),
         COSAPI_RET_DEV_DEV_OPERATING},
        // What stays as it was.
        {"enrollment answered with its own done", Call::Enroll, cmd::Enroll, answer(0xE1), COSAPI_RET_OK},
        {"verification answered with its own done", Call::Verify, cmd::VerifyRange, answer(0xD1), COSAPI_RET_OK},
        {"image answered with its own done", Call::Image, cmd::Image0, answer(0xF1, 16), COSAPI_RET_OK},
        {"enrollment poll answered with the image's done", Call::EnrollPoll, cmd::State, answer(0xF1),
         COSAPI_RET_DEV_DEV_OPERATING},
        {"deletion refused with the common error", Call::DeleteSlot, cmd::DeleteRange, answer(0xF2),
         COSAPI_RET_DEV_FP_COMMON_ERROR},
        {"abort answered with the enrollment's cancel", Call::Abort, cmd::Abort, answer(0xE3),
         COSAPI_RET_DEV_OP_CANCEL},
    };

    const bool takesImages = GetParam().link != modsim::ModuleLink::MassStorage;
    NoUsbPauses noPauses;
    SimulatedModule module(GetParam());
    ModuleKeySetting key(module.model().publicKey());
    modsim::ModuleModel &model = module.model();
    model.setEnrolled(1);
    model.setEnrolled(2);
    void *h = keyedConnection(module);
    ASSERT_NE(h, nullptr);
    _deviceContext ctx = timeOutOf(module, kPatientMs);

    // Another host's enrollment, handed to the module past this connection.
    model.queueGoodPresses(2);
    model.handleFrame(modsim::buildFrame(Bytes{cmd::Enroll, 0x00, 0x09, 0x02, 0x00, 0x00}));
    ASSERT_EQ(model.activity(), modsim::ModuleModel::Activity::Enrolling);

    for (const Row &row : rows) {
        if (row.call == Call::Image && !takesImages)
            continue;
        SCOPED_TRACE(row.name);
        if (row.call == Call::EnrollPoll) {
            model.queueCommandReply(cmd::Enroll, answer(code::Ok));
            ASSERT_RC(COSAPI_RET_OK, startEnrollment(h, &ctx, 5, 2));
        }
        model.queueCommandReply(row.answered, row.payload);
        model.clearCommands();

        uint64_t count = 77;
        uint64_t imageLen = 1000;
        std::vector<uint8_t> image(imageLen, 0xA5);
        _COSAPI_DevInfo info{};
        uint32_t rc = COSAPI_RET_UNKOWN;
        switch (row.call) {
        case Call::DeleteSlot:
            rc = deleteSlot(h, &ctx, 1);
            break;
        case Call::DeleteAll:
            rc = COSAPI_DeleteFP(h, &ctx, nullptr, 0);
            break;
        case Call::Abort:
            rc = COSAPI_AbortFP(h, &ctx);
            break;
        case Call::List:
            rc = COSAPI_GetFPList(h, &ctx, nullptr, &count);
            break;
        case Call::Enroll:
            rc = startEnrollment(h, &ctx, 5, 2);
            break;
        case Call::Verify:
            rc = startVerificationByRange(h, &ctx, 0, 8);
            break;
        case Call::Image:
            rc = COSAPI_GetSensorImage(h, &ctx, 0, image.data(), &imageLen);
            break;
        case Call::DeviceInfo:
            rc = COSAPI_GetDeviceInfo(h, &ctx, DEVINFO_COS_VERSION, &info);
            break;
        case Call::CheckValid:
            rc = COSAPI_Test_CheckDeviceValid(h, &ctx);
            break;
        case Call::EnrollPoll:
            rc = COSAPI_GetEnrollFPState(h, &ctx, nullptr);
            break;
        }
        EXPECT_RC(row.expected, rc);
        EXPECT_EQ(model.count(row.answered), 1u) << "the scripted answer went to another command";

        if (row.expected == COSAPI_RET_DEV_DEV_OPERATING) {
            EXPECT_EQ(count, 77u) << "a list was reported";
            EXPECT_EQ(imageLen, 1000u) << "an image was reported";
            EXPECT_EQ(info.cosVersion[0], 0) << "device information was reported";
        }
        if (row.call == Call::Image && rc == COSAPI_RET_OK) {
            EXPECT_EQ(imageLen, 16u);
        }
        // A start that the device did not accept leaves this connection
        // without an operation: its poll is refused with nothing sent.
        if ((row.call == Call::Enroll || row.call == Call::Verify) && rc != COSAPI_RET_OK) {
            const size_t seen = model.commands().size();
            EXPECT_RC(COSAPI_RET_DEV_STATE_INVALID, row.call == Call::Enroll
                                                        ? COSAPI_GetEnrollFPState(h, &ctx, nullptr)
                                                        : COSAPI_GetVerifyFPState(h, &ctx, nullptr, &count));
            EXPECT_EQ(model.commands().size(), seen) << "a poll was sent for an operation that never began";
        }
        // A start the device did accept is ended by this connection's
        // abort, answered without touching the other host's enrollment; so
        // is the one whose poll another operation's progress answered.
        if (((row.call == Call::Enroll || row.call == Call::Verify) && rc == COSAPI_RET_OK) ||
            row.call == Call::EnrollPoll) {
            model.queueCommandReply(cmd::Abort, answer(code::Ok));
            EXPECT_RC(COSAPI_RET_OK, COSAPI_AbortFP(h, &ctx));
        }
        EXPECT_EQ(model.enrolledSlots(), (std::vector<unsigned>{1, 2})) << "the module's slots changed";
        EXPECT_EQ(model.activity(), modsim::ModuleModel::Activity::Enrolling) << "the other host's enrollment ended";
    }
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(h, module.context()));
}

// A poll takes only its own operation's statuses. Another operation's
// progress or "done" answering it is DEV_DEV_OPERATING: it reports nothing
// (no slot stored, no match) and ends nothing (the other connection stays
// refused with nothing sent, the owner's abort still ends the operation).
// The owner's abort answered with its own operation's "done" is OK; with
// another operation's it is DEV_DEV_OPERATING; either way the abort went out
// and the operation is over for the other connection too.
TEST_P(HostileModuleTest, APollTakesOnlyItsOwnOperationsAnswers)
{
    enum class Op { Enroll, Verify };
    enum class Call { Poll, Abort };
    struct Row {
        const char *name;
        Op op;
        Call call;
        Bytes payload;
        uint32_t expected;
    };
    const Row rows[] = {
        {"enrollment poll answered with the verification's done", Op::Enroll, Call::Poll, answer(0xD1),
         COSAPI_RET_DEV_DEV_OPERATING},
        {"enrollment poll answered with the image's done", Op::Enroll, Call::Poll, answer(0xF1),
         COSAPI_RET_DEV_DEV_OPERATING},
        {"enrollment poll answered with the verification's waiting", Op::Enroll, Call::Poll, answer(0xD0),
         COSAPI_RET_DEV_DEV_OPERATING},
        {"verification poll answered with the enrollment's done and a slot", Op::Verify, Call::Poll,
         Bytes{0xE1, 0x00, 0x04, 0x00, 0x64}, COSAPI_RET_DEV_DEV_OPERATING},
        {"verification poll answered with the enrollment's waiting", Op::Verify, Call::Poll, answer(0xE0),
         COSAPI_RET_DEV_DEV_OPERATING},
        {"the enrollment's abort answered with its done", Op::Enroll, Call::Abort, answer(0xE1), COSAPI_RET_OK},
        {"the verification's abort answered with its done", Op::Verify, Call::Abort, answer(0xD1), COSAPI_RET_OK},
        {"the enrollment's abort answered with the verification's done", Op::Enroll, Call::Abort, answer(0xD1),
         COSAPI_RET_DEV_DEV_OPERATING},
    };

    NoUsbPauses noPauses;
    SimulatedModule module(GetParam());
    ModuleKeySetting key(module.model().publicKey());
    modsim::ModuleModel &model = module.model();
    model.setEnrolled(1);
    model.setEnrolled(2);
    void *a = keyedConnection(module);
    void *b = keyedConnection(module);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    _deviceContext ctx = timeOutOf(module, kPatientMs);

    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        model.queueGoodPresses(2);
        ASSERT_RC(COSAPI_RET_OK,
                  row.op == Op::Enroll ? startEnrollment(a, &ctx, 5, 2) : startVerificationByRange(a, &ctx, 0, 8));
        model.queueCommandReply(row.call == Call::Poll ? cmd::State : cmd::Abort, row.payload);
        uint64_t count = 0;
        if (row.call == Call::Abort) {
            EXPECT_RC(row.expected, COSAPI_AbortFP(a, &ctx));
        } else if (row.op == Op::Enroll) {
            _COSAPI_FPRecord made;
            COSAPI_InitFPRecord(&made);
            EXPECT_RC(row.expected, COSAPI_GetEnrollFPState(a, &ctx, &made));
            EXPECT_EQ(made.type, FP_RECORD_EMPTY) << "a slot was reported";
            COSAPI_FreeFPRecord(&made);
        } else {
            _COSAPI_VerifyFPResult result;
            COSAPI_InitVerifyFPResult(&result);
            count = 1;
            EXPECT_RC(row.expected, COSAPI_GetVerifyFPState(a, &ctx, &result, &count));
            EXPECT_EQ(result.record.type, FP_RECORD_EMPTY) << "a match was reported";
            COSAPI_FreeVerifyFPResult(&result);
        }

        const size_t seen = model.commands().size();
        const uint32_t listed = COSAPI_GetFPList(b, &ctx, nullptr, &count);
        if (row.call == Call::Abort) {
            // The abort went out: whatever the module answered, the
            // operation is over.
            EXPECT_RC(COSAPI_RET_OK, listed) << "the operation was not over after its abort";
        } else {
            // The operation is still A's: B is refused with nothing sent,
            // and A's abort ends it.
            EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, listed) << "another operation's answer ended A's";
            EXPECT_EQ(model.commands().size(), seen) << "B's list reached the module";
            EXPECT_RC(COSAPI_RET_OK, COSAPI_AbortFP(a, &ctx));
            EXPECT_RC(COSAPI_RET_OK, COSAPI_GetFPList(b, &ctx, nullptr, &count));
        }
        // The module aborts for real whatever it answered before.
        COSAPI_AbortFP(b, &ctx);
        EXPECT_EQ(model.enrolledSlots(), (std::vector<unsigned>{1, 2})) << "the module's slots changed";
    }
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(a, module.context()));
    EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(b, module.context()));
}

// A poll whose answer is lost on the way (the module carried the poll out and
// its answer never came) fails with DEV_TIMEOUT on every road, the bulk-only
// road included, where the module fails the read of an answer it does not
// hold: no answer of the device was had, so the enrollment stays A's. B's
// list and deletion are refused with nothing sent, A's next polls reach the
// module and A ends its enrollment. A start whose answer is lost fails the
// same way. A poll or an abort that the module refuses (failing the write
// of the command on the bulk-only road, or answering that the command is
// invalid) answers COMMAND_INVALID and ends nothing either: the module may
// still enroll.
TEST_P(HostileModuleTest, ALostAnswerIsNoAnswerOfTheDeviceOnEveryRoad)
{
    enum class Lost { PollAnswer, StartAnswer, RefusedPollWrite, RefusedAbortWrite, PollAnsweredInvalid };
    struct Row {
        const char *name;
        Lost lost;
        uint32_t expected;
    };
    const Row rows[] = {
        {"a poll's answer lost", Lost::PollAnswer, COSAPI_RET_DEV_TIMEOUT},
        {"a start's answer lost", Lost::StartAnswer, COSAPI_RET_DEV_TIMEOUT},
        {"a poll refused by the module behind mass storage", Lost::RefusedPollWrite, COSAPI_RET_COMMAND_INVALID},
        {"an abort refused by the module behind mass storage", Lost::RefusedAbortWrite, COSAPI_RET_COMMAND_INVALID},
        {"a poll answered as an invalid command", Lost::PollAnsweredInvalid, COSAPI_RET_COMMAND_INVALID},
    };
    for (const Row &row : rows) {
        // Only the bulk-only road hands a module its commands in blocks of
        // their own.
        if ((row.lost == Lost::RefusedPollWrite || row.lost == Lost::RefusedAbortWrite) &&
            GetParam().link != modsim::ModuleLink::MassStorage)
            continue;
        SCOPED_TRACE(row.name);
        ShiftedBoundClock clock;
        NoUsbPauses noPauses;
        SimulatedModule module(GetParam());
        ModuleKeySetting key(module.model().publicKey());
        modsim::ModuleModel &model = module.model();
        model.setEnrolled(1);
        void *a = connectTo(module);
        void *b = connectTo(module);
        ASSERT_TRUE(a != nullptr && b != nullptr);
        for (void *h : {a, b})
            ASSERT_RC(COSAPI_RET_OK, COSAPI_SetCommCryptKey(h, module.context(), kSessionKey, sizeof kSessionKey));
        _deviceContext patient = timeOutOf(module, kPatientMs);
        _deviceContext lost = timeOutOf(module, kLostMs);
        model.queueGoodPresses(2);

        if (row.lost == Lost::StartAnswer) {
            model.queueFault(Fault(FaultKind::Silence, cmd::Enroll));
            EXPECT_RC(row.expected, startEnrollment(a, &lost, 5, 2));
            EXPECT_EQ(model.activity(), modsim::ModuleModel::Activity::Enrolling) << "the module did not get the start";
        } else {
            ASSERT_RC(COSAPI_RET_OK, startEnrollment(a, &patient, 5, 2));
            EXPECT_RC(COSAPI_RET_DEV_FP_GOOG_FINGER, COSAPI_GetEnrollFPState(a, &patient, nullptr));
            switch (row.lost) {
            case Lost::RefusedPollWrite:
                ASSERT_TRUE(module.refuseNextWrite());
                EXPECT_RC(row.expected, COSAPI_GetEnrollFPState(a, &patient, nullptr));
                break;
            case Lost::RefusedAbortWrite:
                ASSERT_TRUE(module.refuseNextWrite());
                EXPECT_RC(row.expected, COSAPI_AbortFP(a, &patient));
                break;
            case Lost::PollAnsweredInvalid:
                model.queueCommandReply(cmd::State, answer(code::CommandInvalid));
                EXPECT_RC(row.expected, COSAPI_GetEnrollFPState(a, &patient, nullptr));
                break;
            default:
                model.queueFault(Fault(FaultKind::Silence, cmd::State));
                EXPECT_RC(row.expected, COSAPI_GetEnrollFPState(a, &lost, nullptr));
                break;
            }
            EXPECT_EQ(model.activity(), modsim::ModuleModel::Activity::Enrolling);

            const size_t seen = model.commands().size();
            uint64_t count = 0;
            EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, COSAPI_GetFPList(b, &patient, nullptr, &count));
            EXPECT_RC(COSAPI_RET_DEV_OTHER_OPERATION, deleteSlot(b, &patient, 1));
            EXPECT_EQ(model.commands().size(), seen) << "B's commands reached the module during A's enrollment";

            // The answer the transports await for the lost one never comes.
            ShiftedBoundClock::moveOn(kPastOwedWindowsMs);
            _COSAPI_FPRecord made;
            COSAPI_InitFPRecord(&made);
            const size_t pollsSeen = model.count(cmd::State);
            const std::vector<uint32_t> polls = pollEnrollment(a, &patient, &made, 16);
            EXPECT_GT(model.count(cmd::State), pollsSeen) << "A's polls did not reach the module";
            ASSERT_FALSE(polls.empty());
            EXPECT_RC(COSAPI_RET_OK, polls.back()) << "A's enrollment did not end";
            EXPECT_EQ(made.value, 5u);
            COSAPI_FreeFPRecord(&made);
            EXPECT_EQ(model.enrolledSlots(), (std::vector<unsigned>{1, 5}));
        }
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(a, module.context()));
        EXPECT_RC(COSAPI_RET_OK, COSAPI_DisConnect(b, module.context()));
    }
}

}  // namespace moduleroad
