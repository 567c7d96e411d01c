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
#include "CmdSet_SModuleBin.h"
#include "DevAPI.h"
#include "KeyApdu.h"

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
        return KeyRaw_SendCommand<Param, CmdSet_SModuleBin>(baseAPI, devHandle, ctx, cmd, cmdLen, resp, respLen);
    }

    Sender *baseAPI; /* the connection's sender, not owned */
};

#endif
