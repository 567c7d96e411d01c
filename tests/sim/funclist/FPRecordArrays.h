/*
 * Arrays of fingerprint records and verification results for tests of the
 * flat fingerprint functions, made with the library's New functions and
 * freed (buffers included) at the end of the scope.
 *
 * Header-only and test-only, like FuncListConnect.h.
 */
#ifndef COSAPI_SIM_FUNCLIST_FPRECORDARRAYS_H
#define COSAPI_SIM_FUNCLIST_FPRECORDARRAYS_H

#include <gtest/gtest.h>

#include "COSAPI.h"
#include "COSAPI_Ops.h"
#include "ReturnCodeAssert.h"

namespace sim {

struct Records {
    explicit Records(uint64_t n) : n(n) { EXPECT_RC(COSAPI_RET_OK, COSAPI_NewFPRecord(n, &list)); }
    ~Records() { COSAPI_DeleteFPRecord(list, n); }
    Records(const Records &) = delete;
    Records &operator=(const Records &) = delete;
    _COSAPI_FPRecord &operator[](size_t i) { return list[i]; }
    _COSAPI_FPRecord *list = nullptr;
    uint64_t n;
};

struct Results {
    explicit Results(uint64_t n) : n(n) { EXPECT_RC(COSAPI_RET_OK, COSAPI_NewVerifyFPResult(n, &list)); }
    ~Results() { COSAPI_DeleteVerifyFPResult(list, n); }
    Results(const Results &) = delete;
    Results &operator=(const Results &) = delete;
    _COSAPI_VerifyFPResult &operator[](size_t i) { return list[i]; }
    _COSAPI_VerifyFPResult *list = nullptr;
    uint64_t n;
};

}  // namespace sim

#endif
