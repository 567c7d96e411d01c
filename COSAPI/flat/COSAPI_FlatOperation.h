/*
 * The generators of the flat functions that start, poll or abort an operation the device runs
 * across calls (rows COSAPI_FLAT_OPERATION of COSAPI_Ops.inc and COSAPI_SKF.inc).
 */
#ifndef COSAPI_COSAPI_FLATOPERATION_H
#define COSAPI_COSAPI_FLATOPERATION_H

#include "api/fingerprint/FPAPI.h"
#include "flat/COSAPI_Connect.h"
#include "flat/OperationCall.h"

/* A start, poll or abort of an operation that the device runs across calls:
   the fingerprint operation through its role in OperationCall. */
#define COSAPI_FLAT_OPERATION(name, role, operation, ...)                                                              \
    extern "C" uint32_t name(                                                                                          \
        void *cosCtx, _deviceContext *ctx COSAPI_PP_CAT(COSAPI_PARAMS_, COSAPI_PP_NARGS(__VA_ARGS__))(__VA_ARGS__))    \
    {                                                                                                                  \
        return cosapi::forwardInContext(cosCtx, ctx, &COSInstance::fpAPI, [&](FPAPI *api, _COSAPIContext *context) {   \
            uint32_t (FPAPI::*op)(void *, _deviceContext *, __VA_ARGS__) = &FPAPI::operation;                          \
            return OperationCall::role(context, [&] {                                                                  \
                return (api->*op)(context->devHandle, ctx COSAPI_PP_CAT(COSAPI_ARGS_, COSAPI_PP_NARGS(__VA_ARGS__)));  \
            });                                                                                                        \
        });                                                                                                            \
    }
#define COSAPI_FLAT_OPERATION0(name, role, operation)                                                                  \
    extern "C" uint32_t name(void *cosCtx, _deviceContext *ctx)                                                        \
    {                                                                                                                  \
        return cosapi::forwardInContext(cosCtx, ctx, &COSInstance::fpAPI, [&](FPAPI *api, _COSAPIContext *context) {   \
            return OperationCall::role(context, [&] { return api->operation(context->devHandle, ctx); });              \
        });                                                                                                            \
    }

#endif
