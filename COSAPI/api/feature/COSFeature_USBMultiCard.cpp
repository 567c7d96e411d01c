/*
 * Feature record of the multi-slot card reader.
 */
#include "api/feature/COSFeature_USBMultiCard.h"

#include "CommUtil.h"

// The host byte order is taken once, at construction.
COSFeature_USBMultiCard::COSFeature_USBMultiCard() : hostLittleEndian((uint8_t)CommUtil_IsLittleEndian()) {}

COSFeature_USBMultiCard::~COSFeature_USBMultiCard() {}

uint32_t COSFeature_USBMultiCard::setFeatures(const uint8_t *version, uint64_t versionLen, const uint8_t *, uint64_t)
{
    // Only the version's presence and length are checked: id and idLen are not read, and no field
    // changes.
    if (version == nullptr || versionLen < 4)
        return COSAPI_RET_ARGUMENTBAD;
    return COSAPI_RET_OK;
}
