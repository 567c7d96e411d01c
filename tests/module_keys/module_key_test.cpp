// USB fingerprint module key (COS type 16) through the flat functions, with a
// scripted key behind HID reports: the fingerprint API's APDUs, list and
// result handling, enrollment difference, images and templates, and the
// device information of its device-management object.
#include <gtest/gtest.h>

#include <cstring>

#include "KeyRig.h"

namespace keytest {
namespace {

// INS bytes of the key's FE-class APDUs: state poll, identifier list, sensor image, template
// export.
const uint8_t INS_STATE = 0x75, INS_LIST = 0x76, INS_IMAGE = 0x79, INS_EXPORT = 0x7F;

// Each test gets a fresh HID connection to a scripted key, so the command logs and scripts of one
// test do not leak into another.
class ModuleKeyTest : public ::testing::Test {
protected:
    KeyConnection key{COSTYPE_HID_FPMODULE_KEY, Carrier::Hid};
};

TEST_F(ModuleKeyTest, ListCountsWholeIdentifiersAndReportsTheNeededCount)
{
    // 2 identifiers and 6 bytes short of a third: the stray bytes are ignored.
    key.script.on(INS_LIST, concat({id32(0xA1), id32(0xA2), Bytes(6, 0xEE)}));
    // A null array makes this a count query. 70 bytes hold two whole 32-byte identifiers (70 / 32
    // = 2), and the list goes out as FE 76 with P1 0x80.
    uint64_t count = 0;
    EXPECT_EQ(COSAPI_GetFPList(key.handle, nullptr, nullptr, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(key.sent(), std::vector<std::string>{"FE768000000000"});

    // Too small an array: needed count, nothing written.
    key.script.on(INS_LIST, concat({id32(1), id32(2), id32(3), id32(4), id32(5)}));
    // Five identifiers for a three-entry array: count becomes 5 and list[0] stays empty.
    Records list(3);
    count = 3;
    EXPECT_EQ(COSAPI_GetFPList(key.handle, nullptr, list.list, &count), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(list[0].type, FP_RECORD_EMPTY);

    // An empty list answer is a count of 0 with OK.
    key.script.on(INS_LIST, Bytes{});
    count = 3;
    EXPECT_EQ(COSAPI_GetFPList(key.handle, nullptr, list.list, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 0u);

    EXPECT_EQ(COSAPI_GetFPList(key.handle, nullptr, list.list, nullptr), COSAPI_RET_ARGUMENTBAD);
}

// Entries that hold no identifier-sized buffer of their own (an index record,
// whose value is no address, or a short data record) get a buffer of their
// own; a data record with room keeps its buffer.
TEST_F(ModuleKeyTest, ListEntriesOnlyReuseBuffersThatHoldAnIdentifier)
{
    key.script.on(INS_LIST, concat({id32(0x11), id32(0x22), id32(0x33)}));
    Records list(3);
    // One index record, one 4-byte buffer and one 40-byte buffer. After listing, all three are
    // data records holding 0x11, 0x22 and 0x33, and the 40-byte one keeps its address.
    COSAPI_InitFPRecord_Index(&list[0], 5);
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&list[1], 4), COSAPI_RET_OK);
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&list[2], 40), COSAPI_RET_OK);
    const uint64_t kept = list[2].value;
    uint64_t count = 3;
    ASSERT_EQ(COSAPI_GetFPList(key.handle, nullptr, list.list, &count), COSAPI_RET_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i].type, FP_RECORD_DATA);
        EXPECT_EQ(recordBytes(list[i]), id32(static_cast<uint8_t>(0x11 * (i + 1))));
    }
    EXPECT_EQ(list[2].value, kept);
}

TEST_F(ModuleKeyTest, EnrollmentReportsTheIdentifierTheKeyAdded)
{
    // Enrollment first lists the identifiers the key already holds (the before-list) and only then
    // sends the enroll command FE 71.
    key.script.on(INS_LIST, id32(0x01));
    ASSERT_EQ(COSAPI_EnrollFP(key.handle, nullptr, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(key.sent(), (std::vector<std::string>{"FE768000000000", "FE710000000000"}));

    _COSAPI_FPRecord newFP;
    COSAPI_InitFPRecord(&newFP);
    // State bytes E0 and E4 map to DEV_WAITING and DEV_FP_GOOG_FINGER. An empty state answer is
    // RECEIVE_DATA_INVALID and leaves newFP empty.
    key.script.on(INS_STATE, Bytes{0xE0});
    EXPECT_EQ(COSAPI_GetEnrollFPState(key.handle, nullptr, &newFP), COSAPI_RET_DEV_WAITING);
    key.script.on(INS_STATE, Bytes{0xE4});
    EXPECT_EQ(COSAPI_GetEnrollFPState(key.handle, nullptr, &newFP), COSAPI_RET_DEV_FP_GOOG_FINGER);
    key.script.on(INS_STATE, Bytes{});
    EXPECT_EQ(COSAPI_GetEnrollFPState(key.handle, nullptr, &newFP), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(newFP.type, FP_RECORD_EMPTY);

    key.script.clearCommands();
    // E1 completes the enrollment, and the poll is followed by a fresh list. The identifier
    // missing from the before-list {0x01} is 0x02, and that is what newFP receives.
    key.script.on(INS_STATE, Bytes{0xE1});
    key.script.on(INS_LIST, concat({id32(0x01), id32(0x02)}));
    ASSERT_EQ(COSAPI_GetEnrollFPState(key.handle, nullptr, &newFP), COSAPI_RET_OK);
    EXPECT_EQ(key.sent(), (std::vector<std::string>{"FE750000000001", "FE768000000000"}));
    EXPECT_EQ(newFP.type, FP_RECORD_DATA);
    EXPECT_EQ(recordBytes(newFP), id32(0x02));

    // Completed without a new identifier: newFP stays as it was.
    key.script.on(INS_STATE, Bytes{0xE1});
    key.script.on(INS_LIST, id32(0x01));
    EXPECT_EQ(COSAPI_GetEnrollFPState(key.handle, nullptr, &newFP), COSAPI_RET_OK);
    EXPECT_EQ(recordBytes(newFP), id32(0x02));
    COSAPI_FreeFPRecord(&newFP);
}

// A key holding more fingerprints than the before-list takes refuses the
// enrollment before the enroll command; a poll after that refusal compares
// against an empty before-list instead of reading past the 128 records.
TEST_F(ModuleKeyTest, OverfullKeyRefusesEnrollmentAndLeavesNoStaleList)
{
    Bytes many;
    // Builds 129 distinct identifiers, one more than the 128 records the before-list takes.
    for (int i = 0; i < 129; ++i) {
        Bytes id = id32(static_cast<uint8_t>(i));
        id[31] = static_cast<uint8_t>(i >> 8);
        many.insert(many.end(), id.begin(), id.end());
    }
    key.script.on(INS_LIST, many);
    // The refusal comes after the list and before FE 71, so only the list APDU is logged.
    EXPECT_EQ(COSAPI_EnrollFP(key.handle, nullptr, nullptr), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(key.sent(), std::vector<std::string>{"FE768000000000"});

    _COSAPI_FPRecord newFP;
    COSAPI_InitFPRecord(&newFP);
    // The refused enrollment left an empty before-list, so 0x42 counts as new.
    key.script.on(INS_STATE, Bytes{0xE1});
    key.script.on(INS_LIST, id32(0x42));
    EXPECT_EQ(COSAPI_GetEnrollFPState(key.handle, nullptr, &newFP), COSAPI_RET_OK);
    EXPECT_EQ(recordBytes(newFP), id32(0x42));

    // Two new identifiers do not fit the one record; a null record only
    // completes the poll.
    key.script.on(INS_STATE, Bytes{0xE1});
    // Against the same empty before-list, 0x42 and 0x43 are both new, and one record cannot take
    // two identifiers.
    key.script.on(INS_LIST, concat({id32(0x42), id32(0x43)}));
    EXPECT_EQ(COSAPI_GetEnrollFPState(key.handle, nullptr, &newFP), COSAPI_RET_BUFFER_TOO_SMALL);
    COSAPI_FreeFPRecord(&newFP);
    key.script.on(INS_STATE, Bytes{0xE1});
    key.script.on(INS_LIST, concat({id32(0x42), id32(0x43)}));
    // A null record only completes the poll; no identifier needs storing.
    EXPECT_EQ(COSAPI_GetEnrollFPState(key.handle, nullptr, nullptr), COSAPI_RET_OK);
}

TEST_F(ModuleKeyTest, VerificationPollsThenReturnsMatchedIdentifiers)
{
    uint64_t count = 4;
    // A null count is refused before anything is sent.
    EXPECT_EQ(COSAPI_GetVerifyFPState(key.handle, nullptr, nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_TRUE(key.sent().empty());

    EXPECT_EQ(COSAPI_VerifyFP(key.handle, nullptr, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(key.sent(), std::vector<std::string>{"FE720000000000"});

    Results results(4);
    key.script.on(INS_STATE, Bytes{0xE0});
    EXPECT_EQ(COSAPI_GetVerifyFPState(key.handle, nullptr, results.list, &count), COSAPI_RET_DEV_WAITING);

    key.script.clearCommands();
    // After E1 the results are read with a second poll, FE 75 with P1 01. 95 bytes give two whole
    // identifiers (the 31 trailing bytes are dropped), and the scores are 0.
    key.script.on(INS_STATE, Bytes{0xE1});
    key.script.on(INS_STATE, concat({id32(0x07), id32(0x09), Bytes(31, 0)}));
    count = 4;
    ASSERT_EQ(COSAPI_GetVerifyFPState(key.handle, nullptr, results.list, &count), COSAPI_RET_OK);
    EXPECT_EQ(key.sent(), (std::vector<std::string>{"FE750000000000", "FE750100000000"}));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(recordBytes(results[0].record), id32(0x07));
    EXPECT_EQ(recordBytes(results[1].record), id32(0x09));
    EXPECT_EQ(results[0].score, 0);

    key.script.on(INS_STATE, Bytes{0xE1});
    // Three matches for two result slots: BUFFER_TOO_SMALL with count set to 3.
    key.script.on(INS_STATE, concat({id32(1), id32(2), id32(3)}));
    count = 2;
    EXPECT_EQ(COSAPI_GetVerifyFPState(key.handle, nullptr, results.list, &count), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
}

TEST_F(ModuleKeyTest, DeletionTakesOneIndexRecordOrEverything)
{
    Records list(2);
    COSAPI_InitFPRecord_Index(&list[0], 5);
    COSAPI_InitFPRecord_Index(&list[1], 255);
    // One index record sends its slot as the last byte (05, then FF). A null list with count 0
    // sends the delete-all form FE 73 00 with no data.
    EXPECT_EQ(COSAPI_DeleteFP(key.handle, nullptr, list.list, 1), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_DeleteFP(key.handle, nullptr, &list[1], 1), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_DeleteFP(key.handle, nullptr, nullptr, 0), COSAPI_RET_OK);
    EXPECT_EQ(key.sent(), (std::vector<std::string>{"FE73010600000105", "FE730100000001FF", "FE730000000000"}));

    key.script.clearCommands();
    // Two records, or one data record instead of an index record, are refused before anything is
    // sent.
    EXPECT_EQ(COSAPI_DeleteFP(key.handle, nullptr, list.list, 2), COSAPI_RET_ARGUMENTBAD);
    Records data(1);
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&data[0], 32), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_DeleteFP(key.handle, nullptr, data.list, 1), COSAPI_RET_ARGUMENTBAD);
    EXPECT_TRUE(key.sent().empty());

    // An error status from the key (6A82) reaches the caller as a failure.
    key.script.next(keysim::status(0x6A82));
    EXPECT_NE(COSAPI_DeleteFP(key.handle, nullptr, list.list, 1), COSAPI_RET_OK);

    // A slot beyond the one-byte field is refused, not cut to slot 9 or 0.
    key.script.clearCommands();
    // 0x109, 0x100 and 0x1FF would become 09, 00 and FF in one byte. All three are refused, and
    // none goes out.
    for (uint64_t slot : {0x109ull, 0x100ull, 0x1FFull}) {
        SCOPED_TRACE(slot);
        Records wide(1);
        COSAPI_InitFPRecord_Index(&wide[0], slot);
        EXPECT_EQ(COSAPI_DeleteFP(key.handle, nullptr, wide.list, 1), COSAPI_RET_ARGUMENTBAD);
    }
    EXPECT_TRUE(key.sent().empty());
}

TEST_F(ModuleKeyTest, TemplatesFollowTheByteOutputRule)
{
    const Bytes tmpl(300, 0x5C);
    // The key answers every export with the same 300 bytes.
    key.script.always(INS_EXPORT, keysim::answer(tmpl));
    uint64_t len = 0;
    // Length query: len becomes 300. With 299 bytes the call answers BUFFER_TOO_SMALL and len
    // stays 299. With 400 bytes it copies and len becomes 300.
    EXPECT_EQ(COSAPI_GetEnrollFPData(key.handle, nullptr, nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 300u);
    Bytes out(299);
    len = out.size();
    EXPECT_EQ(COSAPI_GetEnrollFPData(key.handle, nullptr, out.data(), &len), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 299u);
    out.resize(400);
    len = out.size();
    EXPECT_EQ(COSAPI_GetEnrollFPData(key.handle, nullptr, out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), tmpl);

    key.script.clearCommands();
    const Bytes in{1, 2, 3};
    // Import sends FE 7C with Lc 03 and the three bytes. The null data and null length that follow
    // are refused without sending, so only one APDU is logged.
    EXPECT_EQ(COSAPI_ImportFPModule(key.handle, nullptr, in.data(), in.size()), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_ImportFPData(key.handle, nullptr, nullptr, 3), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_GetEnrollFPModule(key.handle, nullptr, out.data(), nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(key.sent(), std::vector<std::string>{"FE7C0000000003010203"});
    // Calibration is refused as NOT_SUPPORTED by the module key.
    EXPECT_EQ(COSAPI_CalibrateFP(key.handle, nullptr), COSAPI_RET_NOT_SUPPORTED);
}

TEST_F(ModuleKeyTest, SensorImageIsGatheredBlockByBlock)
{
    const Bytes b0(100, 0xA0), b1(60, 0xB1), b2(10, 0xC2);
    auto script = [&] {
        // The first image answer gives the block count 3; the next three answers are the blocks
        // themselves.
        key.script.on(INS_IMAGE, Bytes{3, 0xFF});
        key.script.on(INS_IMAGE, b0);
        key.script.on(INS_IMAGE, b1);
        key.script.on(INS_IMAGE, b2);
    };
    script();
    uint64_t len = 0;
    // A length query still reads every block (P2 00, 01, 02) and sums 100 + 60 + 10 = 170.
    ASSERT_EQ(COSAPI_GetSensorImage(key.handle, nullptr, 1, nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 170u);
    EXPECT_EQ(key.sent(),
              (std::vector<std::string>{"FE790000000000", "FE790100000000", "FE790101000000", "FE790102000000"}));

    // The second block does not fit: the length needed up to it.
    script();
    Bytes out(120, 0);
    len = out.size();
    // 120 bytes take the first block (100) but not the second (100 + 60 = 160). Block 0 is already
    // copied and len reports 160.
    EXPECT_EQ(COSAPI_GetSensorImage(key.handle, nullptr, 1, out.data(), &len), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 160u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), b0);
    key.script.clearAnswers();  // the third block was never asked for

    script();
    out.assign(170, 0);
    len = out.size();
    ASSERT_EQ(COSAPI_GetSensorImage(key.handle, nullptr, 1, out.data(), &len), COSAPI_RET_OK);
    EXPECT_EQ(out, concat({b0, b1, b2}));

    // An empty count answer is RECEIVE_DATA_INVALID. Image types 0 and 2 are NOT_SUPPORTED, and a
    // null length is ARGUMENTBAD.
    key.script.on(INS_IMAGE, Bytes{});
    EXPECT_EQ(COSAPI_GetSensorImage(key.handle, nullptr, 1, out.data(), &len), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(COSAPI_GetSensorImage(key.handle, nullptr, 0, out.data(), &len), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetSensorImage(key.handle, nullptr, 2, out.data(), &len), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetSensorImage(key.handle, nullptr, 1, out.data(), nullptr), COSAPI_RET_ARGUMENTBAD);
}

TEST_F(ModuleKeyTest, TransportFailuresAndBrokenAnswersPassThrough)
{
    uint64_t count = 0;
    // A key that does not answer, and an answer too short for a status word, both fail the list
    // call.
    key.script.next(keysim::silence());
    EXPECT_NE(COSAPI_GetFPList(key.handle, nullptr, nullptr, &count), COSAPI_RET_OK);
    key.script.next(keysim::rawAnswer(Bytes{0x90}));  // no room for a status word
    EXPECT_NE(COSAPI_GetFPList(key.handle, nullptr, nullptr, &count), COSAPI_RET_OK);
    key.script.next(keysim::status(0x6FE0));  // a state carried in the status word
    // Status 6FE0 gives DEV_WAITING, the same state that E0 gives in a poll answer.
    EXPECT_EQ(COSAPI_AbortFP(key.handle, nullptr), COSAPI_RET_DEV_WAITING);
}

// ---- device management ----------------------------------------------------

TEST_F(ModuleKeyTest, DeviceInfoReadsVersionThenSerial)
{
    // The version APDU (80 3A) goes out before the serial APDU (80 39) even though both are
    // requested together.
    const uint8_t INS_SERIAL = 0x39, INS_VERSION = 0x3A;
    _COSAPI_DevInfo info{};
    key.script.on(INS_VERSION, Bytes{1, 2, 3, 4, 5});
    Bytes serial(16);
    for (size_t i = 0; i < serial.size(); ++i)
        serial[i] = static_cast<uint8_t>(0x30 + i);
    key.script.on(INS_SERIAL, serial);
    ASSERT_EQ(COSAPI_GetDeviceInfo(key.handle, nullptr, DEVINFO_SERIAL_NUMBER | DEVINFO_COS_VERSION, &info),
              COSAPI_RET_OK);
    EXPECT_EQ(key.sent(), (std::vector<std::string>{"803A0000000000", "80390000000000"}));
    // Only the first 4 of the 5 version bytes are kept. Of the 16 serial bytes, only the first 8
    // are stored and the rest of the 32-byte field is zero.
    EXPECT_EQ(Bytes(info.cosVersion, info.cosVersion + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(Bytes(info.serialNumber, info.serialNumber + 8), Bytes(serial.begin(), serial.begin() + 8));
    EXPECT_EQ(Bytes(info.serialNumber + 8, info.serialNumber + 32), Bytes(24, 0));

    // Over 32 bytes of serial: refused, the version already written.
    key.script.on(INS_VERSION, Bytes{9, 8, 7, 6});
    key.script.on(INS_SERIAL, Bytes(33, 0x55));
    EXPECT_EQ(COSAPI_GetDeviceInfo(key.handle, nullptr, 0x18, &info), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(info.cosVersion[0], 9);

    // A short serial fills only the bytes that arrived.
    key.script.on(INS_SERIAL, Bytes{0xAB, 0xCD});
    ASSERT_EQ(COSAPI_GetDeviceInfo(key.handle, nullptr, DEVINFO_SERIAL_NUMBER, &info), COSAPI_RET_OK);
    EXPECT_EQ(Bytes(info.serialNumber, info.serialNumber + 8), (Bytes{0xAB, 0xCD, 0, 0, 0, 0, 0, 0}));

    // A 3-byte version answer is too short and is refused as RECEIVE_DATA_INVALID.
    key.script.on(INS_VERSION, Bytes{1, 2, 3});
    EXPECT_EQ(COSAPI_GetDeviceInfo(key.handle, nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_RECEIVE_DATA_INVALID);

    key.script.clearCommands();
    // These masks are refused as NOT_SUPPORTED, as are the channel key and SM2 signing; none of
    // them sends a command.
    EXPECT_EQ(COSAPI_GetDeviceInfo(key.handle, nullptr, 0x21818, &info), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(key.handle, nullptr, 0x20018, &info), COSAPI_RET_NOT_SUPPORTED);
    const uint8_t k[16] = {};
    EXPECT_EQ(COSAPI_SetCommCryptKey(key.handle, nullptr, k, sizeof(k)), COSAPI_RET_NOT_SUPPORTED);
    uint64_t sigLen = 64;
    uint8_t sig[64];
    EXPECT_EQ(COSAPI_SignWithSM2(key.handle, nullptr, k, sizeof(k), sig, &sigLen), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_TRUE(key.sent().empty());
}

}  // namespace
}  // namespace keytest
