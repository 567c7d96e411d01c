/*
 * Common utilities: result codes, named mutexes, byte/text/time helpers and
 * the host-side algorithm functions (declared in CommUtil_Crypto.h).
 */
#ifndef COSAPI_COMMUTIL_H
#define COSAPI_COMMUTIL_H

#include <stdint.h>
#include <stddef.h>
#include "COSAPI_Export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every declaration up to COSAPI_EXPORT_END sits inside this marker pair and, for C++ builds,
   inside extern "C", so the names keep C linkage; success is zero and each failure code has its
   top bit set. */
COSAPI_EXPORT_BEGIN

#define COMMUTIL_RET_OK                 0x00000000u
#define COMMUTIL_RET_FAIL               0x80000001u
#define COMMUTIL_RET_ARGUMENTBAD        0x80000002u
#define COMMUTIL_RET_MUTEX_INIT_FAIL    0x80000003u
#define COMMUTIL_RET_MUTEX_DESTROY_FAIL 0x80000004u
#define COMMUTIL_RET_MUTEX_UNLOCK_FAIL  0x80000008u
#define COMMUTIL_RET_NOT_SUPPORTED      0x80000009u
#define COMMUTIL_RET_HOST_MEMORY        0x8000000Au
#define COMMUTIL_RET_BUFFER_TOO_SMALL   0x8000000Bu
#define COMMUTIL_RET_CRYPTO_INIT_FAIL   0x8000000Cu
#define COMMUTIL_RET_CRYPTO_FINAL_FAIL  0x8000000Du
#define COMMUTIL_RET_CRYPTO_UPDATE_FAIL 0x8000000Eu
#define COMMUTIL_RET_MUTEX_EXISTS       0x8000000Fu
#define COMMUTIL_RET_MUTEX_NOT_FOUND    0x80000010u
#define COMMUTIL_RET_MUTEX_TABLE_FULL   0x80000011u
#define COMMUTIL_RET_MUTEX_LOCK_FAIL    0x80000012u

/* ---- Named mutexes ------------------------------------------------------ */
uint32_t CommUtil_Mutex_Init(const char *name, void **handleOut);
/* Destroy, Lock and Unlock each take the opaque handle that CommUtil_Mutex_Init writes through
   handleOut. */
uint32_t CommUtil_Mutex_Destroy(void *handle);
uint32_t CommUtil_Mutex_Lock(void *handle);
uint32_t CommUtil_Mutex_Unlock(void *handle);

/* ---- Byte, text and time helpers ---------------------------------------- */
int32_t CommUtil_IsLittleEndian(void);
/* The buffer is non-const and there is no output parameter, so the byte order is changed in place. */
void CommUtil_ReverseData(uint8_t *buffer, uint64_t length);
/* outputLength is passed by pointer so a length can be written back to the caller. */
uint32_t CommUtil_XorData(const uint8_t *first, uint64_t firstLength, const uint8_t *second, uint64_t secondLength,
                          uint8_t *output, uint64_t *outputLength);
/* The text has no length argument, so it must be NUL-terminated. */
uint32_t CommUtil_String2Hex(const char *text, uint8_t *output, uint64_t *outputLength);
uint32_t CommUtil_Hex2String(const uint8_t *data, uint64_t dataLength, char *output, uint64_t *outputLength,
                             uint8_t upperCase);
uint32_t CommUtil_TrimString(char *text);
int32_t CommUtil_Sleep(uint32_t milliseconds);
int64_t CommUtil_GetTickCount(void);
uint32_t CommUtil_Inner_EntryStub(const char *module, const char *function, int32_t line);
uint32_t CommUtil_Inner_ExitStub(const char *module, const char *function, int32_t line);

/* CommUtil_Crypto.h is included after the extern "C" block closes, so its declarations get only
   the linkage that header sets itself. */
COSAPI_EXPORT_END

#ifdef __cplusplus
}
#endif

#include "CommUtil_Crypto.h"

#endif
