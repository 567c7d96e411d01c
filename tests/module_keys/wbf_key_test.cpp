// WBF fingerprint key (COS type 25) through the flat functions, with a
// scripted key behind the WBF envelope: labelled commands, slot or user-ID
// records by the caller's choice, deletion through the user-ID table, record
// comparison, and the device-management object.
#include <gtest/gtest.h>

#include <cstring>

#include "KeyRig.h"
#include "api/device/DevAPI_WBFKey.h"

namespace keytest {
namespace {

// Instruction bytes the scripted key answers by; each command the tests check begins FE followed
// by one of these.
const uint8_t INS_DELETE = 0x73, INS_STATE = 0x75, INS_LIST = 0x76, INS_USER_ID = 0x7B, INS_MATCHES = 0x81,
              INS_COMPARE = 0x82, INS_INFO = 0x51;

// Builds the hex of a labelled command: the caller's header, ending in the label's length,
// followed by the label's ASCII bytes in hex. For example, "u2f enroll fp" is 13 characters, which
// is why its header ends in 0D.
std::string labelled(const std::string &head, const std::string &label)
{
    return head + keysim::hex(Bytes(label.begin(), label.end()));
}

// Each test gets a fresh connection, so scripted answers and the sent-command log start empty.
class WbfKeyTest : public ::testing::Test {
protected:
    // Connects as the WBF fingerprint key over the WBF carrier, so every command and answer passes
    // through the WBF envelope.
    KeyConnection key{COSTYPE_USBWBF_KEY, Carrier::Wbf};
};

// With no record array, only the count is asked for: P1 00 with a trailing 0001. The count is the
// first answer byte and the remaining bytes are ignored.
TEST_F(WbfKeyTest, CountQueryTakesTheFirstAnswerByte)
{
    key.script.on(INS_LIST, Bytes{3, 9, 9, 9, 9});
    uint64_t count = 0;
    EXPECT_EQ(COSAPI_GetFPList(key.handle, nullptr, nullptr, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(key.sent(), std::vector<std::string>{"FE760000000001"});
    // An empty answer has no first byte, so the count cannot be read.
    key.script.on(INS_LIST, Bytes{});
    EXPECT_EQ(COSAPI_GetFPList(key.handle, nullptr, nullptr, &count), COSAPI_RET_RECEIVE_DATA_INVALID);
}

// When records are asked for, the list command uses P1 80 and every answer byte is a slot. The
// answer {1,4,7} therefore gives count 3.
TEST_F(WbfKeyTest, ListGivesSlotsOrUserIdsAsEachRecordAsks)
{
    key.script.on(INS_LIST, Bytes{1, 4, 7});
    // Only list[1] wants a user ID, so only slot 4 is looked up: P1 05, which is the slot plus
    // one.
    key.script.on(INS_USER_ID, id32(0x44));
    Records list(3);
    COSAPI_InitFPRecord(&list[0]);
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&list[1], 2), COSAPI_RET_OK);  // too short: replaced
    COSAPI_InitFPRecord_Index(&list[2], 99);
    uint64_t count = 3;
    ASSERT_EQ(COSAPI_GetFPList(key.handle, nullptr, list.list, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(key.sent(), (std::vector<std::string>{"FE768000000000", "FE7B0500000000"}));
    EXPECT_EQ(list[0].type, FP_RECORD_INDEX);
    EXPECT_EQ(list[0].value, 1u);
    EXPECT_EQ(list[1].type, FP_RECORD_DATA);
    EXPECT_EQ(recordBytes(list[1]), id32(0x44));
    EXPECT_EQ(list[2].type, FP_RECORD_INDEX);
    EXPECT_EQ(list[2].value, 7u);

    // A record of no known type ends the call; those before it are filled.
    key.script.on(INS_LIST, Bytes{2, 3});
    COSAPI_InitFPRecord(&list[0]);
    list[1].type = 5;
    count = 3;
    EXPECT_EQ(COSAPI_GetFPList(key.handle, nullptr, list.list, &count), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(list[0].value, 2u);
    // Restores the data type so that list[1], which still holds its 32-byte buffer, can be used
    // again below.
    list[1].type = FP_RECORD_DATA;

    // A user ID longer than a record's room.
    key.script.on(INS_LIST, Bytes{2});
    // A 33-byte user ID does not fit the 32-byte buffer that list[1] received in the first call.
    // Only one slot is listed, so only list[1] is touched.
    key.script.on(INS_USER_ID, Bytes(33, 1));
    count = 3;
    EXPECT_EQ(COSAPI_GetFPList(key.handle, nullptr, &list[1], &count), COSAPI_RET_BUFFER_TOO_SMALL);

    // Four slots but room for two: the call fails and reports the four it needs.
    key.script.on(INS_LIST, Bytes{1, 2, 3, 4});
    count = 2;
    EXPECT_EQ(COSAPI_GetFPList(key.handle, nullptr, list.list, &count), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 4u);
}

TEST_F(WbfKeyTest, EnrollmentGivesTheNewSlotInTheCallersForm)
{
    // Enrollment first lists the slots, here only slot 1, and keeps that before-list. Later state
    // queries compare against it.
    key.script.on(INS_LIST, Bytes{1});
    ASSERT_EQ(COSAPI_EnrollFP(key.handle, nullptr, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(key.sent(), (std::vector<std::string>{"FE768000000000", labelled("FE71000000000D", "u2f enroll fp")}));

    _COSAPI_FPRecord newFP;
    COSAPI_InitFPRecord(&newFP);
    // State byte E5 maps to the redundant-fingerprint result.
    key.script.on(INS_STATE, Bytes{0xE5});
    EXPECT_EQ(COSAPI_GetEnrollFPState(key.handle, nullptr, &newFP), COSAPI_RET_DEV_FP_REDUNDANT);

    // State E1 means enrollment finished. The list now has {1,3}, and 3 is the slot missing from
    // the before-list {1}.
    key.script.on(INS_STATE, Bytes{0xE1});
    key.script.on(INS_LIST, Bytes{1, 3});
    ASSERT_EQ(COSAPI_GetEnrollFPState(key.handle, nullptr, &newFP), COSAPI_RET_OK);
    EXPECT_EQ(newFP.type, FP_RECORD_INDEX);
    EXPECT_EQ(newFP.value, 3u);

    // Clears only the sent-command log; the before-list of slot 1 stays with the connection.
    key.script.clearCommands();
    // An 8-byte buffer record asks for the new slot's user ID. The library replaces the short
    // buffer with one large enough for the 32-byte ID.
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&newFP, 8), COSAPI_RET_OK);
    key.script.on(INS_STATE, Bytes{0xE1});
    key.script.on(INS_LIST, Bytes{1, 3});
    key.script.on(INS_USER_ID, id32(0x33));
    ASSERT_EQ(COSAPI_GetEnrollFPState(key.handle, nullptr, &newFP), COSAPI_RET_OK);
    // State query, then list, then the user ID of slot 3, sent with P1 04.
    EXPECT_EQ(key.sent(), (std::vector<std::string>{"FE750000000001", "FE768000000000", "FE7B0400000000"}));
    EXPECT_EQ(recordBytes(newFP), id32(0x33));

    // No slot that the before-list lacks: newFP stays as it was.
    key.script.on(INS_STATE, Bytes{0xE1});
    // The list matches the before-list, so there is no new slot.
    key.script.on(INS_LIST, Bytes{1});
    ASSERT_EQ(COSAPI_GetEnrollFPState(key.handle, nullptr, &newFP), COSAPI_RET_OK);
    EXPECT_EQ(recordBytes(newFP), id32(0x33));
    COSAPI_FreeFPRecord(&newFP);
}

TEST_F(WbfKeyTest, VerificationResultsCarrySlotsOrIdsAndScore100)
{
    ASSERT_EQ(COSAPI_VerifyFP(key.handle, nullptr, nullptr), COSAPI_RET_OK);
    // Verification sends only the labelled command. The slot list is not read here, unlike
    // enrollment.
    EXPECT_EQ(key.sent(), std::vector<std::string>{labelled("FE80000000000D", "wbf verify fp")});

    // The count pointer is looked at only once the key has finished.
    key.script.on(INS_STATE, Bytes{0xE0});
    // State E0 means still waiting, so the null count pointer is not yet checked.
    EXPECT_EQ(COSAPI_GetVerifyFPState(key.handle, nullptr, nullptr, nullptr), COSAPI_RET_DEV_WAITING);
    key.script.on(INS_STATE, Bytes{0xE1});
    EXPECT_EQ(COSAPI_GetVerifyFPState(key.handle, nullptr, nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);

    key.script.clearCommands();
    Results results(2);
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&results[1].record, 32), COSAPI_RET_OK);
    key.script.on(INS_STATE, Bytes{0xE1});
    // Slots 5 and 6 matched. Record 0 takes the slot form; record 1 has a buffer, so slot 6's user
    // ID is fetched with P1 07.
    key.script.on(INS_MATCHES, Bytes{5, 6});
    key.script.on(INS_USER_ID, id32(0x66));
    uint64_t count = 2;
    ASSERT_EQ(COSAPI_GetVerifyFPState(key.handle, nullptr, results.list, &count), COSAPI_RET_OK);
    EXPECT_EQ(key.sent(), (std::vector<std::string>{"FE750000000001", "FE810000000000", "FE7B0700000000"}));
    EXPECT_EQ(results[0].record.type, FP_RECORD_INDEX);
    EXPECT_EQ(results[0].record.value, 5u);
    EXPECT_EQ(recordBytes(results[1].record), id32(0x66));
    // The key gives no match score, so each result carries a fixed 100.
    EXPECT_EQ(results[0].score, 100);
    EXPECT_EQ(results[1].score, 100);

    key.script.on(INS_STATE, Bytes{0xE1});
    // Three matches but room for two: the call fails and sets count to 3.
    key.script.on(INS_MATCHES, Bytes{1, 2, 3});
    count = 2;
    EXPECT_EQ(COSAPI_GetVerifyFPState(key.handle, nullptr, results.list, &count), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
}

TEST_F(WbfKeyTest, DeletionFindsSlotsThroughTheUserIdTable)
{
    // Delete command template. The %02X placeholder is left unformatted here; deleteOf supplies
    // the P1 byte.
    const std::string del =
        "FE73%02X00000D" + keysim::hex(Bytes{'u', '2', 'f', ' ', 'd', 'e', 'l', 'e', 't', 'e', ' ', 'f', 'p'});
    // Replaces the template's first 8 characters, "FE73%02X", with "FE73" plus P1 as two hex
    // digits. The header's extra "00" and the template's remaining "00000D" then complete the
    // command.
    auto deleteOf = [&](int p1) {
        char head[16];
        std::snprintf(head, sizeof(head), "FE73%02X00", p1);
        return std::string(head) + del.substr(8);
    };
    // Scripts slots {2,4}, whose user IDs are 0x22 and 0x44 in table order, so ID 0x22 belongs to
    // slot 2.
    auto table = [&] {
        key.script.on(INS_LIST, Bytes{2, 4});
        // The table is asked for twice with P1 00, hence two identical answers.
        key.script.on(INS_USER_ID, concat({id32(0x22), id32(0x44)}));  // size query
        key.script.on(INS_USER_ID, concat({id32(0x22), id32(0x44)}));
    };

    Records list(3);
    COSAPI_InitFPRecord_Index(&list[0], 4);
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&list[1], 32), COSAPI_RET_OK);
    // A data record's value holds the address of its buffer, so the 32-byte ID is written through
    // it.
    std::memset(reinterpret_cast<void *>(static_cast<uintptr_t>(list[1].value)), 0x22, 32);
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&list[2], 32), COSAPI_RET_OK);
    std::memset(reinterpret_cast<void *>(static_cast<uintptr_t>(list[2].value)), 0x99, 32);  // not on the key

    table();
    // Slot 4 is sent as P1 05. ID 0x22 maps to slot 2 and is sent as P1 03. ID 0x99 is in no table
    // entry and is skipped without error.
    ASSERT_EQ(COSAPI_DeleteFP(key.handle, nullptr, list.list, 3), COSAPI_RET_OK);
    EXPECT_EQ(key.sent(), (std::vector<std::string>{"FE768000000000", "FE7B0000000000", "FE7B0000000000", deleteOf(5),
                                                    deleteOf(3)}));

    key.script.clearCommands();
    // An empty list sends a single delete with P1 00, the value that means every slot.
    EXPECT_EQ(COSAPI_DeleteFP(key.handle, nullptr, nullptr, 0), COSAPI_RET_OK);
    EXPECT_EQ(key.sent(), std::vector<std::string>{deleteOf(0)});

    // No slots on the key, so slot 4 cannot be found.
    key.script.on(INS_LIST, Bytes{});
    EXPECT_EQ(COSAPI_DeleteFP(key.handle, nullptr, list.list, 1), COSAPI_RET_DEV_DATA_NOT_FOUND);

    // Fewer user IDs than slots, or a table that is not whole IDs.
    for (const Bytes &ids : {id32(0x22), Bytes(40, 1), Bytes{}}) {
        key.script.on(INS_LIST, Bytes{2, 4});
        key.script.on(INS_USER_ID, ids);
        EXPECT_EQ(COSAPI_DeleteFP(key.handle, nullptr, list.list, 1), COSAPI_RET_UNKOWN);
    }

    // A data record of another length; a record of no known type.
    Records odd(1);
    // A 16-byte buffer is a data record of the wrong length for a user ID.
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&odd[0], 16), COSAPI_RET_OK);
    table();
    EXPECT_EQ(COSAPI_DeleteFP(key.handle, nullptr, odd.list, 1), COSAPI_RET_IN_DATA_INVALID);
    // The record is refused before any command is sent, so the scripted table answers are still
    // queued. They are dropped so they do not feed the next call.
    key.script.clearAnswers();
    // After freeing, the record has no known type.
    COSAPI_FreeFPRecord(&odd[0]);
    table();
    EXPECT_EQ(COSAPI_DeleteFP(key.handle, nullptr, odd.list, 1), COSAPI_RET_ARGUMENTBAD);
    key.script.clearAnswers();

    // A failing deletion ends the call.
    table();
    // Slot 4 is deleted first. The 6A82 status then applies to the delete command, and the call
    // fails.
    key.script.on(INS_DELETE, keysim::status(0x6A82));
    EXPECT_NE(COSAPI_DeleteFP(key.handle, nullptr, list.list, 2), COSAPI_RET_OK);
}

// A record that names neither a slot nor a 32-byte user ID is refused before
// the key is asked anything, wherever it stands in the list: neither the slot
// list nor the user IDs are read, and nothing is deleted.
TEST_F(WbfKeyTest, DeletionListWithABadRecordAnywhereSendsNothing)
{
    // One kind of bad record, its buffer size, and the result expected for it.
    struct Bad {
        const char *name;
        uint64_t bufferLen;  // 0: an empty record
        uint32_t expected;
    };
    const Bad bads[] = {
        {"empty record", 0, COSAPI_RET_ARGUMENTBAD},
        {"16-byte user ID", 16, COSAPI_RET_IN_DATA_INVALID},
    };
    for (const Bad &bad : bads) {
        for (size_t at = 0; at < 3; ++at) {
            SCOPED_TRACE(std::string(bad.name) + " at " + std::to_string(at));
            Records list(3);
            // The bad record goes at position `at`. The first good record is slot 4 and the second
            // is user ID 0x22, so each placement is checked alongside both good forms.
            for (size_t i = 0, good = 0; i < 3; ++i) {
                if (i == at) {
                    if (bad.bufferLen > 0) {
                        ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&list[i], bad.bufferLen), COSAPI_RET_OK);
                    }
                } else if (good++ == 0) {
                    COSAPI_InitFPRecord_Index(&list[i], 4);
                } else {
                    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&list[i], 32), COSAPI_RET_OK);
                    std::memset(reinterpret_cast<void *>(static_cast<uintptr_t>(list[i].value)), 0x22, 32);
                }
            }
            // What the key would answer, were it asked.
            key.script.on(INS_LIST, Bytes{2, 4});
            key.script.on(INS_USER_ID, concat({id32(0x22), id32(0x44)}));
            key.script.on(INS_USER_ID, concat({id32(0x22), id32(0x44)}));
            // Clears the sent log only; the answers scripted just above stay queued.
            key.script.clearCommands();
            EXPECT_EQ(COSAPI_DeleteFP(key.handle, nullptr, list.list, 3), bad.expected);
            EXPECT_EQ(key.sent(), std::vector<std::string>{});
            key.script.clearAnswers();
        }
    }
}

// A slot travels as slot + 1 in one byte, where 0 means every slot: slot
// 0x109 would delete slot 9 and slot 255 every fingerprint. Such slots are
// refused before anything is sent, also behind earlier good records; slot
// 254 is the last one that can be named.
TEST_F(WbfKeyTest, SlotsBeyondTheParameterByteAreRefused)
{
    // Slot 0x109 would wrap to P1 0x0A, and both 0xFF and 0x100 would wrap to P1 00, the
    // every-slot value. Comparison refuses them as well.
    for (uint64_t slot : {0x109ull, 0xFFull, 0x100ull}) {
        SCOPED_TRACE(slot);
        Records list(2);
        COSAPI_InitFPRecord_Index(&list[0], 4);
        COSAPI_InitFPRecord_Index(&list[1], slot);
        key.script.clearCommands();
        EXPECT_EQ(COSAPI_DeleteFP(key.handle, nullptr, list.list, 2), COSAPI_RET_ARGUMENTBAD);
        EXPECT_EQ(COSAPI_IsFPRecordsEqual(key.handle, nullptr, &list[1], &list[0]), COSAPI_RET_ARGUMENTBAD);
        EXPECT_TRUE(key.sent().empty());
    }

    key.script.clearCommands();
    // Slot 0xFE plus one is 0xFF, the largest value P1 can hold.
    key.script.on(INS_LIST, Bytes{2, 0xFE});
    key.script.on(INS_USER_ID, concat({id32(0x22), id32(0x44)}));
    key.script.on(INS_USER_ID, concat({id32(0x22), id32(0x44)}));
    Records last(1);
    COSAPI_InitFPRecord_Index(&last[0], 0xFE);
    EXPECT_EQ(COSAPI_DeleteFP(key.handle, nullptr, last.list, 1), COSAPI_RET_OK);
    EXPECT_EQ(key.sent().back().substr(0, 8), "FE73FF00");

    // The key lists slot 255 for a user ID: it cannot be asked to delete it.
    key.script.clearCommands();
    // User ID 0x44 is second in the table, so it maps to slot 0xFF, which has no P1 value.
    key.script.on(INS_LIST, Bytes{2, 0xFF});
    key.script.on(INS_USER_ID, concat({id32(0x22), id32(0x44)}));
    key.script.on(INS_USER_ID, concat({id32(0x22), id32(0x44)}));
    Records byId(1);
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&byId[0], 32), COSAPI_RET_OK);
    std::memset(reinterpret_cast<void *>(static_cast<uintptr_t>(byId[0].value)), 0x44, 32);
    EXPECT_EQ(COSAPI_DeleteFP(key.handle, nullptr, byId.list, 1), COSAPI_RET_RECEIVE_DATA_INVALID);
    for (const std::string &apdu : key.sent())
        EXPECT_NE(apdu.substr(0, 4), "FE73") << apdu;
}

TEST_F(WbfKeyTest, RecordComparisonAsksTheKeyOnlyForDifferentIds)
{
    Records recs(2);
    // One slot record and one ID record, so comparing them needs the slot's ID from the key.
    COSAPI_InitFPRecord_Index(&recs[0], 4);
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&recs[1], 32), COSAPI_RET_OK);
    std::memset(reinterpret_cast<void *>(static_cast<uintptr_t>(recs[1].value)), 0x44, 32);

    key.script.on(INS_USER_ID, id32(0x44));
    // Slot 4's ID equals the record's 0x44, so no compare command is sent.
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(key.handle, nullptr, &recs[0], &recs[1]), COSAPI_RET_OK);
    EXPECT_EQ(key.sent(), std::vector<std::string>{"FE7B0500000000"});

    key.script.clearCommands();
    key.script.on(INS_USER_ID, id32(0x45));
    key.script.on(INS_COMPARE, keysim::status(0x6A80));
    EXPECT_NE(COSAPI_IsFPRecordsEqual(key.handle, nullptr, &recs[0], &recs[1]), COSAPI_RET_OK);
    // The IDs differ, so both go to the key in a 64-byte (0x40) compare command, the slot's ID
    // first. The 6A80 status turns into a failure.
    EXPECT_EQ(key.sent().back(), "FE820000000040" + keysim::hex(concat({id32(0x45), id32(0x44)})));

    key.script.on(INS_USER_ID, id32(0x45));
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(key.handle, nullptr, &recs[0], &recs[1]), COSAPI_RET_OK);  // key says 9000

    _COSAPI_FPRecord empty;
    COSAPI_InitFPRecord(&empty);
    // A record initialised without a type names nothing.
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(key.handle, nullptr, &empty, &recs[1]), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_IsFPRecordsEqual(key.handle, nullptr, nullptr, &recs[1]), COSAPI_RET_ARGUMENTBAD);

    // A record that stands for no user ID (no record at all, or a data
    // record that states a length but holds no bytes) is refused before the
    // key is asked for the other one's.
    _COSAPI_FPRecord noBytes;
    COSAPI_InitFPRecord(&noBytes);
    // Claims a 32-byte user ID while its value, left as initialised, points at no bytes.
    noBytes.type = FP_RECORD_DATA;
    noBytes.length = 32;
    for (const _COSAPI_FPRecord *none : {&empty, &noBytes}) {
        SCOPED_TRACE(none->type);
        key.script.clearCommands();
        EXPECT_EQ(COSAPI_IsFPRecordsEqual(key.handle, nullptr, &recs[0], none), COSAPI_RET_ARGUMENTBAD);
        EXPECT_EQ(COSAPI_IsFPRecordsEqual(key.handle, nullptr, none, &recs[0]), COSAPI_RET_ARGUMENTBAD);
        EXPECT_TRUE(key.sent().empty());
    }
}

TEST_F(WbfKeyTest, LabelledAndPlainCommands)
{
    EXPECT_EQ(COSAPI_AbortFP(key.handle, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_CalibrateFP(key.handle, nullptr), COSAPI_RET_OK);
    // Abort is labelled, with "u2f abort fp" being 12 bytes (0C). Calibrate is a bare command with
    // no body.
    EXPECT_EQ(key.sent(), (std::vector<std::string>{labelled("FE74000000000C", "u2f abort fp"), "FE770000000000"}));

    key.script.clearCommands();
    Bytes image(1000, 0x7E);
    // The image comes back whole as the next answer, with no status judged here.
    key.script.next(keysim::answer(image));
    Bytes out(1000);
    uint64_t len = out.size();
    // The mode, 2, is sent as P1.
    ASSERT_EQ(COSAPI_GetSensorImage(key.handle, nullptr, 2, out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(out, image);
    EXPECT_EQ(key.sent(), std::vector<std::string>{"FE7A0200000000"});
    // Mode 3 is refused, as are enroll data and the SKF verification, all without reaching the
    // key.
    EXPECT_EQ(COSAPI_GetSensorImage(key.handle, nullptr, 3, out.data(), &len), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetEnrollFPData(key.handle, nullptr, out.data(), &len), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_SKF_VerifyFP(key.handle, nullptr, 1), COSAPI_RET_NOT_SUPPORTED);
}

// An envelope that announces more body than arrived never reaches the API
// as data.
TEST_F(WbfKeyTest, EnvelopeLongerThanItsBytesIsRefused)
{
    Bytes wire{'T', 'Q', 'R', 'N', 0xC0, 0x00, 0x40, 0x05, 0x90, 0x00};
    // The raw bytes are queued as the next envelope, bypassing the script's framing.
    key.wbf().nextEnvelope(wire);
    uint64_t count = 0;
    // The count query sees the same result an empty answer gives.
    EXPECT_EQ(COSAPI_GetFPList(key.handle, nullptr, nullptr, &count), COSAPI_RET_RECEIVE_DATA_INVALID);
}

// ---- device management ----------------------------------------------------

TEST_F(WbfKeyTest, DeviceInfoFromOneInformationAnswer)
{
    _COSAPI_DevInfo info{};
    // The maximum enroll count is a fixed 16 and is answered without asking the key.
    ASSERT_EQ(COSAPI_GetDeviceInfo(key.handle, nullptr, DEVINFO_MAX_ENROLL_COUNT, &info), COSAPI_RET_OK);
    EXPECT_EQ(info.maxEnrollCount, 16);
    EXPECT_TRUE(key.sent().empty());

    Bytes answer(21);
    for (size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<uint8_t>(i);
    key.script.on(INS_INFO, answer);
    // Pre-fills the serial number so the test can show that its unused tail is zeroed.
    std::memset(info.serialNumber, 0xEE, sizeof(info.serialNumber));
    ASSERT_EQ(COSAPI_GetDeviceInfo(key.handle, nullptr, 0x20018, &info), COSAPI_RET_OK);
    EXPECT_EQ(key.sent(), std::vector<std::string>{"FE510000000000"});
    // The COS version is the first four answer bytes and the serial number is bytes 5 to 20, both
    // taken from a single information command.
    EXPECT_EQ(Bytes(info.cosVersion, info.cosVersion + 4), (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(Bytes(info.serialNumber, info.serialNumber + 16), Bytes(answer.begin() + 5, answer.end()));
    EXPECT_EQ(Bytes(info.serialNumber + 16, info.serialNumber + 32), Bytes(16, 0));

    // A 20-byte answer is one byte short of the 21 read above.
    key.script.on(INS_INFO, Bytes(20, 1));
    EXPECT_EQ(COSAPI_GetDeviceInfo(key.handle, nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_RECEIVE_DATA_INVALID);
    key.script.clearCommands();
    // This mask is refused before anything is sent, as is setting a communication key.
    EXPECT_EQ(COSAPI_GetDeviceInfo(key.handle, nullptr, 0x21818, &info), COSAPI_RET_NOT_SUPPORTED);
    const uint8_t k[16] = {};
    EXPECT_EQ(COSAPI_SetCommCryptKey(key.handle, nullptr, k, sizeof(k)), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_TRUE(key.sent().empty());
}

TEST_F(WbfKeyTest, UpdateSwitchesToTheLoaderAndRawCommandsPassThrough)
{
    // Switching to the loader sends the fixed loader block in a single FEEC command.
    ASSERT_EQ(COSAPI_FPModule_UpdateCOS(key.handle, nullptr, nullptr, 0, nullptr, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(key.sent(), std::vector<std::string>{
                              "FEEC0000000080" +
                              keysim::hex(Bytes(WBFKey_LoaderBlock, WBFKey_LoaderBlock + WBFKEY_LOADER_BLOCK_LEN))});
    // A failing status turns the switch into an error.
    key.script.next(keysim::status(0x6985));
    EXPECT_NE(COSAPI_FPModule_UpdateCOS(key.handle, nullptr, nullptr, 0, nullptr, nullptr), COSAPI_RET_OK);

    key.script.clearCommands();
    const Bytes cmd{0x01, 0x02, 0x03};
    key.script.next(keysim::answer(Bytes{0xAA, 0xBB}, 0x6A82));  // status not looked at
    uint64_t len = 0;
    // With no output buffer, only the length is reported: two answer bytes plus the two status
    // bytes.
    ASSERT_EQ(COSAPI_SendCommand(key.handle, nullptr, cmd.data(), cmd.size(), nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(key.sent(), std::vector<std::string>{"010203"});
    key.script.next(keysim::answer(Bytes{0xAA, 0xBB}, 0x6A82));
    Bytes out(3, 0);
    len = out.size();
    EXPECT_EQ(COSAPI_SendCommand(key.handle, nullptr, cmd.data(), cmd.size(), out.data(), &len),
              COSAPI_RET_BUFFER_TOO_SMALL);
    // Too small: len still shows the room given, 3, not the 4 needed.
    EXPECT_EQ(len, 3u);
    key.script.next(keysim::answer(Bytes{0xAA, 0xBB}, 0x6A82));
    out.resize(8);
    len = out.size();
    ASSERT_EQ(COSAPI_SendCommand(key.handle, nullptr, cmd.data(), cmd.size(), out.data(), &len), COSAPI_RET_OK);
    // The status bytes arrive as plain data appended after the answer.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), (Bytes{0xAA, 0xBB, 0x6A, 0x82}));
    key.script.clearCommands();
    // A null length pointer is refused before the command goes out.
    EXPECT_EQ(COSAPI_SendCommand(key.handle, nullptr, cmd.data(), cmd.size(), out.data(), nullptr),
              COSAPI_RET_BASEAPI_INVALID);
    EXPECT_TRUE(key.sent().empty());
}

}  // namespace
}  // namespace keytest
