// The pure parsers of module answers, on bitmaps and buffers the simulated
// module would not produce.
#include <gtest/gtest.h>

#include <vector>

#include "api/shared/SModuleFP.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 32-byte bitmap covers 256 slots, with bit j of byte i naming slot 8*i+j: 0x81 in byte 0 gives
// slots 0 and 7, 0x01 in byte 1 gives 8, and 0x80 in byte 31 gives 255.
TEST(ModuleAnswerParsers, OccupancyBitmaps)
{
    struct Case {
        const char *name;
        Bytes bitmap;
        std::vector<uint64_t> slots;
    };
    Bytes first(32, 0);
    first[0] = 0x81;
    first[1] = 0x01;
    Bytes last(32, 0);
    last[31] = 0x80;
    Bytes full(32, 0xFF);
    Bytes tail(33, 0);
    tail[32] = 0xFF;  // a 33rd byte names no slot
    const Case cases[] = {
        {"first bytes", first, {0, 7, 8}},
        {"last slot", last, {255}},
        {"empty", Bytes(32, 0), {}},
        {"extra byte", tail, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t n = 0;
        // With a null list the call returns only the count of occupied slots.
        ASSERT_EQ(SModuleFP_ParseIndexTable(c.bitmap.data(), c.bitmap.size(), nullptr, &n), COSAPI_RET_OK);
        EXPECT_EQ(n, c.slots.size());
        // The list has one spare entry, so the call must cut n down to the exact count.
        std::vector<_COSAPI_FPRecord> list(c.slots.size() + 1);
        n = list.size();
        ASSERT_EQ(SModuleFP_ParseIndexTable(c.bitmap.data(), c.bitmap.size(), list.data(), &n), COSAPI_RET_OK);
        ASSERT_EQ(n, c.slots.size());
        for (size_t i = 0; i < n; i++)
            EXPECT_EQ(list[i].value, c.slots[i]);
    }
    uint64_t n = 256;
    std::vector<_COSAPI_FPRecord> list(256);
    ASSERT_EQ(SModuleFP_ParseIndexTable(full.data(), full.size(), list.data(), &n), COSAPI_RET_OK);
    EXPECT_EQ(n, 256u);
    // One entry short of a full table is refused, and n reports the 256 entries needed.
    n = 255;
    EXPECT_EQ(SModuleFP_ParseIndexTable(full.data(), full.size(), list.data(), &n), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 256u);
    n = 4;
    // A null bitmap or one shorter than 32 bytes is rejected as bad module data, and n keeps its
    // 4.
    EXPECT_EQ(SModuleFP_ParseIndexTable(nullptr, 32, list.data(), &n), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(SModuleFP_ParseIndexTable(full.data(), 31, list.data(), &n), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(n, 4u);
}

TEST(ModuleAnswerParsers, AnswerCopyAndShortAnswers)
{
    const Bytes data = {1, 2, 3};
    uint8_t out[3] = {9, 9, 9};
    uint64_t len = 2;
    // A 2-byte room for 3 bytes is refused without touching the output or the length.
    EXPECT_EQ(SModuleFP_CopyAnswer(data.data(), 3, out, &len), COSAPI_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(out[0], 9);
    // A null answer of length 0 is a valid empty copy, but a null answer claiming 5 bytes is a bad
    // argument.
    EXPECT_EQ(SModuleFP_CopyAnswer(nullptr, 0, nullptr, &len), COSAPI_RET_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(SModuleFP_CopyAnswer(nullptr, 5, nullptr, &len), COSAPI_RET_ARGUMENTBAD);

    uint64_t slot = 77;
    int32_t score = 77;
    // Three bytes are too short for a verify result, and the slot keeps its old value.
    EXPECT_EQ(SModuleFP_ParseVerifyResult(data.data(), 3, &slot, &score), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(slot, 77u);
    const Bytes top = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(SModuleFP_ParseVerifyResult(top.data(), 4, &slot, &score), COSAPI_RET_OK);
    EXPECT_EQ(slot, 0xFFFFu);
    // Four 0xFF bytes give 0xFFFF for both slot and score, so the score is read without sign
    // extension.
    EXPECT_EQ(score, 0xFFFF);  // never negative

    _AutoModuleSysParam p{};
    const Bytes sys(37, 1);
    // A 37-byte parameter answer is rejected, and the output struct is left unwritten.
    EXPECT_EQ(SModuleFP_ParseSysParam(sys.data(), sys.size(), &p), COSAPI_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(p.version[0], 0);
}

}  // namespace
