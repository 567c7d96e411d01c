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

namespace {

struct CosTypeRow {
    _COSAPI_COSTYPE cosType;
    _DEV_DEVTYPE devType;  // 0: the family has no transport type
    bool reverse;          // enumeration reports devType under this family
};

/*
 * One row per device family. Families that share a transport type are
 * siblings; enumeration reports a device under the sibling marked `reverse`.
 */
const CosTypeRow kCosTypes[] = {
    {COSTYPE_HID_EWALLET_ENTERPRISE, DEVTYPE_HID_EWALLET_ENTERPRISE, true},
    {COSTYPE_HID_EWALLET_SOLO, DEVTYPE_HID_EWALLET_SOLO, true},
    {COSTYPE_HID_EWALLET_FLINT, 0, false},
    {COSTYPE_HID_EWALLET_ADMIN, DEVTYPE_HID_EWALLET_ADMIN, true},
    {COSTYPE_HID_EWALLET_BIO, DEVTYPE_HID_EWALLET_BIO, true},
    {COSTYPE_HID_COMMON_KEY, DEVTYPE_HID_COMMONKEY, true},
    {COSTYPE_HID_FPKEY, DEVTYPE_HID_FPKEY, true},
    {COSTYPE_HID_BHHOME, DEVTYPE_HID_BHHOME, true},
    {COSTYPE_HID_Y4, DEVTYPE_HID_Y4, true},
    {COSTYPE_HID_SKF_KEY, DEVTYPE_HID_SKFKEY, true},
    {COSTYPE_BLUETOOTH_EWALLET_BIO, DEVTYPE_BLUETOOTH_EWALLET_BIO, true},
    {COSTYPE_BLUETOOTH_COMMON, DEVTYPE_BLUETOOTH_COMMON, true},
    {COSTYPE_MASS_STORAGE, DEVTYPE_MASS_STORAGE, true},
    {COSTYPE_MASS_SAGE_3639, DEVTYPE_MASS_SAGE_3639, true},
    {COSTYPE_MASS_SAGE_3861, DEVTYPE_MASS_SAGE_3861, true},
    {COSTYPE_MASS_SAGE_261, DEVTYPE_MASS_SAGE_261, true},
    {COSTYPE_HID_FPMODULE_KEY, DEVTYPE_HID_FPMODULEKEY, true},
    {COSTYPE_MASS_SAGEMULTIDISK, DEVTYPE_MASS_QLMNDISK, true},
    {COSTYPE_SERIAL_FP_MODULE, DEVTYPE_SERIAL_COMM, false},
    {COSTYPE_MASS_BLOCKDISK, DEVTYPE_MASS_BLOCKDISK, true},
    {COSTYPE_SERIAL_MOC_FP_MODULE, DEVTYPE_SERIAL_COMM, true},
    {COSTYPE_HID_MULTICARD_READER, DEVTYPE_HID_MULTICARD_READER, true},
    {COSTYPE_MASS_OBRELDISK, DEVTYPE_MASS_OBRELDISK1, true},
    {COSTYPE_MASS_FPDISK_LOADER, DEVTYPE_MASS_FPDISK_LOADER, true},
    {COSTYPE_HID_FP_MODULE, DEVTYPE_HID_FPMODULE, true},
    {COSTYPE_USBWBF_KEY, DEVTYPE_USBWBF, true},
    {COSTYPE_MASS_FPDISK_TESTCOS, DEVTYPE_MASS_FPDISK_TESTCOS, true},
    {COSTYPE_CCID_KEY, DEVTYPE_CCID, false},
    {COSTYPE_CCID_PRODCTRL_V380, DEVTYPE_CCID, false},
    {COSTYPE_MASS_OBRELDISK2, DEVTYPE_MASS_OBRELDISK2, true},
    {COSTYPE_MASS_OBRELDISK3, DEVTYPE_MASS_OBRELDISK3, true},
    {COSTYPE_HID_EWALLET_LOADER, DEVTYPE_HID_EWALLET_SOLO, false},
    {COSTYPE_SERIAL_FP_LOADER, DEVTYPE_SERIAL_COMM, false},
    {COSTYPE_MASS_BHOLM_R562, DEVTYPE_MASS_BHOLM_R562, true},
    {COSTYPE_SERIAL_R874_LOADER, DEVTYPE_SERIAL_COMM, false},
    {COSTYPE_HID_HALCYQ2_LOADER, DEVTYPE_HID_HALCYQ2_LOADER, true},
    {COSTYPE_HID_HALCYQ2, DEVTYPE_HID_HALCYQ2, true},
    {COSTYPE_HID_HALCYQ2_MOH, DEVTYPE_HID_HALCYQ2, false},
    {COSTYPE_HID_WBF_LOADER, DEVTYPE_HID_WBF_LOADER, true},
    {COSTYPE_MASS_TFCARD, DEVTYPE_MASS_TFCARD, true},
    {COSTYPE_HID_BHHOME_UKEY, DEVTYPE_HID_BHHOME, false},
    {COSTYPE_HID_USB_KEYBOARD, DEVTYPE_HID_BHHOME, false},
    {COSTYPE_BLUETOOTH_KEYBOARD, DEVTYPE_BLUETOOTH_KEYBOARD, true},
    {COSTYPE_CCORE_TFCARD, DEVTYPE_CCORE_TFCARD, true},
    {COSTYPE_CCORE_BLOCKDISK, DEVTYPE_CCORE_BLOCKDISK, true},
    {COSTYPE_HID_HALCYQ2_PURE, DEVTYPE_HID_HALCYQ2, false},
    {COSTYPE_MASS_BHOLM_R562_PURE, DEVTYPE_MASS_BHOLM_R562, false},
    {COSTYPE_SERIAL_FP_MODULE_PURE, DEVTYPE_SERIAL_COMM, false},
    {COSTYPE_HID_HALCYQ2_QRV, DEVTYPE_HID_HALCYQ2_QRV, true},
    {COSTYPE_CCID_PRODCTRL_COMMON, DEVTYPE_CCID, true},
    {COSTYPE_MASS_SERANODISK, DEVTYPE_MASS_SERANODISK, true},
    {COSTYPE_HID_HALCYQ2_MERLAN, DEVTYPE_HID_HALCYQ2_MERLAN, true},
    {COSTYPE_SERIAL_MOH_FP_MODULE, DEVTYPE_SERIAL_COMM, false},
    {COSTYPE_HID_DAVLOK, DEVTYPE_HID_DAVLOK, true},
    {COSTYPE_USBWBF_MOH_QRV, DEVTYPE_USBWBF_MOH_QRV, true},
    {COSTYPE_USBWBF_MOCH_QRV, DEVTYPE_USBWBF_MOCH_QRV, true},
    {COSTYPE_USBWBF_MOCH_QRV_MOC, DEVTYPE_USBWBF_MOCH_QRV, false},
    {COSTYPE_HID_MOCH_QRV, DEVTYPE_HID_MOCH_QRV, true},
    {COSTYPE_HID_MOCH_QRV_MOC, DEVTYPE_HID_MOCH_QRV, false},
};
static_assert(sizeof(kCosTypes) / sizeof(kCosTypes[0]) == COSTYPE_COUNT, "one row per device family");

constexpr size_t kDiskNameBuffer = 512;

}  // namespace

extern "C" uint32_t COSAPI_Inner_DevTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE *devTypeOut)
{
    if (devTypeOut == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (cosType >= COSTYPE_COUNT || kCosTypes[cosType].devType == 0)
        return COSAPI_RET_DEV_TYPE_UNSUPPORT;
    *devTypeOut = kCosTypes[cosType].devType;
    return COSAPI_RET_OK;
}

extern "C" uint32_t COSAPI_Inner_COSTypeFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE *cosTypeOut)
{
    if (cosTypeOut == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    for (const CosTypeRow &row : kCosTypes) {
        if (row.reverse && row.devType == devType) {
            *cosTypeOut = row.cosType;
            return COSAPI_RET_OK;
        }
    }
    return COSAPI_RET_DEV_TYPE_UNSUPPORT;
}

extern "C" uint32_t COSAPI_EnumDevice(void *reserved, _COSAPI_ENUM_ELEMENT *elements, uint64_t *count)
{
    if (count == nullptr)
        return COSAPI_RET_ARGUMENTBAD;

    _DEV_ENUM_ELEMENT found[COSAPI_ENUM_MAX_DEVICES];
    std::memset(found, 0, sizeof(found));
    uint64_t foundCount = COSAPI_ENUM_MAX_DEVICES;
    int32_t rc = DeviceIo_EnumDevice_Ex(reserved, found, &foundCount);
    if (rc != DEVIO_RET_OK)
        return COSCommon_DeviceIoRetConvert(rc);
    if (foundCount > COSAPI_ENUM_MAX_DEVICES)
        return COSAPI_RET_BUFFER_TOO_SMALL;

    // Devices whose transport type has no device family cannot be opened
    // through this interface; they are left out rather than failing the call.
    _COSAPI_COSTYPE cosTypes[COSAPI_ENUM_MAX_DEVICES];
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
    if (*count < n) {
        *count = n;
        return COSAPI_RET_BUFFER_TOO_SMALL;
    }
    for (uint64_t i = 0; i < n; ++i) {
        elements[i].cosType = cosTypes[i];
        std::memcpy(elements[i].path, listed[i]->path, sizeof(elements[i].path));
        elements[i].path[sizeof(elements[i].path) - 1] = '\0';
    }
    *count = n;
    return COSAPI_RET_OK;
}

/* ---- Disk names ------------------------------------------------------------ */

extern "C" int COSAPI_Inner_IsDiskDevice(_DEV_DEVTYPE devType)
{
    switch (devType) {
    case DEVTYPE_MASS_SAGE_3639:
    case DEVTYPE_MASS_SAGE_3861:
    case DEVTYPE_MASS_SAGE_261:
    case DEVTYPE_MASS_QLMNDISK:
    case DEVTYPE_MASS_OBRELDISK1:
    case DEVTYPE_MASS_FPDISK_TESTCOS:
    case DEVTYPE_MASS_OBRELDISK2:
    case DEVTYPE_MASS_OBRELDISK3:
        return 1;
    default:
        return 0;
    }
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
    const char *firstHash = std::strchr(name, '#');
    const char *secondHash = firstHash ? std::strchr(firstHash + 1, '#') : nullptr;
    if (secondHash == nullptr)
        return COSAPI_RET_DEVNAME_PARSE_FAIL;
    const char *amp = std::strchr(secondHash + 1, '&');
    if (amp == nullptr)
        return COSAPI_RET_DEVNAME_PARSE_FAIL;
    ssize_t value = 0;
    if (std::sscanf(amp + 1, "%zd", &value) != 1)
        return COSAPI_RET_ARGUMENTBAD;
    const char *tailStart = std::strchr(amp + 1, '#');
    if (tailStart == nullptr)
        return COSAPI_RET_DEVNAME_PARSE_FAIL;

    const size_t headLength = static_cast<size_t>(amp - name);
    const size_t tailLength = std::strlen(tailStart);
    if (headLength + 1 > headSize || tailLength + 1 > tailSize)
        return COSAPI_RET_BUFFER_TOO_SMALL;
    std::memcpy(head, name, headLength);
    head[headLength] = '\0';
    std::memcpy(tail, tailStart, tailLength + 1);
    *number = static_cast<uint64_t>(value);
    return COSAPI_RET_OK;
}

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
