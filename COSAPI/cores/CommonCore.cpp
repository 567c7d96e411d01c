/*
 * Base of every family core: the connection's shared sender.
 */
#include "cores/CommonCore.h"

#include "senders/BaseAPIEx.h"

CommonCore::CommonCore(_COSAPI_COSTYPE cosType) : COSFactoryCore(cosType), cachedBaseAPI(nullptr) {}

/* The cached sender belongs to the connection's COSInstance. */
CommonCore::~CommonCore() = default;

uint32_t CommonCore::getBaseAPI(BaseAPIEx **out)
{
    if (out == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    if (cachedBaseAPI == nullptr) {
        BaseAPIEx *made = nullptr;
        uint32_t rc = getUserBaseAPI(&made);
        if (rc != COSAPI_RET_OK) {
            delete made; /* a failing maker must not leave a half-made sender behind */
            return rc;
        }
        cachedBaseAPI = made;
    }
    *out = cachedBaseAPI;
    return COSAPI_RET_OK;
}
