/*
 * The connection behind the handle that COSAPI_Connect hands out, and the
 * uniform forwarding of the flat operation functions to the API objects of a
 * connection, each under the connection's lock (COSHandleTable).
 */
#ifndef COSAPI_COSAPI_CONNECT_H
#define COSAPI_COSAPI_CONNECT_H

#include <stdint.h>
#include <new>
#include <type_traits>

#include "COSAPI.h"
#include "common/BranchHints.h"
#include "flat/COSHandleTable.h"
#include "flat/FirmwareLoad.h"
#include "flat/COSInstance.h"
#include "flat/OperationCall.h"

extern "C" {
/* Allocates a zeroed context and asks the factory for the connection's
   objects; on failure frees everything and stores null. */
uint32_t COSAPI_Inner_InitContext(_COSAPIContext **out, void *devHandle, _COSAPI_COSTYPE cosType);
/* The part of COSAPI_Connect after the channel is open: the connection's
   objects, the family's initdevice and the handle. On failure the channel
   is closed and everything made is freed; *cosCtx is written on success
   only. */
uint32_t COSAPI_Inner_ConnectDevice(void *devHandle, _deviceContext *ctx, _COSAPI_COSTYPE cosType, void **cosCtx);
/* Gives a context (from COSAPI_Inner_InitContext) a handle of its own;
   the handle table owns the context from then on. */
uint32_t COSAPI_Inner_OpenHandle(_COSAPIContext *context, void **cosCtx);
/* Ends a handle without uninitialising the device or closing its channel
   (for connections made without a transport); waits for a running call. */
uint32_t COSAPI_Inner_CloseHandle(void *cosCtx);
/* The context behind a handle, or null, for test rigs that look at a
   connection's objects while no other thread closes it. */
_COSAPIContext *COSAPI_Inner_Context(void *cosCtx);
}

namespace cosapi {

/* The common behaviour of every flat operation, with the connection's
   context: a null, unknown or closed handle ARGUMENTBAD; no instance or no
   object of the family NOT_SUPPORTED, nothing called; otherwise the
   operation's code unchanged, once another connection's operation left past
   its time limit on the device has been ended with the family's abort, ctx
   the caller's block (OperationCall::endExpired). The operation runs under
   the connection's lock (forwardInContext); runInContext is the part that
   runs under it. */
template <class Api, class Call>
uint32_t runInContext(_COSAPIContext *context, _deviceContext *ctx, Api *COSInstance::*member, Call &&call)
{
    if (context->instance == nullptr || context->instance->*member == nullptr)
        return COSAPI_RET_NOT_SUPPORTED;
    const uint32_t ended = OperationCall::endExpired(context, ctx);
    if (COSAPI_UNLIKELY(ended != COSAPI_RET_OK))
        return ended;
    return call(context->instance->*member, context);
}

template <class Api, class Call>
uint32_t forwardInContext(void *cosCtx, _deviceContext *ctx, Api *COSInstance::*member, Call &&call) noexcept
{
    return COSHandleTable::call(
        cosCtx, [&](_COSAPIContext *context) -> uint32_t { return runInContext(context, ctx, member, call); });
}

/* forwardInContext with the connection's device handle. */
template <class Api, class Call>
uint32_t forward(void *cosCtx, _deviceContext *ctx, Api *COSInstance::*member, Call &&call) noexcept
{
    return forwardInContext(cosCtx, ctx, member,
                            [&](Api *api, _COSAPIContext *context) { return call(api, context->devHandle); });
}

/* forward for a firmware update or download: started inside an update of
   the same device on this thread (from its progress callback, on this
   handle or another one to the device), it answers COSAPI_RET_DEV_BUSY
   with nothing sent, and the running update goes on with its own image
   (FirmwareLoad). */
template <class Api, class Call>
uint32_t forwardLoad(void *cosCtx, _deviceContext *ctx, Api *COSInstance::*member, Call &&call) noexcept
{
    return COSHandleTable::call(cosCtx, [&](_COSAPIContext *context) -> uint32_t {
        const FirmwareLoad load(context);
        if (load.nested())
            return COSAPI_RET_DEV_BUSY;
        return runInContext(context, ctx, member, [&](Api *api, _COSAPIContext *c) { return call(api, c->devHandle); });
    });
}

}  // namespace cosapi

/*
 * Generators of the flat forwarding functions, used by the tables
 * COSAPI_Ops.inc and COSAPI_SKF.inc:
 *
 *   COSAPI_FLAT_OP(name, member, operation, T1, T2, ...)
 *
 * defines  uint32_t name(void *cosCtx, _deviceContext *ctx, T1 a1, T2 a2, ...)
 * that calls  instance->member->operation(devHandle, ctx, a1, a2, ...).
 * COSAPI_FLAT_OP0 is the form without further arguments. A firmware update
 * or download is a row of its own,
 *
 *   COSAPI_FLAT_LOAD(name, operation, T1, T2, ...)
 *
 * the same call of instance->devAPI through forwardLoad.
 */
#define COSAPI_PP_NARGS(...)                                                                                           \
    COSAPI_PP_NARGS_(__VA_ARGS__, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define COSAPI_PP_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, N, \
                         ...)                                                                                          \
    N
#define COSAPI_PP_CAT(a, b)  COSAPI_PP_CAT_(a, b)
#define COSAPI_PP_CAT_(a, b) a##b

/* ", T1 a1, T2 a2, ..." */
#define COSAPI_PARAMS_1(T1)                                 , T1 a1
#define COSAPI_PARAMS_2(T1, T2)                             COSAPI_PARAMS_1(T1), T2 a2
#define COSAPI_PARAMS_3(T1, T2, T3)                         COSAPI_PARAMS_2(T1, T2), T3 a3
#define COSAPI_PARAMS_4(T1, T2, T3, T4)                     COSAPI_PARAMS_3(T1, T2, T3), T4 a4
#define COSAPI_PARAMS_5(T1, T2, T3, T4, T5)                 COSAPI_PARAMS_4(T1, T2, T3, T4), T5 a5
#define COSAPI_PARAMS_6(T1, T2, T3, T4, T5, T6)             COSAPI_PARAMS_5(T1, T2, T3, T4, T5), T6 a6
#define COSAPI_PARAMS_7(T1, T2, T3, T4, T5, T6, T7)         COSAPI_PARAMS_6(T1, T2, T3, T4, T5, T6), T7 a7
#define COSAPI_PARAMS_8(T1, T2, T3, T4, T5, T6, T7, T8)     COSAPI_PARAMS_7(T1, T2, T3, T4, T5, T6, T7), T8 a8
#define COSAPI_PARAMS_9(T1, T2, T3, T4, T5, T6, T7, T8, T9) COSAPI_PARAMS_8(T1, T2, T3, T4, T5, T6, T7, T8), T9 a9
#define COSAPI_PARAMS_10(T1, T2, T3, T4, T5, T6, T7, T8, T9, T10)                                                      \
    COSAPI_PARAMS_9(T1, T2, T3, T4, T5, T6, T7, T8, T9), T10 a10
#define COSAPI_PARAMS_11(T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11)                                                 \
    COSAPI_PARAMS_10(T1, T2, T3, T4, T5, T6, T7, T8, T9, T10), T11 a11
#define COSAPI_PARAMS_12(T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12)                                            \
    COSAPI_PARAMS_11(T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11), T12 a12
#define COSAPI_PARAMS_13(T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12, T13)                                       \
    COSAPI_PARAMS_12(T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12), T13 a13
#define COSAPI_PARAMS_14(T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12, T13, T14)                                  \
    COSAPI_PARAMS_13(T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12, T13), T14 a14
#define COSAPI_PARAMS_15(T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12, T13, T14, T15)                             \
    COSAPI_PARAMS_14(T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12, T13, T14), T15 a15
#define COSAPI_PARAMS_16(T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12, T13, T14, T15, T16)                        \
    COSAPI_PARAMS_15(T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12, T13, T14, T15), T16 a16
#define COSAPI_PARAMS_17(T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12, T13, T14, T15, T16, T17)                   \
    COSAPI_PARAMS_16(T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12, T13, T14, T15, T16), T17 a17

/* ", a1, a2, ..." */
#define COSAPI_ARGS_1  , a1
#define COSAPI_ARGS_2  COSAPI_ARGS_1, a2
#define COSAPI_ARGS_3  COSAPI_ARGS_2, a3
#define COSAPI_ARGS_4  COSAPI_ARGS_3, a4
#define COSAPI_ARGS_5  COSAPI_ARGS_4, a5
#define COSAPI_ARGS_6  COSAPI_ARGS_5, a6
#define COSAPI_ARGS_7  COSAPI_ARGS_6, a7
#define COSAPI_ARGS_8  COSAPI_ARGS_7, a8
#define COSAPI_ARGS_9  COSAPI_ARGS_8, a9
#define COSAPI_ARGS_10 COSAPI_ARGS_9, a10
#define COSAPI_ARGS_11 COSAPI_ARGS_10, a11
#define COSAPI_ARGS_12 COSAPI_ARGS_11, a12
#define COSAPI_ARGS_13 COSAPI_ARGS_12, a13
#define COSAPI_ARGS_14 COSAPI_ARGS_13, a14
#define COSAPI_ARGS_15 COSAPI_ARGS_14, a15
#define COSAPI_ARGS_16 COSAPI_ARGS_15, a16
#define COSAPI_ARGS_17 COSAPI_ARGS_16, a17

/* The operation is named through a member pointer of exactly the row's
   signature: a row whose types differ from the interface's (a narrower
   length, a different overload) does not compile instead of converting
   its arguments silently. */
#define COSAPI_FLAT_OP(name, member, operation, ...) COSAPI_FLAT_OP_VIA(forward, name, member, operation, __VA_ARGS__)
/* A firmware update or download: the row's operation through forwardLoad. */
#define COSAPI_FLAT_LOAD(name, operation, ...) COSAPI_FLAT_OP_VIA(forwardLoad, name, devAPI, operation, __VA_ARGS__)
#define COSAPI_FLAT_OP_VIA(forwarder, name, member, operation, ...)                                                    \
    extern "C" uint32_t name(                                                                                          \
        void *cosCtx, _deviceContext *ctx COSAPI_PP_CAT(COSAPI_PARAMS_, COSAPI_PP_NARGS(__VA_ARGS__))(__VA_ARGS__))    \
    {                                                                                                                  \
        return cosapi::forwarder(cosCtx, ctx, &COSInstance::member, [&](auto *api, void *devHandle) {                  \
            using Api = std::remove_pointer_t<decltype(api)>;                                                          \
            uint32_t (Api::*op)(void *, _deviceContext *, __VA_ARGS__) = &Api::operation;                              \
            return (api->*op)(devHandle, ctx COSAPI_PP_CAT(COSAPI_ARGS_, COSAPI_PP_NARGS(__VA_ARGS__)));               \
        });                                                                                                            \
    }

#define COSAPI_FLAT_OP0(name, member, operation)                                                                       \
    extern "C" uint32_t name(void *cosCtx, _deviceContext *ctx)                                                        \
    {                                                                                                                  \
        return cosapi::forward(cosCtx, ctx, &COSInstance::member, [&](auto *api, void *devHandle) {                    \
            using Api = std::remove_pointer_t<decltype(api)>;                                                          \
            uint32_t (Api::*op)(void *, _deviceContext *) = &Api::operation;                                           \
            return (api->*op)(devHandle, ctx);                                                                         \
        });                                                                                                            \
    }

#endif
