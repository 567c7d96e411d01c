/*
 * Records a caller hands to a family to be filled: a family that makes one
 * an index record frees the buffer the record held first, so that a list
 * or a result reused after data records leaks nothing (LeakSanitizer in the
 * sanitizer build, memcheck in the normal one), on a simulated HID module
 * and a simulated SKF key through the flat functions.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "../skf/SkfRig.h"
#include "HidModuleFixture.h"

namespace {

/* n records of the library's, each a data record with a buffer of 32 bytes;
   released with everything they hold at the end. */
struct DataRecords {
    explicit DataRecords(uint64_t n) : n(n)
    {
        EXPECT_EQ(COSAPI_NewFPRecord(n, &list), COSAPI_RET_OK);
        for (uint64_t i = 0; list != nullptr && i < n; ++i)
            EXPECT_EQ(COSAPI_InitFPRecord_Buffer(&list[i], 32), COSAPI_RET_OK);
    }
    ~DataRecords() { COSAPI_DeleteFPRecord(list, n); }
    _COSAPI_FPRecord *list = nullptr;
    uint64_t n;
};

/* One verification result whose record is a data record with a buffer. */
struct DataResult {
    DataResult()
    {
        COSAPI_InitVerifyFPResult(&result);
        EXPECT_EQ(COSAPI_InitFPRecord_Buffer(&result.record, 32), COSAPI_RET_OK);
    }
    ~DataResult() { COSAPI_FreeVerifyFPResult(&result); }
    _COSAPI_VerifyFPResult result;
};

void expectIndexes(const _COSAPI_FPRecord *list, const std::vector<uint64_t> &slots)
{
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(list[i].type, FP_RECORD_INDEX) << "record " << i;
        EXPECT_EQ(list[i].value, slots[i]) << "record " << i;
        EXPECT_EQ(list[i].length, 0u) << "record " << i << " names no buffer";
    }
}

/* Polls until the operation ends (a bounded number of polls: the module's
   script answers each poll at once). */
uint32_t pollToTheEnd(const std::function<uint32_t()> &poll)
{
    uint32_t rc = COSAPI_RET_DEV_WAITING;
    for (int i = 0; i < 32; ++i) {
        rc = poll();
        if (rc != COSAPI_RET_DEV_WAITING && rc != COSAPI_RET_DEV_FP_GOOG_FINGER &&
            rc != COSAPI_RET_DEV_FP_WAIT_FINGEROFF)
            break;
    }
    return rc;
}

using HidModuleRecords = flattest::HidModuleFixture<modsim::HidModuleDevice>;

TEST_F(HidModuleRecords, ListsAndResultsOverDataRecordsLeaveNoBuffer)
{
    DataRecords list(3);
    uint64_t count = 3;
    ASSERT_EQ(COSAPI_GetFPList(handle, nullptr, list.list, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 3u);
    expectIndexes(list.list, {1, 4, 9});

    _COSAPI_EnrollFPMessage enroll;
    COSAPI_InitEnrollFPMessage(&enroll);
    COSAPI_InitFPRecord_Index(&enroll.record, 5);
    enroll.enrollCount = 1;
    ASSERT_EQ(COSAPI_EnrollFP(handle, nullptr, &enroll), COSAPI_RET_OK);
    COSAPI_FreeEnrollFPMessage(&enroll);
    model.queueGoodPresses(1);
    DataRecords made(1);
    EXPECT_EQ(pollToTheEnd([&] { return COSAPI_GetEnrollFPState(handle, nullptr, made.list); }), COSAPI_RET_OK);
    expectIndexes(made.list, {5});

    _COSAPI_FPRecord candidate;
    COSAPI_InitFPRecord(&candidate);
    COSAPI_InitFPRecord_Index(&candidate, 4);
    _COSAPI_VerifyFPMessage verify;
    COSAPI_InitVerifyFPMessage(&verify);
    verify.type = VERIFY_BY_LIST;
    verify.records = &candidate;
    verify.recordCount = 1;
    ASSERT_EQ(COSAPI_VerifyFP(handle, nullptr, &verify), COSAPI_RET_OK);
    model.queueVerifyMatch(4);
    DataResult match;
    count = 1;
    EXPECT_EQ(pollToTheEnd([&] { return COSAPI_GetVerifyFPState(handle, nullptr, &match.result, &count); }),
              COSAPI_RET_OK);
    EXPECT_EQ(count, 1u);
    expectIndexes(&match.result.record, {4});
}

TEST(SkfKeyRecords, ListsAndResultsOverDataRecordsLeaveNoBuffer)
{
    skftest::SkfKey k;
    skfsim::SkfFingerprints &fp = k.model.fingerprints();
    fp.enrolled = {2, 5};
    DataRecords list(2);
    uint64_t count = 2;
    ASSERT_EQ(COSAPI_GetFPList(k.handle, nullptr, list.list, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 2u);
    expectIndexes(list.list, {2, 5});

    fp.matched = {5};
    ASSERT_EQ(COSAPI_SKF_VerifyFP(k.handle, nullptr, 5), COSAPI_RET_OK);
    DataResult match;
    count = 1;
    EXPECT_EQ(pollToTheEnd([&] { return COSAPI_GetVerifyFPState(k.handle, nullptr, &match.result, &count); }),
              COSAPI_RET_OK);
    EXPECT_EQ(count, 1u);
    expectIndexes(&match.result.record, {5});
}

}  // namespace
