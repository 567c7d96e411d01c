/*
 * Flat device library interface: enumeration, connection and every device
 * operation as plain functions returning COSAPI_RET_* codes.
 */
#ifndef COSAPI_COSAPI_H
#define COSAPI_COSAPI_H

#include <stdint.h>
#include <stddef.h>
#include "DeviceIo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Library result codes ------------------------------------------------ */
#define COSAPI_RET_OK 0x00000000u

/* ---- Device families ------------------------------------------------------ */
typedef uint32_t _COSAPI_COSTYPE;

typedef struct _COSAPI_ENUM_ELEMENT {
    _COSAPI_COSTYPE cosType;
    char path[512];
} _COSAPI_ENUM_ELEMENT;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(_COSAPI_ENUM_ELEMENT) == 516, "_COSAPI_ENUM_ELEMENT is 516 bytes");
#else
_Static_assert(sizeof(_COSAPI_ENUM_ELEMENT) == 516, "_COSAPI_ENUM_ELEMENT is 516 bytes");
#endif

/* Records and operations of the device families. */
#include "COSAPI_Ops.h"

#endif
