// Module selection and opening of the module test console: the COS type
// predicates, the kinds' line settings, the device list with the operator's
// kept choice, and the session key of modules with an encrypted channel.
#include "ModuleOpen.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "ConsoleIo.h"
#include "DeviceTable.h"
#include "TestContext.h"
#include "TestFiles.h"
#include "TestUtil.h"

namespace {

// Index into the list of offered devices; -1 asks the operator.
int64_t g_fpTestCtx = -1;

// Every enumerated device; false when the library fails or finds nothing.
bool enumerateAll(std::vector<_COSAPI_ENUM_ELEMENT> &all)
{
    // Asks the library for the count alone first, then fills a vector of that size; the second
    // call can report fewer entries, so the vector is cut to the count it returns.
    uint64_t count = 0;
    if (COSAPI_EnumDevice(nullptr, nullptr, &count) != COSAPI_RET_OK || count == 0)
        return false;
    all.resize(count);
    if (COSAPI_EnumDevice(nullptr, all.data(), &count) != COSAPI_RET_OK || count == 0)
        return false;
    all.resize(count);
    return true;
}

// Rejects a path of the field's size or longer, so that the terminating NUL always fits; the copy
// of n + 1 bytes carries that NUL.
bool setPath(_COSAPI_ENUM_ELEMENT &element, const char *path)
{
    const size_t n = strlen(path);
    if (n >= sizeof element.path)
        return false;
    memcpy(element.path, path, n + 1);
    return true;
}

// The configured serial port, offered to the serial kinds when the
// enumeration does not list it (a port that sysfs does not show).
void addConfiguredPort(_FPMODULE_TYPE kind, std::vector<_COSAPI_ENUM_ELEMENT> &offered)
{
    // The buffer has the size of the element's path field, so any path read here fits the element
    // that setPath fills.
    char path[sizeof(_COSAPI_ENUM_ELEMENT::path)];
    if (readConfiguredSerialPath(g_testCtx.appDir, path, sizeof path) != 0)
        return;
    // A port that the enumeration already lists is not added twice; the comparison is by exact
    // path.
    for (const _COSAPI_ENUM_ELEMENT &e : offered)
        if (strcmp(e.path, path) == 0)
            return;
    // A configured path that does not exist on this machine is left out rather than offered and
    // failing later at connect time.
    struct stat st;
    if (stat(path, &st) != 0)
        return;
    _COSAPI_ENUM_ELEMENT element;
    memset(&element, 0, sizeof element);
    // The added element gets the COS type of the kind, as the enumerated serial ports do in
    // openFpModule; a path too long for the field drops the port.
    if (serialModuleType2COSType(kind, &element.cosType) != 0 || !setPath(element, path))
        return;
    offered.push_back(element);
}

// The operator's choice among the offered devices (stored for the run), or -1.
int64_t chooseDevice(const std::vector<_COSAPI_ENUM_ELEMENT> &offered, bool chineseUi)
{
    // g_fpTestCtx is shared with resetFPTestContext and storedDeviceChoice, and only this function
    // sets it to a choice; once set, later calls return it without asking.
    const uint64_t n = offered.size();
    if (g_fpTestCtx >= 0) {
        const uint64_t stored = static_cast<uint64_t>(g_fpTestCtx);
        if (stored >= n) {
            // The device list changed since the choice was made (a device
            // was removed, or another kind is opened): never index past it.
            conPrintf("Selected device[%zd] is not in the list of %zd devices, please select again\n",
                      static_cast<ssize_t>(stored), static_cast<ssize_t>(n));
            g_fpTestCtx = -1;
            return -1;
        }
        if (!chineseUi)
            conPrintf("Selected device[%zd]: %s\n", static_cast<ssize_t>(stored), offered[stored].path);
        return g_fpTestCtx;
    }
    // With the Chinese interface, a single device is taken at once and is not stored, so the next
    // call lists and decides again.
    if (chineseUi && n == 1)
        return 0;
    for (uint64_t i = 0; i < n; ++i)
        conPrintf(chineseUi ? "设备[%zd]: %s\n" : "Device[%zd]: %s\n", static_cast<ssize_t>(i), offered[i].path);
    // The index starts at n, outside the list, so a line that is no number leaves it out of range
    // and the loop asks again.
    int64_t index = static_cast<int64_t>(n);
    do {
        conPrintf("%s", chineseUi ? "请输入选择的设备索引号: " : "Please input selected device: ");
        // With the English interface, a single device is chosen without reading input, echoed as
        // if typed, and then stored like any other choice.
        if (!chineseUi && n == 1) {
            index = 0;
            conPrintf("%zd\n", static_cast<ssize_t>(index));
        } else if (conReadSize(&index) < 0) {
            return -1;
        }
    } while (static_cast<uint64_t>(index) >= n);
    conPrintf(chineseUi ? "已选择设备[%zd]: %s\n" : "Selected device[%zd]: %s\n", static_cast<ssize_t>(index),
              offered[index].path);
    g_fpTestCtx = index;
    return index;
}

}  // namespace

// ---------------------------------------------------------------------------
// Predicates
// ---------------------------------------------------------------------------

// The predicates read the "console" and "kin" columns of the device table.
int isSerialCOSType(_COSAPI_COSTYPE t)
{
    // The predicates do not share one convention: the first four give 0 for yes, isCCIDDev and
    // isCOSTypeEqual give 1 for yes, so callers must compare against the right value.
    return devtable::consoleHas(t, devtable::CON_SERIAL) ? 0 : -1;
}

int isFPModuleCOSType(_COSAPI_COSTYPE t)
{
    return devtable::consoleHas(t, devtable::CON_FP_MODULE) ? 0 : -1;
}

uint32_t supportStandardFPCmd(_COSAPI_COSTYPE t)
{
    return devtable::consoleHas(t, devtable::CON_STANDARD_FP) ? 0 : COSAPI_RET_NOT_SUPPORTED;
}

uint32_t isSupportCryptCommunicate(_COSAPI_COSTYPE t)
{
    return devtable::consoleHas(t, devtable::CON_SESSION_KEY) ? 0 : COSAPI_RET_NOT_SUPPORTED;
}

int isCCIDDev(_COSAPI_COSTYPE t)
{
    return devtable::consoleHas(t, devtable::CON_CCID) ? 1 : 0;
}

int isCOSTypeEqualCore(_COSAPI_COSTYPE a, _COSAPI_COSTYPE b)
{
    return devtable::standsFor(a, b) ? 0 : -1;
}

int isCOSTypeEqual(_COSAPI_COSTYPE a, _COSAPI_COSTYPE b)
{
    // Equality is symmetric: a and b are equal when either stands for the other in the device
    // table.
    return isCOSTypeEqualCore(a, b) == 0 || isCOSTypeEqualCore(b, a) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Kinds
// ---------------------------------------------------------------------------

int isSerialModuleType(_FPMODULE_TYPE kind)
{
    // Kinds 2 to 8, from FPMODULE_SERIAL to FPMODULE_R874_LOADER_57600, are the serial kinds;
    // these are exactly the kinds serialModuleType2COSType maps.
    return kind >= 2 && kind <= 8 ? 0 : -1;
}

int getSerialModuleBaudrate(_FPMODULE_TYPE kind, uint32_t *rate)
{
    if (!rate)
        return -1;
    switch (kind) {
    case FPMODULE_R874_LOADER_9600:
        *rate = 9600;
        return 0;
    case FPMODULE_R874_LOADER_115200:
        *rate = 115200;
        return 0;
    case FPMODULE_R874:
    case FPMODULE_R874_LOADER_57600:
        *rate = 57600;
        return 0;
    // Kinds with no fixed rate ask the operator, so opening such a kind can fail at end of input.
    default: {
        // Any number in the range is taken; the serial transport runs a rate
        // it does not know at 9600.
        uint64_t v = 0;
        if (inputSize("Baudrate", 9600, 115200, &v) != 0)
            return -1;
        *rate = static_cast<uint32_t>(v);
        return 0;
    }
    }
}

int serialModuleType2COSType(_FPMODULE_TYPE kind, _COSAPI_COSTYPE *type)
{
    if (!type)
        return -1;
    switch (kind) {
    case FPMODULE_SERIAL:
        *type = COSTYPE_SERIAL_FP_MODULE;
        return 0;
    case FPMODULE_SERIAL_MOC:
    case FPMODULE_R874:
        *type = COSTYPE_SERIAL_MOC_FP_MODULE;
        return 0;
    case FPMODULE_SERIAL_LOADER:
        *type = COSTYPE_SERIAL_FP_LOADER;
        return 0;
    case FPMODULE_R874_LOADER_9600:
    case FPMODULE_R874_LOADER_115200:
    case FPMODULE_R874_LOADER_57600:
        *type = COSTYPE_SERIAL_R874_LOADER;
        return 0;
    default:
        return -1;
    }
}

int convertCOSTypeByModuleType(_FPMODULE_TYPE kind, _COSAPI_COSTYPE *type)
{
    if (!type)
        return -1;
    // FPMODULE_R874 always becomes the serial match-on-chip type; FPMODULE_USB_MOH changes only a
    // HALCYQ2 type, and every other pair keeps the type it came with.
    if (kind == FPMODULE_R874)
        *type = COSTYPE_SERIAL_MOC_FP_MODULE;
    else if (kind == FPMODULE_USB_MOH && *type == COSTYPE_HID_HALCYQ2)
        *type = COSTYPE_HID_HALCYQ2_MOH;
    return 0;
}

// ---------------------------------------------------------------------------
// Connection blocks
// ---------------------------------------------------------------------------

int common_init_dev_context(_deviceContext *block)
{
    if (!block)
        return -1;
    // Zeroing first leaves every field not set below at 0.
    memset(block, 0, sizeof *block);
    block->baudRate = 57600;
    block->dataBits = 3;
    block->timeoutValid = 1;
    block->timeoutMs = 80;
    return 0;
}

uint32_t serial_get_connect_dev_context(_deviceContext *block)
{
    if (!block)
        return COSAPI_RET_ARGUMENTBAD;
    // Sets only the line fields and the timeout; any other field of the block keeps what the
    // caller put there.
    block->baudRate = 115200;
    block->flowControl = 0;
    block->dataBits = 3;
    block->parity = 0;
    block->stopBits = 0;
    block->timeoutValid = 1;
    block->timeoutMs = 80;
    return COSAPI_RET_OK;
}

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------

uint32_t setRandomSessionKey(void *connection)
{
    uint8_t key[16];
    // A failing random source returns before any key reaches the module.
    if (RAND_bytes(key, sizeof key) != 1)
        return COSAPI_RET_CRYPTO_FAIL;
    const uint32_t r = COSAPI_SetCommCryptKey(connection, nullptr, key, sizeof key);
    // The key is wiped from the stack whether or not the library accepted it.
    OPENSSL_cleanse(key, sizeof key);
    return r;
}

int openSerialDevice(const _COSAPI_ENUM_ELEMENT *device, const _deviceContext *base, void **connection,
                     uint32_t baudRate)
{
    if (!device || !connection)
        return -1;
    _deviceContext block;
    common_init_dev_context(&block);
    // A base replaces everything common_init_dev_context set, and the next call overwrites the
    // line fields again, so from a base only the fields serial_get_connect_dev_context leaves
    // alone survive; the rate argument wins last.
    if (base)
        memcpy(&block, base, sizeof block);
    serial_get_connect_dev_context(&block);
    block.baudRate = baudRate;
    void *handle = nullptr;
    if (COSAPI_Connect(device, &block, &handle) != COSAPI_RET_OK)
        return -1;
    *connection = handle;
    return 0;
}

int openFpModuleCore(_FPMODULE_TYPE kind, const _COSAPI_ENUM_ELEMENT *device, uint8_t noSessionKey, void **connection)
{
    if (!connection || !device)
        return -1;
    void *handle = nullptr;
    // The serial path is chosen by the device's COS type, not by the kind, so the kind only
    // supplies the rate; other devices connect with an all-zero block.
    if (isSerialCOSType(device->cosType) == 0) {
        uint32_t rate = 0;
        _deviceContext base;
        memset(&base, 0, sizeof base);
        if (getSerialModuleBaudrate(kind, &rate) != 0 || openSerialDevice(device, &base, &handle, rate) != 0)
            return -1;
    } else {
        _deviceContext block;
        memset(&block, 0, sizeof block);
        if (COSAPI_Connect(device, &block, &handle) != COSAPI_RET_OK)
            return -1;
    }
    // When the session key fails, the connection just made is closed, so a failure never leaves a
    // handle open.
    if (isSupportCryptCommunicate(device->cosType) == 0 && !noSessionKey &&
        setRandomSessionKey(handle) != COSAPI_RET_OK) {
        COSAPI_DisConnect(handle, nullptr);
        return -1;
    }
    *connection = handle;
    return 0;
}

int openFpModule(_FPMODULE_TYPE kind, void **connection, _COSAPI_COSTYPE *cosType, uint8_t noSessionKey,
                 uint8_t chineseUi, const char *devicePath)
{
    if (!connection)
        return -1;
    _COSAPI_ENUM_ELEMENT chosen;
    memset(&chosen, 0, sizeof chosen);
    // The explicit path works only for serial kinds, because only they map to a COS type; any
    // other kind returns -1 here.
    if (devicePath) {
        // An explicit path: no list, no choice, the stored choice untouched.
        // Only a serial kind says what the device at a path is.
        if (serialModuleType2COSType(kind, &chosen.cosType) != 0 || !setPath(chosen, devicePath))
            return -1;
    } else {
        std::vector<_COSAPI_ENUM_ELEMENT> all;
        const bool listed = enumerateAll(all);
        const bool serial = isSerialModuleType(kind) == 0;
        // A failed enumeration ends a USB kind at once, while a serial kind goes on, since the
        // configured port can still be offered.
        if (!listed && !serial)
            return -1;
        std::vector<_COSAPI_ENUM_ELEMENT> offered;
        // The loop takes each element by value, so retyping a serial port to the kind's COS type
        // changes the offered copy, not the enumerated list.
        for (_COSAPI_ENUM_ELEMENT e : all) {
            if (serial) {
                if (isSerialCOSType(e.cosType) == 0 && serialModuleType2COSType(kind, &e.cosType) == 0)
                    offered.push_back(e);
            } else if (isSerialCOSType(e.cosType) != 0 && isFPModuleCOSType(e.cosType) == 0) {
                offered.push_back(e);
            }
        }
        if (serial)
            addConfiguredPort(kind, offered);
        if (offered.empty())
            return -1;
        const int64_t index = chooseDevice(offered, chineseUi != 0);
        if (index < 0)
            return -1;
        chosen = offered[static_cast<size_t>(index)];
    }
    // The type is converted before opening, so the connection and the type reported through
    // cosType agree.
    convertCOSTypeByModuleType(kind, &chosen.cosType);
    if (openFpModuleCore(kind, &chosen, noSessionKey, connection) != 0)
        return -1;
    if (cosType)
        *cosType = chosen.cosType;
    return 0;
}

void resetFPTestContext()
{
    g_fpTestCtx = -1;
}
int64_t storedDeviceChoice()
{
    return g_fpTestCtx;
}

uint32_t openDevice(void **connection, _COSAPI_COSTYPE type)
{
    if (!connection)
        return COSAPI_RET_ARGUMENTBAD;
    uint64_t count = 0;
    if (COSAPI_EnumDevice(nullptr, nullptr, &count) != COSAPI_RET_OK || count == 0)
        return COSAPI_RET_ENUM_FAIL;
    // An allocation failure is reported as a buffer code, distinct from the enumeration failures
    // around it.
    std::unique_ptr<_COSAPI_ENUM_ELEMENT[]> all(new (std::nothrow) _COSAPI_ENUM_ELEMENT[count]);
    if (!all)
        return COSAPI_RET_BUFFER_TOO_SMALL;
    if (COSAPI_EnumDevice(nullptr, all.get(), &count) != COSAPI_RET_OK)
        return COSAPI_RET_ENUM_FAIL;
    const _COSAPI_ENUM_ELEMENT *found = nullptr;
    // The first matching device wins; the second enumeration may lower count, and the loop uses
    // that lowered count.
    for (uint64_t i = 0; i < count && !found; ++i)
        if (isCOSTypeEqual(all[i].cosType, type))
            found = &all[i];
    if (!found)
        return COSAPI_RET_ENUM_FAIL;
    _COSAPI_ENUM_ELEMENT element = *found;
    // The element carries the requested type rather than the enumerated one, which only stands for
    // it.
    element.cosType = type;
    _deviceContext block;
    memset(&block, 0, sizeof block);
    if (isSerialCOSType(type) == 0) {
        serial_get_connect_dev_context(&block);
        // Serial devices opened here always run at 57600, whatever their kind.
        block.baudRate = 57600;
    }
    void *handle = nullptr;
    uint32_t r = COSAPI_Connect(&element, &block, &handle);
    if (r != COSAPI_RET_OK)
        return r;
    if (isSupportCryptCommunicate(type) == 0) {
        r = setRandomSessionKey(handle);
        if (r != COSAPI_RET_OK) {
            COSAPI_DisConnect(handle, nullptr);
            return r;
        }
    }
    *connection = handle;
    return COSAPI_RET_OK;
}

uint32_t getFPFeature(void *connection, const _deviceContext *ctx, _FPFeatures *features)
{
    if (!features)
        return COSAPI_RET_ARGUMENTBAD;
    _deviceContext copy;
    _deviceContext *pass = nullptr;
    if (ctx) {
        // The library gets a copy, so the caller's block is never changed through this call.
        copy = *ctx;
        pass = &copy;
    }
    _COSAPI_DevInfo info;
    memset(&info, 0, sizeof info);
    const uint32_t r = COSAPI_GetDeviceInfo(connection, pass, DEVINFO_COS_TYPE, &info);
    if (r != COSAPI_RET_OK)
        return r;
    static const uint8_t kStandard[5] = {1, 0, 1, 1, 0};
    static const uint8_t kWbfKey[5] = {0, 1, 0, 1, 0};
    // Two fixed flag patterns are written; for any other COS type the features are left as the
    // caller passed them.
    if (supportStandardFPCmd(info.cosType) == 0 || info.cosType == COSTYPE_SERIAL_MOH_FP_MODULE)
        memcpy(features->flag, kStandard, 5);
    else if (info.cosType == COSTYPE_USBWBF_KEY)
        memcpy(features->flag, kWbfKey, 5);
    return COSAPI_RET_OK;
}
