/*
 * Pass-through device management of a fingerprint module: a caller-built
 * module frame (without its CRC) goes out plain and the module's whole answer
 * frame (without its CRC) comes back. Every other device-management operation
 * answers COSAPI_RET_NOT_SUPPORTED, device information included.
 *
 * One template for the four module transports; Sender is the connection's
 * sender class and Param the protocol record made fresh for each exchange.
 */
#ifndef COSAPI_FPMODULEPUREDEVAPI_H
#define COSAPI_FPMODULEPUREDEVAPI_H

#include <stdint.h>

#include "COSAPI.h"
#include "CmdProtocal.h"
#include "CmdSet_SModuleBin.h"
#include "DevAPI.h"

template <class Sender, class Param>
class FPModulePureDevAPI : public DevAPI {
public:
    explicit FPModulePureDevAPI(Sender *sender) : baseAPI(sender) {}
    ~FPModulePureDevAPI() override = default;

    uint32_t getSupportedDevInfo(uint32_t *infoMask) override
    {
        if (infoMask == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        *infoMask = 0;
        return COSAPI_RET_OK;
    }

    uint32_t getDeviceInfo(void *, _deviceContext *, uint32_t, FPAPI *, _COSAPI_DevInfo *) override
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }

    /* The module's confirmation code is not looked at: the result is the
     * transport's or the framer's. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen, uint8_t *resp,
                         uint64_t *respLen) override
    {
        if (baseAPI == nullptr || cmd == nullptr || respLen == nullptr)
            return COSAPI_RET_BASEAPI_INVALID;
        CmdSet_SModuleBin request;
        uint32_t rc = request.compose(cmd, cmdLen);
        if (rc != COSAPI_RET_OK)
            return rc;
        CmdSet_SModuleBin response;
        rc = response.resetInData();
        if (rc != COSAPI_RET_OK)
            return rc;
        Param param;
        rc = baseAPI->sendCommand(devHandle, ctx, nullptr, nullptr, &param, &request, &response);
        if (rc != COSAPI_RET_OK)
            return rc;
        return CmdProtocal::putOutput(response.inData, response.inLen, resp, respLen);
    }

    Sender *baseAPI; /* the connection's sender, not owned */
};

#endif
