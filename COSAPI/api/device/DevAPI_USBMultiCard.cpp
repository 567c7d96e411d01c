/*
 * Multi-slot card reader: device information and the feature record.
 */
#include "api/device/DevAPI_USBMultiCard.h"

#include <string.h>

// feature owns a fresh feature record for the whole life of this object.
DevAPI_USBMultiCard::DevAPI_USBMultiCard(BaseAPIEx_USBKey *sender)
    : KeyDevAPI(sender), feature(new COSFeature_USBMultiCard())
{}

DevAPI_USBMultiCard::~DevAPI_USBMultiCard() {}

// Talks to no device: once checkInfoRequest accepts the request, a requested cosVersion is zeroed
// and no other field of info is written.
uint32_t DevAPI_USBMultiCard::getDeviceInfo(void *, _deviceContext *, uint32_t infoMask, FPAPI *, _COSAPI_DevInfo *info)
{
    const uint32_t rc = checkInfoRequest(infoMask, info);
    if (rc != COSAPI_RET_OK)
        return rc;
    if (infoMask & DEVINFO_COS_VERSION)
        memset(info->cosVersion, 0, sizeof info->cosVersion);
    return COSAPI_RET_OK;
}
