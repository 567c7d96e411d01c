/*
 * The flat functions that open and end the calling thread's call bound
 * (COSAPI_CallBound.h); the bound itself is kept by the device I/O layer.
 */
#include "COSAPI_CallBound.h"

#include "CallDeadline.h"

extern "C" uint64_t COSAPI_BeginCallBound(uint64_t ms)
{
    return static_cast<uint64_t>(CallDeadline::begin(ms));
}

extern "C" void COSAPI_EndCallBound(uint64_t saved)
{
    CallDeadline::end(static_cast<int64_t>(saved));
}
