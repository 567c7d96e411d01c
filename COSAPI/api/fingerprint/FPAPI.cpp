/*
 * Fingerprint interface: the default record comparison and the check of a
 * caller's slot list. The comparison and list-difference functions
 * themselves live with the record helpers (COSAPI_FPRecord.cpp).
 */
#include "api/fingerprint/FPAPI.h"

FPAPI::~FPAPI() = default;

uint32_t FPAPI::isFPRecordsEqual(void *, _deviceContext *, const _COSAPI_FPRecord *a, const _COSAPI_FPRecord *b)
{
    return isFPRecordsIdentical(a, b);
}

bool FPAPI::indexRecordsUpTo(const _COSAPI_FPRecord *list, uint64_t count, uint64_t maxSlot)
{
    for (uint64_t i = 0; i < count; ++i)
        if (list[i].type != FP_RECORD_INDEX || list[i].value > maxSlot)
            return false;
    return true;
}
