/*
 * Return-code conversions: the device I/O and common-utility code spaces are
 * translated into library codes here and nowhere else.
 */
#include "common/COSCommon.h"

#include <cstdio>

#include "CommUtil.h"

// Maps each device I/O code to the library code of the same meaning, one case per code. For
// example DEVIO_RET_DEV_BUSY gives COSAPI_RET_DEV_BUSY.
extern "C" uint32_t COSCommon_DeviceIoRetConvert(int32_t devIoCode)
{
    switch (devIoCode) {
    case DEVIO_RET_OK:
        return COSAPI_RET_OK;
    case DEVIO_RET_ARGUMENTBAD:
        return COSAPI_RET_ARGUMENTBAD;
    case DEVIO_RET_COMMUNICATE_FAIL:
        return COSAPI_RET_COMMUNICATE_FAIL;
    case DEVIO_RET_3RD_LIB_LOAD_FAIL:
        return COSAPI_RET_3RD_LIB_LOAD_FAIL;
    case DEVIO_RET_3RD_LIB_INIT_FAIL:
        return COSAPI_RET_3RD_LIB_INIT_FAIL;
    case DEVIO_RET_BUFFER_TOO_SMALL:
        return COSAPI_RET_BUFFER_TOO_SMALL;
    case DEVIO_RET_HOST_MEMORY:
        return COSAPI_RET_HOST_MEMORY;
    case DEVIO_RET_CONNECT_FAIL:
        return COSAPI_RET_CONNECT_FAIL;
    case DEVIO_RET_MUTEX_ERROR:
        return COSAPI_RET_MUTEX_ERROR;
    case DEVIO_RET_NOT_SUPPORTED:
        return COSAPI_RET_NOT_SUPPORTED;
    case DEVIO_RET_COMMAND_INVALID:
        return COSAPI_RET_COMMAND_INVALID;
    case DEVIO_RET_RECEIVE_DATA_INVALID:
        return COSAPI_RET_RECEIVE_DATA_INVALID;
    case DEVIO_RET_REGISTER_FAIL:
        return COSAPI_RET_REGISTER_FAIL;
    case DEVIO_RET_ENUM_FAIL:
        return COSAPI_RET_ENUM_FAIL;
    case DEVIO_RET_DEVNAME_TOO_LONG:
        return COSAPI_RET_DEVNAME_TOO_LONG;
    case DEVIO_RET_DEVNAME_PARSE_FAIL:
        return COSAPI_RET_DEVNAME_PARSE_FAIL;
    case DEVIO_RET_DEVTYPE_INVALID:
        return COSAPI_RET_DEVTYPE_INVALID;
    case DEVIO_RET_CRYPTO_FAIL:
        return COSAPI_RET_CRYPTO_FAIL;
    case DEVIO_RET_DEV_TIMEOUT:
        return COSAPI_RET_DEV_TIMEOUT;
    case DEVIO_RET_DEV_WAITING:
        return COSAPI_RET_DEV_WAITING;
    case DEVIO_RET_DEV_BUSY:
        return COSAPI_RET_DEV_BUSY;
    case DEVIO_RET_PERMISSION_INVALID:
        return COSAPI_RET_PERMISSION_INVALID;
    case DEVIO_RET_DEV_FUNC_INVALID:
        return COSAPI_RET_DEV_FUNC_INVALID;
    case DEVIO_RET_DEV_OTHER_OPERATION:
        return COSAPI_RET_DEV_OTHER_OPERATION;
    // Any device I/O code without a case here, including one added to that layer later, comes out
    // as COSAPI_RET_UNKOWN. A new code needs its own case to keep its meaning.
    default:
        return COSAPI_RET_UNKOWN;
    }
}

// Tests the code against single values and inclusive ranges in turn and returns the first match,
// so a value at either bound of a range maps like the values inside it.
extern "C" uint32_t COSCommon_CommUtilRetConvert(uint32_t commUtilCode)
{
    if (commUtilCode == COMMUTIL_RET_OK)
        return COSAPI_RET_OK;
    if (commUtilCode == COMMUTIL_RET_ARGUMENTBAD)
        return COSAPI_RET_ARGUMENTBAD;
    // Mutex failures, including the unassigned values inside the mutex block.
    if ((commUtilCode >= COMMUTIL_RET_MUTEX_INIT_FAIL && commUtilCode <= COMMUTIL_RET_MUTEX_UNLOCK_FAIL) ||
        (commUtilCode >= COMMUTIL_RET_MUTEX_EXISTS && commUtilCode <= COMMUTIL_RET_MUTEX_LOCK_FAIL))
        return COSAPI_RET_MUTEX_ERROR;
    // The single values are tested before the cipher ranges. A value that falls in one of those
    // ranges and also equals one of these codes maps to the single code.
    if (commUtilCode == COMMUTIL_RET_NOT_SUPPORTED)
        return COSAPI_RET_NOT_SUPPORTED;
    if (commUtilCode == COMMUTIL_RET_HOST_MEMORY)
        return COSAPI_RET_HOST_MEMORY;
    if (commUtilCode == COMMUTIL_RET_BUFFER_TOO_SMALL)
        return COSAPI_RET_BUFFER_TOO_SMALL;
    // Cipher failures, including the unassigned block after the mutex codes.
    if ((commUtilCode >= COMMUTIL_RET_CRYPTO_INIT_FAIL && commUtilCode <= COMMUTIL_RET_CRYPTO_UPDATE_FAIL) ||
        (commUtilCode >= 0x80000013u && commUtilCode <= 0x8000001Bu))
        return COSAPI_RET_CRYPTO_FAIL;
    // Reached only when no test above matched.
    return COSAPI_RET_UNKOWN;
}

// A null module or function name is refused with COSAPI_RET_ARGUMENTBAD before printing, so %s is
// never given a null pointer. Otherwise the result is COSAPI_RET_OK, whatever printf returns.
extern "C" uint32_t COSCommon_EntryStub(const char *module, const char *function, int32_t line)
{
    if (module == nullptr || function == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    std::printf("\n%s: Enter %s, Line %d\n", module, function, line);
    return COSAPI_RET_OK;
}

// Has the same checks and result as the entry hook. Its trailing blank line closes the block that
// the entry hook's leading newline opened.
extern "C" uint32_t COSCommon_ExitStub(const char *module, const char *function, int32_t line)
{
    if (module == nullptr || function == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    std::printf("%s: Exit %s, Line %d\n\n", module, function, line);
    return COSAPI_RET_OK;
}
