// Record comparison and list difference of the module test console; copies
// go through the library's record functions, which own the byte buffers.
#include "FPRecordList.h"

#include <cstring>

// Both records must carry the same type before their contents are looked at, so a slot and a byte
// record never match each other.
int isFPRecordsIdentical(const _COSAPI_FPRecord *a, const _COSAPI_FPRecord *b)
{
    if (!a || !b || a->type != b->type)
        return -1;
    if (a->type == FP_RECORD_INDEX)
        return a->value == b->value ? 0 : -1;
    if (a->type == FP_RECORD_DATA) {
        if (a->length != b->length)
            return -1;
        // Two empty byte records match without their addresses being read.
        if (a->length == 0)
            return 0;
        // The value of a byte record holds the address of its bytes; a null address with a nonzero
        // length matches nothing, not even another null one.
        const void *pa = reinterpret_cast<const void *>(static_cast<uintptr_t>(a->value));
        const void *pb = reinterpret_cast<const void *>(static_cast<uintptr_t>(b->value));
        if (!pa || !pb)
            return -1;
        return memcmp(pa, pb, a->length) == 0 ? 0 : -1;
    }
    // Any other type matches nothing, not even a record identical to it.
    return -1;
}

int findDiff(const _COSAPI_FPRecord *newList, uint64_t newCount, const _COSAPI_FPRecord *oldList, uint64_t oldCount,
             _COSAPI_FPRecord *out, uint64_t *outCount)
{
    if (!newList || !outCount || (oldCount != 0 && !oldList))
        return -1;
    const uint64_t capacity = *outCount;
    uint64_t found = 0;
    bool overflow = false;
    // Each new record is checked against the whole old list, so the cost is newCount times
    // oldCount comparisons; a record repeated in the new list is counted each time it appears.
    for (uint64_t i = 0; i < newCount; ++i) {
        bool known = false;
        for (uint64_t j = 0; j < oldCount && !known; ++j)
            known = isFPRecordsIdentical(&newList[i], &oldList[j]) == 0;
        if (known)
            continue;
        // With a null `out` the loop only counts, and the capacity plays no part, so the call
        // returns 0 with the total in *outCount.
        if (out) {
            if (found < capacity) {
                const uint32_t r = COSAPI_CopyFPRecord(&out[found], &newList[i]);
                // A failed copy returns at once: *outCount still holds the capacity, and the
                // records copied before it stay in `out`.
                if (r != COSAPI_RET_OK)
                    return static_cast<int>(r);
            } else {
                // Counting goes on past the capacity so that *outCount reports the full total: a
                // capacity of 2 and 5 unknown records leaves 2 copied, *outCount 5 and a return of
                // -1.
                overflow = true;
            }
        }
        ++found;
    }
    *outCount = found;
    return overflow ? -1 : 0;
}
