/*
 * Multi-slot card-reader interface of a connection; every family that
 * offers it implements all three operations.
 */
#ifndef COSAPI_READERAPI_H
#define COSAPI_READERAPI_H

#include <stdint.h>
#include "COSAPI.h"

class ReaderAPI {
public:
    virtual ~ReaderAPI();

    virtual uint32_t powerOn(void *devHandle, _deviceContext *ctx, uint64_t slot, uint8_t *atr, uint64_t *atrLen) = 0;
    virtual uint32_t powerOff(void *devHandle, _deviceContext *ctx, uint64_t slot) = 0;
    virtual uint32_t sendAPDU(void *devHandle, _deviceContext *ctx, uint64_t slot, const uint8_t *apdu,
                              uint64_t apduLen, uint8_t *out, uint64_t *outLen) = 0;
};

#endif
