/* Smart-key interface: every operation is supplied by the implementing family. */
#include "api/skf/SKFAPI.h"

SKFAPI::~SKFAPI() = default;
