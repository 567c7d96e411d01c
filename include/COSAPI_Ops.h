/*
 * Flat interface records and operation functions of the device families
 * (connection, fingerprint, device management, disk, SKF, ...).
 */
#ifndef COSAPI_COSAPI_OPS_H
#define COSAPI_COSAPI_OPS_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
