/*
 * The factory of one COS type's objects; the family cores implement it
 * through CommonCore.
 */
#include "cores/COSFactoryCore.h"

COSFactoryCore::~COSFactoryCore() = default;

uint32_t COSFactoryCore::getFPAPIOver(BaseAPIEx *, FPAPI **out)
{
    if (out == nullptr)
        return COSAPI_RET_ARGUMENTBAD;
    *out = nullptr;
    return COSAPI_RET_OK;
}
