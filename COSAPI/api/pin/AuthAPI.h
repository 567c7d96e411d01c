/*
 * PIN interface of a connection (pinType: PIN_TYPE_ADMIN or PIN_TYPE_USER).
 * Every operation that a family does not override answers
 * COSAPI_RET_NOT_SUPPORTED without reading its arguments.
 */
#ifndef COSAPI_AUTHAPI_H
#define COSAPI_AUTHAPI_H

#include <stdint.h>
#include "COSAPI.h"

class AuthAPI {
public:
    virtual ~AuthAPI();

    virtual uint32_t initPIN(void *devHandle, _deviceContext *ctx, uint8_t pinType, const uint8_t *pin, uint64_t pinLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t verifyPIN(void *devHandle, _deviceContext *ctx, uint8_t pinType, const uint8_t *pin,
                               uint64_t pinLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t changePIN(void *devHandle, _deviceContext *ctx, uint8_t pinType, const uint8_t *oldPin,
                               uint64_t oldPinLen, const uint8_t *newPin, uint64_t newPinLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    /* No family overrides it and no flat function calls it. */
    virtual uint32_t reloadPIN(void *devHandle, _deviceContext *ctx, uint8_t pinType1, const uint8_t *pin1,
                               uint64_t pin1Len, uint8_t pinType2, const uint8_t *pin2, uint64_t pin2Len)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t getRetryCount(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint64_t *retries)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t getPINInitState(void *devHandle, _deviceContext *ctx, uint8_t pinType, uint8_t *initState)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t clearPINState(void *devHandle, _deviceContext *ctx, uint8_t pinType)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
};

#endif
