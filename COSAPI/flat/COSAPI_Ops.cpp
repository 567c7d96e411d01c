/*
 * The flat operation functions of the device, PIN, fingerprint, firmware,
 * self-test, disk, card-reader, production-control, bank-key and e-wallet
 * families. Each one is a row of COSAPI_Ops.inc; the few that do work of
 * their own are written out here.
 */
#include <cstring>

#include "COSAPI.h"
#include "flat/COSAPI_Connect.h"
#include "api/pin/AuthAPI.h"
#include "api/device/DevAPI.h"
#include "api/disk/DiskAPI.h"
#include "api/fingerprint/FPAPI.h"
#include "api/prodctrl/ProdCtrlAPI.h"
#include "api/bankkey/RTVBAPI.h"
#include "api/reader/ReaderAPI.h"
#include "api/test/TestAPI.h"
#include "flat/COSAPI_FlatOperation.h"

/* The e-wallet family has no operations: on an open connection its
   functions answer NOT_SUPPORTED (the member is always null). */
#define COSAPI_FLAT_EWALLET(name, ...)                                                                                 \
    extern "C" uint32_t name(                                                                                          \
        void *cosCtx, _deviceContext *ctx COSAPI_PP_CAT(COSAPI_PARAMS_, COSAPI_PP_NARGS(__VA_ARGS__))(__VA_ARGS__))    \
    {                                                                                                                  \
        return cosapi::forward(cosCtx, ctx, &COSInstance::ewalletAPI,                                                  \
                               [](EWalletAPI *, void *) { return COSAPI_RET_NOT_SUPPORTED; });                         \
    }

#include "flat/COSAPI_Ops.inc"

extern "C" uint32_t COSAPI_GetDeviceInfo(void *cosCtx, _deviceContext *ctx, uint32_t infoMask, _COSAPI_DevInfo *info)
{
    if (cosCtx == nullptr || info == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    return COSHandleTable::call(cosCtx, [&](_COSAPIContext *context) -> uint32_t {
        std::memset(info, 0, sizeof(*info));
        /* The library answers the COS type itself, for every device type. */
        if (infoMask & DEVINFO_COS_TYPE)
            info->cosType = static_cast<uint8_t>(context->cosType & 0xFF);
        infoMask &= ~DEVINFO_COS_TYPE;
        COSInstance *instance = context->instance;
        if (instance == nullptr || instance->devAPI == nullptr)
            return COSAPI_RET_NOT_SUPPORTED;
        const uint32_t ended = OperationCall::endExpired(context, ctx);
        if (ended != COSAPI_RET_OK)
            return ended;
        return instance->devAPI->getDeviceInfo(context->devHandle, ctx, infoMask, instance->fpAPI, info);
    });
}

extern "C" uint32_t COSAPI_AbortFP(void *cosCtx, _deviceContext *ctx)
{
    return cosapi::forwardInContext(cosCtx, ctx, &COSInstance::fpAPI, [&](FPAPI *api, _COSAPIContext *context) {
        return OperationCall::abort(context, ctx, api);
    });
}

extern "C" uint32_t COSAPI_GetEnrollFPState(void *cosCtx, _deviceContext *ctx, _COSAPI_FPRecord *newFP)
{
    return COSAPI_GetEnrollFPStateEx(cosCtx, ctx, nullptr, newFP);
}

extern "C" uint32_t COSAPI_GetVerifyFPState(void *cosCtx, _deviceContext *ctx, _COSAPI_VerifyFPResult *results,
                                            uint64_t *count)
{
    return COSAPI_GetVerifyFPStateEx(cosCtx, ctx, nullptr, results, count);
}
