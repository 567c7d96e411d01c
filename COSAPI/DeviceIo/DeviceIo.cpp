/*
 * Device I/O dispatch: the table of device-type rows (its built-in rows made from the device table), the five
 * dispatchers and the user device types.
 */
#include "DeviceIo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "CallDeadline.h"
#include "CommUtil.h"
#include "DeviceIoEnumScope.h"
#include "DeviceIoTransports.h"

namespace {

/* The operations that every row of a transport shares. */
#define DEVIO_TRANSPORT(transport, connect, disConnect, reset)                                                         \
    constexpr _DEV_FUNC_LIST kShared_##transport = {nullptr, connect, disConnect, nullptr, reset};
#include "DeviceTable.inc"

}  // namespace

/* The function list of each built-in row: its own enumerator and sender with its transport's shared operations. */
#define DEVICE_TYPE(name, code, transport, match, enumerator, sender, disk)                                            \
    const _DEV_FUNC_LIST g_DevFuncList_##name = {enumerator, kShared_##transport.connect,                              \
                                                 kShared_##transport.disConnect, DEVIO_SENDER_NAME(sender),            \
                                                 kShared_##transport.reset};
#include "DeviceTable.inc"

namespace {

/* The built-in rows' lists in table order, as they are at start. */
const _DEV_FUNC_LIST *const kBuiltinLists[] = {
#define DEVICE_TYPE(name, code, transport, match, enumerator, sender, disk) &g_DevFuncList_##name,
#include "DeviceTable.inc"
};

constexpr int kRowCount = DEVIO_TABLE_ROWS;
constexpr int kBuiltinRows = sizeof(kBuiltinLists) / sizeof(kBuiltinLists[0]);
constexpr int kUserSearchFirst = 32;
static_assert(kBuiltinRows <= kRowCount, "the built-in rows fit the table");
constexpr uint64_t kEnumWorkSize = 16384;

/*
 * A function list that DeviceIo_AddUserDeviceType allocated. Open handles
 * dispatch through the list they were connected with, so such a list is
 * released only when it is out of the table and no handle uses it any more.
 * `list` is the first member: a `_DEV_FUNC_LIST *` taken from the table or a
 * handle converts back to its UserList.
 */
struct UserList {
    _DEV_FUNC_LIST list;
    int handles;
    bool inTable;
    UserList *next;
};

std::mutex g_userListMutex;
UserList *g_userLists = nullptr;  // every live user list

const char kModule[] = "DeviceIo.cpp";

/* What a transfer of a handle's transport does, as far as the call bound is
 * concerned: on SCSI generic, bulk-only mass storage and CCID each transfer
 * sends a command block, whatever its direction; on the serial line a
 * time-out of zero waits for nothing (elsewhere it is no limit). */
struct TransferKind {
    bool alwaysWrites;
    bool zeroWaitsNothing;
};

TransferKind KindOf(const _DEV_FUNC_LIST *list)
{
    const auto connect = list->connect;
    return {connect == kShared_SCSI.connect || connect == kShared_USB_MASS.connect || connect == kShared_CCID.connect,
            connect == kShared_SERIAL.connect};
}

}  // namespace

_DEV_DEVTYPE g_DevTypeList[kRowCount] = {
#define DEVICE_TYPE(name, code, transport, match, enumerator, sender, disk) DEVTYPE_##name,
#include "DeviceTable.inc"
};

const _DEV_FUNC_LIST *g_DevFuncLists[kRowCount] = {
#define DEVICE_TYPE(name, code, transport, match, enumerator, sender, disk) &g_DevFuncList_##name,
#include "DeviceTable.inc"
};

namespace {

/* The user list behind `list`, or null for a built-in list. Caller holds g_userListMutex. */
UserList *FindUserList(const _DEV_FUNC_LIST *list)
{
    for (UserList *u = g_userLists; u != nullptr; u = u->next)
        if (&u->list == list)
            return u;
    return nullptr;
}

bool IsUserList(const _DEV_FUNC_LIST *list)
{
    std::lock_guard<std::mutex> lock(g_userListMutex);
    return FindUserList(list) != nullptr;
}

/* Releases a user list that is neither in the table nor used by a handle. Caller holds g_userListMutex. */
void ReleaseIfUnused(UserList *u)
{
    if (u == nullptr || u->inTable || u->handles > 0)
        return;
    for (UserList **p = &g_userLists; *p != nullptr; p = &(*p)->next) {
        if (*p == u) {
            *p = u->next;
            break;
        }
    }
    delete u;
}

/* Takes a row's list out of the table; a user list is released once no handle uses it. */
void DropRowList(int row)
{
    std::lock_guard<std::mutex> lock(g_userListMutex);
    UserList *u = FindUserList(g_DevFuncLists[row]);
    g_DevFuncLists[row] = nullptr;
    if (u != nullptr) {
        u->inTable = false;
        ReleaseIfUnused(u);
    }
}

/* The built-in list of a row from 32 on, which a user list may stand in for; null for a row past the built-in ones. */
const _DEV_FUNC_LIST *BuiltinListOfRow(int row)
{
    if (row < kUserSearchFirst || row >= kBuiltinRows)
        return nullptr;
    return kBuiltinLists[row];
}

int FindUserRow(_DEV_DEVTYPE devType)
{
    for (int row = kUserSearchFirst; row < kRowCount; ++row)
        if (g_DevTypeList[row] == devType)
            return row;
    return -1;
}

}  // namespace

/* ---- Trace hooks ----------------------------------------------------------- */

extern "C" int32_t DEVCommon_EntryStub(const char *file, const char *function, int32_t line)
{
    if (file == nullptr || function == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    return DEVIO_RET_OK;
}

extern "C" int32_t DEVCommon_ExitStub(const char *file, const char *function, int32_t line)
{
    if (file == nullptr || function == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    return DEVIO_RET_OK;
}

/* ---- Path lists ---------------------------------------------------------------- */

int32_t DeviceIo_Inner_TakePaths(_DEV_DEVTYPE devType, const char *work, uint64_t length, uint64_t paths,
                                 _DEV_ENUM_ELEMENT *elements, uint64_t capacity, uint64_t *found, bool *full)
{
    // Never trust a length beyond the buffer that was handed out.
    if (length > kEnumWorkSize)
        length = kEnumWorkSize;
    uint64_t offset = 0;
    for (uint64_t i = 0; i < paths; ++i) {
        if (offset >= length)
            return DEVIO_RET_DEVNAME_PARSE_FAIL;
        const char *path = work + offset;
        // A path runs to its NUL, but never past the bytes the enumerator reported.
        const void *nul = std::memchr(path, '\0', length - offset);
        const size_t pathLen =
            nul ? static_cast<size_t>(static_cast<const char *>(nul) - path) : static_cast<size_t>(length - offset);
        if (elements != nullptr) {
            if (*found >= capacity)
                *full = true;
            if (!*full) {
                if (pathLen > DEV_PATH_SIZE - 1)
                    return DEVIO_RET_DEVNAME_TOO_LONG;
                std::memset(elements[*found].path, 0, DEV_PATH_SIZE);
                std::memcpy(elements[*found].path, path, pathLen);
                elements[*found].devType = devType;
            }
        }
        offset += pathLen + 1;
        ++*found;
    }
    return DEVIO_RET_OK;
}

/* ---- Dispatchers ------------------------------------------------------------- */

namespace {

int32_t EnumDevice(void *reserved, _DEV_ENUM_ELEMENT *elements, uint64_t *count)
{
    if (count == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    char *work = static_cast<char *>(std::calloc(1, kEnumWorkSize));
    if (work == nullptr)
        return DEVIO_RET_HOST_MEMORY;

    const uint64_t capacity = elements != nullptr ? *count : 0;
    uint64_t found = 0;
    bool full = false;
    int32_t rc = DEVIO_RET_OK;
    /* The rows of one transport read the bus once for the whole enumeration. */
    DeviceIoEnumScope sharedScans;

    for (int row = 0; row < kRowCount && rc == DEVIO_RET_OK; ++row) {
        const _DEV_FUNC_LIST *list = g_DevFuncLists[row];
        if (list == nullptr || list->enumDevice == nullptr)
            continue;
        uint64_t length = kEnumWorkSize;
        uint64_t paths = 0;
        const int32_t listed = list->enumDevice(reserved, work, &length, &paths);
        // What the row may have written: a built-in enumerator writes no byte beyond the length it
        // reports, a user one may have written anywhere.
        const uint64_t dirty = IsUserList(list) ? kEnumWorkSize : std::min(length, kEnumWorkSize);
        if (listed != DEVIO_RET_OK) {
            // One failing transport never fails the whole enumeration.
            length = 0;
            paths = 0;
        }
        rc = DeviceIo_Inner_TakePaths(g_DevTypeList[row], work, length, paths, elements, capacity, &found, &full);
        // Every row starts from a cleared work buffer.
        std::memset(work, 0, dirty);
    }

    std::free(work);
    if (rc != DEVIO_RET_OK)
        return rc;
    *count = found;
    return full ? DEVIO_RET_BUFFER_TOO_SMALL : DEVIO_RET_OK;
}

int32_t Connect(const _DEV_ENUM_ELEMENT *element, _deviceContext *context, void **deviceHandleOut)
{
    if (element == nullptr || deviceHandleOut == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    *deviceHandleOut = nullptr;

    int row = -1;
    for (int r = 0; r < kRowCount; ++r) {
        if (g_DevTypeList[r] == element->devType) {
            row = r;
            break;
        }
    }
    if (row < 0)
        return DEVIO_RET_DEVTYPE_INVALID;
    const _DEV_FUNC_LIST *list = g_DevFuncLists[row];
    if (list == nullptr || list->connect == nullptr)
        return DEVIO_RET_DEV_FUNC_INVALID;

    auto *handle = static_cast<_deviceHandle *>(std::calloc(1, sizeof(_deviceHandle)));
    if (handle == nullptr)
        return DEVIO_RET_HOST_MEMORY;

    // The path is at most 511 characters; never read past the element.
    char path[DEV_PATH_SIZE];
    std::memcpy(path, element->path, DEV_PATH_SIZE - 1);
    path[DEV_PATH_SIZE - 1] = '\0';

    int32_t rc = list->connect(path, context, &handle->transportHandle);
    if (rc != DEVIO_RET_OK) {
        std::free(handle);
        return rc;
    }
    handle->devType = element->devType;
    handle->funcList = list;
    {
        std::lock_guard<std::mutex> lock(g_userListMutex);
        if (UserList *u = FindUserList(list))
            ++u->handles;
    }
    *deviceHandleOut = handle;
    return DEVIO_RET_OK;
}

int32_t DisConnect(void *deviceHandle, _deviceContext *context)
{
    if (deviceHandle == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    auto *handle = static_cast<_deviceHandle *>(deviceHandle);
    const _DEV_FUNC_LIST *list = handle->funcList;
    if (list == nullptr || list->disConnect == nullptr)
        return DEVIO_RET_DEV_FUNC_INVALID;
    int32_t rc = list->disConnect(handle->transportHandle, context);
    if (rc != DEVIO_RET_OK)
        return rc;
    {
        std::lock_guard<std::mutex> lock(g_userListMutex);
        if (UserList *u = FindUserList(list)) {
            --u->handles;
            ReleaseIfUnused(u);
        }
    }
    std::free(handle);
    return DEVIO_RET_OK;
}

int32_t SendCmd(void *deviceHandle, _deviceContext *context, const uint8_t *data, uint64_t dataLength, uint8_t *answer,
                uint64_t *answerLength)
{
    if (deviceHandle == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    auto *handle = static_cast<_deviceHandle *>(deviceHandle);
    if (handle->funcList == nullptr || handle->funcList->sendCmd == nullptr)
        return DEVIO_RET_DEV_FUNC_INVALID;
    /* Under the calling thread's call bound, the transfer gets no more than
     * the bound has left, and writes nothing once it has none left. */
    const TransferKind kind = KindOf(handle->funcList);
    const bool writes = kind.alwaysWrites || context == nullptr || context->direction != DEVCTX_RECEIVE_ONLY;
    _deviceContext bounded;
    _deviceContext *used = nullptr;
    const int32_t rc = CallDeadline::boundTransfer(context, writes, kind.zeroWaitsNothing, &bounded, &used);
    if (rc != DEVIO_RET_OK)
        return rc;
    const int32_t sent =
        handle->funcList->sendCmd(handle->transportHandle, used, data, dataLength, answer, answerLength);
    /* A send-only transfer brings nothing back: the answer's length says so,
     * whatever the transport left in it, so that no caller takes the stale
     * contents of its buffer for an answer. */
    if (sent == DEVIO_RET_OK && context != nullptr && context->direction == DEVCTX_SEND_ONLY && answerLength != nullptr)
        *answerLength = 0;
    return sent;
}

int32_t Reset(void *deviceHandle, void *arg1, void *arg2, void *arg3)
{
    if (deviceHandle == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    auto *handle = static_cast<_deviceHandle *>(deviceHandle);
    if (handle->funcList == nullptr || handle->funcList->reset == nullptr)
        return DEVIO_RET_DEV_FUNC_INVALID;
    return handle->funcList->reset(handle->transportHandle, arg1, arg2, arg3);
}

int32_t GetUserDevFuncList(_DEV_DEVTYPE devType, _DEV_FUNC_LIST *funcListOut)
{
    if (devType == 0)
        return DEVIO_RET_ARGUMENTBAD;
    int row = FindUserRow(devType);
    if (row < 0)
        return DEVIO_RET_DEVTYPE_INVALID;
    if (g_DevFuncLists[row] == nullptr)
        return DEVIO_RET_DEV_FUNC_INVALID;
    if (funcListOut != nullptr)
        *funcListOut = *g_DevFuncLists[row];
    return DEVIO_RET_OK;
}

int32_t AddUserDeviceType(_DEV_DEVTYPE devType, const _DEV_FUNC_LIST *funcList)
{
    if (devType == 0 || funcList == nullptr)
        return DEVIO_RET_ARGUMENTBAD;
    int row = FindUserRow(devType);
    if (row < 0) {
        for (int r = kUserSearchFirst; r < kRowCount; ++r) {
            if (g_DevTypeList[r] == 0) {
                row = r;
                break;
            }
        }
    }
    if (row < 0)
        return DEVIO_RET_DEVTYPE_INVALID;

    // The previous list leaves the table; handles opened with it keep it alive.
    DropRowList(row);
    auto *u = new (std::nothrow) UserList{*funcList, 0, true, nullptr};
    if (u == nullptr)
        return DEVIO_RET_HOST_MEMORY;
    {
        std::lock_guard<std::mutex> lock(g_userListMutex);
        u->next = g_userLists;
        g_userLists = u;
    }
    g_DevTypeList[row] = devType;
    g_DevFuncLists[row] = &u->list;
    return DEVIO_RET_OK;
}

int32_t DeleteUserDeviceType(_DEV_DEVTYPE devType)
{
    if (devType == 0)
        return DEVIO_RET_ARGUMENTBAD;
    int row = FindUserRow(devType);
    if (row < 0)
        return DEVIO_RET_DEVTYPE_INVALID;
    DropRowList(row);
    if (const _DEV_FUNC_LIST *builtin = BuiltinListOfRow(row)) {
        // A built-in row is never removed: deleting gives it back its own list.
        g_DevFuncLists[row] = builtin;
    } else {
        g_DevTypeList[row] = 0;
    }
    return DEVIO_RET_OK;
}

}  // namespace

/*
 * Public entry points: each one brackets its work with the trace hooks.
 */
#define DEVIO_TRACED(call)                                                                                             \
    do {                                                                                                               \
        DEVCommon_EntryStub(kModule, __func__, __LINE__);                                                              \
        int32_t traced_rc = (call);                                                                                    \
        DEVCommon_ExitStub(kModule, __func__, __LINE__);                                                               \
        return traced_rc;                                                                                              \
    } while (0)

extern "C" int32_t DeviceIo_EnumDevice_Ex(void *reserved, _DEV_ENUM_ELEMENT *elements, uint64_t *count)
{
    DEVIO_TRACED(EnumDevice(reserved, elements, count));
}

extern "C" int32_t DeviceIo_Connect_Ex(const _DEV_ENUM_ELEMENT *element, _deviceContext *context,
                                       void **deviceHandleOut)
{
    DEVIO_TRACED(Connect(element, context, deviceHandleOut));
}

extern "C" int32_t DeviceIo_DisConnect_Ex(void *deviceHandle, _deviceContext *context)
{
    DEVIO_TRACED(DisConnect(deviceHandle, context));
}

extern "C" int32_t DeviceIo_SendCmd_Ex(void *deviceHandle, _deviceContext *context, const uint8_t *data,
                                       uint64_t dataLength, uint8_t *answer, uint64_t *answerLength)
{
    DEVIO_TRACED(SendCmd(deviceHandle, context, data, dataLength, answer, answerLength));
}

extern "C" int32_t DeviceIo_Reset_Ex(void *deviceHandle, void *arg1, void *arg2, void *arg3)
{
    DEVIO_TRACED(Reset(deviceHandle, arg1, arg2, arg3));
}

extern "C" int32_t DeviceIo_GetUserDevFuncList(_DEV_DEVTYPE devType, _DEV_FUNC_LIST *funcListOut)
{
    DEVIO_TRACED(GetUserDevFuncList(devType, funcListOut));
}

extern "C" int32_t DeviceIo_AddUserDeviceType(_DEV_DEVTYPE devType, const _DEV_FUNC_LIST *funcList)
{
    DEVIO_TRACED(AddUserDeviceType(devType, funcList));
}

extern "C" int32_t DeviceIo_DeleteUserDeviceType(_DEV_DEVTYPE devType)
{
    DEVIO_TRACED(DeleteUserDeviceType(devType));
}

/* ---- Common-utility codes to device I/O codes -------------------------------- */

extern "C" int32_t DEVComm_CommUtilRetConvert(uint32_t commUtilCode)
{
    if (commUtilCode == COMMUTIL_RET_OK)
        return DEVIO_RET_OK;
    if (commUtilCode == COMMUTIL_RET_ARGUMENTBAD)
        return DEVIO_RET_ARGUMENTBAD;
    if (commUtilCode >= COMMUTIL_RET_MUTEX_INIT_FAIL && commUtilCode <= COMMUTIL_RET_MUTEX_UNLOCK_FAIL)
        return DEVIO_RET_MUTEX_ERROR;
    if (commUtilCode == COMMUTIL_RET_NOT_SUPPORTED)
        return DEVIO_RET_NOT_SUPPORTED;
    if (commUtilCode >= COMMUTIL_RET_CRYPTO_INIT_FAIL && commUtilCode <= COMMUTIL_RET_CRYPTO_UPDATE_FAIL)
        return DEVIO_RET_CRYPTO_FAIL;
    return DEVIO_RET_UNKOWN;
}
