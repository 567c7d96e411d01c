/*
 * Device management of the devices that have no command family of their
 * own in the library beyond raw access: the caller's bytes go out as one
 * request of the set Set and the device's answer comes back unread. Device
 * information is not offered; every other operation keeps the DevAPI
 * default.
 *
 * Sender is the connection's sender class, Param the protocol record made
 * fresh for each exchange.
 */
#ifndef COSAPI_PASSTHROUGHDEVAPI_H
#define COSAPI_PASSTHROUGHDEVAPI_H

#include <stdint.h>

#include "COSAPI.h"
#include "protocol/CmdSet_BinStream.h"
#include "api/device/DevAPI.h"
#include "api/shared/KeyApdu.h"

template <class Sender, class Param, class Set = CmdSet_BinStream>
class PassThroughDevAPI : public DevAPI {
public:
    explicit PassThroughDevAPI(Sender *sender) : baseAPI(sender) {}
    ~PassThroughDevAPI() override = default;

    /* Mask 0. */
    uint32_t getSupportedDevInfo(uint32_t *infoMask) override
    {
        if (infoMask == nullptr)
            return COSAPI_RET_ARGUMENTBAD;
        *infoMask = 0;
        return COSAPI_RET_OK;
    }

    /* NOT_SUPPORTED for every mask. */
    uint32_t getDeviceInfo(void *, _deviceContext *, uint32_t, FPAPI *, _COSAPI_DevInfo *) override
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }

    /* No status is judged: the result is the transport's or the framer's. */
    uint32_t sendCommand(void *devHandle, _deviceContext *ctx, const uint8_t *cmd, uint64_t cmdLen, uint8_t *resp,
                         uint64_t *respLen) override
    {
        return KeyRaw_SendCommand<Param, Set>(baseAPI, devHandle, ctx, cmd, cmdLen, resp, respLen);
    }

    Sender *baseAPI; /* the connection's sender, not owned */
};

#endif
