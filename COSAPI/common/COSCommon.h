/*
 * Return-code conversions at the library boundary and the private device
 * family / transport type conversions used by enumeration and connection.
 */
#ifndef COSAPI_COSCOMMON_H
#define COSAPI_COSCOMMON_H

#include <stdint.h>
#include <stddef.h>
#include "COSAPI.h"
#include "DeviceIo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Device I/O code (DEVIO_RET_*) to library code; unknown values give
   COSAPI_RET_UNKOWN, 0 stays 0. Never fails. */
uint32_t COSCommon_DeviceIoRetConvert(int32_t devIoCode);

/* Common-utility code (COMMUTIL_RET_*) to library code; unknown values give
   COSAPI_RET_UNKOWN, 0 stays 0. Never fails. */
uint32_t COSCommon_CommUtilRetConvert(uint32_t commUtilCode);

/* Trace hooks: print "\n<module>: Enter <function>, Line <line>\n" and
   "<module>: Exit <function>, Line <line>\n\n" to standard output. */
uint32_t COSCommon_EntryStub(const char *module, const char *function, int32_t line);
uint32_t COSCommon_ExitStub(const char *module, const char *function, int32_t line);

/* Device family -> transport device type whose row opens it. */
uint32_t COSAPI_Inner_DevTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE *devTypeOut);

/* Transport device type -> device family under which enumeration lists it. */
uint32_t COSAPI_Inner_COSTypeFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE *cosTypeOut);

/* Disk-name helpers (device type test, name splitting and comparison). */
int COSAPI_Inner_IsDiskDevice(_DEV_DEVTYPE devType);
uint32_t COSAPI_Inner_GetDiskHeaderTailNames(const char *name, char *head, size_t headSize, char *tail, size_t tailSize,
                                             uint64_t *number);
uint32_t TS_COSAPI_Inner_IsDiskNameNeedUpdate(const char *oldName, const char *newName, uint8_t *sameDisk,
                                              uint8_t *newer);

#ifdef __cplusplus
}
#endif

#endif
