// PINs and fingerprints of the fingerprint disks through the flat
// interface: verify (right, wrong, locked), retry counter, change, the
// payload forms; enrollment with its single polls, verification, list,
// names and deletion.
#include "DiskRig.h"

using namespace disktest;

namespace {

// The five fingerprint families; the loop tests run each case on every one of them.
const DiskKind kFingerprintDisks[] = {DiskKind::Sage, DiskKind::QLMN, DiskKind::Type1, DiskKind::Type2,
                                      DiskKind::Type3};

// Marks every PIN entry of the simulated disk as set, with the given text as its value.
void setPin(disksim::DiskDevice &disk, const char *pin)
{
    for (auto &p : disk.pins) {
        p.second.set = true;
        p.second.value = pinBytes(pin);
    }
}

// PIN verification on every fingerprint disk: a right PIN, then wrong ones down to the lock, with
// functions the disks lack refused locally.
TEST(DiskPin, VerifyRightWrongAndLockedOnEveryFingerprintDisk)
{
    for (DiskKind kind : kFingerprintDisks) {
        SCOPED_TRACE(int(kind));
        DiskRig rig(kind);
        setPin(rig.disk, "1234");
        // Three tries: the first wrong PIN leaves 2, the second 1, and the third locks at 0.
        rig.disk.maxRetries = rig.disk.pins[1].retries = 3;
        const Bytes good = pinBytes("1234"), bad = pinBytes("9999");
        uint64_t retries = 0;
        EXPECT_EQ(COSAPI_VerifyPIN(rig.handle, nullptr, PIN_TYPE_USER, good.data(), good.size()), COSAPI_RET_OK);
        // The PIN goes out as given; the customer disk puts the type first.
        Bytes expected = kind == DiskKind::QLMN ? Bytes{PIN_TYPE_USER} : Bytes{};
        expected.insert(expected.end(), good.begin(), good.end());
        EXPECT_EQ(rig.disk.framed.back().cmd, 0x53);
        EXPECT_EQ(rig.disk.framed.back().data, expected);

        EXPECT_EQ(COSAPI_VerifyPIN(rig.handle, nullptr, PIN_TYPE_USER, bad.data(), bad.size()),
                  COSAPI_RET_DEV_PIN_VERIFY_FAIL);
        EXPECT_EQ(COSAPI_GetRetryCount(rig.handle, nullptr, PIN_TYPE_USER, &retries), COSAPI_RET_OK);
        EXPECT_EQ(retries, 2u);
        EXPECT_EQ(COSAPI_VerifyPIN(rig.handle, nullptr, PIN_TYPE_USER, bad.data(), bad.size()),
                  COSAPI_RET_DEV_PIN_VERIFY_FAIL);
        // The last try locks the PIN; then even the right PIN is refused.
        EXPECT_EQ(COSAPI_VerifyPIN(rig.handle, nullptr, PIN_TYPE_USER, bad.data(), bad.size()),
                  COSAPI_RET_DEV_PIN_LOCKED);
        EXPECT_EQ(COSAPI_VerifyPIN(rig.handle, nullptr, PIN_TYPE_USER, good.data(), good.size()),
                  COSAPI_RET_DEV_PIN_LOCKED);
        EXPECT_EQ(COSAPI_GetRetryCount(rig.handle, nullptr, PIN_TYPE_USER, &retries), COSAPI_RET_OK);
        EXPECT_EQ(retries, 0u);
        // Functions the disks do not offer send nothing.
        size_t before = rig.exchanges();
        // Neither call is offered by these disks, and neither reaches them.
        EXPECT_EQ(COSAPI_InitPIN(rig.handle, nullptr, PIN_TYPE_USER, good.data(), good.size()),
                  COSAPI_RET_NOT_SUPPORTED);
        EXPECT_EQ(COSAPI_ClearPINState(rig.handle, nullptr, PIN_TYPE_USER), COSAPI_RET_NOT_SUPPORTED);
        EXPECT_EQ(rig.exchanges(), before);
    }
}

// PIN change payloads and initial-state reads on Sage and QLMN.
TEST(DiskPin, ChangeAndInitStatePayloads)
{
    for (DiskKind kind : {DiskKind::Sage, DiskKind::QLMN}) {
        SCOPED_TRACE(int(kind));
        DiskRig rig(kind);
        uint8_t initState = 7;
        EXPECT_EQ(COSAPI_GetPINInitState(rig.handle, nullptr, PIN_TYPE_USER, &initState), COSAPI_RET_OK);
        // The init state is 1 with no PIN set and 0 after a change.
        EXPECT_EQ(initState, 1);  // no PIN yet
        const Bytes oldPin = pinBytes("1234"), newPin = pinBytes("654321");
        setPin(rig.disk, "1234");
        EXPECT_EQ(COSAPI_ChangePIN(rig.handle, nullptr, PIN_TYPE_USER, oldPin.data(), oldPin.size(), newPin.data(),
                                   newPin.size()),
                  COSAPI_RET_OK);
        const Bytes &sent = rig.disk.framed.back().data;
        // Sage sends old 4 + 0xFF + new 6 = 11 bytes, so the separator sits 7 from the end. QLMN
        // adds the type byte first, giving 12.
        EXPECT_EQ(sent.size(), kind == DiskKind::QLMN ? 12u : 11u);
        EXPECT_EQ(sent[sent.size() - 7], 0xFF);
        EXPECT_EQ(rig.disk.pins[1].value, newPin);
        EXPECT_EQ(COSAPI_GetPINInitState(rig.handle, nullptr, PIN_TYPE_USER, &initState), COSAPI_RET_OK);
        EXPECT_EQ(initState, 0);
        // The PIN-state query carries the type byte on the customer disk only.
        EXPECT_EQ(rig.disk.framed.back().data, kind == DiskKind::QLMN ? Bytes{PIN_TYPE_USER} : Bytes{});
        // Argument checks come before any exchange.
        size_t before = rig.exchanges();
        // A null retry pointer and a null PIN with a nonzero length are refused with nothing sent.
        EXPECT_EQ(COSAPI_GetRetryCount(rig.handle, nullptr, PIN_TYPE_USER, nullptr), COSAPI_RET_ARGUMENTBAD);
        EXPECT_EQ(COSAPI_VerifyPIN(rig.handle, nullptr, PIN_TYPE_USER, nullptr, 4), COSAPI_RET_ARGUMENTBAD);
        EXPECT_EQ(rig.exchanges(), before);
    }
}

// Enrollment on every fingerprint disk: each state call is one poll, and the last poll reports the
// slot used.
TEST(DiskFingerprint, EnrollPollsUntilTheNewSlotIsKnown)
{
    for (DiskKind kind : kFingerprintDisks) {
        SCOPED_TRACE(int(kind));
        DiskRig rig(kind);
        // Slots 0 and 1 are taken, so a disk that chooses its own slot picks 2.
        rig.disk.fingers[0] = true;
        rig.disk.fingers[1] = true;
        _COSAPI_EnrollFPMessage msg;
        COSAPI_InitEnrollFPMessage(&msg);
        // The message names slot 7, which only QLMN follows.
        COSAPI_InitFPRecord_Index(&msg.record, 7);
        ASSERT_EQ(COSAPI_EnrollFP(rig.handle, nullptr, &msg), COSAPI_RET_OK);
        _COSAPI_FPRecord newFP;
        COSAPI_InitFPRecord(&newFP);
        // Two presses, then the enrollment completes.
        EXPECT_EQ(COSAPI_GetEnrollFPState(rig.handle, nullptr, &newFP), COSAPI_RET_DEV_FP_GOOG_FINGER);
        EXPECT_EQ(COSAPI_GetEnrollFPState(rig.handle, nullptr, &newFP), COSAPI_RET_DEV_FP_GOOG_FINGER);
        EXPECT_EQ(newFP.type, FP_RECORD_EMPTY);
        EXPECT_EQ(COSAPI_GetEnrollFPState(rig.handle, nullptr, &newFP), COSAPI_RET_OK);
        EXPECT_EQ(newFP.type, FP_RECORD_INDEX);
        // The customer disk enrolls into the named slot; the others choose.
        EXPECT_EQ(newFP.value, kind == DiskKind::QLMN ? 7u : 2u);
        EXPECT_TRUE(rig.disk.fingers.count(uint8_t(newFP.value)));
        // The message is freed after each family.
        COSAPI_FreeEnrollFPMessage(&msg);
    }
}

// The Sage list read cannot hold 130 slots, so enrollment stops before any enroll command.
TEST(DiskFingerprint, MoreSlotsThanTheEnrollmentListHoldsStopTheEnrollment)
{
    DiskRig rig(DiskKind::Sage);
    for (int slot = 0; slot < 130; ++slot)
        rig.disk.fingers[uint8_t(slot)] = true;
    EXPECT_EQ(COSAPI_EnrollFP(rig.handle, nullptr, nullptr), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(rig.disk.framed.back().cmd, 0x05);  // the list was read, no enroll command went out
}

// A busy disk during a poll gives DEV_WAITING after one read; after an abort the next poll reports
// the cancel.
TEST(DiskFingerprint, BusyDiskInAPollIsWaitingAndAbortCancels)
{
    DiskRig rig(DiskKind::Type1);
    ASSERT_EQ(COSAPI_EnrollFP(rig.handle, nullptr, nullptr), COSAPI_RET_OK);
    // Setting busyBefore to 0 with busyForever makes every read find the disk busy.
    rig.disk.busyBefore = 0;
    rig.disk.faults.busyForever = true;
    _COSAPI_FPRecord newFP;
    COSAPI_InitFPRecord(&newFP);
    // The poll returns instead of retrying while the disk stays busy.
    EXPECT_EQ(COSAPI_GetEnrollFPState(rig.handle, nullptr, &newFP), COSAPI_RET_DEV_WAITING);
    EXPECT_EQ(rig.disk.framedReads, 2u);  // the list read, then one single read
    rig.disk.faults.busyForever = false;
    EXPECT_EQ(COSAPI_AbortFP(rig.handle, nullptr), COSAPI_RET_OK);
    // After the abort the poll reports the cancel and leaves the record empty.
    EXPECT_EQ(COSAPI_GetEnrollFPState(rig.handle, nullptr, &newFP), COSAPI_RET_DEV_OP_CANCEL);
    EXPECT_EQ(newFP.type, FP_RECORD_EMPTY);
}

// Fingerprint verification with matches, list sizing, slot names, deletion by list and by empty
// list, and refused image functions, on every family.
TEST(DiskFingerprint, VerifyListNameAndDelete)
{
    for (DiskKind kind : kFingerprintDisks) {
        SCOPED_TRACE(int(kind));
        DiskRig rig(kind);
        rig.disk.fingers[5] = rig.disk.fingers[11] = true;
        // The disk will report slots 5 and 11 as matches.
        rig.disk.verifyMatch = Bytes{5, 11};
        ASSERT_EQ(COSAPI_VerifyFP(rig.handle, nullptr, nullptr), COSAPI_RET_OK);
        Results results(2);
        uint64_t count = 2;
        // The first poll is still waiting; the second returns both matches.
        EXPECT_EQ(COSAPI_GetVerifyFPState(rig.handle, nullptr, results.list, &count), COSAPI_RET_DEV_WAITING);
        EXPECT_EQ(COSAPI_GetVerifyFPState(rig.handle, nullptr, results.list, &count), COSAPI_RET_OK);
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(results[0].record.type, FP_RECORD_INDEX);
        EXPECT_EQ(results[0].record.value, 5u);
        EXPECT_EQ(results[1].record.value, 11u);

        Records list(1);
        count = 1;
        // Room for one of two records: the needed count 2 comes back and the first record stays
        // empty.
        EXPECT_EQ(COSAPI_GetFPList(rig.handle, nullptr, list.list, &count), COSAPI_RET_BUFFER_TOO_SMALL);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(list[0].type, FP_RECORD_EMPTY);

        _COSAPI_FPRecord slot = indexRecord(3);
        ASSERT_EQ(COSAPI_WriteFPName(rig.handle, nullptr, &slot, "abc"), COSAPI_RET_OK);
        // 00 63 is offset 99 = 33 × 3 for slot 3 and 00 21 is the 33-byte entry; then the length
        // 03, "abc", and zeros up to 33 bytes.
        Bytes expected = {0x00, 0x63, 0x00, 0x21, 0x03, 'a', 'b', 'c'};
        expected.resize(4 + 33, 0);
        EXPECT_EQ(rig.disk.framed.back().data, expected);
        char name[40];
        memset(name, 'x', sizeof name);
        uint64_t len = 3;
        // Length 3 has no room for "abc" and its terminator: the name is untouched and len stays
        // 3. A length of 4 succeeds.
        EXPECT_EQ(COSAPI_ReadFPName(rig.handle, nullptr, &slot, name, &len), COSAPI_RET_BUFFER_TOO_SMALL);
        EXPECT_EQ(len, 3u);
        EXPECT_EQ(name[0], 'x');
        len = 4;
        EXPECT_EQ(COSAPI_ReadFPName(rig.handle, nullptr, &slot, name, &len), COSAPI_RET_OK);
        EXPECT_EQ(len, 4u);
        EXPECT_STREQ(name, "abc");

        // Deletion stops at the first refusal; earlier deletions stay done.
        _COSAPI_FPRecord three[3] = {indexRecord(11), indexRecord(40), indexRecord(5)};
        // Slot 11 is deleted, slot 40 is not enrolled and is refused, and slot 5 is never reached.
        EXPECT_EQ(COSAPI_DeleteFP(rig.handle, nullptr, three, 3), COSAPI_RET_DEV_FP_COMMON_ERROR);
        EXPECT_EQ(rig.disk.fingers.count(11), 0u);
        EXPECT_EQ(rig.disk.fingers.count(5), 1u);
        // Count zero deletes every template: after both calls none remains, and the last command
        // carried no data.
        EXPECT_EQ(COSAPI_DeleteFP(rig.handle, nullptr, three, 0), COSAPI_RET_OK);
        EXPECT_EQ(COSAPI_DeleteFP(rig.handle, nullptr, nullptr, 0), COSAPI_RET_OK);
        EXPECT_TRUE(rig.disk.fingers.empty());
        EXPECT_EQ(rig.disk.framed.back().data, Bytes{});

        size_t before = rig.exchanges();
        uint8_t image[16];
        uint64_t imageLen = sizeof image;
        // Sensor image and template import are not offered and send nothing.
        EXPECT_EQ(COSAPI_GetSensorImage(rig.handle, nullptr, 0, image, &imageLen), COSAPI_RET_NOT_SUPPORTED);
        EXPECT_EQ(COSAPI_ImportFPData(rig.handle, nullptr, image, sizeof image), COSAPI_RET_NOT_SUPPORTED);
        EXPECT_EQ(rig.exchanges(), before);
    }
}

// The Sage name table has slots 0 to 199 with names of up to 32 characters; anything outside is
// refused with nothing sent.
TEST(DiskFingerprint, NamesAndSlotsOutsideTheNameTableAreRefusedBeforeSending)
{
    DiskRig rig(DiskKind::Sage);
    // 0x105 is 261; cut to a byte it would be 5, which is enrolled below and must survive.
    _COSAPI_FPRecord slot199 = indexRecord(199), slot200 = indexRecord(200), slot256 = indexRecord(0x105);
    const std::string name32(32, 'n'), name33(33, 'n');
    size_t before = rig.exchanges();
    EXPECT_EQ(COSAPI_WriteFPName(rig.handle, nullptr, &slot200, "abc"), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_WriteFPName(rig.handle, nullptr, &slot199, name33.c_str()), COSAPI_RET_ARGUMENTBAD);
    char out[40];
    uint64_t len = sizeof out;
    EXPECT_EQ(COSAPI_ReadFPName(rig.handle, nullptr, &slot200, out, &len), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_ReadFPName(rig.handle, nullptr, &slot199, out, nullptr), COSAPI_RET_ARGUMENTBAD);
    // A slot beyond one byte is not cut to another slot.
    rig.disk.fingers[5] = true;
    EXPECT_EQ(COSAPI_DeleteFP(rig.handle, nullptr, &slot256, 1), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(rig.exchanges(), before);
    EXPECT_EQ(rig.disk.fingers.count(5), 1u);
    // The last slot takes a 32-byte name at offset 33 x 199.
    ASSERT_EQ(COSAPI_WriteFPName(rig.handle, nullptr, &slot199, name32.c_str()), COSAPI_RET_OK);
    // The first two data bytes, high byte first, give the offset 33 × 199 = 6567.
    EXPECT_EQ(rig.disk.framed.back().data[0] << 8 | rig.disk.framed.back().data[1], 33 * 199);
    // A length of 33 fits 32 characters and the terminator.
    len = 33;
    EXPECT_EQ(COSAPI_ReadFPName(rig.handle, nullptr, &slot199, out, &len), COSAPI_RET_OK);
    EXPECT_EQ(std::string(out), name32);
}

// A deletion by list goes one command a slot. A record that names no slot
// (one beyond a byte, or no index at all) is refused before the first
// command, wherever it stands: the disk is asked nothing and keeps every
// finger. Slot 256 is the first that a byte cannot carry: cut to a byte it
// would be slot 0, which the disk holds here, so a list that let it through
// would delete that template.
TEST(DiskFingerprint, DeletionListWithABadRecordAnywhereDeletesNothing)
{
    // A freshly initialised record names no slot.
    _COSAPI_FPRecord empty;
    COSAPI_InitFPRecord(&empty);
    // Cut to a byte, 0x105 would become 5 and 0x100 would become 0, both held by the disk below.
    const _COSAPI_FPRecord five = indexRecord(5), eleven = indexRecord(11), beyond = indexRecord(0x105),
                           first = indexRecord(0x100);
    struct Row {
        const char *name;
        std::vector<_COSAPI_FPRecord> list;
    };
    const Row rows[] = {
        {"slot beyond a byte first", {beyond, five, eleven}},
        {"slot beyond a byte in the middle", {five, beyond, eleven}},
        {"slot beyond a byte last", {five, eleven, beyond}},
        {"record without a slot last", {five, eleven, empty}},
        {"slot 256 alone", {first}},
        {"slot 256 after valid ones", {five, eleven, first}},
    };
    for (DiskKind kind : kFingerprintDisks) {
        DiskRig rig(kind);
        // Slots 0, 5 and 11 are held, so every cut value in the rows would hit a real template.
        rig.disk.fingers[0] = rig.disk.fingers[5] = rig.disk.fingers[11] = true;
        for (const Row &row : rows) {
            SCOPED_TRACE(std::to_string(int(kind)) + ": " + row.name);
            const size_t before = rig.exchanges();
            EXPECT_EQ(COSAPI_DeleteFP(rig.handle, nullptr, row.list.data(), row.list.size()), COSAPI_RET_ARGUMENTBAD);
            EXPECT_EQ(rig.exchanges(), before) << "the disk received a command";
            // All three templates stay after every row, on every family.
            EXPECT_EQ(rig.disk.fingers.size(), 3u);
        }
    }
}

// QLMN enrolls only into a slot named by index; a null message, a buffer record or a slot past a
// byte is refused before sending.
TEST(DiskFingerprint, CustomerDiskEnrollsOnlyIntoANamedSlot)
{
    DiskRig rig(DiskKind::QLMN);
    _COSAPI_EnrollFPMessage msg;
    COSAPI_InitEnrollFPMessage(&msg);
    size_t before = rig.exchanges();
    // A null message is refused here, though Type1 accepts one in the busy test.
    EXPECT_EQ(COSAPI_EnrollFP(rig.handle, nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&msg.record, 4), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_EnrollFP(rig.handle, nullptr, &msg), COSAPI_RET_ARGUMENTBAD);
    COSAPI_FreeFPRecord(&msg.record);
    // Slot 300 does not fit a byte.
    COSAPI_InitFPRecord_Index(&msg.record, 300);
    EXPECT_EQ(COSAPI_EnrollFP(rig.handle, nullptr, &msg), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(rig.exchanges(), before);
    COSAPI_InitFPRecord_Index(&msg.record, 9);
    EXPECT_EQ(COSAPI_EnrollFP(rig.handle, nullptr, &msg), COSAPI_RET_OK);
    EXPECT_EQ(rig.disk.framed.back().cmd, 0x01);
    // The accepted slot goes out as the single data byte of command 0x01.
    EXPECT_EQ(rig.disk.framed.back().data, Bytes{9});
}

}  // namespace
