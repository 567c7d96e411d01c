/*
 * Feature record of the multi-slot card reader: only whether the host
 * stores integers little-endian. Made and owned by the reader's
 * device-management object; no operation reads it.
 */
#ifndef COSAPI_COSFEATURE_USBMULTICARD_H
#define COSAPI_COSFEATURE_USBMULTICARD_H

#include <stdint.h>

#include "api/feature/COSFeature.h"

class COSFeature_USBMultiCard : public COSFeature {
public:
    COSFeature_USBMultiCard();
    ~COSFeature_USBMultiCard() override;

    /* ARGUMENTBAD for a missing version or one under 4 bytes, else 0;
     * changes nothing. */
    uint32_t setFeatures(const uint8_t *version, uint64_t versionLen, const uint8_t *id, uint64_t idLen) override;

    uint8_t hostLittleEndian;
};

#endif
