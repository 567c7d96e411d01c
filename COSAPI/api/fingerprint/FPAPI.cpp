/*
 * Fingerprint interface: the default record comparison. The comparison and
 * list-difference functions themselves live with the record helpers
 * (COSAPI_FPRecord.cpp).
 */
#include "api/fingerprint/FPAPI.h"

FPAPI::~FPAPI() = default;

uint32_t FPAPI::isFPRecordsEqual(void *, _deviceContext *, const _COSAPI_FPRecord *a, const _COSAPI_FPRecord *b)
{
    return isFPRecordsIdentical(a, b);
}
