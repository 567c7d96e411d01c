/*
 * The one comparison of a length that a caller states with the room a frame
 * has left: every command-data builder, frame builder and raw command path
 * asks here before it reads a byte of the caller's buffer.
 */
#ifndef COSAPI_CALLERLENGTH_H
#define COSAPI_CALLERLENGTH_H

#include <stdint.h>

/* Whether len more bytes fit behind used bytes in a frame that carries at
   most capacity bytes. No sum is formed: used + len could wrap past
   UINT64_MAX to a small number and let a length near UINT64_MAX through, so
   len is compared with the room left (capacity - used), which cannot. */
constexpr bool CallerLength_Fits(uint64_t used, uint64_t len, uint64_t capacity)
{
    return used <= capacity && len <= capacity - used;
}

#endif
