/*
 * Flat enumeration, the conversion between device-family codes and
 * transport device types, and the disk-name helpers.
 */
#include <sys/types.h>

#include <cstdio>
#include <cstring>

#include "COSAPI.h"
#include "common/COSCommon.h"
#include "DeviceIo.h"
#include "DeviceTable.h"

namespace {

// Size of each of the four head and tail buffers in TS_COSAPI_Inner_IsDiskNameNeedUpdate, so a
// head or tail longer than 511 characters cannot be split there.
constexpr size_t kDiskNameBuffer = 512;

}  // namespace

// Looks up the family's table row; a family with no row, or whose row has device type 0, is
// DEV_TYPE_UNSUPPORT, and *devTypeOut is written only on success.
extern "C" uint32_t COSAPI_Inner_DevTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE *devTypeOut)
{
    if (devTypeOut == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    const devtable::CosType *row = devtable::cosType(cosType);
    if (row == nullptr || row->devType == 0)
        return COSAPI_RET_DEV_TYPE_UNSUPPORT;
    *devTypeOut = row->devType;
    return COSAPI_RET_OK;
}

extern "C" uint32_t COSAPI_Inner_COSTypeFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE *cosTypeOut)
{
    if (cosTypeOut == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // Families that share a device type are siblings; enumeration reports the one marked LISTED.
    const devtable::CosType *row = devtable::listedCosType(devType);
    if (row == nullptr)
        return COSAPI_RET_DEV_TYPE_UNSUPPORT;
    *cosTypeOut = row->value;
    return COSAPI_RET_OK;
}

// Two-call use: with elements null only the number of openable devices is stored; otherwise *count
// is the caller's capacity on entry and the number written on return.
extern "C" uint32_t COSAPI_EnumDevice(void *reserved, _COSAPI_ENUM_ELEMENT *elements, uint64_t *count)
{
    if (count == nullptr)
        return COSAPI_RET_ARGUMENTBAD;

    _DEV_ENUM_ELEMENT found[COSAPI_ENUM_MAX_DEVICES];
    std::memset(found, 0, sizeof(found));
    // Passes the capacity of found in; a count above it after success is refused rather than read
    // past the array.
    uint64_t foundCount = COSAPI_ENUM_MAX_DEVICES;
    int32_t rc = DeviceIo_EnumDevice_Ex(reserved, found, &foundCount);
    if (rc != DEVIO_RET_OK)
        return COSCommon_DeviceIoRetConvert(rc);
    if (foundCount > COSAPI_ENUM_MAX_DEVICES)
        return COSAPI_RET_BUFFER_TOO_SMALL;

    // Devices whose transport type has no device family cannot be opened
    // through this interface; they are left out rather than failing the call.
    _COSAPI_COSTYPE cosTypes[COSAPI_ENUM_MAX_DEVICES];
    // Pointers into found pair each kept device with its family for the copy loop, so no type is
    // converted twice.
    const _DEV_ENUM_ELEMENT *listed[COSAPI_ENUM_MAX_DEVICES];
    uint64_t n = 0;
    for (uint64_t i = 0; i < foundCount; ++i) {
        _COSAPI_COSTYPE cosType = 0;
        if (COSAPI_Inner_COSTypeFromDevType(found[i].devType, &cosType) != COSAPI_RET_OK)
            continue;
        cosTypes[n] = cosType;
        listed[n] = &found[i];
        ++n;
    }

    if (elements == nullptr) {
        *count = n;
        return COSAPI_RET_OK;
    }
    // Example: 3 devices found, one without a family, gives n = 2; a capacity of 1 writes no
    // element and returns 2 in *count.
    if (*count < n) {
        *count = n;
        return COSAPI_RET_BUFFER_TOO_SMALL;
    }
    for (uint64_t i = 0; i < n; ++i) {
        elements[i].cosType = cosTypes[i];
        std::memcpy(elements[i].path, listed[i]->path, sizeof(elements[i].path));
        // Terminates the path even when the transport filled the whole field.
        elements[i].path[sizeof(elements[i].path) - 1] = '\0';
    }
    *count = n;
    return COSAPI_RET_OK;
}

/* ---- Disk names ------------------------------------------------------------ */

extern "C" int COSAPI_Inner_IsDiskDevice(_DEV_DEVTYPE devType)
{
    const devtable::DeviceType *row = devtable::deviceType(devType);
    // 1 only for device types whose table row is marked disk; a type without a row gives 0.
    return row != nullptr && row->disk ? 1 : 0;
}

/*
 * Splits "head#x#y&N#tail": the head is everything before the first '&'
 * after the second '#', N the decimal number after that '&', the tail
 * everything from the next '#' on.
 */
extern "C" uint32_t COSAPI_Inner_GetDiskHeaderTailNames(const char *name, char *head, size_t headSize, char *tail,
                                                        size_t tailSize, uint64_t *number)
{
    if (name == nullptr || head == nullptr || tail == nullptr || number == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    // Example: "a#b#c&12#d" gives head "a#b#c", number 12 and tail "#d", since the tail keeps its
    // '#'.
    const char *firstHash = std::strchr(name, '#');
    const char *secondHash = firstHash ? std::strchr(firstHash + 1, '#') : nullptr;
    if (secondHash == nullptr)
        return COSAPI_RET_DEVNAME_PARSE_FAIL;
    const char *amp = std::strchr(secondHash + 1, '&');
    if (amp == nullptr)
        return COSAPI_RET_DEVNAME_PARSE_FAIL;
    ssize_t value = 0;
    // A '&' not followed by a decimal number is ARGUMENTBAD, not a parse failure.
    if (std::sscanf(amp + 1, "%zd", &value) != 1)
        return COSAPI_RET_ARGUMENTBAD;
    const char *tailStart = std::strchr(amp + 1, '#');
    if (tailStart == nullptr)
        return COSAPI_RET_DEVNAME_PARSE_FAIL;

    const size_t headLength = static_cast<size_t>(amp - name);
    const size_t tailLength = std::strlen(tailStart);
    // Each part needs room for its terminator; on failure neither head nor tail is written.
    if (headLength + 1 > headSize || tailLength + 1 > tailSize)
        return COSAPI_RET_BUFFER_TOO_SMALL;
    std::memcpy(head, name, headLength);
    head[headLength] = '\0';
    std::memcpy(tail, tailStart, tailLength + 1);
    *number = static_cast<uint64_t>(value);
    return COSAPI_RET_OK;
}

// Two names are the same disk when both heads and both tails match; newer is set only then, and
// only when the new number is larger, for example "x#y#z&3#t" then "x#y#z&5#t" gives sameDisk 1
// and newer 1.
extern "C" uint32_t TS_COSAPI_Inner_IsDiskNameNeedUpdate(const char *oldName, const char *newName, uint8_t *sameDisk,
                                                         uint8_t *newer)
{
    if (oldName == nullptr || newName == nullptr || sameDisk == nullptr || newer == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    char oldHead[kDiskNameBuffer], oldTail[kDiskNameBuffer], newHead[kDiskNameBuffer], newTail[kDiskNameBuffer];
    uint64_t oldNumber = 0, newNumber = 0;
    uint32_t rc =
        COSAPI_Inner_GetDiskHeaderTailNames(oldName, oldHead, sizeof(oldHead), oldTail, sizeof(oldTail), &oldNumber);
    if (rc == COSAPI_RET_OK)
        rc = COSAPI_Inner_GetDiskHeaderTailNames(newName, newHead, sizeof(newHead), newTail, sizeof(newTail),
                                                 &newNumber);
    // A part too long for these buffers is reported as a name that cannot be parsed.
    if (rc == COSAPI_RET_BUFFER_TOO_SMALL)
        return COSAPI_RET_DEVNAME_PARSE_FAIL;
    if (rc != COSAPI_RET_OK)
        return rc;
    if (std::strcmp(oldHead, newHead) == 0 && std::strcmp(oldTail, newTail) == 0) {
        *sameDisk = 1;
        *newer = oldNumber < newNumber ? 1 : 0;
    } else {
        *sameDisk = 0;
        *newer = 0;
    }
    return COSAPI_RET_OK;
}
