/*
 * The factory of one COS type's objects; the family cores implement it
 * through CommonCore.
 */
#include "cores/COSFactoryCore.h"

COSFactoryCore::~COSFactoryCore() = default;
