// The console's COS-type predicates and its COS-type equality, for every
// family code and a few codes past them, against the lists they must answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>

#include "ModuleOpen.h"

namespace consoletest {
namespace {

// Every family code, the first codes past them and the largest code.
std::set<_COSAPI_COSTYPE> probedCodes()
{
    // Every code from 0 up to COSTYPE_COUNT + 7 is probed, so the eight codes just past the last
    // family are checked as well as every family code; the set keeps each code once and in order.
    std::set<_COSAPI_COSTYPE> codes;
    for (_COSAPI_COSTYPE t = 0; t < COSTYPE_COUNT + 8; ++t)
        codes.insert(t);
    // The largest 32-bit code probes the far end of the range, where no predicate is expected to
    // answer yes.
    codes.insert(0xFFFFFFFFu);
    return codes;
}

// Both ends are included: range(32, 37) gives the six codes 32 to 37.
std::set<_COSAPI_COSTYPE> range(_COSAPI_COSTYPE first, _COSAPI_COSTYPE last)
{
    std::set<_COSAPI_COSTYPE> codes;
    for (_COSAPI_COSTYPE t = first; t <= last; ++t)
        codes.insert(t);
    return codes;
}

// The first set is taken by value, so the union is returned without changing the caller's set, and
// joins can nest to build a longer list.
std::set<_COSAPI_COSTYPE> join(std::set<_COSAPI_COSTYPE> a, const std::set<_COSAPI_COSTYPE> &b)
{
    a.insert(b.begin(), b.end());
    return a;
}

TEST(ConsoleLists, PredicatesAnswerYesExactlyForTheirFamilies)
{
    // Each row wraps its predicate in a lambda that returns int64_t, so predicates with different
    // return types share one table; yesValue and noValue hold the two answers that predicate
    // gives.
    const struct {
        const char *name;
        int64_t (*answer)(_COSAPI_COSTYPE);
        std::set<_COSAPI_COSTYPE> yes;
        int64_t yesValue, noValue;
    } predicates[] = {
        {"isSerialCOSType",
         [](_COSAPI_COSTYPE t) -> int64_t { return isSerialCOSType(t); },
         {18, 20, 32, 34, 52},
         0,
         -1},
        {"isFPModuleCOSType", [](_COSAPI_COSTYPE t) -> int64_t { return isFPModuleCOSType(t); },
         join(join({7, 16, 18, 20, 24, 25, 48}, range(32, 37)), range(51, 58)), 0, -1},
        {"supportStandardFPCmd", [](_COSAPI_COSTYPE t) -> int64_t { return supportStandardFPCmd(t); },
         join({7, 20, 24, 33, 36, 48, 51}, range(53, 58)), 0, COSAPI_RET_NOT_SUPPORTED},
        {"isSupportCryptCommunicate", [](_COSAPI_COSTYPE t) -> int64_t { return isSupportCryptCommunicate(t); },
         join({7, 20, 24, 33, 36, 37, 48, 51}, range(53, 58)), 0, COSAPI_RET_NOT_SUPPORTED},
        {"isCCIDDev", [](_COSAPI_COSTYPE t) -> int64_t { return isCCIDDev(t); }, {27, 28, 49}, 1, 0},
    };
    // Every predicate meets every probed code, and the answer must match exactly, so a family
    // missing from a predicate and a code it takes wrongly both fail.
    for (const auto &p : predicates)
        for (_COSAPI_COSTYPE t : probedCodes())
            EXPECT_EQ(p.answer(t), p.yes.count(t) ? p.yesValue : p.noValue) << p.name << "(" << t << ")";
}

TEST(ConsoleLists, EqualityTakesOnlyTheListedPairsInTheirDirection)
{
    // Ordered pairs, besides a == b, that the core equality accepts.
    std::set<std::pair<_COSAPI_COSTYPE, _COSAPI_COSTYPE>> core;
    auto pairs = [&core](const std::set<_COSAPI_COSTYPE> &as, const std::set<_COSAPI_COSTYPE> &bs) {
        for (_COSAPI_COSTYPE a : as)
            for (_COSAPI_COSTYPE b : bs)
                core.insert({a, b});
    };
    // The cross product of both lists: all nine pairs among 27, 28 and 49, in both directions.
    pairs({27, 28, 49}, {27, 28, 49});
    // A pair listed once holds in one direction only: (1, 31) is in the set, (31, 1) is not.
    pairs({1}, {31});
    pairs({7}, {40, 41});
    pairs({20}, {52});
    pairs({52}, {20});
    pairs({36, 48, 51}, {37, 45});
    pairs({37, 45}, {36, 48, 51});
    pairs({55}, {56});
    pairs({57}, {58});

    for (_COSAPI_COSTYPE a : probedCodes()) {
        for (_COSAPI_COSTYPE b : probedCodes()) {
            // The core form is directional and answers 0 or -1: (1, 31) gives 0, (31, 1) gives -1.
            const bool coreYes = a == b || core.count({a, b}) != 0;
            EXPECT_EQ(isCOSTypeEqualCore(a, b), coreYes ? 0 : -1) << a << ", " << b;
            // The outer form accepts either direction and answers 1 or 0: (31, 1) gives 1 because
            // (1, 31) is listed.
            const bool either = coreYes || core.count({b, a}) != 0;
            EXPECT_EQ(isCOSTypeEqual(a, b), either ? 1 : 0) << a << ", " << b;
        }
    }
}

}  // namespace
}  // namespace consoletest
