// The smart key's fingerprint and device-management objects through the
// flat functions, and the key's core: one sender for the three objects of
// a connection.
#include <gtest/gtest.h>

#include "api/device/DevAPI_SKFKey.h"
#include "api/fingerprint/FPAPI_SKFKey.h"
#include "SkfRig.h"

namespace skftest {
namespace {

// Holds a list of fingerprint records for one test. The constructor asks COSAPI_NewFPRecord for n
// records, and the destructor hands the same pointer and count back to COSAPI_DeleteFPRecord. A
// test can fill the list and pass it along without freeing it on each exit path.
struct Records {
    explicit Records(uint64_t n) : n(n) { EXPECT_EQ(COSAPI_NewFPRecord(n, &list), COSAPI_RET_OK); }
    ~Records() { COSAPI_DeleteFPRecord(list, n); }
    _COSAPI_FPRecord &operator[](size_t i) { return list[i]; }
    _COSAPI_FPRecord *list = nullptr;
    // Kept so the destructor frees exactly the count that was allocated.
    uint64_t n;
};

// The base API object must be one pointer whether reached through the flat API, the fingerprint
// object or the device object. The PIN and bank-key objects stay null for this key type.
TEST(SkfCore, OneSenderForTheThreeObjects)
{
    SkfKey k;
    COSInstance *inst = k.instance();
    ASSERT_NE(inst->baseAPI, nullptr);
    EXPECT_EQ(static_cast<BaseAPIEx *>(k.api().baseAPI), inst->baseAPI);
    EXPECT_EQ(static_cast<BaseAPIEx *>(dynamic_cast<FPAPI_SKFKey &>(*inst->fpAPI).baseAPI), inst->baseAPI);
    EXPECT_EQ(static_cast<BaseAPIEx *>(dynamic_cast<DevAPI_SKFKey &>(*inst->devAPI).baseAPI), inst->baseAPI);
    EXPECT_EQ(inst->authAPI, nullptr);
    EXPECT_EQ(inst->rtvbAPI, nullptr);
}

TEST(SkfCore, DeviceObjectPassesRawCommandsAndServesNoInformation)
{
    SkfKey k;
    _COSAPI_DevInfo info{};
    // A zero selector and DEVINFO_COS_VERSION are both refused.
    EXPECT_EQ(COSAPI_GetDeviceInfo(k.handle, nullptr, 0, &info), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetDeviceInfo(k.handle, nullptr, DEVINFO_COS_VERSION, &info), COSAPI_RET_NOT_SUPPORTED);
    // The mask starts at 7, so the check shows that getSupportedDevInfo overwrites it with 0
    // rather than leaving it untouched.
    uint32_t mask = 7;
    EXPECT_EQ(k.instance()->devAPI->getSupportedDevInfo(&mask), COSAPI_RET_OK);
    EXPECT_EQ(mask, 0u);
    // None of the three calls above reached the key.
    EXPECT_TRUE(k.sent().empty());

    const Bytes cmd{0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    uint64_t len = 0;
    // A null output buffer asks only for the length. Here that is 236: the 234-byte record plus
    // two status bytes.
    ASSERT_EQ(COSAPI_SendCommand(k.handle, nullptr, cmd.data(), cmd.size(), nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 234u + 2);  // the record and its status word
    EXPECT_EQ(k.hid().lastMarker(), 0xD0);
    // One byte short: the call reports BUFFER_TOO_SMALL and leaves small at the given 235 rather
    // than raising it to 236.
    Bytes out(len - 1);
    uint64_t small = out.size();
    EXPECT_EQ(COSAPI_SendCommand(k.handle, nullptr, cmd.data(), cmd.size(), out.data(), &small),
              COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, len - 1);
    // A real buffer with a null length pointer is rejected as COSAPI_RET_BASEAPI_INVALID.
    EXPECT_EQ(COSAPI_SendCommand(k.handle, nullptr, cmd.data(), cmd.size(), out.data(), nullptr),
              COSAPI_RET_BASEAPI_INVALID);
}

TEST(SkfFingerprints, CommandLayouts)
{
    SkfKey k;
    // The 16-bit slot 0x0102 goes out as two data bytes, high byte first. The model records the
    // same two bytes as the last slot asked for.
    EXPECT_EQ(COSAPI_SKF_VerifyFP(k.handle, nullptr, 0x0102), COSAPI_RET_OK);
    EXPECT_EQ(k.sent().back(), "80F20000000002"
                               "0102");
    EXPECT_EQ(k.model.fingerprints().lastVerifySlot, (Bytes{0x01, 0x02}));

    Records two(2);
    COSAPI_InitFPRecord_Index(&two[0], 3);
    COSAPI_InitFPRecord_Index(&two[1], 7);
    // Index records 3 and 7 are packed one byte each after the header. The third header byte is 01
    // whenever a list pointer is given, even with count 0, and 00 for a null list.
    EXPECT_EQ(COSAPI_DeleteFP(k.handle, nullptr, two.list, 2), COSAPI_RET_OK);
    EXPECT_EQ(k.sent().back(), "80F30100000002"
                               "0307");
    EXPECT_EQ(COSAPI_DeleteFP(k.handle, nullptr, two.list, 0), COSAPI_RET_OK);
    EXPECT_EQ(k.sent().back(), "80F30100000000");
    EXPECT_EQ(COSAPI_DeleteFP(k.handle, nullptr, nullptr, 0), COSAPI_RET_OK);
    EXPECT_EQ(k.sent().back(), "80F30000000000");
    EXPECT_EQ(COSAPI_AbortFP(k.handle, nullptr), COSAPI_RET_OK);
    EXPECT_EQ(k.sent().back(), "80F40000000000");

    // A data record among index records, or a slot that does not fit the
    // one-byte field (it would delete another finger): nothing is sent.
    const size_t before = k.sentCount();
    Records mixed(2);
    COSAPI_InitFPRecord_Index(&mixed[0], 3);
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&mixed[1], 4), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_DeleteFP(k.handle, nullptr, mixed.list, 2), COSAPI_RET_ARGUMENTBAD);
    // 0x103 truncated to one byte would be 03, the slot already held in two[0].
    COSAPI_InitFPRecord_Index(&two[1], 0x103);
    EXPECT_EQ(COSAPI_DeleteFP(k.handle, nullptr, two.list, 2), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(k.sentCount(), before);

    // Offered by no command of the key: no exchange.
    uint64_t len = 8;
    Bytes out(8);
    EXPECT_EQ(COSAPI_GetEnrollFPData(k.handle, nullptr, out.data(), &len), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_ImportFPModule(k.handle, nullptr, out.data(), 8), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_GetSensorImage(k.handle, nullptr, 1, out.data(), &len), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(COSAPI_CalibrateFP(k.handle, nullptr), COSAPI_RET_NOT_SUPPORTED);
    EXPECT_EQ(k.sentCount(), before);
}

TEST(SkfFingerprints, ListsAreOneSlotPerByte)
{
    SkfKey k;
    // Slot 200 checks that a value above 127 in a single byte comes back unsigned.
    k.model.fingerprints().enrolled = {2, 5, 9, 200};
    uint64_t count = 0;
    // A null list asks only for the count: 4.
    ASSERT_EQ(COSAPI_GetFPList(k.handle, nullptr, nullptr, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(k.sent().back(), "80F68000000000");
    Records list(4);
    count = 2;
    // A capacity of 2 under the 4 needed gives BUFFER_TOO_SMALL and raises count to 4. Nothing is
    // written, so list[0] stays FP_RECORD_EMPTY. The retry passes the raised count.
    EXPECT_EQ(COSAPI_GetFPList(k.handle, nullptr, list.list, &count), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(list[0].type, FP_RECORD_EMPTY);
    ASSERT_EQ(COSAPI_GetFPList(k.handle, nullptr, list.list, &count), COSAPI_RET_OK);
    EXPECT_EQ(list[3].type, FP_RECORD_INDEX);
    EXPECT_EQ(list[3].value, 200u);
}

TEST(SkfFingerprints, EnrollmentReportsTheNewSlot)
{
    SkfKey k;
    skfsim::SkfFingerprints &fp = k.model.fingerprints();
    // The model holds slot 1 and will place the next finger at 4. The enroll states are answered
    // one per poll.
    fp.enrolled = {1};
    fp.nextSlot = 4;
    fp.enrollStates = {0xE0, 0xE4};
    ASSERT_EQ(COSAPI_EnrollFP(k.handle, nullptr, nullptr), COSAPI_RET_OK);
    // EnrollFP first reads the enrolled list and only then sends the enroll command.
    EXPECT_EQ(k.sent(), (std::vector<std::string>{"80F68000000000", "80F10000000000"}));
    _COSAPI_FPRecord newFP;
    COSAPI_InitFPRecord(&newFP);
    // The polls follow the scripted states in order: waiting, then good finger. The third poll
    // reports OK and fills newFP with index record 4.
    EXPECT_EQ(COSAPI_GetEnrollFPState(k.handle, nullptr, &newFP), COSAPI_RET_DEV_WAITING);
    EXPECT_EQ(COSAPI_GetEnrollFPState(k.handle, nullptr, &newFP), COSAPI_RET_DEV_FP_GOOG_FINGER);
    EXPECT_EQ(k.sent().back(), "80F50000000000");  // the poll asks with Le 0
    EXPECT_EQ(COSAPI_GetEnrollFPState(k.handle, nullptr, &newFP), COSAPI_RET_OK);
    EXPECT_EQ(newFP.type, FP_RECORD_INDEX);
    EXPECT_EQ(newFP.value, 4u);

    // An empty answer to the poll carries no state, so the call fails as RECEIVE_DATA_INVALID.
    k.model.override(0xF5, keysim::answer(Bytes{}));
    EXPECT_EQ(COSAPI_GetEnrollFPState(k.handle, nullptr, &newFP), COSAPI_RET_RECEIVE_DATA_INVALID);
}

TEST(SkfFingerprints, VerificationBySlotAndResults)
{
    SkfKey k;
    skfsim::SkfFingerprints &fp = k.model.fingerprints();
    fp.verifyStates = {0xE0};
    fp.matched = {6};
    ASSERT_EQ(COSAPI_SKF_VerifyFP(k.handle, nullptr, 6), COSAPI_RET_OK);
    uint64_t count = 1;
    _COSAPI_VerifyFPResult *results = nullptr;
    ASSERT_EQ(COSAPI_NewVerifyFPResult(1, &results), COSAPI_RET_OK);
    EXPECT_EQ(COSAPI_GetVerifyFPState(k.handle, nullptr, results, &count), COSAPI_RET_DEV_WAITING);
    // count goes in as capacity 1 and comes back as the number of results, 1, holding index record
    // 6.
    EXPECT_EQ(COSAPI_GetVerifyFPState(k.handle, nullptr, results, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(results[0].record.type, FP_RECORD_INDEX);
    EXPECT_EQ(results[0].record.value, 6u);
    // The verification poll differs from the enrollment poll only in the third header byte, 01.
    EXPECT_EQ(k.sent().back(), "80F50100000000");
    COSAPI_DeleteVerifyFPResult(results, 1);
    // Null result and count pointers are refused with ARGUMENTBAD.
    EXPECT_EQ(COSAPI_GetVerifyFPState(k.handle, nullptr, nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
}

}  // namespace
}  // namespace skftest
