// EXPECT_RC and ASSERT_RC: EXPECT_EQ and ASSERT_EQ for library return codes,
// whose failure message names both codes ("0x80000002 ARGUMENTBAD").
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "ReturnCodeNames.h"

namespace cosapitest {

// The predicate-formatter behind EXPECT_RC. It keeps the expressions as the
// caller wrote them: by the time GoogleTest spells them out, the
// COSAPI_RET_* macros in them are already replaced by their values.
struct SameReturnCode {
    const char *expectedText;
    const char *actualText;

    ::testing::AssertionResult operator()(const char *, const char *, uint32_t expected, uint32_t actual) const
    {
        if (expected == actual)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "Expected equality of these return codes:\n  " << expectedText
                                             << "\n    Which is: " << retnames::describe(expected) << "\n  "
                                             << actualText << "\n    Which is: " << retnames::describe(actual);
    }
};

}  // namespace cosapitest

#define EXPECT_RC(expected, actual)                                                                                    \
    EXPECT_PRED_FORMAT2((::cosapitest::SameReturnCode{#expected, #actual}), expected, actual)
#define ASSERT_RC(expected, actual)                                                                                    \
    ASSERT_PRED_FORMAT2((::cosapitest::SameReturnCode{#expected, #actual}), expected, actual)
