/*
 * Fingerprint records, messages and results: lifecycle, deep copies, the
 * comparison and the list difference. The sanitizer build runs this under
 * LeakSanitizer, so every test releases what it made; the normal build runs
 * it also under valgrind's memcheck, where a read of a record that was never
 * initialised is an error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "api/fingerprint/FPAPI.h"

/* The tests ask for impossible allocations to see them fail cleanly; under
   AddressSanitizer such a request must return null rather than abort. */
extern "C" const char *__asan_default_options()
{
    // The sanitizer runtime reads this string at start-up. Without the option, the oversized
    // requests further down (a record array of UINT64_MAX / 8 entries, a buffer of UINT64_MAX
    // bytes) would stop the process instead of coming back as COSAPI_RET_HOST_MEMORY.
    return "allocator_may_return_null=1";
}

namespace {

using Bytes = std::vector<uint8_t>;

// A data record keeps its buffer's address in the 64-bit value field, so the address is turned
// back into a pointer through uintptr_t; this is meaningful only for FP_RECORD_DATA records.
const uint8_t *dataOf(const _COSAPI_FPRecord &r)
{
    return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(r.value));
}

// Copies exactly length bytes out of the record's buffer, so two records compare by content here
// and never by address.
Bytes bytesOf(const _COSAPI_FPRecord &r)
{
    return Bytes(dataOf(r), dataOf(r) + r.length);
}

/* A record owned by the test, released at scope end. */
struct Rec {
    // The record is initialised in every constructor before anything else, so the destructor's
    // free always sees a record the library has set up.
    _COSAPI_FPRecord r;
    Rec() { COSAPI_InitFPRecord(&r); }
    // Delegates to the default constructor first, so the index is set on an empty record rather
    // than on uninitialised bytes.
    explicit Rec(uint64_t index) : Rec() { COSAPI_InitFPRecord_Index(&r, index); }
    // Makes a data record of b.size() bytes and fills it; the copy is skipped for empty input,
    // which still leaves a data record of length 0.
    explicit Rec(const Bytes &b) : Rec()
    {
        COSAPI_InitFPRecord_Buffer(&r, b.size());
        if (!b.empty())
            std::memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(r.value)), b.data(), b.size());
    }
    // Frees the buffer of a data record; the library also accepts a record that was already freed.
    ~Rec() { COSAPI_FreeFPRecord(&r); }
    // A deep copy through the library, so each copy owns its own buffer; the implicit copy would
    // share the buffer and free it twice. No move constructor is declared, so vector growth and
    // push_back also come here.
    Rec(const Rec &o) : Rec() { COSAPI_CopyFPRecord(&r, &o.r); }
};

/* ---- Comparison ------------------------------------------------------------ */

struct CompareCase {
    // One row: a label for failure messages, two records and the code expected from comparing them
    // in either order.
    const char *name;
    Rec a;
    Rec b;
    uint32_t expected;
};

// Every pair is compared both ways, so the comparison must be symmetric; unequal records of one
// kind give COSAPI_RET_DEV_FP_COMMON_ERROR, while mixed or empty kinds give
// COSAPI_RET_ARGUMENTBAD.
TEST(FPRecordCompare, TableOfPairs)
{
    // A record whose type is none of the kinds used here; comparing it even with itself is
    // rejected.
    _COSAPI_FPRecord odd;
    COSAPI_InitFPRecord(&odd);
    odd.type = 7;
    std::vector<CompareCase> cases;
    cases.push_back({"same index", Rec(5), Rec(5), COSAPI_RET_OK});
    cases.push_back({"other index", Rec(5), Rec(6), COSAPI_RET_DEV_FP_COMMON_ERROR});
    // Index 5 against a data record holding the byte 5: the kinds differ, so this is an argument
    // error and not a mismatch.
    cases.push_back({"index vs data", Rec(5), Rec(Bytes{5}), COSAPI_RET_ARGUMENTBAD});
    cases.push_back({"two empty", Rec(), Rec(), COSAPI_RET_ARGUMENTBAD});
    cases.push_back({"same bytes", Rec(Bytes{1, 2, 3}), Rec(Bytes{1, 2, 3}), COSAPI_RET_OK});
    cases.push_back({"longer", Rec(Bytes{1, 2, 3}), Rec(Bytes{1, 2, 3, 4}), COSAPI_RET_DEV_FP_COMMON_ERROR});
    cases.push_back({"other bytes", Rec(Bytes{1, 2, 3}), Rec(Bytes{1, 2, 4}), COSAPI_RET_DEV_FP_COMMON_ERROR});
    // Both rows are made by COSAPI_InitFPRecord_Buffer with size 0, giving data records of length
    // 0, and these compare equal.
    cases.push_back({"both zero length", Rec(Bytes{}), Rec(Bytes{}), COSAPI_RET_OK});
    for (const auto &c : cases) {
        EXPECT_EQ(FPAPI::isFPRecordsIdentical(&c.a.r, &c.b.r), c.expected) << c.name;
        EXPECT_EQ(FPAPI::isFPRecordsIdentical(&c.b.r, &c.a.r), c.expected) << c.name << " (swapped)";
    }
    Rec one(5);
    EXPECT_EQ(FPAPI::isFPRecordsIdentical(nullptr, &one.r), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(FPAPI::isFPRecordsIdentical(&one.r, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(FPAPI::isFPRecordsIdentical(&odd, &odd), COSAPI_RET_ARGUMENTBAD);
}

TEST(FPRecordCompare, DataRecordWithoutBufferIsNotRead)
{
    // Brace order is type, value, length: a data record that claims 4 bytes but names no buffer.
    // The comparison must reject it instead of reading from address 0, whichever side it is on.
    _COSAPI_FPRecord broken{FP_RECORD_DATA, 0, 4};
    Rec good(Bytes{1, 2, 3, 4});
    EXPECT_EQ(FPAPI::isFPRecordsIdentical(&broken, &good.r), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(FPAPI::isFPRecordsIdentical(&good.r, &broken), COSAPI_RET_ARGUMENTBAD);
}

/* ---- List difference ------------------------------------------------------- */

std::vector<Rec> indexList(std::initializer_list<uint64_t> indexes)
{
    // Reserving first means emplace_back never reallocates, so no Rec is copied while the list
    // grows.
    std::vector<Rec> list;
    list.reserve(indexes.size());
    for (uint64_t i : indexes)
        list.emplace_back(i);
    return list;
}

// Shallow copies: the returned records share their buffers with the Recs. The Recs stay the
// owners, so this array is never freed and must not outlive the list.
std::vector<_COSAPI_FPRecord> raw(const std::vector<Rec> &list)
{
    std::vector<_COSAPI_FPRecord> out;
    for (const auto &r : list)
        out.push_back(r.r);
    return out;
}

// One findDiff call. capacity is the out-count on entry, bNull and outNull pass null for B and for
// the output, and count and written are the out-count and the index values expected after the
// call.
struct DiffCase {
    const char *name;
    std::vector<uint64_t> a, b;
    bool bNull;
    uint64_t capacity;
    bool outNull;
    uint32_t rc;
    uint64_t count;
    std::vector<uint64_t> written;  // index values expected in out[0..]
};

TEST(FPRecordDiff, TableOfLists)
{
    // Trace of "overflow": A {1,2,3} minus B {3} leaves {1,2}; with capacity 1 only out[0]=1 is
    // written, yet count becomes 2 and the code is COSAPI_RET_BUFFER_TOO_SMALL. "duplicates" shows
    // each copy in A is reported, and "one-sided" shows extra records in B are ignored.
    const std::vector<DiffCase> cases = {
        {"fits", {1, 2, 3}, {2, 3}, false, 1, false, COSAPI_RET_OK, 1, {1}},
        {"overflow", {1, 2, 3}, {3}, false, 1, false, COSAPI_RET_BUFFER_TOO_SMALL, 2, {1}},
        {"exact", {1, 2, 3}, {3}, false, 2, false, COSAPI_RET_OK, 2, {1, 2}},
        {"empty B", {1, 2}, {}, true, 4, false, COSAPI_RET_OK, 2, {1, 2}},
        {"count only", {1, 2, 3}, {2}, false, 0, true, COSAPI_RET_OK, 2, {}},
        {"duplicates reported twice", {4, 4, 5}, {5}, false, 4, false, COSAPI_RET_OK, 2, {4, 4}},
        {"one-sided", {1}, {1, 2, 3}, false, 4, false, COSAPI_RET_OK, 0, {}},
    };
    for (const auto &c : cases) {
        std::vector<Rec> la, lb;
        for (uint64_t v : c.a)
            la.emplace_back(v);
        for (uint64_t v : c.b)
            lb.emplace_back(v);
        auto ra = raw(la), rb = raw(lb);
        _COSAPI_FPRecord *out = nullptr;
        // Four slots every time, all FP_RECORD_EMPTY after COSAPI_NewFPRecord. The capacity in
        // count is what tells findDiff how many it may fill, so the check below can see that
        // nothing beyond the written records was touched.
        ASSERT_EQ(COSAPI_NewFPRecord(4, &out), COSAPI_RET_OK);
        uint64_t count = c.capacity;
        uint32_t rc = FPAPI::findDiff(ra.data(), ra.size(), c.bNull ? nullptr : rb.data(), rb.size(),
                                      c.outNull ? nullptr : out, &count);
        EXPECT_EQ(rc, c.rc) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
        for (size_t i = 0; i < 4; ++i) {
            if (i < c.written.size()) {
                EXPECT_EQ(out[i].type, FP_RECORD_INDEX) << c.name << " out[" << i << "]";
                EXPECT_EQ(out[i].value, c.written[i]) << c.name << " out[" << i << "]";
            } else {
                EXPECT_EQ(out[i].type, FP_RECORD_EMPTY) << c.name << " nothing beyond the written records";
            }
        }
        // out is released here; la and lb free their own records when the loop body ends.
        COSAPI_DeleteFPRecord(out, 4);
    }
}

// A holds two 32-byte records and B matches the first, so the one difference is the 0x5A record.
// The output must get its own buffer: if it shared la[1]'s, freeing out and la would free it
// twice.
TEST(FPRecordDiff, DataRecordsAreDeepCopied)
{
    std::vector<Rec> la;
    la.emplace_back(Bytes(32, 0xA5));
    la.emplace_back(Bytes(32, 0x5A));
    std::vector<Rec> lb;
    lb.emplace_back(Bytes(32, 0xA5));
    auto ra = raw(la), rb = raw(lb);
    Rec out;
    uint64_t count = 1;
    ASSERT_EQ(FPAPI::findDiff(ra.data(), 2, rb.data(), 1, &out.r, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(bytesOf(out.r), Bytes(32, 0x5A));
    EXPECT_NE(dataOf(out.r), dataOf(la[1].r));
}

TEST(FPRecordDiff, ArgumentsAndFailedCopies)
{
    auto la = indexList({1, 2});
    auto ra = raw(la);
    uint64_t count = 3;
    // A null A is rejected even with a length of 0.
    EXPECT_EQ(FPAPI::findDiff(nullptr, 0, nullptr, 0, nullptr, &count), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(FPAPI::findDiff(ra.data(), 2, nullptr, 0, nullptr, nullptr), COSAPI_RET_ARGUMENTBAD);
    // A null B is accepted only with a B length of 0.
    EXPECT_EQ(FPAPI::findDiff(ra.data(), 2, nullptr, 1, nullptr, &count), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(count, 3u) << "nothing written on an argument error";

    /* An empty record that has to be copied stops the walk. */
    std::vector<_COSAPI_FPRecord> withEmpty = {ra[0], {FP_RECORD_EMPTY, 0, 0}};
    // With B empty both records of A are differences. The first is copied, then copying the empty
    // one fails, so the out-count is left as passed and out[0] keeps the copied index 1.
    _COSAPI_FPRecord *out = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(2, &out), COSAPI_RET_OK);
    count = 2;
    EXPECT_EQ(FPAPI::findDiff(withEmpty.data(), 2, nullptr, 0, out, &count), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(count, 2u) << "out-count keeps its entry value";
    EXPECT_EQ(out[0].value, 1u) << "records copied so far stay";
    // With no output array nothing is copied, so the empty record is only counted and the call
    // succeeds with a count of 2.
    count = 0;
    EXPECT_EQ(FPAPI::findDiff(withEmpty.data(), 2, nullptr, 0, nullptr, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 2u) << "counting alone copies nothing";
    COSAPI_DeleteFPRecord(out, 2);
}

TEST(FPRecordDiff, MixedKindsAndReusedOutput)
{
    /* Records of different kinds never match, so index 7 and a data record
       holding byte 7 are both differences; an output array that still holds
       buffers from an earlier call gets them replaced (leak check). */
    std::vector<Rec> la;
    // A has index 7, data {7} and data {1,2}; B has data {1,2}. The difference is therefore the
    // first two records, since the kinds of index 7 and data {7} differ.
    la.emplace_back(7);
    la.emplace_back(Bytes{7});
    la.emplace_back(Bytes{1, 2});
    std::vector<Rec> lb;
    lb.emplace_back(Bytes{1, 2});
    auto ra = raw(la), rb = raw(lb);

    _COSAPI_FPRecord *out = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(3, &out), COSAPI_RET_OK);
    // Every output slot starts with a 64-byte buffer. findDiff must free the buffers of the two
    // slots it writes, and the third keeps its buffer for COSAPI_DeleteFPRecord to free.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&out[i], 64), COSAPI_RET_OK);
    uint64_t count = 3;
    EXPECT_EQ(FPAPI::findDiff(ra.data(), ra.size(), rb.data(), rb.size(), out, &count), COSAPI_RET_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0].type, FP_RECORD_INDEX);
    EXPECT_EQ(out[0].value, 7u);
    EXPECT_EQ(out[0].length, 0u);
    EXPECT_EQ(out[1].type, FP_RECORD_DATA);
    EXPECT_EQ(bytesOf(out[1]), Bytes{7});
    EXPECT_EQ(out[2].length, 64u) << "a slot beyond the differences is left as it was";
    COSAPI_DeleteFPRecord(out, 3);

    /* Zero bytes of data make a data record with an empty buffer. */
    Rec empty;
    const uint8_t byte = 0;
    // A length of 0 still yields a data record with a non-zero value, unlike the buffer-less data
    // records that comparison and copy reject.
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&empty.r, &byte, 0), COSAPI_RET_OK);
    EXPECT_EQ(empty.r.type, FP_RECORD_DATA);
    EXPECT_EQ(empty.r.length, 0u);
    EXPECT_NE(empty.r.value, 0u);
}

/* Random lists of index and data records against a plain model of the
   difference: the records of A, in A's order, that equal no record of B;
   the first `capacity` of them are copied, all of them are counted. */
TEST(FPRecordDiff, AgreesWithAModelOnRandomLists)
{
    // A fixed seed makes a failing round reproducible from its SCOPED_TRACE number.
    std::mt19937 rng(8);
    // Half of the records are indexes 0..5 and half are data of 0..2 bytes, each 0 or 1. Ranges
    // this small make matches between A and B frequent.
    auto randomRecord = [&rng]() -> Rec {
        if (rng() % 2 == 0)
            return Rec(static_cast<uint64_t>(rng() % 6));
        Bytes b(rng() % 3, 0);
        for (auto &x : b)
            x = static_cast<uint8_t>(rng() % 2);
        return Rec(b);
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<Rec> la, lb;
        // A always has at least one record, since a null A is an argument error; B may be empty.
        const size_t na = 1 + rng() % 8, nb = rng() % 8;
        for (size_t i = 0; i < na; ++i)
            la.push_back(randomRecord());
        for (size_t i = 0; i < nb; ++i)
            lb.push_back(randomRecord());
        // Holds pointers into la, which does not change after this point, so they stay valid for
        // the round.
        std::vector<const _COSAPI_FPRecord *> model;
        for (const Rec &a : la) {
            bool found = false;
            for (const Rec &b : lb)
                found = found || FPAPI::isFPRecordsIdentical(&a.r, &b.r) == COSAPI_RET_OK;
            if (!found)
                model.push_back(&a.r);
        }
        auto ra = raw(la), rb = raw(lb);
        // Capacity 0..5 against up to 8 differences covers both outcomes. For example, 4
        // differences with capacity 2 give COSAPI_RET_BUFFER_TOO_SMALL with a count of 4 and two
        // copies.
        const uint64_t capacity = rng() % 6;
        _COSAPI_FPRecord *out = nullptr;
        ASSERT_EQ(COSAPI_NewFPRecord(capacity, &out), COSAPI_RET_OK);
        uint64_t count = capacity;
        const uint32_t rc =
            FPAPI::findDiff(ra.data(), ra.size(), nb == 0 ? nullptr : rb.data(), rb.size(), out, &count);
        SCOPED_TRACE(round);
        EXPECT_EQ(count, model.size());
        EXPECT_EQ(rc, model.size() > capacity ? COSAPI_RET_BUFFER_TOO_SMALL : COSAPI_RET_OK);
        for (uint64_t i = 0; i < capacity; ++i) {
            if (i < model.size()) {
                EXPECT_EQ(FPAPI::isFPRecordsIdentical(&out[i], model[i]), COSAPI_RET_OK) << "out[" << i << "]";
                // The address check is made only for data records that hold bytes.
                if (out[i].type == FP_RECORD_DATA && out[i].length != 0) {
                    EXPECT_NE(out[i].value, model[i]->value) << "a copy, not the same buffer";
                }
            } else {
                EXPECT_EQ(out[i].type, FP_RECORD_EMPTY);
            }
        }
        // The copies in out own their buffers, so deleting the array frees them.
        COSAPI_DeleteFPRecord(out, capacity);
    }
}

/* ---- Record changes that must not lose data -------------------------------- */

TEST(FPRecordCopy, FailedOrSelfCopyKeepsTheDestination)
{
    const Bytes id(32, 0x3C);
    // Also records the buffer's address, so the test can check afterwards that no call replaced
    // the buffer.
    Rec dst(id);
    const uint8_t *buffer = dataOf(dst.r);

    // A copy onto itself must not free the buffer it is about to read.
    EXPECT_EQ(COSAPI_CopyFPRecord(&dst.r, &dst.r), COSAPI_RET_OK) << "copy onto itself";
    Rec empty;
    _COSAPI_FPRecord odd{9, 1, 0};
    _COSAPI_FPRecord dataWithoutBuffer{FP_RECORD_DATA, 0, 8};
    // Each rejected source (empty, unknown type 9, data without a buffer, null) must leave dst
    // with the same type, the same buffer address and the same bytes.
    EXPECT_EQ(COSAPI_CopyFPRecord(&dst.r, &empty.r), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_CopyFPRecord(&dst.r, &odd), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_CopyFPRecord(&dst.r, &dataWithoutBuffer), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_CopyFPRecord(&dst.r, nullptr), COSAPI_RET_ARGUMENTBAD);

    EXPECT_EQ(dst.r.type, FP_RECORD_DATA);
    EXPECT_EQ(dataOf(dst.r), buffer);
    EXPECT_EQ(bytesOf(dst.r), id);
}

TEST(FPRecordCopy, CopiesAreIndependent)
{
    Rec src(Bytes{1, 2, 3, 4});
    Rec dst(7);
    // dst starts as index 7 and becomes a data record with a buffer of its own.
    ASSERT_EQ(COSAPI_CopyFPRecord(&dst.r, &src.r), COSAPI_RET_OK);
    EXPECT_NE(dataOf(dst.r), dataOf(src.r));
    // The Rec destructor frees dst a second time later; freeing a freed record is allowed.
    COSAPI_FreeFPRecord(&dst.r);
    EXPECT_EQ(bytesOf(src.r), (Bytes{1, 2, 3, 4})) << "freeing the copy leaves the source";

    Rec eleven(11);
    // Copying an index over a data record frees the old buffer (leak check) and sets length 0.
    ASSERT_EQ(COSAPI_CopyFPRecord(&src.r, &eleven.r), COSAPI_RET_OK) << "data record overwritten by an index";
    EXPECT_EQ(src.r.type, FP_RECORD_INDEX);
    EXPECT_EQ(src.r.value, 11u);
    EXPECT_EQ(src.r.length, 0u);
}

TEST(FPRecordInit, DataFromTheRecordsOwnBuffer)
{
    Rec r(Bytes{9, 8, 7, 6, 5});
    const uint8_t *own = dataOf(r.r);
    // The source lies inside the record's own buffer (bytes 1..3), so the bytes must be taken
    // before the old buffer is freed; the result is {8,7,6}.
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&r.r, own + 1, 3), COSAPI_RET_OK);
    EXPECT_EQ(bytesOf(r.r), (Bytes{8, 7, 6}));

    EXPECT_EQ(COSAPI_InitFPRecord_Data(&r.r, nullptr, 3), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(bytesOf(r.r), (Bytes{8, 7, 6})) << "a rejected call changes nothing";
    // This allocation fails only because of allocator_may_return_null; the record keeps its old
    // buffer.
    EXPECT_EQ(COSAPI_InitFPRecord_Buffer(&r.r, UINT64_MAX), COSAPI_RET_HOST_MEMORY);
    EXPECT_EQ(bytesOf(r.r), (Bytes{8, 7, 6})) << "a failed allocation changes nothing";
}

TEST(FPRecordInit, TransitionsBetweenKinds)
{
    Rec r;
    // A size of 0 still makes a data record, and the next call replaces it with 16 bytes.
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&r.r, 0), COSAPI_RET_OK);
    EXPECT_EQ(r.r.type, FP_RECORD_DATA);
    EXPECT_EQ(r.r.length, 0u);
    ASSERT_EQ(COSAPI_InitFPRecord_Buffer(&r.r, 16), COSAPI_RET_OK);
    EXPECT_EQ(r.r.length, 16u);
    ASSERT_EQ(COSAPI_FreeFPRecord(&r.r), COSAPI_RET_OK) << "the buffer goes first (leak check)";
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&r.r, 3), COSAPI_RET_OK);
    EXPECT_EQ(r.r.type, FP_RECORD_INDEX);
    EXPECT_EQ(r.r.value, 3u);
    EXPECT_EQ(r.r.length, 0u);
    EXPECT_EQ(COSAPI_FreeFPRecord(&r.r), COSAPI_RET_OK);
    // The first free leaves the record empty with value 0, so the second has nothing to release.
    EXPECT_EQ(COSAPI_FreeFPRecord(&r.r), COSAPI_RET_OK) << "twice is harmless";
    EXPECT_EQ(r.r.type, FP_RECORD_EMPTY);
    EXPECT_EQ(r.r.value, 0u);
}

/* ---- An index over whatever a record held ------------------------------------ */

/* COSAPI_InitFPRecord_Index sets the type and the index and nothing else:
   whatever the record held, nothing of it is read or freed, and the length
   stays. A record only declared holds what was in memory there; taken for a
   data record, its value would be freed though no allocator handed it out. */
TEST(FPRecordIndex, TakesARecordWhateverItHeld)
{
    /* Freeing an odd address inside the test's own bytes aborts at once in
       glibc ("free(): invalid pointer"); AddressSanitizer names a bad free. */
    alignas(16) static uint8_t notFromTheHeap[64];
    // An odd address inside a static array, never returned by an allocator; freeing it would
    // abort.
    const uint64_t odd = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(notFromTheHeap + 17));
    struct Row {
        const char *name;
        uint32_t type;
        uint64_t value;
        uint64_t length;
    };
    const Row rows[] = {
        {"data naming an odd address of the test's own", FP_RECORD_DATA, odd, 32},
        {"data naming an address nobody mapped", FP_RECORD_DATA, 0x00008000000full, 0xA5A5A5A5A5A5A5A5ull},
        {"data naming no buffer", FP_RECORD_DATA, 0, 8},
        {"an index", FP_RECORD_INDEX, 4, 0},
        {"empty", FP_RECORD_EMPTY, 0, 0},
        {"a kind the library does not know", 0xA5A5A5A5u, odd, 7},
    };
    for (const Row &row : rows) {
        _COSAPI_FPRecord r;
        // The 0xA5 fill makes every byte the rows do not set, padding included, look like leftover
        // memory.
        std::memset(&r, 0xA5, sizeof r);
        r.type = row.type;
        r.value = row.value;
        r.length = row.length;
        ASSERT_EQ(COSAPI_InitFPRecord_Index(&r, 0x1234), COSAPI_RET_OK) << row.name;
        EXPECT_EQ(r.type, FP_RECORD_INDEX) << row.name;
        EXPECT_EQ(r.value, 0x1234u) << row.name;
        // The length of each row is carried through untouched, even on the rows whose length is
        // far from any real buffer.
        EXPECT_EQ(r.length, row.length) << row.name << ": the length stays as it was";
    }
}

/* A data record given to it keeps its buffer, which the caller frees: named
   again as the data record it was, the buffer still holds its bytes, and the
   record's release at the end of the test frees it once. */
TEST(FPRecordIndex, ADataRecordKeepsItsBufferForTheCaller)
{
    Rec r(Bytes(16, 0x5A));
    // Saved because the index call overwrites value; restoring type and value afterwards lets the
    // Rec destructor free the buffer exactly once, and the unchanged 0x5A bytes show it was
    // neither freed nor written.
    const uint64_t buffer = r.r.value;
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&r.r, 3), COSAPI_RET_OK);
    EXPECT_EQ(r.r.type, FP_RECORD_INDEX);
    EXPECT_EQ(r.r.value, 3u);
    r.r.type = FP_RECORD_DATA;
    r.r.value = buffer;
    EXPECT_EQ(bytesOf(r.r), Bytes(16, 0x5A));
}

/* The C idiom `_COSAPI_FPRecord r; COSAPI_InitFPRecord_Index(&r, slot);`:
   the record's bytes are whatever the stack held, which memcheck tells from
   set bytes. */
TEST(FPRecordIndex, ARecordOnlyDeclared)
{
    // Deliberately left uninitialised: the index call sets type and value only, so length stays
    // unset, and under memcheck any decision taken on it by the free would be reported.
    _COSAPI_FPRecord r;
    ASSERT_EQ(COSAPI_InitFPRecord_Index(&r, 9), COSAPI_RET_OK);
    EXPECT_EQ(r.type, FP_RECORD_INDEX);
    EXPECT_EQ(r.value, 9u);
    EXPECT_EQ(COSAPI_FreeFPRecord(&r), COSAPI_RET_OK);
}

TEST(FPRecordInit, NullPointersAreRejected)
{
    EXPECT_EQ(COSAPI_InitFPRecord(nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_InitFPRecord_Index(nullptr, 1), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_InitFPRecord_Buffer(nullptr, 1), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FreeFPRecord(nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_InitEnrollFPMessage(nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FreeEnrollFPMessage(nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_InitVerifyFPMessage(nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FreeVerifyFPMessage(nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_InitVerifyFPResult(nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_FreeVerifyFPResult(nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_NewFPRecord(1, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_NewEnrollFPMessage(1, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_NewVerifyFPMessage(1, nullptr), COSAPI_RET_ARGUMENTBAD);
    EXPECT_EQ(COSAPI_NewVerifyFPResult(1, nullptr), COSAPI_RET_ARGUMENTBAD);
    // A null array with a count of 5 must return without touching memory.
    COSAPI_DeleteFPRecord(nullptr, 5);
    COSAPI_DeleteEnrollFPMessage(nullptr, 5);
    COSAPI_DeleteVerifyFPMessage(nullptr, 5);
    COSAPI_DeleteVerifyFPResult(nullptr, 5);
}

/* ---- Arrays and messages --------------------------------------------------- */

TEST(FPRecordArrays, NewInitialisesAndDeleteReleasesBuffers)
{
    _COSAPI_FPRecord *records = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(3, &records), COSAPI_RET_OK);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(records[i].type, FP_RECORD_EMPTY);
    // Return codes are not checked here; the array test is only that deletion frees the buffer and
    // the index record alike.
    COSAPI_InitFPRecord_Buffer(&records[0], 32);
    COSAPI_InitFPRecord_Index(&records[1], 4);
    COSAPI_DeleteFPRecord(records, 3);  // the buffer of records[0] goes with it (leak check)

    _COSAPI_EnrollFPMessage *enroll = nullptr;
    ASSERT_EQ(COSAPI_NewEnrollFPMessage(2, &enroll), COSAPI_RET_OK);
    EXPECT_EQ(enroll[1].enrollCount, 0u);
    // The three bytes of "abc" are copied into a buffer the message owns, which
    // COSAPI_DeleteEnrollFPMessage frees.
    COSAPI_InitFPRecord_Data(&enroll[1].record, reinterpret_cast<const uint8_t *>("abc"), 3);
    enroll[1].enrollCount = 6;
    COSAPI_DeleteEnrollFPMessage(enroll, 2);

    _COSAPI_VerifyFPResult *results = nullptr;
    ASSERT_EQ(COSAPI_NewVerifyFPResult(2, &results), COSAPI_RET_OK);
    COSAPI_InitFPRecord_Buffer(&results[0].record, 32);
    results[0].score = 80;
    COSAPI_DeleteVerifyFPResult(results, 2);

    _COSAPI_VerifyFPMessage *verify = nullptr;
    ASSERT_EQ(COSAPI_NewVerifyFPMessage(1, &verify), COSAPI_RET_OK);
    // A fresh verify message defaults to the device form, which owns no records.
    EXPECT_EQ(verify[0].type, VERIFY_BY_DEVICE);
    COSAPI_DeleteVerifyFPMessage(verify, 1);
}

TEST(FPRecordArrays, OversizedCountFailsCleanly)
{
    // A non-null sentinel, so the test sees that a failed allocation writes null to the
    // out-pointer.
    _COSAPI_FPRecord *records = reinterpret_cast<_COSAPI_FPRecord *>(0x1);
    EXPECT_EQ(COSAPI_NewFPRecord(UINT64_MAX / 8, &records), COSAPI_RET_HOST_MEMORY);
    EXPECT_EQ(records, nullptr);
    _COSAPI_VerifyFPResult *results = reinterpret_cast<_COSAPI_VerifyFPResult *>(0x1);
    EXPECT_EQ(COSAPI_NewVerifyFPResult(UINT64_MAX, &results), COSAPI_RET_HOST_MEMORY);
    EXPECT_EQ(results, nullptr);
}

TEST(FPMessages, VerifyFormsOwnWhatTheySay)
{
    /* Range form owns its start record. */
    _COSAPI_VerifyFPMessage range;
    COSAPI_InitVerifyFPMessage(&range);
    range.type = VERIFY_BY_RANGE;
    COSAPI_InitFPRecord_Index(&range.startRecord, 10);
    range.searchCount = 5;
    // Freeing resets the message to the device form with searchCount 0, so the same variable can
    // be set up again below.
    EXPECT_EQ(COSAPI_FreeVerifyFPMessage(&range), COSAPI_RET_OK);
    EXPECT_EQ(range.type, VERIFY_BY_DEVICE);
    EXPECT_EQ(range.searchCount, 0u);
    /* A data start record's buffer goes with it (leak check). */
    range.type = VERIFY_BY_RANGE;
    COSAPI_InitFPRecord_Buffer(&range.startRecord, 32);
    EXPECT_EQ(COSAPI_FreeVerifyFPMessage(&range), COSAPI_RET_OK);
    EXPECT_EQ(range.startRecord.type, FP_RECORD_EMPTY);

    /* List form leaves the caller's array alone. */
    std::vector<Rec> mine = indexList({1, 2, 3});
    auto arr = raw(mine);
    _COSAPI_VerifyFPMessage list;
    COSAPI_InitVerifyFPMessage(&list);
    list.type = VERIFY_BY_LIST;
    list.records = arr.data();
    list.recordCount = arr.size();
    // Freeing clears the records pointer but leaves the caller's array and its index records as
    // they were.
    EXPECT_EQ(COSAPI_FreeVerifyFPMessage(&list), COSAPI_RET_OK);
    EXPECT_EQ(list.records, nullptr);
    EXPECT_EQ(arr[2].type, FP_RECORD_INDEX);
    EXPECT_EQ(arr[2].value, 3u);

    _COSAPI_EnrollFPMessage enroll;
    COSAPI_InitEnrollFPMessage(&enroll);
    COSAPI_InitFPRecord_Buffer(&enroll.record, 32);
    enroll.enrollCount = 4;
    enroll.options[0] = 1;
    // Freeing an enroll message empties its record and zeroes enrollCount and options.
    EXPECT_EQ(COSAPI_FreeEnrollFPMessage(&enroll), COSAPI_RET_OK);
    EXPECT_EQ(enroll.record.type, FP_RECORD_EMPTY);
    EXPECT_EQ(enroll.enrollCount, 0u);
    EXPECT_EQ(enroll.options[0], 0);

    _COSAPI_VerifyFPResult result;
    COSAPI_InitVerifyFPResult(&result);
    COSAPI_InitFPRecord_Buffer(&result.record, 32);
    result.score = 90;
    // Freeing a result frees its record's buffer and resets the score to 0.
    EXPECT_EQ(COSAPI_FreeVerifyFPResult(&result), COSAPI_RET_OK);
    EXPECT_EQ(result.record.type, FP_RECORD_EMPTY);
    EXPECT_EQ(result.score, 0);
}

}  // namespace
