/* Feature flags of a fingerprint module from its version and identification. */
#include "api/feature/COSFeature_FPModule.h"

#include "COSAPI.h"

namespace {

/* Firmware level: the last two version bytes, big-endian. */
uint16_t firmwareLevel(const uint8_t *version)
{
    return static_cast<uint16_t>((version[2] << 8) | version[3]);
}

/* Level above 1: the three channel, list and validity flags; above
 * advancedAbove: the advanced flag. Flags are only ever set. */
void raiseByLevel(COSFeature_FPModule &f, uint16_t level, uint16_t advancedAbove)
{
    if (level > 1) {
        f.commCryptEnabled = 1;
        f.verifyListEnabled = 1;
        f.checkValidEnabled = 1;
    }
    if (level > advancedAbove)
        f.advancedFeatures = 1;
}

}  // namespace

COSFeature_FPModule::COSFeature_FPModule()
    : commCryptEnabled(0), verifyListEnabled(0), checkValidEnabled(0), advancedFeatures(0)
{}

COSFeature_FPModule::~COSFeature_FPModule() = default;

uint32_t COSFeature_FPModule::setFeatures(const uint8_t *version, uint64_t versionLen, const uint8_t *id,
                                          uint64_t idLen)
{
    if (version == nullptr || versionLen == 0)
        return COSAPI_RET_ARGUMENTBAD;
    switch (version[0] & 0x0F) {
    case 1:
        return setM3Features(version, versionLen, id, idLen);
    case 2:
    case 3:
    case 4:
        return setSageFeatures(version, versionLen, id, idLen);
    default:
        return COSAPI_RET_OK;
    }
}

uint32_t COSFeature_FPModule::setM3Features(const uint8_t *version, uint64_t versionLen, const uint8_t *id,
                                            uint64_t idLen)
{
    if (version == nullptr || versionLen < 4)
        return COSAPI_RET_ARGUMENTBAD;
    if (id == nullptr || idLen < 16)
        return COSAPI_RET_ARGUMENTBAD;
    if (id[6] >= '0' && id[6] <= '3')
        raiseByLevel(*this, firmwareLevel(version), 7);
    return COSAPI_RET_OK;
}

uint32_t COSFeature_FPModule::setSageFeatures(const uint8_t *version, uint64_t versionLen, const uint8_t * /*id*/,
                                              uint64_t /*idLen*/)
{
    if (version == nullptr || versionLen < 4)
        return COSAPI_RET_ARGUMENTBAD;
    raiseByLevel(*this, firmwareLevel(version), 6);
    return COSAPI_RET_OK;
}
