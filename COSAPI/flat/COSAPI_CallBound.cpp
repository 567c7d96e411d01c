/*
 * The flat functions that open and end the calling thread's call bound
 * (COSAPI_CallBound.h); the bound itself is kept by the device I/O layer.
 */
#include "COSAPI_CallBound.h"

#include "CallDeadline.h"

extern "C" uint64_t COSAPI_BeginCallBound(uint64_t ms)
{
    return CallDeadline::begin(ms);
}

extern "C" void COSAPI_EndCallBound(uint64_t token)
{
    /* A token that names no open bound of this thread changes nothing. */
    CallDeadline::end(token);
}
