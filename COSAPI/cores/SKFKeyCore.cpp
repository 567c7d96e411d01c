/* Registration of the core for its COS type. */
#include "cores/SKFKeyCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(SKFCore, COSTYPE_HID_SKF_KEY);
