/* Registration of the core for its COS types. */
#include "cores/BHHomeCore.h"

#include "COSAPI.h"

COSAPI_REGISTER_CORE(BHHomeCore, COSTYPE_HID_BHHOME);
