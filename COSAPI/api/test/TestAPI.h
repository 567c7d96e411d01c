/*
 * Module self-test interface of a connection; every operation that a
 * family does not override answers COSAPI_RET_NOT_SUPPORTED.
 */
#ifndef COSAPI_TESTAPI_H
#define COSAPI_TESTAPI_H

#include <stdint.h>
#include "COSAPI.h"

class TestAPI {
public:
    virtual ~TestAPI();

    /* encrypt: non-zero and zero select the two directions of the test. */
    virtual uint32_t testSM4(void *devHandle, _deviceContext *ctx, uint8_t encrypt) { return COSAPI_RET_NOT_SUPPORTED; }
    virtual uint32_t testSM2(void *devHandle, _deviceContext *ctx, uint8_t *out, uint64_t *len)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
    virtual uint32_t checkDeviceValid(void *devHandle, _deviceContext *ctx) { return COSAPI_RET_NOT_SUPPORTED; }
};

#endif
