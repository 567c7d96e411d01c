/*
 * Base of every family core: the shared sender and the empty families.
 */
#include "CommonCore.h"

#include "BaseAPIEx.h"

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

uint32_t CommonCore::getEWalletAPI(EWalletAPI **out)
{
    return getNullAPI(out);
}
uint32_t CommonCore::getFPAPI(FPAPI **out)
{
    return getNullAPI(out);
}
uint32_t CommonCore::getAuthAPI(AuthAPI **out)
{
    return getNullAPI(out);
}
uint32_t CommonCore::getDevAPI(DevAPI **out)
{
    return getNullAPI(out);
}
uint32_t CommonCore::getSKFAPI(SKFAPI **out)
{
    return getNullAPI(out);
}
uint32_t CommonCore::getDiskAPI(DiskAPI **out)
{
    return getNullAPI(out);
}
uint32_t CommonCore::getTestAPI(TestAPI **out)
{
    return getNullAPI(out);
}
uint32_t CommonCore::getReaderAPI(ReaderAPI **out)
{
    return getNullAPI(out);
}
uint32_t CommonCore::getProdCtrlAPI(ProdCtrlAPI **out)
{
    return getNullAPI(out);
}
uint32_t CommonCore::getRTVBAPI(RTVBAPI **out)
{
    return getNullAPI(out);
}
