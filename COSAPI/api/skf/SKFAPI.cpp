/* Smart-key interface: every operation is supplied by the implementing family. */
#include "SKFAPI.h"

SKFAPI::~SKFAPI() = default;
