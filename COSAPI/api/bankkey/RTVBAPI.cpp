/* Bank-key interface: every operation has its default in the header. */
#include "api/bankkey/RTVBAPI.h"

RTVBAPI::~RTVBAPI() = default;
