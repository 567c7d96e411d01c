/* Bank-key interface: every operation has its default in the header. */
#include "RTVBAPI.h"

RTVBAPI::~RTVBAPI() = default;
