/* Feature record interface: the default lives in the header. */
#include "COSFeature.h"

COSFeature::~COSFeature() = default;
