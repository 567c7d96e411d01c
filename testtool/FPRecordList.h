// Fingerprint record lists of the module test console: whether two records
// name the same finger, and which records of a new list an old one lacks.
#pragma once

#include <cstdint>

#include "COSAPI.h"

// 0 when both are given, of one type and name the same slot (type 1) or the
// same bytes (type 2); -1 otherwise (also for empty records).
int isFPRecordsIdentical(const _COSAPI_FPRecord *a, const _COSAPI_FPRecord *b);

// The records of `newList` that `oldList` lacks, in order. `*outCount` holds
// the capacity of `out` on entry (ignored for a null `out`) and the number
// of differences on return. -1 for bad arguments or when `out` was too small
// (it then holds the first ones); a failed copy returns its library code.
int findDiff(const _COSAPI_FPRecord *newList, uint64_t newCount, const _COSAPI_FPRecord *oldList, uint64_t oldCount,
             _COSAPI_FPRecord *out, uint64_t *outCount);
