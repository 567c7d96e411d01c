/*
 * Every flat function that takes a caller's buffer with its length, found
 * in the tables the flat interface is generated from (COSAPI_Ops.inc,
 * COSAPI_SKF.inc): each row is turned into a test row here, so a function
 * added to a table is covered without anyone adding it to this test.
 *
 * A caller length is an argument pair of the row's signature, found by the
 * compiler: a pointer to bytes or records followed by a 64- or 32-bit
 * length. Each such length is stated beyond what any one command carries,
 * with a buffer of which not one byte can be read or written (it starts at
 * a guard page), on a simulated device of every family: the call must be
 * refused and nothing may reach the transport; a function that touched the
 * buffer first would fault. And each must be seen sent with a length that
 * fits on some family, and then refused with a hostile length and
 * otherwise the same arguments, so the refusal is the length check's. A
 * row that cannot be driven that way is listed below with its reason; one
 * that is neither makes the test fail.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "CallerLengthStations.h"
#include "GuardedBytes.h"
#include "ReturnCodeNames.h"
#include "protocol/CmdSet.h"

namespace callerlengths {
namespace {

/* ---- The rows' signatures ---------------------------------------------- */

/* A pointer to a caller's bytes or records (not text, not a callback, not
   an opaque user pointer). */
template <class T>
constexpr bool isBuffer()
{
    if constexpr (!std::is_pointer_v<T>) {
        return false;
    } else {
        using E = std::remove_cv_t<std::remove_pointer_t<T>>;
        return !std::is_void_v<E> && !std::is_function_v<E> && !std::is_same_v<E, char>;
    }
}

template <class T>
constexpr bool isLength()
{
    return std::is_same_v<T, uint64_t> || std::is_same_v<T, uint32_t>;
}

template <class T>
constexpr size_t elementSize()
{
    if constexpr (isBuffer<T>())
        return sizeof(std::remove_pointer_t<T>);
    else
        return 0;
}

/* One caller length: the buffer's argument position (after handle and
   context), the size of its elements, the width of the length. */
struct Pair {
    size_t pointer;
    size_t element;
    size_t width;
};

/* Where the pairs of a signature are. */
struct Shape {
    std::vector<Pair> pairs;
    std::vector<bool> pairLength;  // by position: the length of some pair
};

template <class... A>
Shape shapeOf()
{
    const std::vector<bool> buffer = {isBuffer<A>()...};
    const std::vector<bool> length = {isLength<A>()...};
    const std::vector<size_t> element = {elementSize<A>()...};
    const std::vector<size_t> width = {sizeof(A)...};
    Shape shape;
    shape.pairLength.assign(sizeof...(A), false);
    for (size_t i = 0; i + 1 < sizeof...(A); ++i) {
        if (buffer[i] && length[i + 1]) {
            shape.pairs.push_back(Pair{i, element[i], width[i + 1]});
            shape.pairLength[i + 1] = true;
        }
    }
    return shape;
}

/* ---- Arguments ----------------------------------------------------------- */

constexpr size_t kNone = std::numeric_limits<size_t>::max();

/* How one call is made: the pair under test with its buffer and length;
   every other pair gets a buffer of the scratch and otherLength; integers
   that are no length get word (32 bits), integer (64 bits) or 1, unless a
   hint names their position. */
struct Plan {
    size_t pair = kNone;
    void *buffer = nullptr;
    uint64_t length = 0;
    uint64_t elements = 0; /* records that stand in the buffer */
    uint64_t otherLength = 16;
    uint32_t word = 256;
    uint64_t integer = 1; /* 64-bit integers that are no length */
    std::map<size_t, uint64_t> values;
};

/* Storage of every argument but the buffer under test: one slice per
   argument position, big enough for any record and for the longest length
   a fitting call states; in/out lengths and integer outputs. */
class Scratch {
public:
    static constexpr size_t kSlice = 128 * 1024;
    static constexpr size_t kPositions = 20;
    static constexpr uint64_t kOutRoom = 4096;

    Scratch() : bytes_(kSlice * kPositions / sizeof(uint64_t)) { reset(); }
    void reset()
    {
        std::memset(bytes_.data(), 0x31, bytes_.size() * sizeof(uint64_t));
        words_.fill(kOutRoom);
        std::strcpy(text_, "name");
    }
    uint8_t *slice(size_t i) { return reinterpret_cast<uint8_t *>(bytes_.data()) + kSlice * i; }
    uint64_t *word(size_t i) { return &words_[i]; }
    char *text() { return text_; }

private:
    std::vector<uint64_t> bytes_; /* 8-byte aligned for records */
    std::array<uint64_t, kPositions> words_{};
    char text_[16] = {};
};

/* Records that a record list in the buffer holds: fingerprint records are
   index records (1, 2, ...), any other record is zero. */
template <class E>
void fillRecords(void *at, uint64_t count)
{
    if constexpr (std::is_same_v<E, _COSAPI_FPRecord>) {
        auto *records = static_cast<_COSAPI_FPRecord *>(at);
        for (uint64_t j = 0; j < count; ++j) {
            COSAPI_InitFPRecord(&records[j]);
            COSAPI_InitFPRecord_Index(&records[j], j + 1);
        }
    } else if constexpr (!std::is_same_v<E, uint8_t>) {
        std::memset(at, 0, count * sizeof(E));
    }
}

template <class T>
T argument(size_t i, const Shape &shape, const Plan &p, Scratch &s)
{
    if constexpr (std::is_pointer_v<T>) {
        using E = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (std::is_function_v<E> || std::is_void_v<E>) {
            return nullptr;
        } else if constexpr (std::is_same_v<E, char>) {
            return s.text();
        } else if constexpr (std::is_integral_v<E> && sizeof(E) > 1) {
            /* An in/out length (the room of the buffer before it) or an
               integer the function writes. */
            return reinterpret_cast<T>(s.word(i));
        } else {
            if (i == p.pair) {
                fillRecords<E>(p.buffer, p.elements);
                return static_cast<T>(p.buffer);
            }
            /* Another pair's buffer, a fixed-size record or an output. */
            void *at = s.slice(i);
            fillRecords<E>(at, Scratch::kSlice / sizeof(E));
            return static_cast<T>(at);
        }
    } else {
        uint64_t v;
        if (p.pair != kNone && i == p.pair + 1)
            v = p.length;
        else if (shape.pairLength[i])
            v = p.otherLength;
        else if (p.values.count(i) != 0)
            v = p.values.at(i);
        else if (std::is_same_v<T, uint32_t>)
            v = p.word;
        else if (std::is_same_v<T, uint64_t>)
            v = p.integer;
        else
            v = 1;
        const uint64_t max = std::numeric_limits<T>::max();
        return static_cast<T>(v < max ? v : max);
    }
}

/* ---- The rows ------------------------------------------------------------ */

struct TableRow {
    std::string function;
    Shape shape;
    std::function<uint32_t(void *handle, const Plan &p, Scratch &s)> call;
};

template <class... A, size_t... I>
uint32_t invoke(uint32_t (*fn)(void *, _deviceContext *, A...), const Shape &shape, void *handle, const Plan &p,
                Scratch &s, std::index_sequence<I...>)
{
    s.reset();
    std::tuple<A...> args{argument<A>(I, shape, p, s)...};
    (void)shape;
    return fn(handle, nullptr, std::get<I>(args)...);
}

template <class... A>
TableRow tableRow(const char *function, uint32_t (*fn)(void *, _deviceContext *, A...))
{
    TableRow row{function, shapeOf<A...>(), {}};
    const Shape shape = row.shape;
    row.call = [fn, shape](void *handle, const Plan &p, Scratch &s) {
        return invoke(fn, shape, handle, p, s, std::index_sequence_for<A...>{});
    };
    return row;
}

/* Every row of both tables, as the flat interface is generated from them. */
std::vector<TableRow> tableRows()
{
    std::vector<TableRow> rows;
    /* The library's generators, where a header brought them, give way. */
#undef COSAPI_FLAT_OP
#undef COSAPI_FLAT_OP0
#undef COSAPI_FLAT_LOAD
#undef COSAPI_FLAT_EWALLET
#define COSAPI_FLAT_OP(name, member, operation, ...)      rows.push_back(tableRow(#name, &name));
#define COSAPI_FLAT_LOAD(name, operation, ...)            rows.push_back(tableRow(#name, &name));
#define COSAPI_FLAT_OP0(name, member, operation)          rows.push_back(tableRow(#name, &name));
#define COSAPI_FLAT_OPERATION(name, role, operation, ...) rows.push_back(tableRow(#name, &name));
#define COSAPI_FLAT_OPERATION0(name, role, operation)     rows.push_back(tableRow(#name, &name));
#define COSAPI_FLAT_EWALLET(name, ...)                    rows.push_back(tableRow(#name, &name));
#include "flat/COSAPI_Ops.inc"
#include "flat/COSAPI_SKF.inc"
#undef COSAPI_FLAT_OP
#undef COSAPI_FLAT_OP0
#undef COSAPI_FLAT_LOAD
#undef COSAPI_FLAT_OPERATION
#undef COSAPI_FLAT_OPERATION0
#undef COSAPI_FLAT_EWALLET
    return rows;
}

/* Rows whose buffer is read whole, whatever its length, and why: no
   hostile length is stated to them. */
const std::map<std::string, std::string> &readWhole()
{
    static const std::map<std::string, std::string> rows = {
        {"COSAPI_FPModule_UpdateCOS", "a firmware image: read whole and sent as many commands, so no one command "
                                      "bounds its length; the loaders check its records against it"},
        {"COSAPI_FPModule_DownloadCOS", "a firmware image, as COSAPI_FPModule_UpdateCOS"},
        {"COSAPI_Disk_DownloadCOS", "firmware image parts, as COSAPI_FPModule_UpdateCOS"},
        {"COSAPI_FPDisk_DownloadCOS", "firmware image parts, as COSAPI_FPModule_UpdateCOS"},
    };
    return rows;
}

/* Rows whose buffer no family sends, and why: their hostile lengths are
   stated all the same, but no call is seen sent with a fitting one. */
const std::map<std::string, std::string> &notSent()
{
    static const std::map<std::string, std::string> rows = {
        {"COSAPI_FormatDevice", "no family takes format parameters (see ignoredBuffers)"},
    };
    return rows;
}

/* Arguments that a row's checks want other than the plans give them, by
   position: what the call needs to be sent at all. */
const std::map<std::string, std::map<size_t, uint64_t>> &hints()
{
    static const std::map<std::string, std::map<size_t, uint64_t>> rows = {
        {"COSAPI_RTVB_ImportMainKey", {{3, 16}, {4, 1}}},  // the key length, the key type
        {"COSAPI_RTVB_ImportWorkKey", {{3, 16}, {4, 1}}},  // the second key length, the key type
        {"COSAPI_SKF_RSAVerify", {{1, 1}}},                // SM3 beside the 2048 bits of a plan
    };
    return rows;
}

/* Families that do not take a row's buffer at all: with any length the
   call does what it does without one. */
struct Ignored {
    std::set<std::string> stations;
    const char *reason;
};

const std::map<std::string, Ignored> &ignoredBuffers()
{
    static const char *const kNothingToActivate = "the serial modules have nothing to activate";
    static const std::map<std::string, Ignored> rows = {
        {"COSAPI_FormatDevice",
         {{"UsbModule24", "HomeModule7", "WbfModule56", "BHolmModule33", "SerialModule20", "SageDisk13", "QlmnDisk17",
           "Type1Disk22", "Type2Disk29", "Type3Disk30"},
          "the modules and the fingerprint disks format without parameters"}},
        {"COSAPI_FPModule_Activate", {{"SerialModule20", "SerialMohModule52"}, kNothingToActivate}},
        {"COSAPI_FPDisk_Activate", {{"SerialModule20", "SerialMohModule52"}, kNothingToActivate}},
        {"COSAPI_Disk_Activate", {{"SerialModule20", "SerialMohModule52"}, kNothingToActivate}},
        {"COSAPI_FPDisk_ExternalAuth", {{"SafeDisk19"}, "the secure disk computes its authentication block itself"}},
    };
    return rows;
}

bool ignores(const TableRow &row, const Station &st)
{
    const auto it = ignoredBuffers().find(row.function);
    return it != ignoredBuffers().end() && it->second.stations.count(st.name) != 0;
}

/* Lengths that no single command carries: beyond the send buffer that
   every frame is built in (CMDSET_BUFFER_SIZE), so above the capacity of
   every carrier and command set. The capacities below it are pinned by the
   rows at each exact capacity (caller_lengths_test.cpp; the record lists
   in caller_lengths_records_test.cpp). */
std::vector<uint64_t> hostileLengths(const Pair &pair)
{
    if (pair.width == sizeof(uint32_t))
        return {CMDSET_BUFFER_SIZE + 1, 1u << 20, UINT32_MAX};
    return {CMDSET_BUFFER_SIZE + 1, 1u << 20, (uint64_t(1) << 32) + 16, UINT64_MAX - 15, UINT64_MAX};
}

/* The pair's buffer: the guard page itself. Not one byte of it can be
   read, so a function that reads any of a buffer before it has compared
   the stated length faults, whatever the length. */
void atGuard(Plan &p, cosapitest::GuardedBytes &guard)
{
    p.buffer = guard.data() + guard.size();
    p.elements = 0;
}

std::string describe(const TableRow &row, const Pair &pair, const Station &st, uint64_t length, const Plan &p)
{
    std::ostringstream s;
    s << row.function << " argument " << pair.pointer << " length " << length << " on " << st.name << " (word "
      << p.word << ", other lengths " << p.otherLength << ")";
    return s.str();
}

/* Hostile lengths for one pair with the plan's other arguments: refused,
   nothing sent (a read or write past the buffer crashes). */
void expectRefused(const TableRow &row, const Pair &pair, Station &st, Plan p, Scratch &s)
{
    cosapitest::GuardedBytes guard(0, 0x5A);
    ASSERT_NE(guard.data(), nullptr);
    p.pair = pair.pointer;
    atGuard(p, guard);
    for (const uint64_t length : hostileLengths(pair)) {
        p.length = length;
        const size_t before = st.transfers();
        const uint32_t rc = row.call(st.handle, p, s);
        EXPECT_NE(rc, COSAPI_RET_OK) << describe(row, pair, st, length, p);
        EXPECT_EQ(st.transfers(), before)
            << describe(row, pair, st, length, p) << " reached the transport, " << retnames::describe(rc);
    }
}

/* A family that ignores the buffer: hostile lengths give what no buffer at
   all gives, the same code and the same transfers, and nothing is read. */
void expectIgnored(const TableRow &row, const Pair &pair, Station &st, Plan p, Scratch &s)
{
    p.pair = pair.pointer;
    p.buffer = nullptr;
    p.elements = 0;
    p.length = 0;
    size_t before = st.transfers();
    const uint32_t without = row.call(st.handle, p, s);
    const size_t transfers = st.transfers() - before;
    cosapitest::GuardedBytes guard(0, 0x5A);
    ASSERT_NE(guard.data(), nullptr);
    atGuard(p, guard);
    for (const uint64_t length : hostileLengths(pair)) {
        p.length = length;
        before = st.transfers();
        EXPECT_EQ(row.call(st.handle, p, s), without) << describe(row, pair, st, length, p);
        EXPECT_EQ(st.transfers() - before, transfers) << describe(row, pair, st, length, p);
    }
}

bool takesCallerLength(const TableRow &row)
{
    return !row.shape.pairs.empty() && readWhole().count(row.function) == 0;
}

/* ---- Hostile lengths on every family --------------------------------------- */

class EveryFamily : public ::testing::TestWithParam<StationSpec> {};

TEST_P(EveryFamily, RefusesEveryLengthNoCommandCarriesBeforeReadingTheBuffer)
{
    const StationSpec &spec = GetParam();
    Station st(spec.name, spec.cosType, spec.make);
    ASSERT_NE(st.handle, nullptr);
    Scratch scratch;
    for (const TableRow &row : tableRows())
        if (takesCallerLength(row))
            for (const Pair &pair : row.shape.pairs) {
                if (ignores(row, st))
                    expectIgnored(row, pair, st, Plan{}, scratch);
                else
                    expectRefused(row, pair, st, Plan{}, scratch);
            }
}

INSTANTIATE_TEST_SUITE_P(Stations, EveryFamily, ::testing::ValuesIn(everyFamily()),
                         [](const ::testing::TestParamInfo<StationSpec> &info) {
                             return std::string(info.param.name);
                         });

/* ---- Every caller length is driven ---------------------------------------- */

/* The argument choices a fitting call is tried with: lengths that PINs,
   keys, points, blocks and records take, and 32-bit words that are an SM2
   size, an SM4 algorithm, a small number or an RSA size. */
std::vector<Plan> fittingPlans()
{
    std::vector<Plan> plans;
    for (const uint64_t integer : {1u, 0u})
        for (const uint64_t length : {16u, 64u, 256u, 260u, 8u})
            for (const uint32_t word : {256u, 0x401u, 1u, 2048u}) {
                Plan p;
                p.length = length;
                p.otherLength = length;
                p.word = word;
                p.integer = integer;
                plans.push_back(p);
            }
    return plans;
}

/* The first fitting call that reaches the transport, tried with every
   plan; false when none does. The plan used is left in *sent. */
bool sendsWhenItFits(const TableRow &row, const Pair &pair, Station &st, Scratch &scratch, Plan *sent)
{
    for (Plan p : fittingPlans()) {
        p.pair = pair.pointer;
        if (hints().count(row.function) != 0)
            p.values = hints().at(row.function);
        /* The buffer under test is the last slice, which no position of a
           row uses. */
        p.buffer = scratch.slice(Scratch::kPositions - 1);
        p.elements = p.length;
        const size_t before = st.transfers();
        row.call(st.handle, p, scratch);
        if (st.transfers() != before) {
            *sent = p;
            return true;
        }
    }
    return false;
}

TEST(TableRows, EveryCallerLengthIsSeenSentWhenItFitsAndRefusedWhenItCannot)
{
    const std::vector<TableRow> rows = tableRows();
    /* Caller lengths not yet seen sent, by row and pair. */
    std::set<std::pair<size_t, size_t>> waiting;
    for (size_t r = 0; r < rows.size(); ++r)
        if (takesCallerLength(rows[r]) && notSent().count(rows[r].function) == 0)
            for (size_t k = 0; k < rows[r].shape.pairs.size(); ++k)
                waiting.insert({r, k});
    Scratch scratch;
    /* One family at a time: the transport table has room for a few
       simulated devices only. */
    for (const StationSpec &spec : everyFamily()) {
        if (waiting.empty())
            break;
        Station st(spec.name, spec.cosType, spec.make);
        if (st.handle == nullptr)
            continue;
        for (auto it = waiting.begin(); it != waiting.end();) {
            const TableRow &row = rows[it->first];
            const Pair &pair = row.shape.pairs[it->second];
            Plan sent;
            if (ignores(row, st) || !sendsWhenItFits(row, pair, st, scratch, &sent)) {
                ++it;
                continue;
            }
            SCOPED_TRACE(row.function + " sent on " + st.name);
            expectRefused(row, pair, st, sent, scratch);
            it = waiting.erase(it);
        }
    }
    std::ostringstream list;
    for (const auto &w : waiting)
        list << "\n  " << rows[w.first].function << " argument " << rows[w.first].shape.pairs[w.second].pointer;
    EXPECT_TRUE(waiting.empty()) << "caller lengths that no family sent with a fitting length; drive them (hints) "
                                    "or list them with a reason in notSent():"
                                 << list.str();
}

/* The lists name rows that exist and take a caller length, and families
   that are stations here. */
TEST(TableRows, EveryListedRowIsInTheTablesWithACallerLength)
{
    std::set<std::string> withLength;
    for (const TableRow &row : tableRows())
        if (!row.shape.pairs.empty())
            withLength.insert(row.function);
    for (const auto *list : {&readWhole(), &notSent()})
        for (const auto &listed : *list)
            EXPECT_EQ(withLength.count(listed.first), 1u) << listed.first;
    for (const auto &listed : hints())
        EXPECT_EQ(withLength.count(listed.first), 1u) << listed.first;
    std::set<std::string> stations;
    for (const StationSpec &spec : everyFamily())
        stations.insert(spec.name);
    for (const auto &listed : ignoredBuffers()) {
        EXPECT_EQ(withLength.count(listed.first), 1u) << listed.first;
        for (const std::string &name : listed.second.stations)
            EXPECT_EQ(stations.count(name), 1u) << listed.first << " on " << name;
    }
}

/* The signature analysis itself, on rows whose pairs are known. */
TEST(TableRows, PairsAreFoundWhereTheSignaturesHaveThem)
{
    std::map<std::string, std::vector<size_t>> pointers;
    std::map<std::string, std::vector<size_t>> widths;
    for (const TableRow &row : tableRows())
        for (const Pair &pair : row.shape.pairs) {
            pointers[row.function].push_back(pair.pointer);
            widths[row.function].push_back(pair.width);
        }
    EXPECT_EQ(pointers["COSAPI_SendCommand"], (std::vector<size_t>{0}));
    EXPECT_EQ(pointers["COSAPI_ChangePIN"], (std::vector<size_t>{1, 3}));
    EXPECT_EQ(pointers["COSAPI_SKF_ImportECCKeyPair"], (std::vector<size_t>{5, 8, 10}));
    EXPECT_EQ(pointers["COSAPI_RTVB_ImportMainKey"], (std::vector<size_t>{1}));
    EXPECT_EQ(widths["COSAPI_RTVB_ImportMainKey"], (std::vector<size_t>{4}));
    EXPECT_EQ(pointers["COSAPI_DeleteFP"], (std::vector<size_t>{0}));
    EXPECT_EQ(pointers["COSAPI_SKF_GenRandom"], (std::vector<size_t>{0}));
    EXPECT_EQ(pointers.count("COSAPI_GetFPList"), 0u) << "an in/out length is no caller length";
    EXPECT_EQ(pointers.count("COSAPI_SKF_ExportPublicKey"), 0u);
    EXPECT_EQ(pointers.count("COSAPI_WriteFPName"), 0u);
}

}  // namespace
}  // namespace callerlengths
