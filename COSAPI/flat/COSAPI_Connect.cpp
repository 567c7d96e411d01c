/*
 * Opening and closing a connection: the transport channel, the connection's
 * objects from the factory, and the device family's initialisation.
 */
#include "flat/COSAPI_Connect.h"

#include <cstring>
#include <new>

#include "common/COSCommon.h"
#include "flat/COSFactory.h"
#include "flat/OperationCall.h"
#include "api/device/DevAPI.h"
#include "SerialComm.h"

extern "C" uint32_t COSAPI_Inner_InitContext(_COSAPIContext **out, void *devHandle, _COSAPI_COSTYPE cosType)
{
    if (out == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    *out = nullptr;
    _COSAPIContext *context = new (std::nothrow) _COSAPIContext();
    if (context == nullptr)
        return COSAPI_RET_HOST_MEMORY;
    COSInstance *instance = nullptr;
    uint32_t rc = COSFactory::getCOSInstance(devHandle, cosType, &instance);
    if (rc != COSAPI_RET_OK) {
        COSAPI_Inner_FreeContext(context);
        return rc;
    }
    context->devHandle = devHandle;
    context->instance = instance;
    context->cosType = cosType;
    *out = context;
    return COSAPI_RET_OK;
}

extern "C" uint32_t COSAPI_Inner_OpenHandle(_COSAPIContext *context, void **cosCtx)
{
    return COSHandleTable::open(context, cosCtx);
}

extern "C" uint32_t COSAPI_Inner_CloseHandle(void *cosCtx)
{
    return COSHandleTable::close(cosCtx, [](_COSAPIContext *) { return COSAPI_RET_OK; });
}

extern "C" _COSAPIContext *COSAPI_Inner_Context(void *cosCtx)
{
    return COSHandleTable::peek(cosCtx);
}

extern "C" uint32_t COSAPI_Inner_ConnectDevice(void *devHandle, _deviceContext *ctx, _COSAPI_COSTYPE cosType,
                                               void **cosCtx)
{
    _COSAPIContext *context = nullptr;
    uint32_t rc = COSAPI_Inner_InitContext(&context, devHandle, cosType);
    if (rc == COSAPI_RET_OK) {
        context->record = DeviceIo_Inner_RecordOf(devHandle);
        if (context->instance == nullptr || context->instance->devAPI == nullptr) {
            rc = COSAPI_RET_NOT_SUPPORTED;
        } else {
            try {
                /* Its exchanges meet the device as any call's do. */
                rc = OperationCall::endExpired(context, ctx);
                if (rc == COSAPI_RET_OK)
                    rc = context->instance->devAPI->initdevice(devHandle, ctx);
            } catch (...) {
                rc = COSHandleTable::exceptionCode();
            }
        }
    }
    if (rc == COSAPI_RET_OK)
        rc = COSHandleTable::open(context, cosCtx);
    if (rc != COSAPI_RET_OK) {
        /* Close the channel, then free the objects. uninitdevice is not
           called on this path: the family has set up nothing that only it
           would release. */
        DeviceIo_DisConnect_Ex(devHandle, ctx);
        COSAPI_Inner_FreeContext(context);
    }
    return rc;
}

extern "C" uint32_t COSAPI_Connect(const _COSAPI_ENUM_ELEMENT *element, _deviceContext *ctx, void **cosCtx)
{
    if (element == nullptr || cosCtx == nullptr)
        return COSAPI_RET_ARGUMENTBAD;

    _DEV_DEVTYPE devType = 0;
    uint32_t rc = COSAPI_Inner_DevTypeFromCOSType(element->cosType, &devType);
    if (rc != COSAPI_RET_OK)
        return rc;

    _DEV_ENUM_ELEMENT devElement;
    std::memset(&devElement, 0, sizeof(devElement));
    devElement.devType = devType;
    static_assert(sizeof(devElement.path) == sizeof(element->path), "paths of the same size");
    std::memcpy(devElement.path, element->path, sizeof(devElement.path));

    void *devHandle = nullptr;
    int32_t ioRc = DeviceIo_Connect_Ex(&devElement, ctx, &devHandle);
    if (ioRc != DEVIO_RET_OK)
        return COSCommon_DeviceIoRetConvert(ioRc);
    return COSAPI_Inner_ConnectDevice(devHandle, ctx, element->cosType, cosCtx);
}

extern "C" uint32_t COSAPI_DisConnect(void *cosCtx, _deviceContext *ctx)
{
    /* The handle leaves the table first; a call running on another thread
       is waited for before the device is uninitialised. */
    return COSHandleTable::close(cosCtx, [ctx](_COSAPIContext *context) -> uint32_t {
        if (context->instance == nullptr || context->instance->devAPI == nullptr)
            return COSAPI_RET_NOT_SUPPORTED;
        /* An operation this connection runs on the device ends with it; so
           does another connection's left past its time limit, before the
           close's own exchanges. */
        OperationCall::endExpired(context, ctx);
        OperationCall::close(context, ctx);
        return context->instance->devAPI->uninitdevice(context->devHandle, ctx);
    });
}

extern "C" uint32_t COSAPI_SerialInputSeen(const char *path, uint64_t *count)
{
    if (path == nullptr || count == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    *count = SerialComm_InputSeen(path);
    return COSAPI_RET_OK;
}
