/*
 * Feature record of a device, filled from its version and identification
 * bytes. Made and owned by the device-management object that uses it.
 */
#ifndef COSAPI_COSFEATURE_H
#define COSAPI_COSFEATURE_H

#include <stdint.h>
#include "COSAPI.h"

class COSFeature {
public:
    virtual ~COSFeature();

    virtual uint32_t setFeatures(const uint8_t *version, uint64_t versionLen, const uint8_t *id, uint64_t idLen)
    {
        return COSAPI_RET_NOT_SUPPORTED;
    }
};

#endif
