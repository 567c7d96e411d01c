/* Feature record interface: the default lives in the header. */
#include "api/feature/COSFeature.h"

COSFeature::~COSFeature() = default;
